#pragma once

#include <QWidget>

class QLabel;
class Settings;

// The welcome page's key legend beside the device drawing: the voice key and the star key, each with what a tap
// does under the current bindings, and the power key. The hints follow the bindings as they change.
class OnboardingKeyLegend final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingKeyLegend(const Settings &settings, QWidget *parent = nullptr);

    QLabel *hintLabel(int key) const { return key == 0 ? m_voiceHint : m_starHint; }

private:
    void refresh();

    const Settings &m_settings;
    QLabel *m_voiceHint = nullptr;
    QLabel *m_starHint = nullptr;
};
