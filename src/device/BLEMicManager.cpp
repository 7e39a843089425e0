/*
 * Drives the Bluetooth link to the microphone as a chain of platform reports, where each handler
 * issues the request whose report triggers the next. A connection runs from connectPeripheral
 * through service and characteristic discovery to a challenge; a matching keyed answer leads to
 * completeVerification, which subscribes, saves the binding and declares the device connected.
 * m_peripheral decides whose reports count, and m_linkGeneration lets delayed callbacks notice
 * that their link is over. resetLink empties the per-link state and has to run before autoConnect,
 * which does nothing while a peripheral is held.
 */
#include "device/BLEMicManager.h"

#include "support/Log.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>

#include <chrono>
#include <limits>

using namespace std::chrono_literals;

namespace {

const QString kPreferredID = QStringLiteral("ble.preferredID");
const QString kHostID = QStringLiteral("ble.hostID");
const QString kEosDevices = QStringLiteral("ble.eosDevices");
const QString kDeviceKey = QStringLiteral("ble.deviceKey");

constexpr auto kScanTimeout = 25s;
constexpr auto kSilentScanTimeout = 30s;
constexpr auto kConnectTimeout = 12s;
constexpr auto kUnbindWait = 200ms;
constexpr auto kAuthRetryDelay = 150ms;
constexpr auto kOtaReplyDelay = 100ms;
constexpr int kMaxAuthEchoRetries = 5;
constexpr int kMaxNameBytes = 28;

QUuid micUuid(int n)
{
    // The number is printed in hexadecimal and padded to four digits, so 1 gives
    // "5a3e0001-1b2c-4f8a-9d6e-2a1b3c4d5e6f".
    return QUuid(QStringLiteral("5a3e%1-1b2c-4f8a-9d6e-2a1b3c4d5e6f").arg(n, 4, 16, QLatin1Char('0')));
}

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, '\0');
    // Draws from the operating system's generator, since the challenge must not be predictable.
    // bounded(256) excludes its limit, so each byte covers 0 to 255.
    for (auto &byte : bytes)
        byte = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}

// Digits only, with an optional leading "+"; nothing on overflow.
std::optional<quint64> parseUInt64(QStringView text)
{
    // Drops one sign at most: "+12" reads as 12, "+" alone becomes empty and fails, and "++12"
    // fails in the loop.
    if (text.startsWith(QLatin1Char('+')))
        text = text.mid(1);
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const quint64 digit = quint64(c.unicode() - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a digit of 5 still fits and gives the largest quint64, while a digit
        // of 6 is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The longest prefix of at most max bytes that does not end inside a UTF-8 sequence.
QByteArray truncateUTF8(const QByteArray &bytes, int max)
{
    if (bytes.size() <= max)
        return bytes;
    // bytes[length] is the first byte to be dropped. While it is a continuation byte (10xxxxxx)
    // the cut lies inside a character and moves back. Ten three-byte characters cut at 28 start on
    // a continuation byte, step back to 27 and keep nine whole characters.
    int length = max;
    while (length > 0 && (quint8(bytes[length]) & 0xC0) == 0x80)
        --length;
    return bytes.left(length);
}

} // namespace

QUuid BLEMicManager::serviceUuid()
{
    return micUuid(1);
}
QUuid BLEMicManager::audioUuid()
{
    return micUuid(2);
}
QUuid BLEMicManager::controlUuid()
{
    return micUuid(3);
}
QUuid BLEMicManager::nameUuid()
{
    return micUuid(4);
}
QUuid BLEMicManager::authUuid()
{
    return micUuid(5);
}
QUuid BLEMicManager::batteryUuid()
{
    return micUuid(6);
}
QUuid BLEMicManager::boardInfoUuid()
{
    return micUuid(7);
}
QUuid BLEMicManager::otaUuid()
{
    return micUuid(8);
}
QUuid BLEMicManager::powerUuid()
{
    return micUuid(9);
}

const QList<QUuid> &BLEMicManager::characteristicUuids()
{
    // Serves both as the filter of the discovery request and as the list of characteristics
    // accepted from its report; the service's own UUID is not part of it.
    static const QList<QUuid> uuids{audioUuid(),   controlUuid(),   nameUuid(), authUuid(),
                                    batteryUuid(), boardInfoUuid(), otaUuid(),  powerUuid()};
    return uuids;
}

QByteArray BLEMicManager::builtInDeviceKey()
{
    // Stand-in for the key the device firmware holds; installations with real devices set "ble.deviceKey".
    static const QByteArray key = QByteArray::fromHex("51a7c3e80d9b4f2261e5a09c37d84b1f"
                                                      "c2906e5d18ab73f40e6b29d5817ac3e4");
    return key;
}

QString BLEMicManager::identifierText(const QUuid &id)
{
    // One fixed spelling matters because the list of end-of-stream devices compares these
    // identifiers as text.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

BLEMicManager::BLEMicManager(Settings &settings, Clock &clock, BlePlatform &platform, QObject *parent)
    : BleDeviceModel(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_platform(platform)
{
    const auto authorization = m_platform.authorization();
    refreshAuthorization();
    // The central is created at once only if permission was granted earlier. An undecided
    // permission is left to ensureCentral, so starting the program does not yet open Bluetooth.
    if (authorization == BleAuthorization::allowedAlways)
        createCentral();
    else if (authorization == BleAuthorization::notDetermined)
        setStatusMessage(QStringLiteral("需要蓝牙权限，使用设备时再授权"));
    else
        setStatusMessage(QStringLiteral("蓝牙服务拒绝访问，请确认当前用户有权使用蓝牙"));

    // The cast gives null under a plain QCoreApplication, which has no activation state; the quit
    // handler below is connected in either case.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                checkLinkOnActivate();
        });
    }
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &BLEMicManager::disconnectOnTerminate);
}

