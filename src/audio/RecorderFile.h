#pragma once

#include "support/AppError.h"
#include "support/SerialQueue.h"
#include "support/SerialQueueAwait.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A recording file operation failed; the message is the system's description of the failure.
class RecorderFileError : public AppError {
public:
    using AppError::AppError;
};

// The writer of one speaker recording: "QLOP0001", then packet records (16-bit little-endian length 1 to 65534 and
// the device's payload as it came) and gap records (FF FF and the gap's milliseconds, 32-bit little-endian). The
// first write, sync or close error is kept for good: every later write, flush and close throws it again.
//
// Each operation runs on the file's own serial executor; callers await perform(). The synchronous operations may be
// called directly only where nothing else uses the file (tests).
class RecorderFile {
public:
    static constexpr char kMagic[] = "QLOP0001";
    static constexpr int kMagicSize = 8;
    static constexpr int kMaxPayload = 65534;
    static constexpr quint16 kGapMarker = 0xFFFF;

    // Opens the created file for appending; a test may hand in a device that fails its writes.
    using Opener = std::function<std::unique_ptr<QFileDevice>(const QString &path, QString *error)>;

    explicit RecorderFile(Opener opener = {});
    ~RecorderFile();
    RecorderFile(const RecorderFile &) = delete;
    RecorderFile &operator=(const RecorderFile &) = delete;

    template <typename T> SerialQueueAwaiter<T> perform(std::function<T(RecorderFile &)> work)
    {
        return SerialQueueAwaiter<T>(m_executor, [this, work = std::move(work)]() -> T { return work(*this); });
    }

    void create(const QString &path);
    void appendPacket(const QByteArray &payload);
    void appendGap(quint32 milliseconds);
    void write(const QByteArray &bytes);
    void flush();
    void close();

    qint64 packetCount() const { return m_packetCount; }
    qint64 payloadBytes() const { return m_payloadBytes; }
    bool isOpen() const { return bool(m_handle); }

private:
    [[noreturn]] void fail(const RecorderFileError &error);
    void checkWritable();

    Opener m_opener;
    std::unique_ptr<QFileDevice> m_handle;
    std::optional<RecorderFileError> m_failure;
    qint64 m_packetCount = 0;
    qint64 m_payloadBytes = 0;
    SerialQueue m_executor;
};

// The payload bytes of a recording's whole packet records, read without decoding; a cut-off record ends the count.
// Nothing when the file cannot be read or does not begin with the magic.
std::optional<qint64> scanRecordingPayloadBytes(const QString &path);

// The recorded length of payloadBytes: 20 ms per whole 60-byte Opus frame.
double recordingDurationSec(qint64 payloadBytes);
