/*
 * Sends an application image to a device in its DFU bootloader over Bluetooth LE. The client holds
 * the image and init packet and hands out a transfer, which the central's signals then drive:
 * connect, discover, read the version if there is one, then start, init, upload, validate and
 * activate. A control point step advances on two events, the write's acknowledgement, which runs
 * the queued continuation, and the device's response notification, which must match m_expect.
 * Reports reach the client's delegates through its event queue. Once m_finished is set, later
 * events are ignored.
 */
#include "device/LegacyDfuClient.h"

#include "platform/BleCentral.h"

#include <QMetaObject>
#include <QtEndian>

#include <algorithm>

namespace LegacyDfu {

namespace {

// The UUIDs differ in four hex digits, padded with zeros to full width: 0x1531 gives one that
// begins 00001531.
QUuid dfuUuid(int n)
{
    return QUuid(QStringLiteral("0000%1-1212-efde-1523-785feabcd123").arg(n, 4, 16, QLatin1Char('0')));
}

QString procedureText(quint8 op)
{
    switch (op) {
    case LegacyDfu::startDfu:
        return QStringLiteral("启动升级");
    case LegacyDfu::initParameters:
        return QStringLiteral("发送初始化包");
    case LegacyDfu::receiveImage:
        return QStringLiteral("接收固件");
    case LegacyDfu::validate:
        return QStringLiteral("校验固件");
    default:
        return QStringLiteral("执行操作 %1").arg(op);
    }
}

} // namespace

QUuid serviceUuid()
{
    return dfuUuid(0x1530);
}
QUuid controlPointUuid()
{
    return dfuUuid(0x1531);
}
QUuid packetUuid()
{
    return dfuUuid(0x1532);
}
QUuid versionUuid()
{
    return dfuUuid(0x1534);
}

// The procedure gives the tens and the status the last digit: op 3 with status 5 is 35, and with
// status 12 it is 39. errorMessage takes the status unclamped, so its text can still show the 12.
int errorCode(quint8 op, quint8 status)
{
    // A status beyond one digit would run into the next procedure's codes.
    return int(op) * 10 + std::min<int>(status, 9);
}

QString errorMessage(quint8 op, quint8 status)
{
    QString what;
    switch (status) {
    case 2:
        what = QStringLiteral("设备状态不正确");
        break;
    case 3:
        what = QStringLiteral("设备不支持此操作");
        break;
    case 4:
        what = QStringLiteral("数据大小超出设备限制");
        break;
    case 5:
        what = QStringLiteral("CRC 校验错误");
        break;
    case 6:
        what = QStringLiteral("设备操作失败");
        break;
    default:
        what = QStringLiteral("设备返回未知状态 %1").arg(status);
    }
    return procedureText(op) + QStringLiteral("时") + what;
}

} // namespace LegacyDfu