BLEMicManager::~BLEMicManager()
{
    releaseAudio();
    for (auto *timer : {&m_scanTimer, &m_silentScanTimer, &m_connectTimer, &m_authRetryTimer, &m_otaReplyTimer})
        timer->cancel();
}

void BLEMicManager::refreshAuthorization()
{
    const auto authorization = m_platform.authorization();
    // A restricted permission counts as denied. When access is allowed both flags end up false.
    setAuthDenied(authorization == BleAuthorization::denied || authorization == BleAuthorization::restricted);
    setAuthNotDetermined(authorization == BleAuthorization::notDetermined);
}

void BLEMicManager::createCentral()
{
    m_central = m_platform.createCentral();
    auto *c = m_central.get();
    // Queued: some platforms report errors from inside the call that asked for the operation.
    const auto queued = Qt::QueuedConnection;
    connect(c, &BleCentral::stateChanged, this, &BLEMicManager::centralStateChanged, queued);
    connect(c, &BleCentral::discovered, this, &BLEMicManager::didDiscover, queued);
    connect(c, &BleCentral::connected, this, &BLEMicManager::didConnect, queued);
    // The reason text of a failure or a disconnection is dropped here, as the handlers take just
    // the peripheral.
    connect(
        c, &BleCentral::failedToConnect, this, [this](const QUuid &p, const QString &) { didFailToConnect(p); },
        queued);
    connect(
        c, &BleCentral::disconnected, this, [this](const QUuid &p, const QString &) { didDisconnect(p); }, queued);
    connect(c, &BleCentral::servicesDiscovered, this, &BLEMicManager::didDiscoverServices, queued);
    connect(
        c, &BleCentral::characteristicsDiscovered, this,
        [this](const QUuid &p, const QUuid &, const QList<QUuid> &chars) { didDiscoverCharacteristics(p, chars); },
        queued);
    connect(c, &BleCentral::valueUpdated, this, &BLEMicManager::didUpdateValue, queued);
    connect(c, &BleCentral::valueWritten, this, &BLEMicManager::didWriteValue, queued);
}

void BLEMicManager::ensureCentral()
{
    // Repeated calls keep the existing central and its connections. With permission denied or
    // restricted nothing is created, and a later call asks the platform again.
    if (m_central)
        return;
    const auto authorization = m_platform.authorization();
    if (authorization == BleAuthorization::notDetermined || authorization == BleAuthorization::allowedAlways)
        createCentral();
}

