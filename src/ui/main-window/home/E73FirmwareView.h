#pragma once

#include <QWidget>

class BleDeviceModel;
class FileChooser;
class FirmwareUpdaterModel;
class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;

// The firmware section of the microphone card: the version the connected microphone reports, and the controls to
// look for a release online, pick a package file and install it (or resume an interrupted update), with the
// update's progress, transfer figures and messages. It holds nothing of its own: everything shown is the manager's
// and the updater's, and it takes no space at all when there is nothing to show. Main thread.
class E73FirmwareView final : public QWidget {
    Q_OBJECT
public:
    E73FirmwareView(BleDeviceModel &ble, FirmwareUpdaterModel &updater, FileChooser &chooser,
                    QWidget *parent = nullptr);

    // Re-derives everything shown from the published state.
    void render();
    // Asks the user for a package file and hands it to the updater; a cancelled dialog changes nothing.
    void choosePackage();

private:
    BleDeviceModel &m_ble;
    FirmwareUpdaterModel &m_updater;
    FileChooser &m_chooser;
    QWidget *m_divider = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_bootloaderNote = nullptr;
    QWidget *m_buttons = nullptr;
    QPushButton *m_check = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_install = nullptr;
    QWidget *m_compatibilityRow = nullptr;
    QAbstractButton *m_compatibility = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_detail = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_recoveryHint = nullptr;
};
