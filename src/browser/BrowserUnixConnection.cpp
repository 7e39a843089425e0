#include "browser/BrowserUnixConnection.h"

#include "browser/BrowserSocketError.h"
#include "browser/BrowserWireError.h"
#include "support/Log.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString connectionUuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Runs an owner's handler on one of our threads, where an escaping exception would end the process.
template <typename Call> void callHandler(const char *name, Call &&call)
{
    try {
        call();
    } catch (const std::exception &e) {
        Log::line(QStringLiteral("[Browser] %@ handler failed: %@"),
                  {QString::fromLatin1(name), QString::fromUtf8(e.what())});
    }
}

} // namespace

std::shared_ptr<BrowserUnixConnection> BrowserUnixConnection::create(int fd)
{
    return std::shared_ptr<BrowserUnixConnection>(new BrowserUnixConnection(fd));
}

BrowserUnixConnection::BrowserUnixConnection(int fd)
    : m_id(QUuid::createUuid())
    , m_fd(fd)
    , m_writer(QStringLiteral("cn.torvek.quillon.browser-write.") + connectionUuidText(m_id))
{}

BrowserUnixConnection::~BrowserUnixConnection()
{
    if (m_reader.joinable()) {
        // The reader keeps the connection alive, so the last reference can fall on the reader itself.
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
    }
    // A connection that was never started has no thread that could still use the descriptor.
    if (!m_didStart && !m_didFinish)
        ::close(m_fd);
}

void BrowserUnixConnection::start()
{
    {
        std::lock_guard lock(m_stateLock);
        if (m_didStart || m_didFinish)
            return;
        m_didStart = true;
    }
    m_reader = std::thread([self = shared_from_this()] { self->readLoop(); });
    pthread_setname_np(m_reader.native_handle(), "browser-read");
}

QByteArray BrowserUnixConnection::frame(const QByteArray &payload)
{
    if (payload.size() > maxPayload)
        throw BrowserWireError::frameTooLarge(payload.size());
    const quint32 length = quint32(payload.size());
    QByteArray bytes(sizeof(length), Qt::Uninitialized);
    std::memcpy(bytes.data(), &length, sizeof(length));
    return bytes + payload;
}

void BrowserUnixConnection::send(const QByteArray &payload)
{
    QByteArray bytes = frame(payload);
    // Checked and queued under one lock: nothing is queued after close() has begun, so its descriptor close on the
    // writer queue comes after every write.
    std::lock_guard lock(m_stateLock);
    if (m_didFinish)
        throw BrowserSocketError::closed();
    m_writer.submit([this, bytes = std::move(bytes)] { writeFrame(bytes); });
}

void BrowserUnixConnection::stop()
{
    close();
}

void BrowserUnixConnection::close(std::optional<QString> reason)
{
    bool started;
    {
        std::lock_guard lock(m_stateLock);
        if (m_didFinish)
            return;
        started = m_didStart;
        if (started && reason && !m_requestedReason)
            m_requestedReason = reason;
    }
    // A running reader may still be inside recv() on the descriptor: it performs the close itself once the shutdown
    // has ended its stream, so the descriptor is never closed under it.
    if (started)
        ::shutdown(m_fd, SHUT_RDWR);
    else
        finish(reason);
}

void BrowserUnixConnection::finish(std::optional<QString> reason)
{
    {
        std::lock_guard lock(m_stateLock);
        if (m_didFinish)
            return;
        m_didFinish = true;
        // The first close wins: one asked for by the owner, else the reader's own, else a write failure.
        if (m_requestedReason)
            reason = m_requestedReason;
        else if (!reason)
            reason = m_closeReason;
    }
    // Shut down first: closing a descriptor another thread is blocked on wakes nobody, and its number could be
    // reused at once. The shutdown also makes writes still queued fail at once.
    ::shutdown(m_fd, SHUT_RDWR);
    const int fd = m_fd;
    m_writer.submit([fd] { ::close(fd); });
    m_writer.waitUntilIdle();
    if (m_closeHandler)
        callHandler("close", [&] { m_closeHandler(reason); });
}

bool BrowserUnixConnection::waitForWrites(QDeadlineTimer deadline)
{
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    {
        std::lock_guard lock(m_stateLock);
        if (m_didFinish)
            return true;
        m_writer.submit([done] {
            std::lock_guard doneLock(done->mutex);
            done->done = true;
            done->cv.notify_all();
        });
    }
    std::unique_lock lock(done->mutex);
    if (deadline.isForever()) {
        done->cv.wait(lock, [&] { return done->done; });
        return true;
    }
    return done->cv.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), [&] { return done->done; });
}

void BrowserUnixConnection::readLoop()
{
    constexpr size_t chunk = 65536;
    std::vector<char> buffer(chunk);
    QByteArray received;
    std::optional<QString> reason;
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer.data(), chunk, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = BrowserSocketError::errnoText(errno);
            break;
        }
        received.append(buffer.data(), n);

        // Every complete frame is delivered before the next read; a partial header or payload waits for more.
        qsizetype offset = 0;
        while (received.size() - offset >= 4) {
            quint32 length;
            std::memcpy(&length, received.constData() + offset, sizeof(length));
            if (length > maxPayload) {
                reason = BrowserWireError::invalidFrameLength(length).message();
                break;
            }
            if (received.size() - offset - 4 < qsizetype(length))
                break;
            if (m_payloadHandler) // a payload without a handler is dropped
                callHandler("payload", [&] { m_payloadHandler(received.mid(offset + 4, length)); });
            offset += 4 + length;
        }
        if (reason)
            break;
        received.remove(0, offset);
    }
    // Bytes of an incomplete frame are dropped with the connection.
    finish(reason);
}

void BrowserUnixConnection::writeFrame(const QByteArray &frame)
{
    const char *data = frame.constData();
    qsizetype left = frame.size();
    while (left > 0) {
        const ssize_t n = ::send(m_fd, data, size_t(left), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const QString reason = n == 0 ? QStringLiteral("连接已关闭") : BrowserSocketError::errnoText(errno);
        {
            std::lock_guard lock(m_stateLock);
            if (!m_closeReason)
                m_closeReason = reason;
        }
        // Only shut down: the reader then ends and closes with this reason. Closing here would wait for this queue.
        ::shutdown(m_fd, SHUT_RDWR);
        return;
    }
}
