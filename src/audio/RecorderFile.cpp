/*
 * Writes a recording as a magic followed by length-prefixed records, and measures such a file
 * afterwards. create() must come first: it puts the magic in place and opens the handle that the
 * append methods write through, each building a whole record before a single write(). Errors in
 * writing, syncing and closing pass through fail(), which stores them so that checkWritable() can
 * throw them again; errors inside create() are thrown without being stored.
 */
#include "audio/RecorderFile.h"

#include "support/FileUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

std::unique_ptr<QFileDevice> openForAppending(const QString &path, QString *error)
{
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: each record reaches the system in one write, and a failing write is reported by that write.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = file->errorString();
        return nullptr;
    }
    return file;
}

} // namespace

RecorderFile::RecorderFile(Opener opener)
    : m_opener(opener ? std::move(opener) : Opener(&openForAppending))
    , m_executor(QStringLiteral("cn.torvek.quillon.recorder-file"))
{}

RecorderFile::~RecorderFile() = default;

void RecorderFile::fail(const RecorderFileError &error)
{
    m_failure = error;
    throw error;
}

void RecorderFile::create(const QString &path)
{
    QString error;
    if (!FileUtil::makePrivateDirectory(QFileInfo(path).absolutePath(), &error))
        throw RecorderFileError(error);
    QSaveFile magic(path);
    if (!magic.open(QIODevice::WriteOnly) || magic.write(kMagic, kMagicSize) != kMagicSize || !magic.commit())
        throw RecorderFileError(magic.errorString());
    // Opened only after the commit, because QSaveFile replaces the path by a rename; a handle
    // opened earlier would refer to the file that was replaced.
    auto handle = m_opener(path, &error);
    if (!handle)
        throw RecorderFileError(error);
    m_handle = std::move(handle);
}

void RecorderFile::appendPacket(const QByteArray &payload)
{
    // Such a payload is dropped without an error or a change to the counters. A length of 65535
    // would read back as the gap marker.
    if (payload.isEmpty() || payload.size() > kMaxPayload)
        return;
    QByteArray record(2, Qt::Uninitialized);
    qToLittleEndian(quint16(payload.size()), record.data());
    record.append(payload);
    write(record);
    // Counted after the write, so a record whose write threw is not included.
    ++m_packetCount;
    m_payloadBytes += payload.size();
}

void RecorderFile::appendGap(quint32 milliseconds)
{
    // A gap of 1500 ms becomes FF FF DC 05 00 00.
    QByteArray record(6, Qt::Uninitialized);
    qToLittleEndian(kGapMarker, record.data());
    qToLittleEndian(milliseconds, record.data() + 2);
    write(record);
}

void RecorderFile::checkWritable()
{
    // The stored failure is checked before the handle, so that after a failed close() callers
    // still get the original cause and not EBADF.
    if (m_failure)
        throw *m_failure;
    if (!m_handle)
        fail(RecorderFileError(systemError(EBADF)));
}

void RecorderFile::write(const QByteArray &bytes)
{
    checkWritable();
    if (m_handle->write(bytes) != bytes.size()) {
        const QString reason = m_handle->errorString();
        fail(RecorderFileError(reason.isEmpty() ? systemError(EIO) : reason));
    }
}

void RecorderFile::flush()
{
    checkWritable();
    if (::fsync(m_handle->handle()) != 0)
        fail(RecorderFileError(systemError(errno)));
}

void RecorderFile::close()
{
    if (!m_handle) {
        if (m_failure)
            throw *m_failure;
        return;
    }
    // The file is synced and closed even after an earlier failure, but that first failure is the
    // one reported.
    std::optional<RecorderFileError> first = m_failure;
    if (::fsync(m_handle->handle()) != 0 && !first)
        first = RecorderFileError(systemError(errno));
    // Clears any error from earlier writes, so the check after close() sees only what closing
    // itself caused.
    m_handle->unsetError();
    m_handle->close();
    if (m_handle->error() != QFileDevice::NoError && !first)
        first = RecorderFileError(m_handle->errorString());
    // Released before throwing, so isOpen() is false even when close() fails. A second close()
    // then throws the stored failure again, or returns quietly if there was none.
    m_handle.reset();
    if (first)
        fail(*first);
}

std::optional<qint64> scanRecordingPayloadBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(RecorderFile::kMagicSize) != QByteArray(RecorderFile::kMagic))
        return std::nullopt;
    const qint64 size = file.size();
    qint64 position = RecorderFile::kMagicSize;
    qint64 payload = 0;
    while (size - position >= 2) {
        uchar prefix[2];
        if (!file.seek(position) || file.read(reinterpret_cast<char *>(prefix), 2) != 2)
            break;
        const quint16 length = qFromLittleEndian<quint16>(prefix);
        // A gap takes 6 bytes in all; a packet takes its 2-byte length plus the payload, so 60
        // payload bytes advance the position by 62.
        const qint64 recordSize = length == RecorderFile::kGapMarker ? 6 : 2 + qint64(length);
        if (size - position < recordSize)
            break;
        if (length != RecorderFile::kGapMarker)
            payload += length;
        position += recordSize;
    }
    return payload;
}

double recordingDurationSec(qint64 payloadBytes)
{
    // The integer division drops an incomplete frame: 150 bytes hold 2 whole frames, which makes
    // 0.04 s.
    return double(payloadBytes / 60) * 320.0 / 16000.0;
}