std::optional<QUuid> BLEMicManager::preferredID() const
{
    const auto text = m_settings.stringValue(kPreferredID);
    if (!text)
        return std::nullopt;
    // QUuid turns malformed text into the null id, so a damaged setting is treated like a missing
    // binding.
    const QUuid id(*text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

void BLEMicManager::centralStateChanged()
{
    const auto state = m_central->state();
    setPoweredOn(state == BleCentralState::poweredOn);
    refreshAuthorization();
    if (state == BleCentralState::poweredOn) {
        autoConnect();
        return;
    }
    // Any state other than powered on ends searches and link alike. The status text is chosen
    // last, from the permission flags refreshed above, and permission problems take precedence
    // over a missing or disabled adapter.
    stopSilentReconnect();
    resetLink();
    setScanning(false);
    m_scanTimer.cancel();
    if (authDenied())
        setStatusMessage(QStringLiteral("蓝牙服务拒绝访问，请确认当前用户有权使用蓝牙"));
    else if (authNotDetermined())
        setStatusMessage(QStringLiteral("需要蓝牙权限，点「授权蓝牙」允许访问"));
    else if (state == BleCentralState::unsupported)
        setStatusMessage(m_central->missingLibrary().value_or(
            QStringLiteral("本机没有可用的蓝牙（需要 BlueZ 蓝牙服务和蓝牙适配器）")));
    else
        setStatusMessage(QStringLiteral("蓝牙未开启，请在桌面的蓝牙设置中打开"));
}

void BLEMicManager::autoConnect()
{
    // During a firmware update the updater owns the link, so automatic connection stays off unless
    // m_otaReconnecting asks for the restarted device.
    if ((firmwareUpdating() && !m_otaReconnecting) || !m_central)
        return;
    const auto bound = preferredID();
    // A held peripheral blocks a second attempt even while it is not connected yet.
    if (!bound || m_peripheral)
        return;
    // Tries the cheapest route first: a device the platform already knows by its id, then one
    // among the connected peripherals with this service, and a scan only if both fail.
    if (const auto known = m_central->retrievePeripherals({*bound}); !known.isEmpty()) {
        connectPeripheral(known.first(), true);
        return;
    }
    if (m_central->retrieveConnectedPeripherals(serviceUuid()).contains(*bound)) {
        connectPeripheral(*bound, true);
        return;
    }
    startSilentReconnect();
}

void BLEMicManager::startSilentReconnect()
{
    // The user's search and the silent one share the central's scan, so the silent one does not
    // start while the other runs.
    if (!m_central || !preferredID() || m_silentReconnecting || scanning())
        return;
    m_silentReconnecting = true;
    m_central->scanForPeripherals(serviceUuid());
    m_silentScanTimer.cancel();
    QPointer<BLEMicManager> self(this);
    // After 30 s the scan is given up. The hint is withheld if a connection is up or in progress,
    // so that it does not replace that status.
    m_silentScanTimer = m_clock.schedule(kSilentScanTimeout, [self] {
        if (!self || !self->m_silentReconnecting)
            return;
        self->stopSilentReconnect();
        if (!self->connected() && !self->connecting())
            self->setStatusMessage(QStringLiteral("未找到设备，按一下设备按键唤醒后点「搜索设备」"));
    });
}

void BLEMicManager::stopSilentReconnect()
{
    m_silentScanTimer.cancel();
    if (!m_silentReconnecting)
        return;
    m_silentReconnecting = false;
    // The radio scan is stopped only when no user search depends on it.
    if (!scanning() && m_central)
        m_central->stopScan();
}

void BLEMicManager::startScan()
{
    if (firmwareUpdating() || !m_central || m_central->state() != BleCentralState::poweredOn || scanning())
        return;
    // Must come before setScanning(true): with that flag set, stopSilentReconnect would leave the
    // old scan running. If m_silentReconnecting stayed set, didDiscover would return before adding
    // any row to the user's list.
    stopSilentReconnect();
    // Gives up an attempt still in progress; a device that is already connected stays connected
    // during the search.
    cancelPendingConnect();
    setDiscovered({});
    // Emptied together with the visible rows, because connectDiscovered accepts just the ids in
    // this set.
    m_discoveredPeripherals.clear();
    setLastScanFoundNothing(false);
    setScanning(true);
    setStatusMessage(QStringLiteral("正在搜索设备…"));
    m_central->scanForPeripherals(serviceUuid());
    armScanTimeout();
}

void BLEMicManager::armScanTimeout()
{
    m_scanTimer.cancel();
    QPointer<BLEMicManager> self(this);
    m_scanTimer = m_clock.schedule(kScanTimeout, [self] {
        if (!self || !self->scanning() || self->connected())
            return;
        const bool empty = self->discovered().isEmpty();
        // Set when the full 25 s ran out. A search ended earlier cancels this timer and keeps the
        // false written by startScan.
        self->setLastScanFoundNothing(empty);
        if (empty)
            self->setStatusMessage(QStringLiteral("未找到设备，按一下设备按键唤醒后重试"));
        self->stopScan();
    });
}

void BLEMicManager::stopScan()
{
    m_scanTimer.cancel();
    if (!scanning())
        return;
    // The rows and discovered ids are kept, so a device found before the search ended can still be
    // chosen.
    setScanning(false);
    if (m_central)
        m_central->stopScan();
}

void BLEMicManager::cancelPendingConnect()
{
    m_connectTimer.cancel();
    // A finished connection is not pending and is left alone.
    if (connected() || !m_peripheral)
        return;
    m_userInitiatedDisconnect = true;
    if (m_central)
        m_central->cancelPeripheralConnection(*m_peripheral);
    // Letting go of the peripheral right away makes the later report about the cancelled attempt
    // fail isHeld, so it cannot start a reconnection.
    m_peripheral.reset();
    m_characteristics.clear();
    setConnecting(false);
}

void BLEMicManager::didDiscover(const QUuid &peripheral, const QString &localName, const QString &name, int rssi)
{
    m_discoveredPeripherals.insert(peripheral);
    if (m_silentReconnecting) {
        // An empty optional compares unequal to any id, so nothing matches without a binding.
        // Other devices seen in this mode are recorded but neither listed nor connected.
        if (preferredID() == peripheral) {
            stopSilentReconnect();
            connectPeripheral(peripheral, true);
        }
        return;
    }
    if (!scanning())
        return;
    // Prefers the advertised name, then the name the platform holds, then a generic label, so a
    // row is not left blank.
    const Discovered row{peripheral,
                         !localName.isEmpty() ? localName
                         : !name.isEmpty()    ? name
                                              : QStringLiteral("Quillon 设备"),
                         rssi};
    auto rows = discovered();
    // Devices advertise repeatedly. A known one is replaced in place, which refreshes its name and
    // signal strength without moving it in the list.
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Discovered &r) { return r.id == peripheral; });
    if (it != rows.end())
        *it = row;
    else
        rows.append(row);
    setDiscovered(std::move(rows));
}

