/*
 * Listens on a loopback port, gathers the bytes of a connection until one whole request is there,
 * then picks its reply and writes it. onNewConnection gives a socket its buffer, onReadyRead
 * parses and chooses, and send writes at once or from a clock timer. The reply is chosen when the
 * request completes, so a script has to be queued before that moment.
 */
#include "FakeHttpServer.h"

#include "support/Json.h"

#include <QJsonDocument>
#include <QSslServer>
#include <QTcpSocket>

namespace {

constexpr qsizetype kMaxRequestBytes = 4 * 1024 * 1024;

// The path is compared with its query, so a script for "/a" does not answer a request for
// "/a?x=1".
QString scriptKey(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method) + u' ' + path;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

QJsonObject FakeHttpServer::Request::json() const
{
    // A body that is not a JSON object yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

FakeHttpServer::Reply FakeHttpServer::Reply::json(int status, const QJsonValue &value)
{
    return Reply{.status = status, .body = Json::encode(value), .headers = {{"Content-Type", "application/json"}}};
}

FakeHttpServer::Reply FakeHttpServer::Reply::error(int status, const QString &code, const QString &message)
{
    return json(status, QJsonObject{{"error", QJsonObject{{"code", code}, {"message", message}}}});
}

FakeHttpServer::FakeHttpServer(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_server(std::make_unique<QTcpServer>())
{
    // Port 0 lets the system pick a free port, which origin() reads back.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server.get(), &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::FakeHttpServer(Clock &clock, const QSslConfiguration &tls, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    m_server = std::move(server);
    m_server->listen(QHostAddress::LocalHost, 0);
    // A TLS server offers a connection only once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    // The delayed replies capture this server, so they must not fire once it is going away.
    for (const auto &timer : m_timers)
        timer.cancel();
    // The connections go before the members their handlers use.
    m_server->close();
    // Direct children only: a TLS socket owns a plain socket of its own, deleted with it.
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)) {
        // Deleting a connected socket emits disconnected, and that handler would change m_buffers
        // and call deleteLater on a socket already being destroyed.
        socket->disconnect(this);
        delete socket;
    }
}

QString FakeHttpServer::origin() const
{
    const bool tls = qobject_cast<QSslServer *>(m_server.get());
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls ? u"https" : u"http").arg(m_server->serverPort());
}

void FakeHttpServer::script(const QByteArray &method, const QString &path, Reply reply)
{
    m_scripts[scriptKey(method, path)].push_back(std::move(reply));
}

int FakeHttpServer::requestCount(const QString &path) const
{
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(), [&](const Request &r) { return r.path == path; }));
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_buffers.find(socket);
    // The buffer goes once a request is taken, so later bytes on the same connection are ignored.
    if (it == m_buffers.end())
        return;
    QByteArray &buffer = *it;
    buffer.append(socket->readAll());
    if (buffer.size() > kMaxRequestBytes) {
        m_buffers.erase(it);
        socket->abort();
        return;
    }
    // Until the blank line has arrived the bytes stay buffered for the next readyRead.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes off.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.path = QString::fromUtf8(requestLine.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Without the header the length is 0 and the request ends at the blank line. With headerEnd
    // 100 and a length of 20, parsing waits for 124 bytes.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    // Ends the life of the `buffer` reference; the body was copied out just before.
    m_buffers.erase(it);
    m_requests.append(request);
    inspect(request);

    Reply reply;
    auto scripted = m_scripts.find(scriptKey(request.method, request.path));
    // A queue used up stays in the hash empty, and counts as no script.
    if (scripted != m_scripts.end() && !scripted->empty()) {
        reply = std::move(scripted->front());
        scripted->pop_front();
    } else {
        reply.serviceAnswers = true;
    }
    if (reply.serviceAnswers) {
        Reply answer = serve(request);
        // The scripted reply gives only its delays here; status, headers and body come from
        // serve().
        answer.delay = reply.delay;
        answer.bodyDelay = reply.bodyDelay;
        reply = std::move(answer);
    }
    if (reply.never)
        return;
    // The client may hang up during the delay and the socket be deleted; the guarded pointer is
    // then null and send() does nothing.
    QPointer<QTcpSocket> target(socket);
    if (reply.delay > Clock::Duration::zero())
        m_timers.append(m_clock.schedule(reply.delay, [this, target, reply] { send(target, reply); }));
    else
        send(target, reply);
}

void FakeHttpServer::send(QPointer<QTcpSocket> socket, const Reply &reply)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (reply.bodyDelay > Clock::Duration::zero()) {
        // Content-Length already announced the whole body, so the client keeps waiting for the
        // rest. A body of 5 bytes goes out as 2, then 3.
        const qsizetype half = reply.body.size() / 2;
        socket->write(head + reply.body.left(half));
        // Copied because `reply` is only a reference and may be gone when the timer fires.
        const QByteArray rest = reply.body.mid(half);
        m_timers.append(m_clock.schedule(reply.bodyDelay, [socket, rest] {
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                socket->write(rest);
                socket->disconnectFromHost();
            }
        }));
        return;
    }
    socket->write(head + reply.body);
    // Closes only after the pending bytes are written, so the reply is not cut short.
    socket->disconnectFromHost();
}
