/*
 * Implements the client side of a WebSocket over a plain or TLS socket. open() checks address and
 * headers and connects, onConnected() sends the HTTP upgrade request, and readHandshake() judges
 * the answer. From then on readTurn() reads in bounded portions, readFrames() cuts them into
 * messages for the queue the readers wait on, and control frames go to handleControl(). Sends made
 * before the handshake is done wait for it. Closing, failing and aborting all meet in end(), which
 * moves the state to closed once and wakes the waiting sends.
 */
#include "speech/WebSocketConnection.h"

#include "support/ThreadContext.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtEndian>

namespace {

// The opcodes of RFC 6455; those with the bit 0x8 set are control frames.
constexpr quint8 kOpContinuation = 0x0;
constexpr quint8 kOpText = 0x1;
constexpr quint8 kOpBinary = 0x2;
constexpr quint8 kOpClose = 0x8;
constexpr quint8 kOpPing = 0x9;
constexpr quint8 kOpPong = 0xA;

// A line break inside a header would end its line early and let the rest pass as another header.
bool hasLineBreak(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n');
}

// Gives the first match, with the name compared without regard to case. A missing header and an
// empty one both give an empty value; hasHeader() tells them apart.
QByteArray headerValue(const QList<QByteArray> &lines, const QByteArray &name)
{
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

bool hasHeader(const QList<QByteArray> &lines, const QByteArray &name)
{
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A header such as "Connection: keep-alive, Upgrade" lists several tokens, so comparing the whole
// value would miss the one wanted.
bool containsToken(const QByteArray &value, const QByteArray &token)
{
    for (const QByteArray &part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

WebSocketError WebSocketError::serverClosed(quint16 code, const QString &reason)
{
    // The reason is filled in last, so a "%1" inside the server's text is not taken for a
    // placeholder.
    WebSocketError error(reason.isEmpty() ? QStringLiteral("连接被服务器关闭 (%1)").arg(code)
                                          : QStringLiteral("连接被服务器关闭 (%1: %2)").arg(code).arg(reason));
    error.m_closeCode = code;
    error.m_closeReason = reason;
    return error;
}

bool WebSocketConnection::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

WebSocketConnection::WebSocketConnection(QUrl url, Headers headers, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_headers(std::move(headers))
    , m_clock(clock)
{}

WebSocketConnection::~WebSocketConnection()
{
    m_timer.cancel();
    // A close we started is still queued (a cancel is usually followed at once by letting go of the client): it
    // must still reach the server.
    if (m_state == State::closing)
        finishClosed();
    // Still set only when end() has not run; finishClosed() above has already let go of its
    // socket.
    if (m_socket) {
        // Comes before abort(), whose signals would otherwise call back into an object being
        // destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
    m_messages->finish();
    releaseOpenWaiters();
}

void WebSocketConnection::open()
{
    // A connection is opened once: a second call, or one after the end, does nothing.
    if (m_state != State::idle)
        return;
    m_state = State::connecting;

    const QString scheme = m_url.scheme().toLower();
    const QString host = m_url.host();
    const bool tls = scheme == QLatin1String("wss");
    if (host.isEmpty() || (!tls && scheme != QLatin1String("ws"))) {
        fail(QStringLiteral("地址无效"));
        return;
    }
    // Unencrypted "ws" is accepted for this machine only, as the headers can carry credentials.
    if (!tls && !isLoopbackHost(host)) {
        fail(QStringLiteral("拒绝以未加密的连接发送凭据"));
        return;
    }
    for (const auto &header : std::as_const(m_headers)) {
        if (hasLineBreak(header.first) || hasLineBreak(header.second) || header.first.contains(':')) {
            fail(QStringLiteral("请求头无效"));
            return;
        }
    }

    const quint16 defaultPort = tls ? 443 : 80;
    const int port = m_url.port(defaultPort);
    QPointer<WebSocketConnection> self(this);
    // Covers the TCP connection, the TLS setup and the HTTP answer together, since the state stays
    // at connecting until readHandshake() accepts the answer.
    m_timer = m_clock.schedule(kHandshakeTimeout, [self] {
        if (self && self->m_state == State::connecting)
            self->fail(QStringLiteral("连接超时"));
    });

    if (tls) {
        auto *socket = new QSslSocket(this);
        m_socket = socket;
        // Waits for encrypted, not connected, so the request and its headers are written only once
        // TLS is up.
        connect(socket, &QSslSocket::encrypted, this, &WebSocketConnection::onConnected);
        // The errors are not ignored, so a certificate that does not verify ends the connection.
        connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            fail(errors.isEmpty() ? QStringLiteral("TLS 校验失败") : errors.first().errorString());
        });
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &WebSocketConnection::onConnected);
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &WebSocketConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // Once we are closing, a socket error is just one way for the connection to end and is not
        // reported as a failure.
        if (m_state == State::closing)
            finishClosed();
        else if (m_socket)
            fail(m_socket->errorString());
    });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_state == State::closing)
            finishClosed();
        else
            fail(QStringLiteral("连接已断开"));
    });