void BLEMicManager::connectDiscovered(const QUuid &id)
{
    // Accepts just ids reported by a scan since the last startScan cleared the set.
    if (firmwareUpdating() || !m_discoveredPeripherals.contains(id))
        return;
    stopScan();
    stopSilentReconnect();
    m_userInitiatedDisconnect = false;
    connectPeripheral(id, false);
}

void BLEMicManager::connectPeripheral(const QUuid &peripheral, bool silent)
{
    if (!m_central)
        return;
    // The previous device is cancelled before m_peripheral changes. Its disconnect report then no
    // longer matches the held one and cannot reset the new link.
    if (m_peripheral && *m_peripheral != peripheral)
        m_central->cancelPeripheralConnection(*m_peripheral);
    m_connectTimer.cancel();
    m_peripheral = peripheral;
    // Outdates callbacks scheduled for the previous link, including one to the same device.
    ++m_linkGeneration;
    m_characteristics.clear();
    m_trusted = false;
    // The flag belonged to the connection given up; a report about that one is ignored anyway.
    m_userInitiatedDisconnect = false;
    // The connecting flag also tells didConnect which kind of attempt this is: a user's attempt
    // has its time limit from here, a silent one gets it once the device has answered.
    if (!silent) {
        setConnecting(true);
        setStatusMessage(QStringLiteral("连接中…"));
        armConnectTimeout(true);
    } else {
        setConnecting(false);
    }
    m_central->connectPeripheral(peripheral);
}

void BLEMicManager::armConnectTimeout(bool userConnection)
{
    m_connectTimer.cancel();
    QPointer<BLEMicManager> self(this);
    const auto generation = m_linkGeneration;
    m_connectTimer = m_clock.schedule(kConnectTimeout, [self, userConnection, generation] {
        // connected() turns true only after verification, so the 12 s also cover service discovery
        // and the challenge, not just the radio connection.
        if (!self || self->connected() || !self->m_peripheral || !self->m_central ||
            self->m_linkGeneration != generation)
            return;
        const QUuid peripheral = *self->m_peripheral;
        if (userConnection) {
            self->setStatusMessage(QStringLiteral("连接超时，请重试"));
            // resetLink drops the peripheral at once, so the report of this cancellation is
            // ignored and the timeout message stays, with no automatic retry.
            self->m_userInitiatedDisconnect = true;
            self->m_central->cancelPeripheralConnection(peripheral);
            self->resetLink();
            return;
        }
        // The bound device came back but never got ready: drop the link like any other loss of it, so that its
        // report brings the silent reconnection back. A link the platform already counts as gone reports nothing.
        const bool reported = self->m_central->isConnected(peripheral);
        self->m_central->cancelPeripheralConnection(peripheral);
        if (!reported) {
            self->resetLink();
            self->autoConnect();
        }
    });
}

void BLEMicManager::didConnect(const QUuid &peripheral)
{
    if (!isHeld(peripheral))
        return;
    setStatusMessage(QStringLiteral("验证设备中…"));
    // A silent connection has no limit while it waits for the device, but once connected it must get ready.
    if (!connecting())
        armConnectTimeout(false);
    m_central->discoverServices(peripheral, serviceUuid());
}

void BLEMicManager::didFailToConnect(const QUuid &peripheral)
{
    if (!isHeld(peripheral))
        return;
    // resetLink does not touch the status text, so the message remains after the state is cleared.
    setStatusMessage(QStringLiteral("连接失败"));
    resetLink();
}

void BLEMicManager::didDiscoverServices(const QUuid &peripheral, const QList<QUuid> &services)
{
    if (!isHeld(peripheral))
        return;
    // The link is not cancelled here. The connect timer is still running for both kinds of attempt
    // and ends it.
    if (!services.contains(serviceUuid())) {
        setStatusMessage(QStringLiteral("未找到 Quillon 服务"));
        return;
    }
    m_central->discoverCharacteristics(peripheral, serviceUuid(), characteristicUuids());
}

