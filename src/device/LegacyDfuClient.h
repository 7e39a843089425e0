#pragma once

#include "support/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>

class BleCentral;

// Nordic's legacy DFU protocol as the microphone's update bootloader speaks it.
namespace LegacyDfu {

QUuid serviceUuid();
QUuid controlPointUuid();
QUuid packetUuid();
QUuid versionUuid();

// Control-point operations and the two notification kinds.
enum Op : quint8 {
    startDfu = 0x01,
    initParameters = 0x02,
    receiveImage = 0x03,
    validate = 0x04,
    activateAndReset = 0x05,
    receiptRequest = 0x08,
    response = 0x10,
    receipt = 0x11,
};
inline constexpr quint8 kImageTypeApplication = 0x04;
inline constexpr quint8 kStatusSuccess = 1;

// Transport failures have codes of their own beside the device's (procedure × 10 + status).
enum TransportError : int {
    connectFailed = 90,
    serviceMissing = 91,
    writeFailed = 92,
    linkLost = 93,
    unexpectedNotification = 94,
    receiptMismatch = 95,
};

// A value made of the given bytes.
inline QByteArray bytes(std::initializer_list<quint8> values)
{
    QByteArray out;
    for (const quint8 v : values)
        out.append(char(v));
    return out;
}

// The error code and Chinese message of a response with a failure status to the operation.
int errorCode(quint8 op, quint8 status);
QString errorMessage(quint8 op, quint8 status);

} // namespace LegacyDfu

enum class DfuState { connecting, starting, uploading, validating, disconnecting, completed, aborted };

// Severity of a log line; information and above (5 and more) is worth keeping.
enum class DfuLogLevel : int { debug = 0, verbose = 1, info = 5, application = 10, warning = 15, error = 20 };

class DfuServiceDelegate {
public:
    virtual ~DfuServiceDelegate() = default;
    virtual void dfuStateDidChange(DfuState state) = 0;
    virtual void dfuError(int code, const QString &message) = 0;
};

class DfuProgressDelegate {
public:
    virtual ~DfuProgressDelegate() = default;
    // percent 0 to 100; speeds in bytes per second, 0 until time has passed.
    virtual void dfuProgressDidChange(int percent, double currentSpeed, double averageSpeed) = 0;
};

class DfuLogger {
public:
    virtual ~DfuLogger() = default;
    virtual void logWith(DfuLogLevel level, const QString &message) = 0;
};

class LegacyDfuTransfer;

// One legacy DFU transfer's configuration: the delegates, the receipt interval and packet size, and the firmware (an
// application image with its init packet). start() connects on the given central; every callback is queued on the
// main thread and goes to the delegates set at the time it is delivered, so clearing them silences the transfer.
class LegacyDfuClient final : public QObject {
    Q_OBJECT
public:
    LegacyDfuClient(BleCentral &central, Clock &clock, QObject *parent = nullptr);
    ~LegacyDfuClient() override;

    DfuServiceDelegate *delegate = nullptr;
    DfuProgressDelegate *progressDelegate = nullptr;
    DfuLogger *logger = nullptr;
    // A receipt is awaited after this many packets.
    int packetReceiptNotificationInterval = 8;
    // Largest packet on the packet characteristic; the link's own limit may be lower.
    int maximumPacketSize = 244;

    void setFirmware(QByteArray application, QByteArray initPacket);

    // Starts the transfer to the peripheral; nothing without a powered-on central or a firmware.
    std::unique_ptr<LegacyDfuTransfer> start(const QUuid &peripheral);

private:
    friend class LegacyDfuTransfer;

    QPointer<BleCentral> m_central;
    Clock &m_clock;
    QByteArray m_application;
    QByteArray m_initPacket;
};

// A running transfer (its controller). abort() stops writing, disconnects and ends in the aborted state.
class LegacyDfuTransfer final : public QObject {
    Q_OBJECT
public:
    ~LegacyDfuTransfer() override;

    void abort();
    bool isFinished() const { return m_finished; }

private:
    friend class LegacyDfuClient;
    enum class Expect {
        nothing,
        version,
        startResponse,
        initResponse,
        imageData,
        imageResponse,
        validateResponse,
        disconnection
    };

    LegacyDfuTransfer(LegacyDfuClient &client, const QUuid &peripheral);
    void begin();

    void didConnect(const QUuid &peripheral);
    void didFailToConnect(const QUuid &peripheral);
    void didDisconnect(const QUuid &peripheral);
    void didDiscoverServices(const QUuid &peripheral, const QList<QUuid> &services);
    void didDiscoverCharacteristics(const QUuid &peripheral, const QList<QUuid> &characteristics);
    void didUpdateValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value, bool error);
    void didWriteValue(const QUuid &peripheral, const QUuid &characteristic, bool error);

    void requestStart();
    void handleResponse(quint8 op, quint8 status);
    void handleReceipt(quint32 bytes);
    // Writes an operation with response; next runs once the device acknowledged it.
    void writeControl(QByteArray op, std::function<void()> next);
    void writePackets(const QByteArray &data);
    int packetSize() const;
    void sendImageBurst();
    void reportProgress();
    void fail(int code, const QString &message);
    void finish();

    void emitState(DfuState state);
    void emitLog(DfuLogLevel level, const QString &message);
    // Queues a callback on the main thread; it runs only while the configuration still exists.
    void post(std::function<void(LegacyDfuClient &)> call);

    QPointer<LegacyDfuClient> m_client;
    QPointer<BleCentral> m_central;
    Clock &m_clock;
    QUuid m_peripheral;
    QByteArray m_application;
    QByteArray m_initPacket;
    int m_receiptInterval;
    int m_maxPacket;

    Expect m_expect = Expect::nothing;
    // Continuations of the control-point writes not yet acknowledged, in the order they were written.
    std::deque<std::function<void()>> m_pendingAcks;
    bool m_finished = false;
    bool m_activating = false;
    qsizetype m_sent = 0;
    int m_packetsSinceReceipt = 0;
    Clock::Duration m_uploadStart{};
    Clock::Duration m_lastReportAt{};
    qsizetype m_lastReportBytes = 0;
};
