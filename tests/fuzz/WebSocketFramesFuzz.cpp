// The recognition services' WebSocket as the network delivers it: a local server answers the real connection's
// upgrade request with the input (its "@ACCEPT@" replaced by the key's proper answer, so that the frames behind an
// accepted handshake are reached) and hangs up. The connection parses the HTTP answer and the RFC 6455 frames itself.
//
// Invariants: no message exceeds the size limit; the connection always ends (the server's end is always noticed),
// and its message stream ends with it; a send waiting for the handshake always resumes.

#include "FuzzQt.h"
#include "FuzzTarget.h"

#include "StreamCollector.h"
#include "TestClock.h"
#include "speech/WebSocketConnection.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <qcoro/qcorotask.h>

#include <memory>

namespace {

constexpr qint64 kMaxMessage = 4096;

QTcpServer *g_server = nullptr;
QByteArray g_answer;

// Answers one upgrade request with the current input.
void answer(QTcpSocket *socket)
{
    auto request = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
        *request += socket->readAll();
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray key;
        for (const QByteArray &line : request->left(end).split('\n'))
            if (line.startsWith("Sec-WebSocket-Key:"))
                key = line.mid(18).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
                .toBase64();
        socket->write(QByteArray(g_answer).replace("@ACCEPT@", accept));
        socket->disconnectFromHost();
        request->clear();
        request->append("done"); // nothing more is answered on this socket
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

struct SendOutcome {
    bool resumed = false;
};

QCoro::Task<void> sendOnce(QPointer<WebSocketConnection> connection, std::shared_ptr<SendOutcome> outcome)
{
    try {
        co_await connection->sendText(QByteArrayLiteral("{\"header\":{}}"));
    } catch (...) {
    }
    outcome->resumed = true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQtForFuzzing(argc, argv);
    g_server = new QTcpServer;
    FUZZ_CHECK(g_server->listen(QHostAddress::LocalHost, 0), "a local server");
    QObject::connect(g_server, &QTcpServer::newConnection, [] {
        while (QTcpSocket *socket = g_server->nextPendingConnection())
            answer(socket);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_answer = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    TestClock clock;
    auto connection = std::make_unique<WebSocketConnection>(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/asr").arg(g_server->serverPort())), WebSocketConnection::Headers{},
        clock);
    connection->setMaxMessageSize(kMaxMessage);
    StreamCollector<WebSocketMessage> messages(connection->messages());
    connection->open();
    auto sent = std::make_shared<SendOutcome>();
    sendOnce(connection.get(), sent);

    while (connection->state() != WebSocketConnection::State::closed)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    while (!messages.ended() || !sent->resumed)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);

    for (const WebSocketMessage &message : messages.items())
        FUZZ_CHECK(message.data.size() <= kMaxMessage, "no message beyond the limit");
    FUZZ_CHECK(connection->handshakeStatus() == 0 || (connection->handshakeStatus() >= 100 &&
                                                      connection->handshakeStatus() <= 999),
               "a handshake status is an HTTP status");
    connection.reset();
    drainEvents();
    return 0;
}