    // Started only after the signals are connected, so none of them can be missed.
    if (tls)
        static_cast<QSslSocket *>(m_socket.data())->connectToHostEncrypted(host, quint16(port));
    else
        m_socket->connectToHost(host, quint16(port));
}

void WebSocketConnection::onConnected()
{
    if (m_state != State::connecting || !m_socket)
        return;
    QByteArray nonce(16, Qt::Uninitialized);
    // Four 32-bit values fill the 16 bytes. The key is kept because readHandshake() works out the
    // expected answer from it.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), 4);
    m_key = nonce.toBase64();

    // The request line takes the encoded path and query but no fragment; an empty path becomes
    // "/".
    QByteArray resource = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (resource.isEmpty())
        resource = "/";
    if (m_url.hasQuery())
        resource += '?' + m_url.query(QUrl::FullyEncoded).toUtf8();
    const bool tls = m_url.scheme().toLower() == QLatin1String("wss");
    QByteArray host = m_url.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 address needs brackets, or its colons would run into the port: "::1" becomes
    // "[::1]".
    if (host.contains(':'))
        host = '[' + host + ']';
    // The scheme's default port is left out: with "wss", 443 is not written but 8443 is.
    if (m_url.port() != -1 && m_url.port() != (tls ? 443 : 80))
        host += ':' + QByteArray::number(m_url.port());

    QByteArray request = "GET " + resource + " HTTP/1.1\r\n";
    request += "Host: " + host + "\r\n";
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + m_key + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    // These were checked for line breaks in open(), so each stays on its own line.
    for (const auto &header : std::as_const(m_headers))
        request += header.first + ": " + header.second + "\r\n";
    request += "\r\n";
    m_socket->write(request);
}

void WebSocketConnection::onReadyRead()
{
    // A turn already posted reads what came meanwhile.
    if (m_socket && !m_turnQueued)
        readTurn();
}

// Does a limited amount of work, then posts itself again if more is waiting, so a fast server
// cannot hold up the event loop.
void WebSocketConnection::readTurn()
{
    m_turnQueued = false;
    if (!m_socket)
        return;
    if (m_state == State::connecting) {
        // The answer's head is bounded; what follows it stays in the socket for the frames' turns.
        if (const qint64 room = kMaxHandshakeBytes + 5 - m_buffer.size(); room > 0)
            m_buffer += m_socket->read(room);
        // False means the handshake failed or its head is incomplete. In the second case the
        // socket has been read empty, so the next readyRead continues here.
        if (!readHandshake())
            return;
    }
    TurnBudget turn{m_clock.elapsed() + kTimePerTurn, kFramesPerTurn, kMessagesPerTurn};
    qint64 budget = kBytesPerTurn;
    bool needBytes = true;
    while (m_socket && (m_state == State::open || m_state == State::closing)) {
        // Parsing comes before reading, since the buffer may already hold bytes from the handshake
        // or an earlier turn. False means that the turn's allowance is spent or the connection
        // failed.
        needBytes = readFrames(turn);
        if (!needBytes || !m_socket || budget <= 0 || m_socket->bytesAvailable() <= 0 ||
            m_clock.elapsed() >= turn.deadline)
            break;
        // Small portions let the frames be parsed, and the deadline be checked, between reads.
        const QByteArray more = m_socket->read(std::min<qint64>(budget, 64 * 1024));
        if (more.isEmpty())
            break;
        budget -= more.size();
        m_buffer += more;
    }
    // A failure or a close frame in the loop has taken the socket away, and nothing may be posted
    // or written any more.
    if (!m_socket)
        return;
    if (!needBytes || m_socket->bytesAvailable() > 0) {
        // Keeps onReadyRead() from starting a turn of its own before the posted one runs.
        m_turnQueued = true;
        QMetaObject::invokeMethod(this, &WebSocketConnection::readTurn, Qt::QueuedConnection);
        return;
    }
    // Everything that arrived is read: one answer for the burst, to its latest ping, as RFC 6455 allows.
    if (m_pendingPong && m_state == State::open)
        writeFrame(kOpPong, *m_pendingPong);
    // Dropped also when we are closing, since after our close frame no pong may follow.
    m_pendingPong.reset();
}

