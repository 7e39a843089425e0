#pragma once

#include "ui/settings/shortcuts/DeviceKeysCard.h"

#include <QPointer>
#include <QScrollArea>

class AppController;
class KeyboardShortcutsCard;
class QVBoxLayout;
class SecureInputProbe;
class Settings;

// The settings tab "快捷键": the device keys card, only while the Bluetooth microphone is connected, above the
// keyboard shortcuts card, in a scrolling column. Whether the device card is there is decided again each time the
// tab is shown and whenever the controller publishes a change; the keyboard card lives as long as the tab. Main
// thread.
class ShortcutsTab final : public QScrollArea {
    Q_OBJECT
public:
    struct Services {
        AppController &controller;
        Settings &settings;
        const SecureInputProbe &secureInput;
    };

    explicit ShortcutsTab(Services services, QWidget *parent = nullptr);

    DeviceKeysCard *deviceCard() const { return m_deviceCard; }
    KeyboardShortcutsCard *keyboardCard() const { return m_keyboardCard; }
    // The cards in column order.
    QList<QWidget *> cards() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();

    Services m_s;
    QPointer<AppController> m_controller;
    QVBoxLayout *m_column = nullptr;
    QPointer<DeviceKeysCard> m_deviceCard;
    KeyboardShortcutsCard *m_keyboardCard = nullptr;
};