void BLEMicManager::didDiscoverCharacteristics(const QUuid &peripheral, const QList<QUuid> &characteristics)
{
    if (!isHeld(peripheral))
        return;
    for (const auto &uuid : characteristics) {
        // Keeps just the characteristics this class knows. has() consults this set before optional
        // reads and writes, so a device lacking one of them simply skips that feature.
        if (characteristicUuids().contains(uuid))
            m_characteristics.insert(uuid);
    }
    if (!has(authUuid())) {
        setStatusMessage(QStringLiteral("设备验证未通过，已断开"));
        // Marks the drop as intended. Otherwise didDisconnect would replace the message and
        // reconnect to the same device, which would fail again in the same way.
        m_userInitiatedDisconnect = true;
        m_central->cancelPeripheralConnection(peripheral);
        return;
    }
    sendChallenge();
}

QByteArray BLEMicManager::loadHostID()
{
    const auto stored = m_settings.bytesValue(kHostID);
    // A longer stored value is cut to its first 8 bytes and a shorter one is replaced, so the
    // challenge keeps its fixed length.
    if (stored && stored->size() >= 8)
        return stored->left(8);
    const QByteArray id = secureRandomBytes(8);
    m_settings.setValue(kHostID, id);
    return id;
}

QByteArray BLEMicManager::deviceKey() const
{
    const auto stored = m_settings.bytesValue(kDeviceKey);
    // A stored key of any length other than 32 bytes is ignored in favour of the built-in one.
    return stored && stored->size() == 32 ? *stored : builtInDeviceKey();
}

void BLEMicManager::sendChallenge()
{
    if (!m_peripheral || !has(authUuid()))
        return;
    // 12 fresh random bytes plus the 8-byte host identifier make 20 bytes. The random part differs
    // on each connection, so an earlier answer does not fit a new challenge.
    const QByteArray challenge = secureRandomBytes(12) + loadHostID();
    m_pendingChallenge = challenge;
    // Written with response: the write report makes didWriteValue read the same characteristic,
    // which brings the answer to handleAuthAnswer.
    m_central->writeValue(*m_peripheral, authUuid(), challenge, true);
}

void BLEMicManager::handleAuthAnswer(const QByteArray &value)
{
    // Values arriving when no challenge is open, for instance after it was settled, are ignored.
    if (!m_pendingChallenge || !m_peripheral || !has(authUuid()))
        return;
    // Reading back the challenge itself means the answer is not there yet, so it is read again
    // after 150 ms. Five echoes are tolerated; a sixth goes on to the comparison below and counts
    // as a failed verification.
    if (value == *m_pendingChallenge && m_authEchoRetries < kMaxAuthEchoRetries) {
        ++m_authEchoRetries;
        QPointer<BLEMicManager> self(this);
        const QByteArray challenge = *m_pendingChallenge;
        const auto generation = m_linkGeneration;
        m_authRetryTimer = m_clock.schedule(kAuthRetryDelay, [self, challenge, generation] {
            if (!self || self->m_pendingChallenge != challenge || self->m_linkGeneration != generation ||
                !self->m_peripheral || !self->has(authUuid()))
                return;
            self->m_central->readValue(*self->m_peripheral, authUuid());
        });
        return;
    }
    const QByteArray challenge = *m_pendingChallenge;
    // Closed before the answer is judged, so each challenge is settled once and a further value is
    // dropped at the top.
    m_pendingChallenge.reset();
    m_authEchoRetries = 0;
    // HMAC-SHA-256 over the 20-byte challenge. The device has to return all 32 bytes, so the short
    // refusal texts below cannot be mistaken for a valid answer.
    const QByteArray expected = QMessageAuthenticationCode::hash(challenge, deviceKey(), QCryptographicHash::Sha256);
    if (value == expected) {
        // Needed before the values requested by completeVerification arrive, because
        // didUpdateValue discards them while this is false.
        m_trusted = true;
        completeVerification();
        return;
    }
    m_trusted = false;
    if (value == "BOUND")
        setStatusMessage(QStringLiteral("该设备已绑定其他电脑：在设备上双击电源键后重试"));
    else if (value == "BADRQ")
        setStatusMessage(QStringLiteral("设备固件版本不匹配，请更新设备固件"));
    else
        setStatusMessage(QStringLiteral("设备验证未通过（非官方固件），已断开"));
    // As an intended disconnect it starts no reconnection, and the reason shown above stays
    // readable.
    m_userInitiatedDisconnect = true;
    if (m_central)
        m_central->cancelPeripheralConnection(*m_peripheral);
}