bool WebSocketConnection::readHandshake()
{
    // The blank line ends the head. Until it comes the bytes stay in the buffer, up to the limit.
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > kMaxHandshakeBytes)
            fail(QStringLiteral("握手响应过大"));
        return false;
    }
    if (end > kMaxHandshakeBytes) {
        fail(QStringLiteral("握手响应过大"));
        return false;
    }
    const QByteArray head = m_buffer.left(end);
    // Whatever follows the blank line already belongs to the first frames and must stay.
    m_buffer.remove(0, end + 4);

    // Splitting at the line feed and trimming takes off the carriage return too.
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    // "HTTP/1.1 101 Switching Protocols" gives "101" as the second part; when that part is
    // missing, value() gives an empty one and the conversion fails.
    const QList<QByteArray> statusParts = lines.value(0).split(' ');
    bool ok = false;
    const int status = statusParts.value(1).toInt(&ok);
    if (!lines.value(0).startsWith("HTTP/") || !ok || status < 100 || status > 999) {
        fail(QStringLiteral("握手响应无效"));
        return false;
    }
    // Noted before the check below, so the status is known for a refused handshake too.
    m_httpStatus = status;
    // Only 101 switches protocols; a redirect is not followed but fails like any other status.
    if (status != 101) {
        fail(QStringLiteral("握手被拒绝 (HTTP %1)").arg(status), status);
        return false;
    }
    lines.removeFirst();
    // RFC 6455 has the server hash our key with this fixed text, which shows that it understood
    // the upgrade and is not repeating an old answer.
    const QByteArray expectedAccept =
        QCryptographicHash::hash(QByteArray(m_key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
            .toBase64();
    // The request offers no extensions, so a server that names one would send frames this reader
    // cannot interpret. Even an empty header of that name is refused.
    if (headerValue(lines, "Upgrade").compare("websocket", Qt::CaseInsensitive) != 0 ||
        !containsToken(headerValue(lines, "Connection"), "upgrade") ||
        headerValue(lines, "Sec-WebSocket-Accept") != expectedAccept || hasHeader(lines, "Sec-WebSocket-Extensions")) {
        fail(QStringLiteral("握手响应无效"));
        return false;
    }
    // Set before the waiting sends are released, because they look at the state when they resume.
    m_state = State::open;
    m_timer.cancel();
    releaseOpenWaiters();
    return true;
}

// Returns true when the buffer holds no further complete frame and more bytes are needed, false
// when the turn's allowance is spent or the connection failed.
bool WebSocketConnection::readFrames(TurnBudget &turn)
{
    // The socket is tested on each pass because a close frame handled below ends the connection.
    while (m_socket && m_buffer.size() >= 2) {
        if (turn.frames <= 0 || turn.messages <= 0)
            return false;
        // The clock is asked every few frames only: asking costs about as much as reading a small frame.
        if (turn.frames % 64 == 0 && m_clock.elapsed() >= turn.deadline)
            return false;
        const auto *bytes = reinterpret_cast<const uchar *>(m_buffer.constData());
        const bool fin = bytes[0] & 0x80;
        const quint8 opcode = bytes[0] & 0x0F;
        // The three reserved bits belong to extensions, of which none is agreed, and a server must
        // not mask its frames.
        if ((bytes[0] & 0x70) || (bytes[1] & 0x80)) {
            fail(QStringLiteral("协议错误"));
            return false;
        }
        // Up to 125 the seven bits are the length itself; 126 and 127 announce a 16-bit or 64-bit
        // length after them. The bytes 82 7E 01 00 start a final binary frame of 256 bytes with a
        // 4-byte header.
        quint64 length = bytes[1] & 0x7F;
        qint64 headerSize = 2;
        if (length == 126) {
            if (m_buffer.size() < 4)
                return true;
            length = qFromBigEndian<quint16>(bytes + 2);
            headerSize = 4;
        } else if (length == 127) {
            if (m_buffer.size() < 10)
                return true;
            length = qFromBigEndian<quint64>(bytes + 2);
            headerSize = 10;
        }
        const bool control = opcode & 0x8;
        if (control) {
            // Control frames must come in one piece with at most 125 bytes. They may stand between
            // the fragments of a message, so they leave the fragment state alone.
            if (!fin || length > 125 || (opcode != kOpClose && opcode != kOpPing && opcode != kOpPong)) {
                fail(QStringLiteral("协议错误"));
                return false;
            }
        } else {
            // A nonzero m_fragmentOpcode means that a message is under way: then only a
            // continuation may follow, and without one a continuation is an error.
            const bool continuation = opcode == kOpContinuation;
            if ((opcode != kOpText && opcode != kOpBinary && !continuation) ||
                continuation != (m_fragmentOpcode != 0)) {
                fail(QStringLiteral("协议错误"));
                return false;
            }
            // Judged by the announced length, before the payload is waited for. The length is
            // tested alone first, so the sum cannot wrap around for a huge 64-bit value.
            if (length > quint64(m_maxMessageSize) ||
                quint64(m_fragments.size()) + length > quint64(m_maxMessageSize)) {
                fail(QStringLiteral("消息过大"));
                return false;
            }
        }
        // Nothing has been taken from the buffer yet, so the frame is parsed again from its start
        // when more has arrived.
        if (quint64(m_buffer.size() - headerSize) < length)
            return true;
        const QByteArray payload = m_buffer.mid(headerSize, qsizetype(length));
        // This ends the use of the bytes pointer, which pointed into the buffer.
        m_buffer.remove(0, headerSize + qsizetype(length));
        --turn.frames;

        if (control) {
            handleControl(opcode, payload);
            continue;
        }
        if (opcode != kOpContinuation) {
            m_fragmentOpcode = opcode;
            m_fragments = payload;
        } else {
            m_fragments += payload;
        }
        if (fin) {
            --turn.messages;
            // The kind comes from the message's first frame, as continuations do not repeat it.
            m_messages->push(WebSocketMessage{m_fragmentOpcode == kOpBinary, m_fragments});
            m_fragmentOpcode = 0;
            m_fragments.clear();
        }
    }
    return true;
}

void WebSocketConnection::handleControl(quint8 opcode, const QByteArray &payload)
{
    if (opcode == kOpPing) {
        // A later ping replaces an earlier one; readTurn() writes the answer once the socket is
        // read empty.
        if (m_state == State::open)
            m_pendingPong = payload;
        return;
    }
    if (opcode != kOpClose)
        return;
    // A close payload is either empty or starts with a two-byte code, so a single byte is
    // malformed.
    if (payload.size() == 1) {
        fail(QStringLiteral("协议错误"));
        return;
    }
    // This is the answer to our own close frame, so the connection ends without an error.
    if (m_state == State::closing) {
        finishClosed();
        return;
    }
    // The server ended the connection on its own: answer its close, then report the end as a failure, since the
    // protocols here always end with a final message first. A send still waiting for the open (the close can come
    // in the same packet as the handshake's answer) fails with the same code and reason.
    const quint16 code = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 1005;
    // Only the code is sent back, without the reason. A close without a code gets an empty answer,
    // since 1005 merely stands for "no code" and must not be sent.
    QByteArray reply;
    if (payload.size() >= 2)
        reply = payload.left(2);
    writeFrame(kOpClose, reply);
    m_closeSent = true;
    const auto failure = std::make_exception_ptr(WebSocketError::serverClosed(code, QString::fromUtf8(payload.mid(2))));
    // The first failure is kept, here as in end(), because sends that are still waiting rethrow
    // it.
    if (!m_failure)
        m_failure = failure;
    m_messages->finish(failure);
    m_state = State::closing;
    // Ends without aborting, so the answer just written can still go out.
    finishClosed();
}

QCoro::Task<void> WebSocketConnection::sendText(QByteArray utf8)
{
    return sendFrame(kOpText, std::move(utf8));
}

QCoro::Task<void> WebSocketConnection::sendBinary(QByteArray data)
{
    return sendFrame(kOpBinary, std::move(data));
}

// Takes the payload by value, as it has to survive the wait for the open. A return means that the
// frame was handed to the socket, not that the server has it.
QCoro::Task<void> WebSocketConnection::sendFrame(quint8 opcode, QByteArray payload)
{
    QPointer<WebSocketConnection> self(this);
    // A send made even before open() waits here. Waiters are released by a failure as well as by a
    // successful handshake, so the state is looked at again afterwards.
    if (m_state == State::idle || m_state == State::connecting) {
        OpenAwaiter awaiter{m_openWait};
        co_await awaiter;
        // The connection was destroyed during the wait, so no member may be read, not even
        // m_failure.
        if (!self)
            throw WebSocketError(QStringLiteral("连接已关闭"));
    }
    if (m_state == State::open)
        writeFrame(opcode, payload);
    // A second test rather than an else, because writeFrame() can itself fail and end the
    // connection.
    if (m_state != State::open) {
        if (m_failure)
            std::rethrow_exception(m_failure);
        throw WebSocketError(QStringLiteral("连接已关闭"));
    }
}

// Writes each message as a single masked frame; this side never sends fragments.
void WebSocketConnection::writeFrame(quint8 opcode, const QByteArray &payload)
{
    if (!m_socket)
        return;
    QByteArray frame;
    // The largest header takes 2 + 8 + 4 = 14 bytes: the start, a 64-bit length and the mask.
    frame.reserve(payload.size() + 14);
    frame.append(char(0x80 | opcode));
    const quint64 length = quint64(payload.size());
    if (length < 126) {
        // The bit 0x80 announces the mask. A payload of 3200 bytes takes the next branch and is
        // written as FE 0C 80.
        frame.append(char(0x80 | length));
    } else if (length <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        uchar size[2];
        qToBigEndian<quint16>(quint16(length), size);
        frame.append(reinterpret_cast<const char *>(size), 2);
    } else {
        frame.append(char(0x80 | 127));
        uchar size[8];
        qToBigEndian<quint64>(length, size);
        frame.append(reinterpret_cast<const char *>(size), 8);
    }
    // RFC 6455 requires a client to mask its frames, with a new mask for each.
    const quint32 maskValue = QRandomGenerator::global()->generate();
    uchar mask[4];
    qToBigEndian<quint32>(maskValue, mask);
    frame.append(reinterpret_cast<const char *>(mask), 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    char *data = frame.data() + start;
    // Works on the copy inside the frame, so the caller's payload is unchanged.
    for (qsizetype i = 0; i < payload.size(); ++i)
        data[i] = char(data[i] ^ mask[i % 4]);
    // A short write would leave the server in the middle of a frame, so it ends the connection.
    if (m_socket->write(frame) != frame.size()) {
        fail(m_socket->errorString());
        return;
    }
    // Handed to the system now, not when the event loop next gets round to the socket: the end of an utterance
    // must not wait behind the window updates that the same stop sets off.
    m_socket->flush();
}

void WebSocketConnection::close(quint16 code)
{
    // Before the handshake is done no close frame can be sent, so the connection just ends. A
    // close already under way is left to its answer or its timer.
    if (m_state != State::open) {
        if (m_state != State::closing)
            end(nullptr, false);
        return;
    }
    uchar bytes[2];
    qToBigEndian<quint16>(code, bytes);
    m_state = State::closing;
    m_closeSent = true;
    // Readers are let go at once and do not wait for the server's answer.
    m_messages->finish();
    writeFrame(kOpClose, QByteArray(reinterpret_cast<const char *>(bytes), 2));
    QPointer<WebSocketConnection> self(this);
    // If the server does not answer in time, the socket is aborted. When the write above has
    // already failed, the state is closed and the timer does nothing.
    m_timer = m_clock.schedule(kCloseTimeout, [self] {
        if (self && self->m_state == State::closing)
            self->end(nullptr, false);
    });
}

void WebSocketConnection::abort()
{
    end(nullptr, false);
}

void WebSocketConnection::fail(const QString &detail, int httpStatus)
{
    end(std::make_exception_ptr(WebSocketError(detail, httpStatus)), false);
}

void WebSocketConnection::finishClosed()
{
    end(nullptr, true);
}

// A null failure means an end without an error. With graceful set, the socket may first send what
// is queued; otherwise it is cut off at once.
void WebSocketConnection::end(std::exception_ptr failure, bool graceful)
{
    if (m_state == State::closed)
        return;
    // Set before anything else, so a call that comes back here during the cleanup returns at once.
    m_state = State::closed;
    m_timer.cancel();
    if (failure && !m_failure)
        m_failure = failure;
    m_messages->finish(failure);
    releaseOpenWaiters();
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    // Cleared and disconnected before the socket is shut down, so its own signals do not reach the
    // handlers set up in open().
    m_socket = nullptr;
    socket->disconnect(this);
    if (!graceful) {
        socket->abort();
        // Not deleted directly, since this may run inside one of the socket's own signals.
        socket->deleteLater();
        return;
    }
    // Let what is queued (our close frame) go out before the socket goes, also when this object goes first.
    socket->setParent(nullptr);
    socket->disconnectFromHost();
    // A socket that is already down will not emit disconnected again, so it has to be released
    // here.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void WebSocketConnection::releaseOpenWaiters()
{
    m_openWait->done = true;
    // Moved out first, so a second call, as from the destructor after end(), finds no handle to
    // resume twice.
    auto handles = std::move(m_openWait->handles);
    m_openWait->handles.clear();
    // The handles go through postTo() instead of being resumed in this loop, as the code that
    // continues may let go of this connection.
    for (auto handle : handles)
        postTo(threadContext(), [handle] { handle.resume(); });
}

#include "moc_WebSocketConnection.cpp"
