#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

class Clock;
class DeviceKeyDiagram;
class OnboardingModel;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The connect page of the device path: the drawing with the power key to press, the light to wait for, and the
// search card that finds the microphone over Bluetooth and connects the chosen one; once connected, a card with the
// device's name. It follows the microphone's published state.
class OnboardingDeviceConnectPage final : public QWidget {
    Q_OBJECT
public:
    OnboardingDeviceConnectPage(OnboardingModel &model, Clock &clock, QWidget *parent = nullptr);

    // The search button's action.
    void search();
    // A device row's action.
    void connectDevice(const QUuid &id);

private:
    void refresh();
    QWidget *buildSearchCard();
    QWidget *buildConnectedCard();

    OnboardingModel &m_model;
    Clock &m_clock;
    DeviceKeyDiagram *m_diagram = nullptr;
    QVBoxLayout *m_left = nullptr;
    QVBoxLayout *m_right = nullptr;
    QPointer<QWidget> m_power;
    QPointer<QWidget> m_card;
    // What the card was built from, so that unchanged state does not rebuild it under the pointer.
    QString m_cardSignature;
};
