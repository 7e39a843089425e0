/*
 * Runs a firmware update of the microphone from choosing a package to confirming the new version.
 * start() asks the connected device to enter its bootloader, or goes straight to scanning when an
 * earlier update left a recovery ID. The scan finds the bootloader by name, the DFU client sends
 * the image, and after the reconnect confirmInstalledVersion() closes the run. One timer covers
 * the phase in progress, and failure() is the common way out of a run that goes wrong. Separately,
 * checkOnline() can download a package, which then waits for start().
 */
#include "device/E73FirmwareUpdater.h"

#include "account/AccountAPIClient.h"
#include "device/BLEMicManager.h"
#include "device/E73OTAError.h"
#include "device/FirmwareVersion.h"
#include "platform/BleCentral.h"
#include "support/Json.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QDir>
#include <QTemporaryFile>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// One limit per phase, counted from the moment the phase begins. The transfer limit starts again
// with each progress report, so it bounds a stall and not the whole transfer.
constexpr auto kUpdateModeTimeout = 15s;
constexpr auto kBootloaderTimeout = 45s;
constexpr auto kTransferTimeout = 90s;
constexpr auto kValidationTimeout = 90s;
constexpr auto kPowerOnCheckTimeout = 120s;
constexpr auto kReconnectCheckTimeout = 60s;

// From this version on the device stays off after the update until its power key is held.
constexpr std::array<int, 3> kPowerKeyVersion{1, 0, 24};

// The bootloader advertises this prefix followed by the device ID.
const QString kBootloaderNamePrefix = QStringLiteral("E73DFU-");

// The first version is newer than the second, comparing number by number.
bool isNewer(const QString &candidate, const QString &installed)
{
    // The parts compare as numbers, so 1.0.24 is newer than 1.0.9 although its text sorts before
    // it. A version that can't be read on either side gives false.
    const auto a = firmwareVersionParts(candidate);
    const auto b = firmwareVersionParts(installed);
    return a && b && *a > *b;
}

} // namespace

E73DFUDelegateBridge::E73DFUDelegateBridge(E73FirmwareUpdater &owner, QUuid id)
    : m_owner(&owner)
    , m_id(id)
{}

E73FirmwareUpdater *E73DFUDelegateBridge::current() const
{
    // A callback counts only while its own transfer is the current one. The updater takes a new
    // transfer ID when a transfer starts, completes or fails, which makes late callbacks of an
    // older bridge fall through here.
    if (!m_owner || !m_owner->busy() || m_owner->transferID() != m_id)
        return nullptr;
    return m_owner.data();
}

void E73DFUDelegateBridge::dfuStateDidChange(DfuState state)
{
    if (auto *owner = current())
        owner->dfuStateChanged(state);
}

void E73DFUDelegateBridge::dfuError(int code, const QString &message)
{
    if (auto *owner = current())
        owner->dfuError(code, message);
}

void E73DFUDelegateBridge::dfuProgressDidChange(int percent, double currentSpeed, double averageSpeed)
{
    if (auto *owner = current())
        owner->dfuProgress(percent, currentSpeed, averageSpeed);
}

void E73DFUDelegateBridge::logWith(DfuLogLevel level, const QString &message)
{
    // Unlike the other callbacks this one skips current(), so messages of an ended transfer are
    // still logged.
    if (int(level) >= int(DfuLogLevel::info))
        Log::line(QStringLiteral("[E73DFU] %@"), {message});
}

E73FirmwareUpdater::E73FirmwareUpdater(BLEMicManager &ble, Settings &settings, Clock &clock, BlePlatform &platform,
                                       QObject *parent)
    : QObject(parent)
    , m_ble(&ble)
    , m_settings(settings)
    , m_clock(clock)
    , m_platform(platform)
    , m_feed(std::make_unique<E73FirmwareFeed>(clock, AccountAPIClient::kBuiltInEndpoint))
    , m_recoveryID(settings.stringValue(kRecoveryKey))
    , m_transferID(QUuid::createUuid())
{
    // An empty stored value counts as no device to recover; otherwise start() would scan for a
    // name without an ID.
    if (m_recoveryID && m_recoveryID->isEmpty())
        m_recoveryID.reset();
}

