/*
 * Accepts TCP connections itself, peeks at each request head and then decides who answers. Plain
 * HTTP gets a written reply; an accepted upgrade goes to a QWebSocketServer that never listens on
 * its own and gives back a QWebSocket, which becomes a Connection. Requests are recorded before
 * they are answered, messages before onMessage runs. Everything is driven by signals, so a test
 * must run the event loop, as the wait methods do, before it sees results.
 */
#include "FakeWebSocketServer.h"

#include "TestUtil.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QtEndian>

namespace {

// A status without a phrase of its own still gets a valid status line, with "Error".
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Error";
    }
}

} // namespace

// The first match wins when a header is repeated. An empty result may also mean a header sent
// without a value; hasHeader tells the two apart.
QByteArray FakeWebSocketServer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool FakeWebSocketServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Compares name and value case-sensitively. The stored value is already trimmed, so spaces around
// it on the wire make no difference.
bool FakeWebSocketServer::Request::hasHeaderLine(const QByteArray &name, const QByteArray &value) const
{
    for (const auto &h : headers)
        if (h.first == name && h.second == value)
            return true;
    return false;
}

FakeWebSocketServer::FakeWebSocketServer(QObject *parent)
    : QObject(parent)
    , m_ws(QStringLiteral("fake"), QWebSocketServer::NonSecureMode)
{
    m_ws.setMaxPendingConnections(100);
    // Port 0 lets the system pick a free port, which url() and httpUrl() read back.
    m_tcp.listen(QHostAddress::LocalHost, 0);
    connect(&m_tcp, &QTcpServer::newConnection, this, &FakeWebSocketServer::onPendingTcp);
    connect(&m_ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_ws.nextPendingConnection()) {
            socket->setParent(this);
            // Connections are only ever appended, so an index stays valid for the server's life
            // and the handlers below can capture it.
            const int index = int(m_connections.size());
            auto connection = std::make_unique<Connection>();
            connection->socket = socket;
            // The TCP socket under this QWebSocket is found by the client's port, which tells
            // apart the local clients connected at the same time.
            for (const QPointer<QTcpSocket> &tcp : std::as_const(m_upgrading))
                if (tcp && tcp->peerPort() == socket->peerPort())
                    connection->tcp = tcp;
            // Drops the matched socket and those deleted before their handshake finished.
            m_upgrading.removeIf([&](const QPointer<QTcpSocket> &tcp) { return !tcp || tcp == connection->tcp; });
            if (!m_requests.isEmpty())
                static_cast<Request &>(*connection) = m_requests.last();
            m_connections.push_back(std::move(connection));
            connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString &text) {
                Message message{false, text.toUtf8()};
                m_connections[index]->messages.append(message);
                onMessage(index, message);
            });
            connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray &data) {
                Message message{true, data};
                m_connections[index]->messages.append(message);
                onMessage(index, message);
            });
            // QWebSocket reports 1000 also for a connection dropped without any close frame; only a close
            // handshake (aboutToClose) that the server did not start counts as the client's close.
            connect(socket, &QWebSocket::aboutToClose, this, [this, index] {
                Connection &c = *m_connections[index];
                c.clientClosed = !c.serverClosed;
            });
            connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
                Connection &c = *m_connections[index];
                c.disconnected = true;
                // The code is kept only for a close the client began, so closeCode stays empty
                // after closeConnection() or a drop.
                if (c.clientClosed && socket->closeCode() != QWebSocketProtocol::CloseCodeAbnormalDisconnection)
                    c.closeCode = quint16(socket->closeCode());
            });
        }
    });
}

FakeWebSocketServer::~FakeWebSocketServer()
{
    // Aborting can run the disconnected handlers, which write to m_connections. It has to happen
    // here, while that member still exists, and not when QObject deletes the child sockets.
    for (auto &c : m_connections)
        if (c->socket)
            c->socket->abort();
}

QUrl FakeWebSocketServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(m_tcp.serverPort()).arg(path));
}

QUrl FakeWebSocketServer::httpUrl(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_tcp.serverPort()).arg(path));
}

void FakeWebSocketServer::onPendingTcp()
{
    while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequestHead(socket); });
        // Bytes that came before the connect above raise no new readyRead, so they are handled at
        // once.
        if (socket->bytesAvailable())
            readRequestHead(socket);
    }
}