void BLEMicManager::completeVerification()
{
    // Requires a held peripheral, which handleAuthAnswer has checked.
    const QUuid peripheral = *m_peripheral;
    for (const auto &uuid : {audioUuid(), controlUuid()}) {
        if (has(uuid))
            m_central->setNotifyValue(peripheral, uuid, true);
    }
    for (const auto &uuid : {nameUuid(), boardInfoUuid()}) {
        if (has(uuid))
            m_central->readValue(peripheral, uuid);
    }
    // Subscribed first and read afterwards: the read supplies the current value at once, and later
    // changes come as notifications.
    for (const auto &uuid : {batteryUuid(), powerUuid()}) {
        if (has(uuid)) {
            m_central->setNotifyValue(peripheral, uuid, true);
            m_central->readValue(peripheral, uuid);
        }
    }
    // Saved only after the proof, so a device that fails verification does not displace the bound
    // one.
    m_settings.setValue(kPreferredID, identifierText(peripheral));
    stopScan();
    setDiscovered({});
    m_connectTimer.cancel();
    setConnecting(false);
    setConnected(true);
    m_deviceSleeping = false;
    setStatusMessage(QStringLiteral("已连接"));
    // During an update the callback is withheld, as the link is then in the updater's hands.
    if (!firmwareUpdating() && onDeviceReady)
        onDeviceReady();
}

void BLEMicManager::didDisconnect(const QUuid &peripheral)
{
    if (!isHeld(peripheral))
        return;
    // The three flags are read and cleared together, so each explains one disconnect and cannot
    // colour the next.
    const bool userInitiated = std::exchange(m_userInitiatedDisconnect, false);
    const bool switchedAway = std::exchange(m_deviceSwitchedAway, false);
    const bool sleeping = std::exchange(m_deviceSleeping, false);
    // Has to come before the autoConnect calls below, which would return at once while the
    // peripheral is still held.
    resetLink();
    if (firmwareUpdating()) {
        if (onDeviceLeftForUpdate)
            onDeviceLeftForUpdate();
        if (m_otaReconnecting)
            autoConnect();
        return;
    }
    // The order sets the precedence: a switch to another computer wins and starts no reconnection,
    // sleep reconnects even if the user flag was set, and a plain user disconnect leaves the
    // status as it is.
    if (switchedAway) {
        setStatusMessage(QStringLiteral("设备已切换到其他电脑"));
    } else if (sleeping) {
        setStatusMessage(QStringLiteral("设备已休眠省电，按设备任意键唤醒"));
        autoConnect();
    } else if (!userInitiated) {
        setStatusMessage(QStringLiteral("设备已断开，尝试重连…"));
        autoConnect();
    }
}

void BLEMicManager::resetLink()
{
    // Forgotten with the link, so that setDoubleTapReporting sends its command again on the next
    // connection instead of seeing an unchanged value.
    m_commandDoubleTapRequested.reset();
    if (m_delivering)
        interruptAudio();
    if (m_recorderTap.isActive()) {
        m_recorderTap.stop();
        if (onRecorderInterruption)
            onRecorderInterruption();
    }
    m_connectTimer.cancel();
    m_authRetryTimer.cancel();
    m_otaReplyTimer.cancel();
    setConnected(false);
    setConnecting(false);
    m_trusted = false;
    // Only this flag belongs to the connection; the latched sample counts and their time are kept.
    m_eosSeenThisConnection = false;
    m_pendingChallenge.reset();
    m_authEchoRetries = 0;
    // A rename whose write was not confirmed is dropped without changing the shown name.
    m_pendingRename.reset();
    m_peripheral.reset();
    // Outdates callbacks even if the same device is connected again next.
    ++m_linkGeneration;
    m_characteristics.clear();
    setBatteryLevel(std::nullopt);
    setE73Info(std::nullopt);
    setE73PowerStatus(std::nullopt);
}

void BLEMicManager::checkLinkOnActivate()
{
    if (!connected())
        return;
    if (m_peripheral && m_central && m_central->isConnected(*m_peripheral))
        return;
    resetLink();
    setStatusMessage(QStringLiteral("设备已断开，尝试重连…"));
    autoConnect();
}

void BLEMicManager::disconnectOnTerminate()
{
    if (!m_peripheral || !m_central)
        return;
    // Keeps a disconnect report that still arrives during shutdown from starting a reconnection.
    m_userInitiatedDisconnect = true;
    m_central->cancelPeripheralConnection(*m_peripheral);
}