E73FirmwareUpdater::~E73FirmwareUpdater()
{
    // The timer and the online check go first, then the transfer, which detaches its delegates
    // before it is aborted.
    m_timeout.cancel();
    m_check.cancel();
    dropTransfer();
}

void E73FirmwareUpdater::setFeedSource(QString origin, QSslConfiguration tls)
{
    // A running check is suspended inside the feed, so the feed must not be replaced under it.
    if (m_checking)
        return;
    m_feed = std::make_unique<E73FirmwareFeed>(m_clock, std::move(origin), std::move(tls));
}

void E73FirmwareUpdater::chooseLocalPackage(const QString &path)
{
    if (m_busy || m_checking)
        return;
    try {
        auto package = loadFirmwarePackage(path);
        const QString version = package.version;
        setPackage(std::move(package));
        setMessage(QStringLiteral("已选择 E73 固件 ") + version);
    } catch (const AppError &error) {
        // A failed choice also clears the package chosen before, so start() can't install
        // something other than what the message speaks of.
        setPackage(std::nullopt);
        setMessage(error.message());
    }
}

void E73FirmwareUpdater::start()
{
    if (m_busy || m_checking || !m_package || !m_ble)
        return;
    try {
        // Checked again right before use, whichever way the package was set.
        validateFirmwarePackage(*m_package);
    } catch (const AppError &error) {
        setMessage(error.message());
        return;
    }
    setTransferDetail({});
    setUploading(false);
    try {
        const auto info = m_ble->e73Info();
        // Without a connected device only recovery is possible: the device may be sitting in its
        // bootloader after an interrupted update, and the ID saved then says which one to look
        // for.
        if (!info || !m_ble->connected()) {
            if (!m_recoveryID)
                throw E73OTAError(QStringLiteral("请先连接 E73 设备"));
            m_ble->beginFirmwareRecovery();
            setBusy(true);
            setProgress(0);
            setMessage(QStringLiteral("正在寻找待恢复的 E73…"));
            scanForBootloader();
            return;
        }
        // The connected device must have the update bootloader and be the board the package names.
        if (!info->ota || info->hardware != m_package->hardware)
            throw E73OTAError(QStringLiteral("设备需要先通过 USB/SWD 安装 E73 OTA 引导程序"));
        m_ble->beginFirmwareUpdate();
        // Kept in memory and in the settings before the device restarts, so that an update cut
        // short, even by the program ending, can be resumed by scanning.
        setRecoveryID(info->deviceID);
        m_settings.setValue(kRecoveryKey, info->deviceID);
        setBusy(true);
        setProgress(0);
        setMessage(QStringLiteral("正在进入升级模式…"));
        // From here handleOTAReply() or deviceLeft() moves the run on; if neither comes, the limit
        // ends it.
        armTimeout(kUpdateModeTimeout, QStringLiteral("设备未进入升级模式，请检查设备电量和录音状态"));
    } catch (const AppError &error) {
        setMessage(error.message());
    }
}

void E73FirmwareUpdater::handleOTAReply(const QString &reply)
{
    // Replies matter only until the transfer starts; later ones must not disturb it.
    if (!m_busy || m_transferring || m_verifying)
        return;
    if (reply == QLatin1String("OTA_READY")) {
        // deviceLeft() may have started the scan already, and starting over would also restart its
        // time limit.
        if (!m_scanner)
            scanForBootloader();
    } else if (reply == QLatin1String("OTA_WAIT")) {
        // The device has not decided yet; the manager reads again and the time limit keeps running.
    } else if (reply == QLatin1String("OTA_BUSY")) {
        failure(QStringLiteral("设备正在录音，请结束录音后重试"));
    } else if (reply == QLatin1String("OTA_BATTERY")) {
        failure(QStringLiteral("设备电量不足或无法读取，请充电后重试"));
    } else if (reply == QLatin1String("OTA_AUTH")) {
        failure(QStringLiteral("设备验证失效，请重新连接"));
    } else if (reply == QLatin1String("OTA_UNSUPPORTED")) {
        failure(QStringLiteral("设备尚未安装 E73 OTA 引导程序"));
    } else {
        // An unknown reply ends the update and is shown as received.
        failure(QStringLiteral("设备拒绝升级：") + reply);
    }
}

