#include "FakeWebSocketServer.h"
#include "SilenceWatch.h"
#include "StreamCollector.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "speech/WebSocketConnection.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <algorithm>

#include <poll.h>

using namespace std::chrono_literals;

namespace {

// Answers every request with the same raw bytes.
class RawHttpServer {
public:
    explicit RawHttpServer(QByteArray answer)
        : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (socket->readAll().contains("\r\n\r\n"))
                        socket->write(m_answer);
                });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_server.serverPort())); }

private:
    QByteArray m_answer;
    QTcpServer m_server;
};

// Accepts the upgrade of one connection as a WebSocket server must, then only keeps the socket.
class UpgradingServer {
public:
    UpgradingServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] {
                if (upgraded)
                    return;
                m_request += socket->readAll();
                if (!m_request.contains("\r\n\r\n"))
                    return;
                QByteArray key;
                for (const QByteArray &line : m_request.split('\n'))
                    if (line.toLower().startsWith("sec-websocket-key:"))
                        key = line.mid(line.indexOf(':') + 1).trimmed();
                const QByteArray accept =
                    QCryptographicHash::hash(QByteArray(key).append("258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                             QCryptographicHash::Sha1)
                        .toBase64();
                socket->write(QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                         "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                              accept + QByteArray("\r\n\r\n"));
                upgraded = true;
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_server.serverPort())); }

    QTcpSocket *socket = nullptr;
    bool upgraded = false;

private:
    QTcpServer m_server;
    QByteArray m_request;
};

// The frames a client sent (masked, as clients send them), each as its opcode and unmasked payload; what is not yet
// a whole frame stays in bytes.
QList<QPair<quint8, QByteArray>> takeClientFrames(QByteArray &bytes)
{
    QList<QPair<quint8, QByteArray>> frames;
    qsizetype at = 0;
    while (bytes.size() - at >= 6) {
        const auto *b = reinterpret_cast<const uchar *>(bytes.constData() + at);
        const qsizetype length = b[1] & 0x7F; // control frames and small messages only
        if (length >= 126 || bytes.size() - at < 6 + length)
            break;
        QByteArray payload = bytes.mid(at + 6, length);
        for (qsizetype i = 0; i < length; ++i)
            payload[i] = char(payload[i] ^ b[2 + i % 4]);
        frames.append({quint8(b[0] & 0x0F), payload});
        at += 6 + length;
    }
    bytes.remove(0, at);
    return frames;
}

QCoro::Task<void> sendDetached(WebSocketConnection &connection, QByteArray text, std::shared_ptr<QString> error)
{
    try {
        co_await connection.sendText(std::move(text));
        *error = QStringLiteral("ok");
    } catch (const WebSocketError &e) {
        *error = e.detail();
    }
}

// A connection that the upgrading server has taken to the open state.
class OpenWebSocketConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection.open();
        ASSERT_TRUE(pumpUntil([&] { return connection.state() == WebSocketConnection::State::open; }));
        drainEvents();
        ASSERT_TRUE(server.socket);
    }

    TestClock clock;
    UpgradingServer server;
    WebSocketConnection connection{server.url(), {}, clock};
    StreamCollector<WebSocketMessage> messages{connection.messages()};
};

} // namespace

TEST(WebSocketConnectionTest, ReassemblesFragmentsAndAnswersPings)
{
    TestClock clock;
    FakeWebSocketServer server;
    WebSocketConnection connection(server.url(), {}, clock);
    StreamCollector<WebSocketMessage> messages(connection.messages());
    connection.open();
    ASSERT_TRUE(server.waitForConnection());
    QWebSocket *peer = server.connection().socket;
    peer->setOutgoingFrameSize(7);
    bool ponged = false;
    QObject::connect(peer, &QWebSocket::pong, [&](quint64, const QByteArray &payload) { ponged = payload == "p"; });
    peer->ping("p");
    server.sendText(0, "一段分成好几帧发送的文字");
    server.sendBinary(0, QByteArray(100, '\x01'));
    ASSERT_TRUE(messages.waitForCount(2));
    EXPECT_FALSE(messages.items()[0].binary);
    EXPECT_EQ(messages.items()[0].data, QByteArray("一段分成好几帧发送的文字"));
    EXPECT_TRUE(messages.items()[1].binary);
    EXPECT_EQ(messages.items()[1].data, QByteArray(100, '\x01'));
    EXPECT_TRUE(pumpUntil([&] { return ponged; }));

    connection.close(1000);
    ASSERT_TRUE(messages.waitForEnd());
    EXPECT_FALSE(messages.endedWithError());
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.connection().closeCode, std::optional<quint16>(1000));
    EXPECT_EQ(connection.state(), WebSocketConnection::State::closed);
}