void BLEMicManager::forget()
{
    if (firmwareUpdating())
        return;
    if (m_recorderTap.isActive()) {
        Log::write(QStringLiteral("[BLEMic] 演讲录音进行中, 拒绝 forget()"));
        return;
    }
    m_userInitiatedDisconnect = true;
    stopSilentReconnect();
    // Removed before the link is reset, so a later autoConnect finds no device to return to.
    m_settings.remove(kPreferredID);
    if (connected() && m_peripheral && has(controlUuid()) && m_central) {
        const QUuid peripheral = *m_peripheral;
        m_central->writeValue(peripheral, controlUuid(), QByteArrayLiteral("UNBIND"), true);
        QPointer<BLEMicManager> self(this);
        // The connection is held for 200 ms more so the unbind command can go out. The id is
        // captured by value because resetLink below empties m_peripheral before the timer fires.
        m_clock.schedule(kUnbindWait, [self, peripheral] {
            if (self && self->m_central)
                self->m_central->cancelPeripheralConnection(peripheral);
        });
    } else if (m_peripheral && m_central) {
        m_central->cancelPeripheralConnection(*m_peripheral);
    }
    resetLink();
    setStatusMessage(QStringLiteral("已断开"));
}

void BLEMicManager::rename(const QString &name)
{
    if (firmwareUpdating())
        return;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || !m_peripheral || !has(nameUuid()))
        return;
    const QByteArray bytes = truncateUTF8(trimmed.toUtf8(), kMaxNameBytes);
    // A name longer than one write can carry is refused and not shortened further; the message
    // asks the user to try again.
    if (m_central->maximumWriteLength(*m_peripheral) < bytes.size()) {
        setStatusMessage(QStringLiteral("连接刚建立，请稍后再试"));
        return;
    }
    // Shown only once the device took it: a refused write must not look like a rename.
    m_pendingRename = bytes;
    // Written with response, because didWriteValue applies or rejects m_pendingRename when the
    // report arrives.
    m_central->writeValue(*m_peripheral, nameUuid(), bytes, true);
}

void BLEMicManager::send(const QString &command)
{
    if (firmwareUpdating() || !m_peripheral || !has(controlUuid()))
        return;
    // Written without response, so a lost command is not reported to the caller.
    m_central->writeValue(*m_peripheral, controlUuid(), command.toUtf8(), false);
}

void BLEMicManager::setDoubleTapReporting(bool enabled)
{
    // The empty optional differs from both true and false, so the first request on a link is sent
    // even when it is false; repeats of the same value are not.
    if (!connected() || !m_trusted || firmwareUpdating() || m_commandDoubleTapRequested == enabled)
        return;
    m_commandDoubleTapRequested = enabled;
    send(enabled ? QStringLiteral("DBL1") : QStringLiteral("DBL0"));
}

void BLEMicManager::stopStream()
{
    // Only when nothing uses the device's single streaming switch: an open dictation stream is stopped by
    // stopAudio, and a speaker recording still needs the audio.
    if (!connected() || !m_trusted || m_delivering || m_recorderTap.isActive())
        return;
    send(QStringLiteral("STOP"));
}

void BLEMicManager::requestOta()
{
    if (!m_peripheral || !has(otaUuid()))
        return;
    m_central->writeValue(*m_peripheral, otaUuid(), QByteArrayLiteral("OTA"), true);
}

void BLEMicManager::didWriteValue(const QUuid &peripheral, const QUuid &characteristic, bool error)
{
    if (!isHeld(peripheral))
        return;
    if (characteristic == authUuid()) {
        // The device places its answer in the characteristic the challenge was written to, so the
        // write report is the cue to read it.
        m_central->readValue(peripheral, authUuid());
    } else if (characteristic == otaUuid() && firmwareUpdating()) {
        if (error) {
            // A failed write is passed on as a reply text, so the updater learns of it through the
            // same callback as the device's own answers.
            if (onOtaReply)
                onOtaReply(QStringLiteral("OTA_WRITE_FAILED"));
        } else {
            m_central->readValue(peripheral, otaUuid());
        }
    } else if (characteristic == nameUuid() && m_pendingRename) {
        // Taken and cleared in one step, so one write report settles the rename and another finds
        // nothing pending.
        const QByteArray bytes = *std::exchange(m_pendingRename, std::nullopt);
        if (error) {
            setStatusMessage(QStringLiteral("重命名失败，请重试"));
            return;
        }
        const QString written = QString::fromUtf8(bytes);
        setDeviceName(written);
        setStatusMessage(QStringLiteral("已重命名为「") + written + QStringLiteral("」"));
    }
}