LegacyDfuClient::LegacyDfuClient(BleCentral &central, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_central(&central)
    , m_clock(clock)
{}

LegacyDfuClient::~LegacyDfuClient() = default;

void LegacyDfuClient::setFirmware(QByteArray application, QByteArray initPacket)
{
    m_application = std::move(application);
    m_initPacket = std::move(initPacket);
}

// A null result means nothing was started and no delegate will be called, so the caller has to
// check it. Otherwise the caller owns the transfer and must keep it until it ends, since
// destroying it earlier drops the link.
std::unique_ptr<LegacyDfuTransfer> LegacyDfuClient::start(const QUuid &peripheral)
{
    if (!m_central || m_central->state() != BleCentralState::poweredOn || m_application.isEmpty() ||
        m_initPacket.isEmpty() || peripheral.isNull())
        return nullptr;
    std::unique_ptr<LegacyDfuTransfer> transfer(new LegacyDfuTransfer(*this, peripheral));
    transfer->begin();
    return transfer;
}

// Both limits are raised to at least 1. With a receipt interval of 0 sendImageBurst would send no
// packet, and the receipt that continues the upload would not come.
LegacyDfuTransfer::LegacyDfuTransfer(LegacyDfuClient &client, const QUuid &peripheral)
    : m_client(&client)
    , m_central(client.m_central)
    , m_clock(client.m_clock)
    , m_peripheral(peripheral)
    , m_application(client.m_application)
    , m_initPacket(client.m_initPacket)
    , m_receiptInterval(std::max(1, client.packetReceiptNotificationInterval))
    , m_maxPacket(std::max(1, client.maximumPacketSize))
{
    auto *c = m_central.data();
    // Queued: a central may report from inside the call that asked for the operation.
    const auto queued = Qt::QueuedConnection;
    // Queued delivery means a handler can run after the transfer has ended, and the central's
    // signals name the peripheral they concern. The handlers therefore check m_finished, directly
    // or through fail(), and those given a peripheral compare it with m_peripheral.
    connect(c, &BleCentral::connected, this, &LegacyDfuTransfer::didConnect, queued);
    connect(
        c, &BleCentral::failedToConnect, this, [this](const QUuid &p, const QString &) { didFailToConnect(p); },
        queued);
    connect(
        c, &BleCentral::disconnected, this, [this](const QUuid &p, const QString &) { didDisconnect(p); }, queued);
    connect(c, &BleCentral::servicesDiscovered, this, &LegacyDfuTransfer::didDiscoverServices, queued);
    connect(
        c, &BleCentral::characteristicsDiscovered, this,
        [this](const QUuid &p, const QUuid &, const QList<QUuid> &chars) { didDiscoverCharacteristics(p, chars); },
        queued);
    connect(c, &BleCentral::valueUpdated, this, &LegacyDfuTransfer::didUpdateValue, queued);
    connect(c, &BleCentral::valueWritten, this, &LegacyDfuTransfer::didWriteValue, queued);
    connect(
        c, &BleCentral::stateChanged, this,
        [this] {
            // A central that loses power drops its links without reporting each one.
            if (m_central && m_central->state() != BleCentralState::poweredOn)
                fail(LegacyDfu::linkLost, QStringLiteral("蓝牙已关闭，与设备的连接已断开"));
        },
        queued);
}

// Dropping a running transfer closes its link without any report to the delegates; abort() is the
// way to end it with one.
LegacyDfuTransfer::~LegacyDfuTransfer()
{
    if (!m_finished && m_central)
        m_central->cancelPeripheralConnection(m_peripheral);
}

void LegacyDfuTransfer::begin()
{
    emitState(DfuState::connecting);
    emitLog(DfuLogLevel::verbose, QStringLiteral("连接 ") + m_peripheral.toString(QUuid::WithoutBraces));
    m_central->connectPeripheral(m_peripheral);
}

// Runs call later on the client's event loop, so a delegate may drop the transfer from inside its
// callback without destroying code still on the stack. The lambda does not hold the transfer, so a
// report already posted still arrives after the transfer is gone. Delegates are looked up when the
// call runs, so one cleared meanwhile is skipped.
void LegacyDfuTransfer::post(std::function<void(LegacyDfuClient &)> call)
{
    if (!m_client)
        return;
    QPointer<LegacyDfuClient> client = m_client;
    QMetaObject::invokeMethod(
        client.data(),
        [client, call = std::move(call)] {
            if (client)
                call(*client);
        },
        Qt::QueuedConnection);
}

void LegacyDfuTransfer::emitState(DfuState state)
{
    post([state](LegacyDfuClient &c) {
        if (c.delegate)
            c.delegate->dfuStateDidChange(state);
    });
}

void LegacyDfuTransfer::emitLog(DfuLogLevel level, const QString &message)
{
    post([level, message](LegacyDfuClient &c) {
        if (c.logger)
            c.logger->logWith(level, message);
    });
}

// Ends the transfer with its first error; later ones are swallowed by m_finished. finish() comes
// before the cancel so that the disconnection it causes is not reported as a second failure.
// Callers must return right after this.
void LegacyDfuTransfer::fail(int code, const QString &message)
{
    if (m_finished)
        return;
    finish();
    emitLog(DfuLogLevel::error, QStringLiteral("错误 %1：%2").arg(code).arg(message));
    post([code, message](LegacyDfuClient &c) {
        if (c.delegate)
            c.delegate->dfuError(code, message);
    });
    if (m_central)
        m_central->cancelPeripheralConnection(m_peripheral);
}

void LegacyDfuTransfer::finish()
{
    m_finished = true;
    m_expect = Expect::nothing;
    m_pendingAcks.clear();
}

// Reports the aborted state rather than an error, and does nothing once the transfer has completed
// or failed.
void LegacyDfuTransfer::abort()
{
    if (m_finished)
        return;
    finish();
    if (m_central)
        m_central->cancelPeripheralConnection(m_peripheral);
    emitLog(DfuLogLevel::warning, QStringLiteral("传输已中止"));
    emitState(DfuState::aborted);
}

void LegacyDfuTransfer::didConnect(const QUuid &peripheral)
{
    if (m_finished || peripheral != m_peripheral)
        return;
    emitLog(DfuLogLevel::verbose, QStringLiteral("已连接，查找 DFU 服务"));
    m_central->discoverServices(peripheral, LegacyDfu::serviceUuid());
}

void LegacyDfuTransfer::didFailToConnect(const QUuid &peripheral)
{
    if (peripheral == m_peripheral)
        fail(LegacyDfu::connectFailed, QStringLiteral("无法连接升级模式下的设备"));
}

void LegacyDfuTransfer::didDisconnect(const QUuid &peripheral)
{
    if (m_finished || peripheral != m_peripheral)
        return;
    // After the activation request a lost link is the sign of success, because the device
    // restarts. The same event at any earlier step is a failure.
    if (m_activating) {
        finish();
        emitLog(DfuLogLevel::application, QStringLiteral("设备已重启进入新固件"));
        emitState(DfuState::completed);
        return;
    }
    fail(LegacyDfu::linkLost, QStringLiteral("与设备的连接已断开"));
}

void LegacyDfuTransfer::didDiscoverServices(const QUuid &peripheral, const QList<QUuid> &services)
{
    if (m_finished || peripheral != m_peripheral)
        return;
    if (!services.contains(LegacyDfu::serviceUuid())) {
        fail(LegacyDfu::serviceMissing, QStringLiteral("设备没有 DFU 服务"));
        return;
    }
    m_central->discoverCharacteristics(
        peripheral, LegacyDfu::serviceUuid(),
        {LegacyDfu::controlPointUuid(), LegacyDfu::packetUuid(), LegacyDfu::versionUuid()});
}

void LegacyDfuTransfer::didDiscoverCharacteristics(const QUuid &peripheral, const QList<QUuid> &characteristics)
{
    if (m_finished || peripheral != m_peripheral)
        return;
    if (!characteristics.contains(LegacyDfu::controlPointUuid()) ||
        !characteristics.contains(LegacyDfu::packetUuid())) {
        fail(LegacyDfu::serviceMissing, QStringLiteral("设备的 DFU 服务不完整"));
        return;
    }
    // The version is optional and only logged. When it is read, requestStart() waits for the
    // reply, and a failed or short reply does not stop the update.
    if (characteristics.contains(LegacyDfu::versionUuid())) {
        m_expect = Expect::version;
        m_central->readValue(peripheral, LegacyDfu::versionUuid());
        return;
    }
    requestStart();
}

// Notifications are switched on before the request so that the device's response can arrive. The
// sizes follow from the acknowledgement callback, once the device has taken the request they
// belong to.
void LegacyDfuTransfer::requestStart()
{
    emitState(DfuState::starting);
    m_central->setNotifyValue(m_peripheral, LegacyDfu::controlPointUuid(), true);
    m_expect = Expect::startResponse;
    writeControl(LegacyDfu::bytes({LegacyDfu::startDfu, LegacyDfu::kImageTypeApplication}), [this] {
        // Sizes of SoftDevice, bootloader and application: only an application is sent.
        QByteArray sizes(12, '\0');
        // The application size is the third 32-bit field, at offset 8: 70000 bytes (0x11170) go
        // out as 70 11 01 00. The two sizes before it stay 0.
        qToLittleEndian<quint32>(quint32(m_application.size()), sizes.data() + 8);
        writePackets(sizes);
    });
}

// Queues one entry per control point write, even an empty one, because didWriteValue pairs
// acknowledgements with entries purely by order. A write without its entry would make its
// acknowledgement run the wrong step.
void LegacyDfuTransfer::writeControl(QByteArray op, std::function<void()> next)
{
    emitLog(DfuLogLevel::verbose, QStringLiteral("控制点写入 ") + QString::fromLatin1(op.toHex(' ')));
    m_pendingAcks.push_back(std::move(next));
    m_central->writeValue(m_peripheral, LegacyDfu::controlPointUuid(), op, true);
}

// Asked again for each packet, so a changed link limit takes effect at once. The smaller limit
// wins, for example 20 from 100 and 20, and the floor of 1 keeps the sending loops advancing if
// the link reports 0.
int LegacyDfuTransfer::packetSize() const
{
    const int linkLimit = m_central ? m_central->maximumWriteWithoutResponseLength(m_peripheral) : 20;
    return std::max(1, std::min(m_maxPacket, linkLimit));
}

// Splits data into unacknowledged writes: 45 bytes at a packet size of 20 go out as 20, 20 and 5.
// These packets are not counted towards the receipt interval, which covers the image alone.
void LegacyDfuTransfer::writePackets(const QByteArray &data)
{
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype size = std::min<qsizetype>(packetSize(), data.size() - at);
        m_central->writeValue(m_peripheral, LegacyDfu::packetUuid(), data.mid(at, size), false);
        at += size;
    }
}

