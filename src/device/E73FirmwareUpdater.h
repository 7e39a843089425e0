#pragma once

#include "device/E73DeviceInfo.h"
#include "device/E73FirmwareFeed.h"
#include "device/E73FirmwarePackage.h"
#include "device/LegacyDfuClient.h"
#include "support/Clock.h"
#include "support/TaskHandle.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUuid>

#include <memory>
#include <optional>

class BLEMicManager;
class BleCentral;
class BlePlatform;
class E73FirmwareUpdater;
class Settings;

// Deletes a QObject from the event loop: the objects of a transfer are dropped from inside their own callbacks.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};
template <typename T> using LaterPtr = std::unique_ptr<T, DeleteLater>;

// Receives one transfer's callbacks and passes them to the updater only while it is busy with that same transfer,
// so a late callback of an aborted or finished transfer changes nothing. Log lines of information and above go to
// the diagnostic log.
class E73DFUDelegateBridge final : public QObject,
                                   public DfuServiceDelegate,
                                   public DfuProgressDelegate,
                                   public DfuLogger {
    Q_OBJECT
public:
    E73DFUDelegateBridge(E73FirmwareUpdater &owner, QUuid id);

    const QUuid &id() const { return m_id; }

    void dfuStateDidChange(DfuState state) override;
    void dfuError(int code, const QString &message) override;
    void dfuProgressDidChange(int percent, double currentSpeed, double averageSpeed) override;
    void logWith(DfuLogLevel level, const QString &message) override;

private:
    E73FirmwareUpdater *current() const;

    QPointer<E73FirmwareUpdater> m_owner;
    QUuid m_id;
};

// Installs firmware packages on the microphone over the air: asks the connected device to restart into its update
// bootloader, finds the bootloader by its advertised name with a central of its own, sends the package with the
// legacy DFU client and checks the version the device reports once it is back. A device left in its bootloader is
// updated without a connection (a recovery) by the identifier remembered in "ble.e73.otaRecoveryID". Also checks the
// vendor's release feed for a newer package. Each phase has one time limit on the clock. Main thread.
class E73FirmwareUpdater final : public QObject {
    Q_OBJECT
public:
    static inline const QString kRecoveryKey = QStringLiteral("ble.e73.otaRecoveryID");

    E73FirmwareUpdater(BLEMicManager &ble, Settings &settings, Clock &clock, BlePlatform &platform,
                       QObject *parent = nullptr);
    ~E73FirmwareUpdater() override;

    // Where the release feed lives (scheme and host) and the TLS settings its requests use; the built-in service
    // endpoint and the system's settings unless set.
    void setFeedSource(QString origin, QSslConfiguration tls = QSslConfiguration::defaultConfiguration());

    bool checking() const { return m_checking; }
    bool busy() const { return m_busy; }
    const QString &message() const { return m_message; }
    double progress() const { return m_progress; }
    const QString &transferDetail() const { return m_transferDetail; }
    bool compatibilityMode() const { return m_compatibilityMode; }
    void setCompatibilityMode(bool on)
    {
        assign(m_compatibilityMode, on, &E73FirmwareUpdater::compatibilityModeChanged);
    }
    bool uploading() const { return m_uploading; }
    const std::optional<E73FirmwarePackage> &package() const { return m_package; }
    const std::optional<QString> &recoveryID() const { return m_recoveryID; }

    bool transferring() const { return m_transferring; }
    bool verifying() const { return m_verifying; }
    bool scanningForBootloader() const { return bool(m_scanner); }
    const QUuid &transferID() const { return m_transferID; }

    // Commands of the firmware view; each returns at once.
    void chooseLocalPackage(const QString &path);
    void checkOnline();
    void start();

    // Entry points of the manager: a reply of the update characteristic, board information once read, and the
    // device leaving its link during an update.
    void handleOTAReply(const QString &reply);
    void confirmInstalledVersion(const E73DeviceInfo &info);
    void deviceLeft();
    void scanForBootloader();

    // The speed and remaining-time line for percent done of total bytes at speed bytes per second (0: unknown).
    static QString transferDetailText(int percent, qint64 total, double speed);

Q_SIGNALS:
    void checkingChanged();
    void busyChanged();
    void messageChanged();
    void progressChanged();
    void transferDetailChanged();
    void compatibilityModeChanged();
    void uploadingChanged();
    void packageChanged();
    void recoveryIDChanged();
    // Any of the fields above changed.
    void changed();

private:
    friend class E73DFUDelegateBridge;

    void dfuStateChanged(DfuState state);
    void dfuProgress(int percent, double currentSpeed, double averageSpeed);
    void dfuError(int code, const QString &message);

    void scannerStateChanged();
    void didDiscover(const QUuid &peripheral, const QString &localName, const QString &name);
    void startTransfer(const QUuid &peripheral);
    void dropTransfer();
    void failure(const QString &text);
    void armTimeout(Clock::Duration limit, const QString &text);
    static QCoro::Task<void> runOnlineCheck(QPointer<E73FirmwareUpdater> self, QString version, QString deviceID,
                                            CancelToken token);
    bool holdsDevice(const QString &deviceID) const;

    void setChecking(bool v) { assign(m_checking, v, &E73FirmwareUpdater::checkingChanged); }
    void setBusy(bool v) { assign(m_busy, v, &E73FirmwareUpdater::busyChanged); }
    void setMessage(QString v) { assign(m_message, std::move(v), &E73FirmwareUpdater::messageChanged); }
    void setProgress(double v) { assign(m_progress, v, &E73FirmwareUpdater::progressChanged); }
    void setTransferDetail(QString v)
    {
        assign(m_transferDetail, std::move(v), &E73FirmwareUpdater::transferDetailChanged);
    }
    void setUploading(bool v) { assign(m_uploading, v, &E73FirmwareUpdater::uploadingChanged); }
    void setPackage(std::optional<E73FirmwarePackage> v)
    {
        assign(m_package, std::move(v), &E73FirmwareUpdater::packageChanged);
    }
    void setRecoveryID(std::optional<QString> v)
    {
        assign(m_recoveryID, std::move(v), &E73FirmwareUpdater::recoveryIDChanged);
    }
    template <typename T> void assign(T &field, T value, void (E73FirmwareUpdater::*signal)())
    {
        if (field == value)
            return;
        field = std::move(value);
        (this->*signal)();
        Q_EMIT changed();
    }

    QPointer<BLEMicManager> m_ble;
    Settings &m_settings;
    Clock &m_clock;
    BlePlatform &m_platform;
    std::unique_ptr<E73FirmwareFeed> m_feed;

    bool m_checking = false;
    bool m_busy = false;
    QString m_message;
    double m_progress = 0;
    QString m_transferDetail;
    bool m_compatibilityMode = false;
    bool m_uploading = false;
    std::optional<E73FirmwarePackage> m_package;
    std::optional<QString> m_recoveryID;

    LaterPtr<BleCentral> m_scanner;
    LaterPtr<LegacyDfuClient> m_initiator;
    LaterPtr<LegacyDfuTransfer> m_controller;
    LaterPtr<E73DFUDelegateBridge> m_delegateBridge;
    TimerHandle m_timeout;
    QUuid m_transferID;
    bool m_transferring = false;
    bool m_verifying = false;
    TaskHandle m_check;
};