void BLEMicManager::didUpdateValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                                   bool error)
{
    // An empty audio notification still counts, as a dropped packet.
    if (!isHeld(peripheral) || (value.isEmpty() && characteristic != audioUuid()))
        return;
    // Handled ahead of the trust test, since this is the value that establishes trust.
    if (characteristic == authUuid()) {
        handleAuthAnswer(value);
        return;
    }
    if (characteristic == otaUuid()) {
        if (firmwareUpdating())
            handleOtaReply(value);
        return;
    }
    // BlueZ shares one GATT client among programs: values can arrive before this program verified the device.
    if (!m_trusted)
        return;
    if (characteristic == powerUuid()) {
        if (error)
            return;
        const auto status = E73PowerStatus::parse(value);
        // An unreadable report keeps the last good power status, unlike the board information
        // below, where a failed parse clears the stored value.
        if (!status)
            return;
        setE73PowerStatus(status);
        // A missing voltage or percentage is logged as -1.
        Log::write(
            QString::asprintf("[BLEPower] supply=%d mv=%d percent=%d flags=0x%02x interval=%d latency=%d uptime=%u",
                              int(status->supply), status->millivolts.value_or(-1), status->percent.value_or(-1),
                              unsigned(status->flags), status->interval, status->latency, unsigned(status->uptime)));
    } else if (characteristic == boardInfoUuid()) {
        if (error)
            return;
        const auto info = E73DeviceInfo::parse(value);
        setE73Info(info);
        if (info && onBoardInfo)
            onBoardInfo(*info);
    } else if (characteristic == audioUuid()) {
        handleAudioNotification(value);
    } else if (characteristic == controlUuid()) {
        handleControl(value);
    } else if (characteristic == nameUuid()) {
        setDeviceName(QString::fromUtf8(value));
    } else if (characteristic == batteryUuid()) {
        // Read as unsigned and capped: 0xFF becomes 255 and then 100, where a signed char could
        // give -1.
        setBatteryLevel(std::min(int(quint8(value[0])), 100));
    }
}

void BLEMicManager::handleOtaReply(const QByteArray &payload)
{
    const QString reply = QString::fromUtf8(payload);
    // Forwarded before the wait is handled, so the callback sees each reply, "OTA_WAIT" included.
    if (onOtaReply)
        onOtaReply(reply);
    if (reply != QLatin1String("OTA_WAIT"))
        return;
    m_otaReplyTimer.cancel();
    QPointer<BLEMicManager> self(this);
    const auto generation = m_linkGeneration;
    // Polls while the device asks for patience: each "OTA_WAIT" leads to one more read 100 ms
    // later. The callback above may already have ended the update, so the state is tested again
    // when the timer fires.
    m_otaReplyTimer = m_clock.schedule(kOtaReplyDelay, [self, generation] {
        if (self && self->firmwareUpdating() && self->m_peripheral && self->m_linkGeneration == generation)
            self->m_central->readValue(*self->m_peripheral, otaUuid());
    });
}

void BLEMicManager::handleControl(const QByteArray &payload)
{
    if (firmwareUpdating())
        return;
    // Bytes that are not valid UTF-8 are ignored as a whole.
    const std::optional<QString> decoded = Text::strictUtf8(payload);
    if (!decoded)
        return;
    const QString &text = *decoded;
    if (text == QLatin1String("SWITCH")) {
        // This and the sleep notice only set a flag; didDisconnect acts on it when the link goes
        // down.
        m_deviceSwitchedAway = true;
        return;
    }
    if (text == QLatin1String("SLEEP")) {
        m_deviceSleeping = true;
        return;
    }
    // The space in the prefix keeps other words that begin with "EOS" from matching.
    if (text == QLatin1String("EOS") || text.startsWith(QLatin1String("EOS "))) {
        const auto pieces = QStringView(text).mid(3).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // sent starts empty and lost starts at 0, so the loss may be omitted. "EOS 48000 320"
        // gives 48000 and 320, "EOS 48000" gives 48000 and 0, while a bare "EOS", a third number
        // or a non-number is logged and ignored.
        std::optional<quint64> sent, lost = 0;
        if (!pieces.isEmpty() && pieces.size() <= 2) {
            sent = parseUInt64(pieces[0]);
            if (pieces.size() == 2)
                lost = parseUInt64(pieces[1]);
        }
        if (!sent || !lost) {
            Log::line(QStringLiteral("[BLEMic] 忽略无效EOS: %@"), {text});
            return;
        }
        // Each valid report overwrites the previous one, and the time stored with it shows when it
        // came.
        m_eosSamples = sent;
        m_eosLostSamples = *lost;
        m_eosLatchedAt = m_clock.now();
        m_eosSeenThisConnection = true;
        if (m_peripheral) {
            auto devices = m_settings.stringListValue(kEosDevices).value_or(QStringList());
            const QString id = identifierText(*m_peripheral);
            // Stores each device once and writes the setting only when the id is new. The list
            // outlives the connection, unlike m_eosSeenThisConnection.
            if (!devices.contains(id)) {
                devices.append(id);
                m_settings.setValue(kEosDevices, devices);
            }
        }
        return;
    }
    // Remaining text is passed on if it names a known control and a listener is set; anything else
    // is dropped silently.
    if (const auto control = deviceControlFromString(text); control && onControl)
        onControl(*control);
}

#include "moc_BLEMicManager.cpp"