void LegacyDfuTransfer::didWriteValue(const QUuid &peripheral, const QUuid &characteristic, bool error)
{
    if (m_finished || peripheral != m_peripheral || characteristic != LegacyDfu::controlPointUuid() ||
        m_pendingAcks.empty())
        return;
    // Taken off the queue before it runs, since next() may call writeControl() and append an entry
    // of its own.
    auto next = std::move(m_pendingAcks.front());
    m_pendingAcks.pop_front();
    if (error) {
        // The bootloader may restart before it acknowledges the activation.
        if (!m_activating)
            fail(LegacyDfu::writeFailed, QStringLiteral("写入设备控制点失败"));
        return;
    }
    if (next)
        next();
}

void LegacyDfuTransfer::didUpdateValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                                       bool error)
{
    if (m_finished || peripheral != m_peripheral)
        return;
    if (characteristic == LegacyDfu::versionUuid()) {
        // requestStart() moves m_expect on, so a repeated version value cannot start the procedure
        // twice.
        if (m_expect != Expect::version)
            return;
        // The minor number comes first: 05 00 is logged as 0.5.
        if (!error && value.size() >= 2)
            emitLog(DfuLogLevel::info, QStringLiteral("DFU 版本 %1.%2").arg(quint8(value[1])).arg(quint8(value[0])));
        requestStart();
        return;
    }
    if (characteristic != LegacyDfu::controlPointUuid())
        return;
    // Length and first byte together tell the notifications apart: three bytes for a response,
    // five for a receipt with a little-endian byte count. Anything else ends the transfer.
    if (value.size() == 3 && quint8(value[0]) == LegacyDfu::response) {
        handleResponse(quint8(value[1]), quint8(value[2]));
    } else if (value.size() == 5 && quint8(value[0]) == LegacyDfu::receipt) {
        handleReceipt(qFromLittleEndian<quint32>(value.constData() + 1));
    } else {
        fail(LegacyDfu::unexpectedNotification,
             QStringLiteral("设备返回了无法识别的通知：") + QString::fromLatin1(value.toHex(' ')));
    }
}