void E73FirmwareUpdater::deviceLeft()
{
    // The device restarts into its bootloader after accepting, possibly before its "OTA_READY" was read.
    if (m_busy && !m_transferring && !m_verifying && !m_scanner)
        scanForBootloader();
}

void E73FirmwareUpdater::scanForBootloader()
{
    setMessage(QStringLiteral("正在连接 E73 升级模式…"));
    // A scan left from before is stopped before its central is replaced.
    if (m_scanner)
        m_scanner->stopScan();
    m_scanner.reset(m_platform.createCentral().release());
    auto *scanner = m_scanner.get();
    // Both connections are queued, so the handlers run from the event loop and not inside the
    // central's own signal. failure() can then drop the scanner without deleting it in the middle
    // of an emission.
    connect(scanner, &BleCentral::stateChanged, this, &E73FirmwareUpdater::scannerStateChanged, Qt::QueuedConnection);
    connect(
        scanner, &BleCentral::discovered, this,
        [this](const QUuid &peripheral, const QString &localName, const QString &name, int) {
            didDiscover(peripheral, localName, name);
        },
        Qt::QueuedConnection);
    armTimeout(kBootloaderTimeout, QStringLiteral("未找到这台 E73 的升级广播。请按住语音键和星芒键上电，再点重试"));
}

void E73FirmwareUpdater::scannerStateChanged()
{
    // A queued signal can arrive after the run has ended and the scanner is gone.
    if (!m_busy || !m_scanner)
        return;
    switch (m_scanner->state()) {
    case BleCentralState::poweredOn:
        // The DFU client works through the same central, so a power-on signal during a transfer
        // must not start a new scan.
        if (!m_transferring)
            m_scanner->scanForPeripherals(LegacyDfu::serviceUuid());
        break;
    // Passing states: nothing is done, and the time limit decides if they last.
    case BleCentralState::unknown:
    case BleCentralState::resetting:
        break;
    default:
        failure(QStringLiteral("蓝牙不可用，请开启蓝牙后重试"));
    }
}

void E73FirmwareUpdater::didDiscover(const QUuid &peripheral, const QString &localName, const QString &name)
{
    // Further discoveries may already be queued when the transfer starts; they are ignored from
    // then on.
    if (!m_busy || m_transferring || !m_recoveryID || !m_package || !m_scanner)
        return;
    // BlueZ keeps the advertised local name as the device's name.
    const QString advertised = localName.isEmpty() ? name : localName;
    // The whole name must match, so another E73 in its bootloader nearby is not flashed by
    // mistake. For ID 0123456789ABCDEF it is "E73DFU-0123456789ABCDEF".
    if (advertised != kBootloaderNamePrefix + *m_recoveryID)
        return;
    startTransfer(peripheral);
}

void E73FirmwareUpdater::startTransfer(const QUuid &peripheral)
{
    m_scanner->stopScan();
    m_transferring = true;
    m_initiator.reset(new LegacyDfuClient(*m_scanner, m_clock));
    // The new ID must be set before the bridge is made, as the bridge compares its copy with it on
    // each callback.
    m_transferID = QUuid::createUuid();
    m_delegateBridge.reset(new E73DFUDelegateBridge(*this, m_transferID));
    // The bridge stays owned by the updater and is destroyed after the client, see dropTransfer().
    m_initiator->delegate = m_delegateBridge.get();
    m_initiator->progressDelegate = m_delegateBridge.get();
    m_initiator->logger = m_delegateBridge.get();
    // Compatibility mode sends less between two receipts: 4 packets of 20 bytes are 80 bytes,
    // against 8 packets of 244, which are 1952.
    m_initiator->packetReceiptNotificationInterval = m_compatibilityMode ? 4 : 8;
    m_initiator->maximumPacketSize = m_compatibilityMode ? 20 : 244;
    m_initiator->setFirmware(m_package->application, m_package->initPacket);
    m_controller.reset(m_initiator->start(peripheral).release());
    if (!m_controller) {
        failure(QStringLiteral("无法启动固件传输"));
        return;
    }
    setMessage(QStringLiteral("正在传输固件…"));
    // Replaces the bootloader limit, which would otherwise end a transfer that is running well.
    armTimeout(kTransferTimeout, QStringLiteral("固件传输超时，请靠近设备后重试"));
}

