#pragma once

#include "ui/main-window/components/LumoCard.h"

#include <QPointer>
#include <QUuid>

#include <functional>

class BleDeviceModel;
class E73FirmwareView;
class FileChooser;
class FirmwareUpdaterModel;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class Settings;

// What the microphone card reads and calls.
struct DeviceCardServices {
    BleDeviceModel &ble;
    FirmwareUpdaterModel &updater;
    FileChooser &fileChooser;
    // Read for "ble.preferredID", the bound microphone.
    Settings &settings;
    // Shows what stands in for the system's Bluetooth privacy settings (the permission help). Required.
    std::function<void()> openBluetoothSettings;
};

// The home page's card for the Bluetooth microphone: whether Bluetooth is usable, the connected device with its
// name and battery, the search and the list of found microphones to bind or reconnect, renaming and unbinding the
// device, and its firmware section. Everything shown is the manager's published state; every control calls one
// manager operation, which decides. Main thread.
class DeviceCard final : public LumoCard {
    Q_OBJECT
public:
    explicit DeviceCard(DeviceCardServices services, QWidget *parent = nullptr);
    ~DeviceCard() override;

    // The rename field's text; kept here, so closing the popover keeps what was typed.
    const QString &editName() const { return m_editName; }

    // Re-derives everything shown from the published state.
    void render();
    // The rename popover below the rename button.
    void openRename();
    // Binds or reconnects a listed microphone.
    void connectDevice(const QUuid &id);

private:
    void runControl();
    void rebuildList();
    void confirmRename();
    void updateRenameConfirm();

    DeviceCardServices m_services;
    QString m_editName;
    // statusMessage was set after the link came up, so the subtitle shows it instead of "已连接".
    bool m_statusSinceConnected = false;

    QLabel *m_statusIcon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_battery = nullptr;
    QLabel *m_batteryIcon = nullptr;
    QLabel *m_batteryText = nullptr;
    QToolButton *m_rename = nullptr;
    QWidget *m_action = nullptr;
    QPushButton *m_actionButton = nullptr;
    QProgressBar *m_actionProgress = nullptr;
    E73FirmwareView *m_firmware = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_searching = nullptr;
    QLabel *m_nothingFound = nullptr;

    QPointer<QFrame> m_popover;
    QLineEdit *m_renameField = nullptr;
    QPushButton *m_renameConfirm = nullptr;
};