void FakeWebSocketServer::readRequestHead(QTcpSocket *socket)
{
    // Peek, so that the WebSocket server can read the same request when the handshake is accepted.
    const QByteArray seen = socket->peek(socket->bytesAvailable());
    // An incomplete head stays in the socket's buffer, since it was only peeked at; the next
    // readyRead looks at all of it again.
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request request;
    const QList<QByteArray> lines = seen.left(end).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    request.requestLine = lines.value(0).trimmed();
    const QList<QByteArray> parts = request.requestLine.split(' ');
    request.method = parts.value(0);
    request.target = parts.value(1);

    if (request.header("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0) {
        // A missing Content-Length reads as 0, so such a request is complete with its head.
        const qsizetype length = request.header("Content-Length").toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With end at 100 and a body of 20 bytes, nothing
        // happens until 124 bytes are there.
        if (seen.size() < end + 4 + length)
            return;
        // Removes the readyRead handler, so that later bytes cannot record the request a second
        // time.
        socket->disconnect(this);
        // Takes the head out of the buffer, so that the next read starts at the body.
        socket->read(end + 4);
        request.body = socket->read(length);
        m_requests.append(request);
        onRequest(request);
        if (holdHttpReplies)
            m_heldHttp.append({socket, request});
        else
            writeHttpReply(socket, httpHandler ? httpHandler(request) : HttpReply{});
        return;
    }

    // From here on this class must not react to the socket's data: the WebSocket server may take
    // it over.
    socket->disconnect(this);
    m_requests.append(request);
    onRequest(request);
    switch (m_handshake) {
    case Handshake::accept:
        // Must come before handleConnection, because the newConnection handler looks the socket up
        // in this list.
        m_upgrading.append(socket);
        m_ws.handleConnection(socket);
        break;
    case Handshake::refuse:
        writeHttpReply(socket, HttpReply{m_refuseStatus, {}, {}});
        break;
    case Handshake::stall:
        m_stalled.append(socket);
        break;
    // The reply is written by hand and bypasses m_ws, so the request is recorded but no Connection
    // appears. The close payload is the big-endian code followed by the reason: "bye" makes 5
    // bytes. The length takes one byte, a form that WebSocket frames allow up to 125, which leaves
    // 123 for the reason.
    case Handshake::acceptAndClose: {
        socket->readAll();
        QByteArray close(2, Qt::Uninitialized);
        qToBigEndian<quint16>(m_closeCode, close.data());
        close += m_closeReason;
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " +
                      acceptFor(request.header("Sec-WebSocket-Key")) + "\r\n\r\n" + char(0x88) + char(close.size()) +
                      close);
        break;
    }
    }
}

QByteArray FakeWebSocketServer::pingBurst(int count)
{
    QByteArray burst;
    // Each empty ping takes 2 bytes and the last one 6: a count of 3 gives 2 + 2 + 6 = 10, which
    // is 2 * 3 + 4. A count below 1 still yields the last ping.
    burst.reserve(2 * count + 4);
    for (int i = 1; i < count; ++i)
        burst.append("\x89\x00", 2);
    burst.append("\x89\x04last", 6);
    return burst;
}

QByteArray FakeWebSocketServer::acceptFor(const QByteArray &key)
{
    // The base64 is made from the raw 20-byte digest, not from its hex form.
    return QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
        .toBase64();
}

void FakeWebSocketServer::releaseHttpReplies()
{
    // The list is emptied first, so a request held while a handler runs waits for the next
    // release. The handler is called now, not on arrival, so it answers with the state at release.
    const auto held = std::exchange(m_heldHttp, {});
    for (const auto &[socket, request] : held)
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            writeHttpReply(socket, httpHandler ? httpHandler(request) : HttpReply{});
}

void FakeWebSocketServer::writeHttpReply(QTcpSocket *socket, const HttpReply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonFor(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    // With a body of 10 bytes and a declaredLength of 100, the client still expects 90 bytes when
    // the connection ends.
    const qint64 length = reply.declaredLength >= 0 ? reply.declaredLength : reply.body.size();
    head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + reply.body);
    // Closes only after the pending bytes are written; abort() would discard them.
    socket->disconnectFromHost();
}

void FakeWebSocketServer::sendText(int index, const QByteArray &text)
{
    if (auto socket = m_connections[index]->socket)
        socket->sendTextMessage(QString::fromUtf8(text));
}

void FakeWebSocketServer::sendBinary(int index, const QByteArray &data)
{
    if (auto socket = m_connections[index]->socket)
        socket->sendBinaryMessage(data);
}

void FakeWebSocketServer::sendRaw(int index, const QByteArray &bytes)
{
    // The bytes skip QWebSocket's framing, so the caller must pass complete frames.
    if (auto tcp = m_connections[index]->tcp)
        tcp->write(bytes);
}

void FakeWebSocketServer::closeConnection(int index, quint16 code, const QString &reason)
{
    // Set before close(), because the aboutToClose handler reads it to tell who started the close.
    m_connections[index]->serverClosed = true;
    if (auto socket = m_connections[index]->socket)
        socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void FakeWebSocketServer::dropConnection(int index)
{
    if (auto socket = m_connections[index]->socket)
        socket->abort();
}

void FakeWebSocketServer::onMessage(int, const Message &) {}

bool FakeWebSocketServer::waitForConnection(int count)
{
    return pumpUntil([&] { return connectionCount() >= count; });
}

bool FakeWebSocketServer::waitForMessages(int index, int count)
{
    // The count is checked first because connection() does not check its index.
    return pumpUntil([&] { return connectionCount() > index && connection(index).messages.size() >= count; });
}

bool FakeWebSocketServer::waitForDisconnect(int index)
{
    return pumpUntil([&] { return connectionCount() > index && connection(index).disconnected; });
}

bool FakeWebSocketServer::waitForRequests(int count)
{
    return pumpUntil([&] { return requestCount() >= count; });
}

#include "moc_FakeWebSocketServer.cpp"