void E73FirmwareUpdater::dfuStateChanged(DfuState state)
{
    if (!m_busy || !m_transferring)
        return;
    switch (state) {
    case DfuState::uploading:
        setUploading(true);
        setMessage(QStringLiteral("正在传输固件…"));
        setTransferDetail(QStringLiteral("正在测量传输速度…"));
        break;
    case DfuState::validating:
        setUploading(false);
        setTransferDetail({});
        // max() keeps the bar from moving backwards. Uploading fills it to 0.9 at most, validation
        // starts at 0.92, completion at 0.95, and 1 is set once the version is confirmed.
        setProgress(std::max(m_progress, 0.92));
        setMessage(QStringLiteral("传输完成，设备正在校验固件签名…"));
        armTimeout(kValidationTimeout, QStringLiteral("设备校验固件超时，请重新连接检查或恢复升级"));
        break;
    case DfuState::completed: {
        // The run stays busy but changes from transferring to verifying, which is the state
        // confirmInstalledVersion() asks for.
        m_transferring = false;
        m_verifying = true;
        setUploading(false);
        setTransferDetail({});
        setProgress(std::max(m_progress, 0.95));
        // The central is released along with the transfer, before the manager is asked to
        // reconnect.
        dropTransfer();
        m_transferID = QUuid::createUuid();
        const auto version = m_package ? firmwareVersionParts(m_package->version) : std::nullopt;
        // Versions 1.0.24 and 1.1.0 wait for the user to hold the power key and get 120 seconds;
        // 1.0.23 gets 60.
        if (version && *version >= kPowerKeyVersion) {
            setMessage(QStringLiteral("固件已传输，请长按电源键约2秒开机，随后自动核对版本…"));
            armTimeout(
                kPowerOnCheckTimeout,
                QStringLiteral("固件已传输，但未能确认设备版本。请长按电源键约2秒开机后重新连接检查，或重试升级"));
        } else {
            setMessage(QStringLiteral("固件已传输，正在重连并核对版本…"));
            armTimeout(kReconnectCheckTimeout,
                       QStringLiteral("固件已传输，但未能确认设备版本。请重新连接检查，或重试升级"));
        }
        if (m_ble)
            m_ble->reconnectForFirmwareCheck();
        break;
    }
    case DfuState::aborted:
        // Only an abort from elsewhere arrives here, since dropTransfer() detaches the delegates
        // before it aborts.
        failure(QStringLiteral("升级已中断，可重新选择固件包恢复"));
        break;
    default:
        break;
    }
}

void E73FirmwareUpdater::dfuProgress(int percent, double currentSpeed, double averageSpeed)
{
    // Progress that comes after validation has begun is dropped; it would overwrite the message
    // and the time limit of that phase.
    if (!m_busy || !m_transferring || !m_uploading)
        return;
    const int p = std::clamp(percent, 0, 100);
    const qint64 total = m_package ? m_package->application.size() : 0;
    // The average gives a steadier estimate; the current speed stands in while there is no usable
    // average. If neither is finite and positive, 0 makes the text say that the speed is still
    // being measured.
    double speed = std::isfinite(averageSpeed) && averageSpeed > 0 ? averageSpeed : currentSpeed;
    if (!std::isfinite(speed) || speed <= 0)
        speed = 0;
    // The upload is scaled to nine tenths of the bar, so 50 percent gives 0.45.
    setProgress(std::max(m_progress, p / 100.0 * 0.9));
    setMessage(QStringLiteral("正在传输固件：%1%").arg(p));
    setTransferDetail(transferDetailText(p, total, speed));
    armTimeout(kTransferTimeout, QStringLiteral("固件传输停滞，请靠近设备后重试"));
}

QString E73FirmwareUpdater::transferDetailText(int percent, qint64 total, double speed)
{
    // Written as a negation so that NaN is caught as well.
    if (!(speed > 0) || !std::isfinite(speed))
        return QStringLiteral("正在测量传输速度…");
    const QString speedText = QString::asprintf("%.1f KB/s", speed / 1024);
    if (percent > 99)
        return speedText;
    // Time for the bytes left. 200,000 bytes at 40 percent leave 120,000; at 10,240 bytes per
    // second that is 11.7, rounded up to 12 seconds.
    const double seconds = std::ceil(double(total) * (100 - percent) / 100 / speed);
    if (!std::isfinite(seconds))
        return speedText;
    // At least one second is shown. From 60 seconds on, minutes are rounded up: 60 gives 1 and 61
    // gives 2.
    const qint64 remaining = std::max<qint64>(1, qint64(seconds));
    const QString remainingText = remaining <= 59 ? QStringLiteral("约 %1 秒").arg(remaining)
                                                  : QStringLiteral("约 %1 分钟").arg((remaining + 59) / 60);
    return speedText + QStringLiteral(" · 传输剩余") + remainingText;
}