TEST(WebSocketConnectionTest, BadHandshakeAnswersAndUnsafeRequestsFail)
{
    struct Case {
        const char *name;
        QByteArray answer;
        int status;
    };
    const QList<Case> cases = {
        {"garbage", "SSH-2.0-OpenSSH\r\n\r\n", 0},
        {"wrong accept",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: AAAA\r\n\r\n",
         101},
        {"not upgraded", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200},
        {"head without end", "HTTP/1.1 101 Switching Protocols\r\n" + QByteArray(70 * 1024, 'x'), 0},
    };
    for (const Case &c : cases) {
        TestClock clock;
        RawHttpServer server(c.answer);
        WebSocketConnection connection(server.url(), {}, clock);
        StreamCollector<WebSocketMessage> messages(connection.messages());
        connection.open();
        ASSERT_TRUE(messages.waitForEnd()) << c.name;
        EXPECT_TRUE(messages.errorAs<WebSocketError>().has_value()) << c.name;
        EXPECT_EQ(connection.handshakeStatus(), c.status) << c.name;
    }

    TestClock clock;
    FakeWebSocketServer server;
    for (const auto &headers :
         QList<WebSocketConnection::Headers>{{{"X-Key", "a\r\nInjected: 1"}}, {{"Bad\nName", "v"}}}) {
        WebSocketConnection connection(server.url(), headers, clock);
        StreamCollector<WebSocketMessage> messages(connection.messages());
        connection.open();
        ASSERT_TRUE(messages.waitForEnd());
        EXPECT_EQ(messages.errorAs<WebSocketError>()->detail(), "请求头无效");
    }
    for (const QString &url : QStringList{"ws://example.com/x", "http://127.0.0.1/x", "wss:///x"}) {
        WebSocketConnection connection(QUrl(url), {}, clock);
        StreamCollector<WebSocketMessage> messages(connection.messages());
        connection.open();
        ASSERT_TRUE(messages.waitForEnd()) << url.toStdString();
        EXPECT_TRUE(messages.errorAs<WebSocketError>().has_value()) << url.toStdString();
        auto error = std::make_shared<QString>();
        sendDetached(connection, "x", error);
        ASSERT_TRUE(pumpUntil([&] { return !error->isEmpty(); }));
        EXPECT_EQ(*error, messages.errorAs<WebSocketError>()->detail()) << "a send reports the connection's failure";
    }
    drainEvents();
    EXPECT_EQ(server.requestCount(), 0) << "nothing unsafe went out";
}

// A frame reaches the system as it is sent: the peer can read it while this thread is busy with other work and
// runs no event loop (a stop's window updates must not hold back the end of the stream).
TEST_F(OpenWebSocketConnectionTest, SentFramesLeaveWithoutTheEventLoop)
{
    ASSERT_EQ(server.socket->bytesAvailable(), 0);

    for (const QByteArray &text : {QByteArray("{\"finish\":1}"), QByteArray(70 * 1024, 'a')}) {
        auto error = std::make_shared<QString>();
        sendDetached(connection, text, error);
        ASSERT_EQ(*error, "ok");
        // The peer's end of the connection, asked of the system directly: no event of this thread runs meanwhile.
        pollfd readable{int(server.socket->socketDescriptor()), POLLIN, 0};
        EXPECT_EQ(::poll(&readable, 1, 10000), 1) << text.size() << " bytes sent are still in this process";
        drainEvents();
        server.socket->readAll();
    }
    connection.close(1000);
}