// Accepts a response only if it names the procedure m_expect is waiting for and reports success,
// then sends the next request. m_expect is set before that request is written, so the answer finds
// it in place.
void LegacyDfuTransfer::handleResponse(quint8 op, quint8 status)
{
    quint8 expected = 0;
    switch (m_expect) {
    case Expect::startResponse:
        expected = LegacyDfu::startDfu;
        break;
    case Expect::initResponse:
        expected = LegacyDfu::initParameters;
        break;
    // A response for the image is accepted during the upload too, so that a refusal halfway is
    // reported with its own status. A success that comes too early is caught further down.
    case Expect::imageData:
    case Expect::imageResponse:
        expected = LegacyDfu::receiveImage;
        break;
    case Expect::validateResponse:
        expected = LegacyDfu::validate;
        break;
    default:
        break;
    }
    if (expected == 0 || op != expected) {
        fail(LegacyDfu::unexpectedNotification, QStringLiteral("设备返回了意外的响应（操作 %1）").arg(op));
        return;
    }
    if (status != LegacyDfu::kStatusSuccess) {
        fail(LegacyDfu::errorCode(op, status), LegacyDfu::errorMessage(op, status));
        return;
    }
    switch (op) {
    case LegacyDfu::startDfu:
        m_expect = Expect::initResponse;
        // The init packet is framed by two writes, 0x00 before it and 0x01 after it. The second
        // has no continuation because the next step waits for the device's response.
        writeControl(LegacyDfu::bytes({LegacyDfu::initParameters, 0x00}), [this] {
            writePackets(m_initPacket);
            writeControl(LegacyDfu::bytes({LegacyDfu::initParameters, 0x01}), {});
        });
        break;
    case LegacyDfu::initParameters: {
        m_expect = Expect::imageData;
        QByteArray request(3, '\0');
        request[0] = char(LegacyDfu::receiptRequest);
        // The interval follows the op as a little-endian 16-bit number: 10 packets are sent as 0A
        // 00. It must equal the count sendImageBurst stops at, or both sides would wait for each
        // other.
        qToLittleEndian<quint16>(quint16(m_receiptInterval), request.data() + 1);
        writeControl(request, [this] {
            writeControl(QByteArray(1, char(LegacyDfu::receiveImage)), [this] {
                emitState(DfuState::uploading);
                emitLog(DfuLogLevel::info, QStringLiteral("开始上传固件，共 %1 字节").arg(m_application.size()));
                // Both clocks start here, so connecting and the init packet do not lower the
                // reported speeds.
                m_uploadStart = m_lastReportAt = m_clock.elapsed();
                sendImageBurst();
            });
        });
        break;
    }
    case LegacyDfu::receiveImage:
        if (m_sent < m_application.size()) {
            fail(LegacyDfu::unexpectedNotification, QStringLiteral("设备在固件发送完之前结束了接收"));
            return;
        }
        // Packets after the last full burst get no receipt: with 25 packets and an interval of 10,
        // receipts come after 10 and 20, and this reports the last 5. If the image ended on a
        // receipt, that report is not repeated.
        if (m_lastReportBytes != m_sent)
            reportProgress();
        emitLog(DfuLogLevel::info, QStringLiteral("固件已上传，设备正在校验"));
        emitState(DfuState::validating);
        m_expect = Expect::validateResponse;
        writeControl(QByteArray(1, char(LegacyDfu::validate)), {});
        break;
    case LegacyDfu::validate:
        emitLog(DfuLogLevel::info, QStringLiteral("校验通过，激活固件并重启"));
        emitState(DfuState::disconnecting);
        m_expect = Expect::disconnection;
        // Set before the write, because the link may drop before the acknowledgement and
        // didDisconnect must already take that as completion.
        m_activating = true;
        writeControl(QByteArray(1, char(LegacyDfu::activateAndReset)), {});
        break;
    default:
        break;
    }
}