void E73FirmwareUpdater::dfuError(int code, const QString &message)
{
    failure(QStringLiteral("升级失败（%1）：%2。请靠近设备后重试").arg(code).arg(message));
}

void E73FirmwareUpdater::confirmInstalledVersion(const E73DeviceInfo &info)
{
    // Another E73 that connects meanwhile is ignored, and the wait for the right one goes on under
    // the same time limit.
    if (!m_busy || !m_verifying || m_recoveryID != info.deviceID || !m_package)
        return;
    // A transfer that completed proves nothing yet: the version the device reports must be the
    // package's, and it must still have its update bootloader.
    if (info.version != m_package->version || !info.ota) {
        failure(QStringLiteral("设备已重连，但固件版本未更新（当前 ") + info.version +
                QStringLiteral("），请重新升级"));
        return;
    }
    // Stopped before the run is closed, so that the limit can't report a failure after success.
    m_timeout.cancel();
    m_verifying = false;
    setBusy(false);
    setProgress(1);
    setMessage(QStringLiteral("升级完成，当前版本 ") + info.version);
    // The recovery ID is forgotten only now that the device is known to run the new version.
    setRecoveryID(std::nullopt);
    m_settings.remove(kRecoveryKey);
    if (m_ble)
        m_ble->endFirmwareUpdate(true);
}

void E73FirmwareUpdater::dropTransfer()
{
    // Detached first: a callback already queued must find no delegate.
    if (m_initiator) {
        m_initiator->delegate = nullptr;
        m_initiator->progressDelegate = nullptr;
        m_initiator->logger = nullptr;
    }
    // Each part is checked for null, so this also works when only a scan, or nothing at all, is
    // under way.
    if (m_controller)
        m_controller->abort();
    if (m_scanner)
        m_scanner->stopScan();
    // The order matters: the client holds raw pointers to the bridge and was built on the scanner,
    // so it goes before both.
    m_controller.reset();
    m_initiator.reset();
    m_delegateBridge.reset();
    m_scanner.reset();
}

void E73FirmwareUpdater::failure(const QString &text)
{
    // The first failure wins; a later one finds the run closed and can't replace the message.
    if (!m_busy)
        return;
    m_timeout.cancel();
    dropTransfer();
    // Callbacks that still carry the old ID are ignored from here on. The recovery ID is kept,
    // which lets start() look for the bootloader again.
    m_transferID = QUuid::createUuid();
    m_transferring = false;
    m_verifying = false;
    setBusy(false);
    setUploading(false);
    setTransferDetail({});
    setMessage(text);
    // Told last, when the updater's own state is already back to idle.
    if (m_ble)
        m_ble->endFirmwareUpdate(false);
}

void E73FirmwareUpdater::armTimeout(Clock::Duration limit, const QString &text)
{
    // There is a single timer, so arming a new limit ends the one of the phase before.
    m_timeout.cancel();
    QPointer<E73FirmwareUpdater> self(this);
    m_timeout = m_clock.schedule(limit, [self, text] {
        if (self)
            self->failure(text);
    });
}

bool E73FirmwareUpdater::holdsDevice(const QString &deviceID) const
{
    return m_ble && m_ble->e73Info() && m_ble->e73Info()->deviceID == deviceID;
}

void E73FirmwareUpdater::checkOnline()
{
    if (m_busy || m_checking || !m_ble)
        return;
    const auto info = m_ble->e73Info();
    // The check compares against the installed version, so it needs a device that has reported one
    // and is able to take an update.
    if (!info || !info->ota)
        return;
    setChecking(true);
    setMessage(QStringLiteral("正在检查 E73 固件更新…"));
    QPointer<E73FirmwareUpdater> self(this);
    // Version and ID are copied now, because another device may be connected by the time the
    // answers arrive. The handle lets the destructor cancel the check.
    m_check = TaskHandle::start([self, version = info->version, deviceID = info->deviceID](CancelToken token) {
        return runOnlineCheck(self, version, deviceID, token);
    });
}

