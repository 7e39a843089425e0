#pragma once

#include "support/SerialQueue.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// One accepted connection of the browser socket. Incoming bytes are split into frames (a 4-byte payload length in
// native byte order, then the payload) on the connection's reader thread; outgoing frames are written in order on its
// own writer queue, so send() never blocks. The end is reported once, through the close handler.
//
// Callbacks run on the connection's threads: the payload handler and normally the close handler on the reader, the
// close handler on the caller of stop() for a connection that never started. The owner moves the work to its thread.
class BrowserUnixConnection : public std::enable_shared_from_this<BrowserUnixConnection> {
public:
    // The largest payload in either direction (512 KiB); a payload of exactly this size is allowed.
    static constexpr qint64 maxPayload = 524288;

    using PayloadHandler = std::function<void(const QByteArray &payload)>;
    // The reason is absent for an orderly end of the stream.
    using CloseHandler = std::function<void(const std::optional<QString> &reason)>;

    // Takes over a connected stream socket.
    static std::shared_ptr<BrowserUnixConnection> create(int fd);
    ~BrowserUnixConnection();

    BrowserUnixConnection(const BrowserUnixConnection &) = delete;
    BrowserUnixConnection &operator=(const BrowserUnixConnection &) = delete;

    const QUuid &id() const { return m_id; }
    int fd() const { return m_fd; }

    // Set both before start().
    void setPayloadHandler(PayloadHandler handler) { m_payloadHandler = std::move(handler); }
    void setCloseHandler(CloseHandler handler) { m_closeHandler = std::move(handler); }

    // Starts the reader once; does nothing on a started or finished connection.
    void start();
    // Queues one frame. Throws BrowserWireError for a payload over the limit (nothing is queued, the connection stays
    // usable) and BrowserSocketError::closed once the connection has finished. Returning means queued, not delivered.
    void send(const QByteArray &payload);
    // Ends the connection: a started one is shut down and its reader then finishes it; one never started finishes at
    // once, on the caller's thread.
    void stop();
    // stop() with a reason for the close handler; the first reason given wins. Without one, the reader's own reason
    // (a read error, an invalid frame) or else a stored write failure is reported.
    void close(std::optional<QString> reason = std::nullopt);
    // Waits until every frame queued before this call has been written (or has failed), at most until the deadline.
    // True when they were; also true on a finished connection, whose writes all ended before its descriptor closed.
    bool waitForWrites(QDeadlineTimer deadline);

    // The frame for one payload; throws BrowserWireError::frameTooLarge over the limit.
    static QByteArray frame(const QByteArray &payload);

private:
    explicit BrowserUnixConnection(int fd);

    void readLoop();
    // The terminal step, once: closes the descriptor after the queued writes and calls the close handler.
    void finish(std::optional<QString> reason);
    void writeFrame(const QByteArray &frame);

    const QUuid m_id;
    const int m_fd;
    std::mutex m_stateLock;
    bool m_didStart = false;
    bool m_didFinish = false;
    std::optional<QString> m_closeReason;
    std::optional<QString> m_requestedReason;
    PayloadHandler m_payloadHandler;
    CloseHandler m_closeHandler;
    std::thread m_reader;
    // Declared last: destroyed first, it runs the writes still queued while the rest of the connection exists.
    SerialQueue m_writer;
};