// A burst of a million empty pings in one write (2 MB) is read over many short turns of the event loop, so the
// thread keeps answering; it gets a handful of pongs, the last one to the burst's latest ping (RFC 6455 lets a burst
// be answered so); a message behind the burst still arrives, and one sent meanwhile still leaves at once.
TEST_F(OpenWebSocketConnectionTest, APingBurstIsReadInShortTurnsAndAnsweredOnce)
{
    server.socket->readAll();

    constexpr int kPings = 1000000;
    QByteArray burst = FakeWebSocketServer::pingBurst(kPings);
    burst.append("\x81\x05"
                 "after",
                 7);

    SilenceWatch watch;
    server.socket->write(burst);
    QByteArray sent;
    QList<QPair<quint8, QByteArray>> frames;
    bool sentMeanwhile = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (!sentMeanwhile && server.socket->bytesToWrite() == 0) {
                // The burst is on its way: a message of ours goes out all the same.
                auto error = std::make_shared<QString>();
                sendDetached(connection, "{\"finish\":1}", error);
                sentMeanwhile = *error == "ok";
            }
            sent += server.socket->readAll();
            frames += takeClientFrames(sent);
            const auto seen = [&](quint8 opcode) {
                return std::any_of(frames.cbegin(), frames.cend(), [&](const auto &f) { return f.first == opcode; });
            };
            return seen(0xA) && seen(0x1) && messages.items().size() == 1 &&
                   std::find(frames.cbegin(), frames.cend(), QPair<quint8, QByteArray>(0xA, "last")) != frames.cend();
        },
        60000))
        << frames.size() << " frames from the client";
    const double longest = watch.longestMs();
    EXPECT_LT(longest, 1000) << "the event loop stood still while the burst was read";
    std::printf("longest silence while %d pings were read: %.1f ms; %lld frames back\n", kPings, longest,
                static_cast<long long>(frames.size()));

    int pongs = 0;
    QByteArray lastPong;
    for (const auto &[opcode, payload] : std::as_const(frames)) {
        if (opcode == 0xA) {
            ++pongs;
            lastPong = payload;
            EXPECT_TRUE(payload.isEmpty() || payload == "last") << payload.toStdString();
        } else {
            EXPECT_EQ(opcode, 0x1);
            EXPECT_EQ(payload, "{\"finish\":1}");
        }
    }
    EXPECT_TRUE(sentMeanwhile);
    EXPECT_LE(pongs, 100) << "a burst is answered, not each of its pings";
    EXPECT_EQ(lastPong, "last") << "the answer goes to the latest ping";
    EXPECT_EQ(messages.items().first().data, "after");
    connection.close(1000);
}

// Counts the messages of a stream and keeps the last, as a recognizer's light handling of each would.
struct MessageCount {
    explicit MessageCount(AsyncStream<WebSocketMessage>::Ptr stream)
        : state(std::make_shared<State>())
    {
        run(state, std::move(stream));
    }
    struct State {
        qint64 count = 0;
        QByteArray last;
        bool ended = false;
    };
    static QCoro::Task<void> run(std::shared_ptr<State> state, AsyncStream<WebSocketMessage>::Ptr stream)
    {
        try {
            while (std::optional<WebSocketMessage> message = co_await stream->next()) {
                ++state->count;
                state->last = std::move(message->data);
            }
        } catch (...) {
        }
        state->ended = true;
    }
    std::shared_ptr<State> state;
};

// Counts the turns the connection posts to itself: each one waits for a round of the event loop.
struct PostedTurns : QObject {
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::MetaCall;
        return false;
    }
    qint64 count = 0;
};

// A flood of a million small text messages in one write (a service that streams tiny results) is read in turns that
// keep the thread answering, and nearly as fast as reading it in one piece. The reference is measured in the same
// run: the same frames cut out of one buffer and handed to the same reader, with no turns between. Each turn costs a
// round of the event loop: a few microseconds in this bare loop, which hides it, but tens in the application's, where
// turns of a few dozen messages cost a flood a good part of its time. So the flood must also take few turns, a
// thousand messages or more each.
TEST(WebSocketConnectionTest, AFloodOfSmallMessagesIsReadInShortTurnsAsFastAsInOnePiece)
{
    constexpr int kMessages = 1000000;
    const QByteArray frame("\x81\x07{\"n\":1}", 9);
    QByteArray flood;
    flood.reserve(frame.size() * kMessages);
    for (int i = 0; i < kMessages; ++i)
        flood.append(frame);

    const auto inOnePiece = [&] {
        auto stream = AsyncStream<WebSocketMessage>::create();
        MessageCount reader(stream);
        QElapsedTimer timer;
        timer.start();
        QByteArray buffer = flood;
        while (buffer.size() >= 2) {
            const qsizetype length = buffer[1] & 0x7F;
            stream->push(WebSocketMessage{false, buffer.mid(2, length)});
            buffer.remove(0, 2 + length);
        }
        stream->finish();
        EXPECT_TRUE(pumpUntil([&] { return reader.state->ended; }, 120000));
        EXPECT_EQ(reader.state->count, kMessages);
        return timer.nsecsElapsed() / 1e6;
    };

    TestClock clock;
    UpgradingServer server;
    WebSocketConnection connection{server.url(), {}, clock};
    MessageCount received(connection.messages());
    PostedTurns turns;
    connection.installEventFilter(&turns);
    connection.open();
    ASSERT_TRUE(pumpUntil([&] { return connection.state() == WebSocketConnection::State::open; }));
    drainEvents();
    ASSERT_TRUE(server.socket);
    server.socket->readAll();

    // Each the faster of two, taking turns: a busy machine slows either by chance.
    double reference = 0;
    double fastest = 0;
    double longest = 0;
    qint64 mostTurns = 0;
    for (int round = 0; round < 2; ++round) {
        const double inOne = inOnePiece();
        reference = round == 0 ? inOne : std::min(reference, inOne);
        const qint64 before = received.state->count;
        const qint64 turnsBefore = turns.count;
        SilenceWatch watch;
        QElapsedTimer timer;
        timer.start();
        server.socket->write(flood);
        ASSERT_TRUE(pumpUntil([&] { return received.state->count - before >= kMessages; }, 120000))
            << received.state->count - before << " of " << kMessages << " messages";
        const double took = timer.nsecsElapsed() / 1e6;
        fastest = round == 0 ? took : std::min(fastest, took);
        longest = std::max(longest, watch.longestMs());
        mostTurns = std::max(mostTurns, turns.count - turnsBefore);
    }
    std::printf("%d small messages: read in %.0f ms over %lld turns, in one piece %.0f ms; longest silence %.1f ms\n",
                kMessages, fastest, static_cast<long long>(mostTurns), reference, longest);
    EXPECT_EQ(received.state->last, "{\"n\":1}");
    EXPECT_LT(longest, 1000) << "the event loop stood still while the flood was read";
    EXPECT_LT(fastest, 2 * reference) << "the turns cost more than the reading";
    EXPECT_LE(mostTurns, kMessages / 1000) << "a round of the event loop for every few messages";
    connection.close(1000);
}