QCoro::Task<void> E73FirmwareUpdater::runOnlineCheck(QPointer<E73FirmwareUpdater> self, QString version,
                                                     QString deviceID, CancelToken token)
{
    if (!self)
        co_return;
    // Every way out ends the check; the message is what the user reads.
    auto finish = [&self](const QString &message) {
        if (!self)
            return;
        self->setMessage(message);
        self->setChecking(false);
    };
    const QString failedCheck = QStringLiteral("检查更新失败，请稍后重试");

    auto manifest = co_await self->m_feed->fetchManifest(token);
    // The updater may be destroyed during any wait, so it is looked at again after each one before
    // it is used.
    if (!self)
        co_return;
    // From the general to the particular: a failed transfer may have no status, and the 404 case
    // needs its own message before other statuses are lumped together.
    if (!manifest.transportError.isEmpty())
        co_return finish(manifest.transportError);
    if (!manifest.status)
        co_return finish(QStringLiteral("更新服务响应无效"));
    if (*manifest.status == 404)
        co_return finish(QStringLiteral("尚未发布 E73 在线固件包，可以选择本地固件包升级"));
    // The URL is the one after redirects, so an answer that ended up on plain HTTP is refused.
    if (*manifest.status != 200 || manifest.url.scheme() != QLatin1String("https") || manifest.tooLarge)
        co_return finish(failedCheck);

    QString error;
    const auto value = Json::parse(manifest.body, &error);
    const auto release = value ? E73FirmwareRelease::fromJson(*value, &error) : std::nullopt;
    if (!release)
        co_return finish(error);
    if (!release->isValid())
        co_return finish(QStringLiteral("E73 更新清单无效"));
    // The user may have changed devices during the request, and the version compared below would
    // then belong to another one.
    if (!self->holdsDevice(deviceID))
        co_return finish(QStringLiteral("设备连接已变化，请重新检查更新"));
    if (!isNewer(release->version, version))
        co_return finish(QStringLiteral("当前 E73 固件已是最新版本"));

    self->setMessage(QStringLiteral("发现 ") + release->version + QStringLiteral("，正在下载固件包…"));
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/quillon-e73-XXXXXX.qle73"));
    if (!file.open())
        co_return finish(file.errorString());
    auto download = co_await self->m_feed->download(release->file, &file, kMaxFirmwarePackageBytes, token);
    // Closing writes out buffered bytes; loadFirmwarePackage() opens the file anew by its name and
    // must find it whole.
    file.close();
    std::optional<E73FirmwarePackage> package;
    QString outcome;
    // Only a complete 200 answer over HTTPS, within the cap and fully written, gets as far as
    // being loaded.
    if (!download.transportError.isEmpty())
        outcome = download.transportError;
    else if (!download.status || *download.status != 200 || download.url.scheme() != QLatin1String("https"))
        outcome = QStringLiteral("固件下载失败，请稍后重试");
    else if (download.tooLarge)
        outcome = QStringLiteral("固件包大小不合法");
    else if (!download.writeError.isEmpty())
        outcome = download.writeError;
    else {
        try {
            package = loadFirmwarePackage(file.fileName());
        } catch (const AppError &loadError) {
            outcome = loadError.message();
        }
    }
    // The downloaded file is not kept, whatever the outcome.
    file.remove();
    // Comes after the removal, so the file is deleted even when the updater is gone.
    if (!self)
        co_return;
    if (!package)
        co_return finish(outcome);
    // The package must carry the version the manifest announced, and the same device must still be
    // connected after the download.
    if (package->version != release->version || !self->holdsDevice(deviceID))
        co_return finish(QStringLiteral("固件版本或设备连接已变化，请重新检查更新"));
    // The package is only made ready here; installing it takes a separate call of start().
    self->setPackage(std::move(package));
    finish(QStringLiteral("固件 ") + release->version + QStringLiteral(" 已下载，点击升级开始安装"));
}

#include "moc_E73FirmwareUpdater.cpp"