// Sends until the interval is full or the image ends, then returns; handleReceipt resets the count
// and calls it again. m_sent counts bytes handed to the central, not bytes the device has
// confirmed.
void LegacyDfuTransfer::sendImageBurst()
{
    const qsizetype total = m_application.size();
    while (m_sent < total && m_packetsSinceReceipt < m_receiptInterval) {
        const qsizetype size = std::min<qsizetype>(packetSize(), total - m_sent);
        m_central->writeValue(m_peripheral, LegacyDfu::packetUuid(), m_application.mid(m_sent, size), false);
        m_sent += size;
        ++m_packetsSinceReceipt;
    }
    // The rest waits for the device's receipt: Qt sends each write as its own call and queues them without limit.
    if (m_sent >= total)
        m_expect = Expect::imageResponse;
}

void LegacyDfuTransfer::handleReceipt(quint32 bytes)
{
    // A receipt is due only after a full burst. The imageResponse state counts as well, because an
    // image can end exactly on one, such as 20 packets at an interval of 10.
    const bool awaited = (m_expect == Expect::imageData || m_expect == Expect::imageResponse) &&
                         m_packetsSinceReceipt >= m_receiptInterval;
    if (!awaited) {
        fail(LegacyDfu::unexpectedNotification, QStringLiteral("设备返回了意外的数据回执"));
        return;
    }
    // The device reports its running total, so a single lost packet shows up here, before more
    // data is sent on top of it.
    if (bytes != quint64(m_sent)) {
        fail(LegacyDfu::receiptMismatch,
             QStringLiteral("设备确认收到 %1 字节，实际已发送 %2 字节").arg(bytes).arg(m_sent));
        return;
    }
    m_packetsSinceReceipt = 0;
    reportProgress();
    if (m_expect == Expect::imageData)
        sendImageBurst();
}

// Average speed covers the whole upload and current speed the bytes since the last report: 2000
// bytes in 0.5 s give 4000 per second. No elapsed time gives 0 instead of a division by zero. The
// percentage is cut, not rounded, so 69999 of 70000 bytes is still 99. total cannot be 0 because
// start() refuses an empty image.
void LegacyDfuTransfer::reportProgress()
{
    const qsizetype total = m_application.size();
    const int percent = int(m_sent * 100 / total);
    const Clock::Duration now = m_clock.elapsed();
    const double sinceStart = std::chrono::duration<double>(now - m_uploadStart).count();
    const double sinceLast = std::chrono::duration<double>(now - m_lastReportAt).count();
    const double average = sinceStart > 0 ? double(m_sent) / sinceStart : 0.0;
    const double current = sinceLast > 0 ? double(m_sent - m_lastReportBytes) / sinceLast : 0.0;
    m_lastReportAt = now;
    m_lastReportBytes = m_sent;
    post([percent, current, average](LegacyDfuClient &c) {
        if (c.progressDelegate)
            c.progressDelegate->dfuProgressDidChange(percent, current, average);
    });
}

#include "moc_LegacyDfuClient.cpp"