// TLS peers are verified: a server with a self-signed certificate is refused before any request is sent.
TEST(WebSocketConnectionTest, SecureConnectionVerifiesThePeer)
{
    QTemporaryDir dir;
    const QString key = dir.filePath("key.pem");
    const QString cert = dir.filePath("cert.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                              "1", "-subj", "/CN=127.0.0.1"});
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << "openssl is installed by scripts/setup";
    QFile keyFile(key);
    QFile certFile(cert);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));

    QWebSocketServer server("tls", QWebSocketServer::SecureMode);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certFile.readAll()));
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(configuration);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] { ++accepted; });

    TestClock clock;
    WebSocketConnection connection(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(server.serverPort())),
                                   {{"Authorization", "bearer secret"}}, clock);
    StreamCollector<WebSocketMessage> messages(connection.messages());
    connection.open();
    ASSERT_TRUE(messages.waitForEnd());
    EXPECT_TRUE(messages.errorAs<WebSocketError>().has_value());
    drainEvents();
    EXPECT_EQ(accepted, 0);
}

// A server that completes the handshake and then never answers: a close gives up waiting after its timeout.
TEST(WebSocketConnectionTest, CloseWaitsForTheServerOnlyUntilItsTimeout)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QPointer<QTcpSocket> peer;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] {
            received += peer->readAll();
            const qsizetype keyAt = received.indexOf("Sec-WebSocket-Key: ");
            if (keyAt < 0 || !received.contains("\r\n\r\n") || received.contains("HANDSHAKE-DONE"))
                return;
            const QByteArray key = received.mid(keyAt + 19, received.indexOf("\r\n", keyAt) - keyAt - 19);
            const QByteArray accept = FakeWebSocketServer::acceptFor(key);
            peer->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        accept + "\r\n\r\n");
            received += "HANDSHAKE-DONE";
        });
    });

    TestClock clock;
    WebSocketConnection connection(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())), {}, clock);
    StreamCollector<WebSocketMessage> messages(connection.messages());
    connection.open();
    ASSERT_TRUE(pumpUntil([&] { return connection.state() == WebSocketConnection::State::open; }));
    connection.close(1001);
    ASSERT_TRUE(messages.waitForEnd());
    EXPECT_FALSE(messages.endedWithError());
    // A masked close frame with a two-byte payload: 0x88, 0x82, then the mask and the code.
    ASSERT_TRUE(pumpUntil([&] { return received.contains("HANDSHAKE-DONE\x88\x82"); })) << "the close frame went out";
    clock.advance(WebSocketConnection::kCloseTimeout - std::chrono::milliseconds(1));
    EXPECT_EQ(connection.state(), WebSocketConnection::State::closing);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(connection.state(), WebSocketConnection::State::closed);
    ASSERT_TRUE(pumpUntil([&] { return !peer || peer->state() == QAbstractSocket::UnconnectedState; }));
}
