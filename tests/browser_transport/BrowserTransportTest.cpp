/*
 * Exercises the Unix socket server, its connections and the peer check with real sockets in a
 * temporary folder. The fixture's server hands accepted connections and state changes to
 * callbacks, which store them under a mutex; the test thread polls those records with pumpUntil. A
 * connection reports payloads and its end to a Reports object, whose handlers must be attached
 * before start() so that nothing arrives unrecorded. The peer check is also tested alone, with
 * scripted answers in place of a real process.
 */
#include "browser/BrowserPeerError.h"
#include "browser/BrowserSocketError.h"
#include "browser/BrowserUnixServer.h"
#include "browser/BrowserWireError.h"

#include "FakeLocalSocketPeers.h"
#include "LogCapture.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Copies the number in the machine's own byte order, so on a little-endian machine 5 becomes the
// bytes 05 00 00 00.
QByteArray lengthBytes(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

// A frame is the four length bytes followed by the payload; the length does not count itself, so
// "ok" takes six bytes with a length of 2.
QByteArray frameOf(const QByteArray &payload)
{
    return lengthBytes(quint32(payload.size())) + payload;
}

// What a connection reported, from its threads.
struct Reports {
    // Guards payloads, closes and reason, which connection threads write while the test reads.
    // Mutable so that the const counters can lock it.
    mutable std::mutex mutex;
    QList<QByteArray> payloads;
    // A count and not a flag, so that a second report of the same close would be noticed.
    int closes = 0;
    // Empty when the connection ended without a reason, as it does when the peer simply goes away.
    std::optional<QString> reason;
    // Lets TearDown skip records that never got a connection and so would never see a close.
    bool attached = false;

    // The handlers capture this object's address, so it must stay in place and outlive the
    // connection's threads. Call it before start().
    void attach(BrowserUnixConnection &connection)
    {
        attached = true;
        connection.setPayloadHandler([this](const QByteArray &payload) {
            std::lock_guard lock(mutex);
            payloads.append(payload);
        });
        connection.setCloseHandler([this](const std::optional<QString> &why) {
            std::lock_guard lock(mutex);
            ++closes;
            reason = why;
        });
    }
    int payloadCount() const
    {
        std::lock_guard lock(mutex);
        return int(payloads.size());
    }
    int closeCount() const
    {
        std::lock_guard lock(mutex);
        return closes;
    }
};

// Owns the socket path, the client descriptors and everything the callbacks record. Tests that use
// the server through connectPair expect m_connections to be empty beforehand.
class BrowserTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("v1.sock"));
    }

    // The connections' threads report into the fixture's records, which outlive every reader: each started
    // connection is stopped and its end awaited here.
    void TearDown() override
    {
        // Clients are closed first, then the connections are stopped, and only then are the closes
        // awaited. Without the wait a reader could still write into a Reports object while the
        // fixture is being destroyed.
        for (int fd : m_clients)
            ::close(fd);
        for (auto &connection : connections())
            connection->stop();
        for (const Reports &reports : m_reports)
            EXPECT_TRUE(pumpUntil([&] { return !reports.attached || reports.closeCount() > 0; }));
    }

    // The returned reference stays valid when more records are added, because the list does not
    // move its elements.
    Reports &newReports() { return m_reports.emplace_back(); }

    // A server whose peers must run this test program, so that our own client sockets pass the real check.
    std::unique_ptr<BrowserUnixServer> makeServer(BrowserUnixServer::AcceptCall accept = {})
    {
        return std::make_unique<BrowserUnixServer>(
            m_path,
            [this](std::shared_ptr<BrowserUnixConnection> connection) {
                std::lock_guard lock(m_mutex);
                m_connections.push_back(std::move(connection));
            },
            [this](const std::optional<BrowserSocketError> &failure) {
                std::lock_guard lock(m_mutex);
                // A state without a failure is recorded as "listening", so one string list shows
                // starts and failures in order.
                m_states.push_back(failure ? failure->message() : QStringLiteral("listening"));
            },
            BrowserPeerCheck{nullptr, QCoreApplication::applicationFilePath()}, std::move(accept));
    }

    // The descriptor belongs to the fixture, which closes it in TearDown. Tests end a client with
    // shutdown(), since closing the number twice could hit a descriptor that has been reused.
    int connectClient()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds, so the zero from the initialisation
        // remains as terminator.
        std::strncpy(address.sun_path, QFile::encodeName(m_path).constData(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0) << std::strerror(errno);
        m_clients.push_back(fd);
        return fd;
    }

    // Returns a copy, so the caller can loop over it and stop connections without holding the
    // mutex that the accept callback needs.
    std::vector<std::shared_ptr<BrowserUnixConnection>> connections()
    {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }
    QStringList states()
    {
        std::lock_guard lock(m_mutex);
        return m_states;
    }

    // A listening server, one client and its started connection.
    std::shared_ptr<BrowserUnixConnection> connectPair(BrowserUnixServer &server, Reports &reports, int *client)
    {
        server.start();
        *client = connectClient();
        // connect() returns once the kernel has queued the client, which can be before the server
        // has accepted it, hence the wait. The count must be exactly 1, so earlier connections
        // have to be cleared first.
        EXPECT_TRUE(pumpUntil([&] { return connections().size() == 1; }));
        auto connection = connections().front();
        // Handlers go in before the reader starts, or an early payload could be missed.
        reports.attach(*connection);
        connection->start();
        connection->start(); // a second start starts no second reader
        return connection;
    }

    // A stream may deliver a frame in pieces, so this reads on until the count is reached: 300004
    // bytes need at least five reads of up to 65536. It never takes more than asked for, and
    // returns fewer bytes if the peer ends or an error occurs.
    static QByteArray readExactly(int fd, qsizetype count)
    {
        QByteArray bytes;
        char buffer[65536];
        while (bytes.size() < count) {
            const ssize_t n = ::recv(fd, buffer, size_t(std::min<qsizetype>(count - bytes.size(), sizeof buffer)), 0);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }

    QTemporaryDir m_dir;
    QString m_path;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<BrowserUnixConnection>> m_connections;
    QStringList m_states;
    std::vector<int> m_clients;
    std::list<Reports> m_reports;
};

// One row of the framing table: what the client writes and what the connection must report for it.
struct FramingCase {
    const char *name;
    QList<QByteArray> writes; // each written on its own, a few milliseconds apart
    bool clientCloses;        // the client closes after its writes
    QList<qsizetype> payloadSizes;
    std::optional<QString> reason; // set: the connection closes with it
};

TEST_F(BrowserTransportTest, FramesAreSplitJoinedAndBounded)
{
    const QByteArray largest(BrowserUnixConnection::maxPayload, 'x');
    const QByteArray text = QStringLiteral("{\"type\":\"hello\",\"note\":\"你好\"}").toUtf8();
    const QByteArray whole = frameOf(text);
    // The overlong row sends only "abc" after its length, so the refusal must come from the length
    // alone, without waiting for a body. The split row cuts after 2 bytes, then after 7, so the
    // second write holds the rest of the length and 3 payload bytes. An empty payload still counts
    // as a message. The last row sends 9 bytes, 4 of length and 5 of payload: the partial frame is
    // dropped and the close has no reason.
    const std::vector<FramingCase> cases = {
        {"largest payload", {frameOf(largest)}, true, {BrowserUnixConnection::maxPayload}, std::nullopt},
        {"one byte too long",
         {lengthBytes(524289) + "abc"},
         false,
         {},
         QStringLiteral("浏览器消息长度非法（524289 字节）")},
        {"split inside the length", {whole.left(2), whole.mid(2, 5), whole.mid(7)}, true, {text.size()}, std::nullopt},
        {"three in one write", {frameOf("a") + frameOf("bb") + frameOf("ccc")}, true, {1, 2, 3}, std::nullopt},
        {"empty payload", {frameOf({})}, true, {0}, std::nullopt},
        {"peer closes mid-frame", {frameOf(text).left(9)}, true, {}, std::nullopt},
    };
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto server = makeServer();
        Reports &reports = newReports();
        int client = -1;
        auto connection = connectPair(*server, reports, &client);
        for (const QByteArray &bytes : c.writes) {
            // MSG_NOSIGNAL keeps a connection already closed by the server from killing the test
            // with SIGPIPE; the send then fails visibly instead.
            ASSERT_EQ(::send(client, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
            // The pause gives the reader time to take each piece separately, so it has to resume
            // in the middle of a frame.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        // Payloads are awaited before the client hangs up, so the close cannot overtake them. With
        // no payload expected the condition holds at once.
        if (!c.reason) {
            ASSERT_TRUE(pumpUntil([&] { return reports.payloadCount() == c.payloadSizes.size(); }));
        }
        if (c.clientCloses)
            ::shutdown(client, SHUT_RDWR);
        ASSERT_TRUE(pumpUntil([&] { return reports.closeCount() == 1; }));
        std::lock_guard lock(reports.mutex);
        QList<qsizetype> sizes;
        for (const QByteArray &payload : reports.payloads)
            sizes.append(payload.size());
        EXPECT_EQ(sizes, c.payloadSizes);
        // Only the row split inside the length has three writes; there the joined bytes must equal
        // the text, not just have its size.
        if (c.writes.size() == 3) {
            EXPECT_EQ(reports.payloads.value(0), text);
        }
        // Picks the row with three frames in one write, where order and boundaries matter as well
        // as sizes.
        if (c.payloadSizes == QList<qsizetype>{1, 2, 3}) {
            EXPECT_EQ(reports.payloads, (QList<QByteArray>{"a", "bb", "ccc"}));
        }
        EXPECT_EQ(reports.reason, c.reason);
        server->stop();
        // Empties the list for the next row, because connectPair waits for exactly one connection.
        m_connections.clear();
    }
}

TEST_F(BrowserTransportTest, OversizedSendThrowsAndLeavesTheConnectionUsable)
{
    auto server = makeServer();
    Reports &reports = newReports();
    int client = -1;
    auto connection = connectPair(*server, reports, &client);
    try {
        // The size is checked in the send call itself: the error is thrown to the caller and not
        // reported as a close.
        connection->send(QByteArray(524289, 'x'));
        FAIL() << "no error";
    } catch (const BrowserWireError &error) {
        EXPECT_EQ(error.kind(), BrowserWireError::Kind::frameTooLarge);
        EXPECT_EQ(error.message(), QStringLiteral("浏览器消息过大（524289 字节）"));
    }
    connection->send("ok");
    // The first bytes on the wire are the small frame: nothing of the refused one was written.
    EXPECT_EQ(readExactly(client, 6), frameOf("ok"));
    EXPECT_EQ(reports.closeCount(), 0);
}

TEST_F(BrowserTransportTest, ClosedConnectionRefusesSendsAndReportsOnce)
{
    auto server = makeServer();
    Reports &reports = newReports();
    int client = -1;
    auto connection = connectPair(*server, reports, &client);
    connection->close(QStringLiteral("bye")); // the reader finishes it, with this reason
    ASSERT_TRUE(pumpUntil([&] { return reports.closeCount() == 1; }));
    try {
        connection->send("late");
        FAIL() << "no error";
    } catch (const BrowserSocketError &error) {
        EXPECT_EQ(error.kind(), BrowserSocketError::Kind::closed);
        EXPECT_EQ(error.message(), QStringLiteral("浏览器本机通道已经关闭"));
    }
    // Neither a second close with another reason nor a stop may report again or replace the first
    // reason.
    connection->close(QStringLiteral("again"));
    connection->stop();
    EXPECT_EQ(reports.closeCount(), 1);
    EXPECT_EQ(reports.reason, QStringLiteral("bye"));
    char byte;
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0); // the peer saw the end
}

TEST_F(BrowserTransportTest, NeverStartedConnectionClosesAtStopAndStaysClosed)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A socket pair gives a connected descriptor without server or peer check. The connection
    // takes over pair[0], so the test closes only pair[1].
    auto connection = BrowserUnixConnection::create(pair[0]);
    Reports &reports = newReports();
    reports.attach(*connection);
    connection->stop();
    EXPECT_EQ(reports.closeCount(), 1); // on the caller of stop()
    // A start after the stop must not start a reader: the frame sent next has to stay undelivered.
    // The short sleep gives a wrongly started reader time to show itself.
    connection->start();
    const QByteArray frame = frameOf("x");
    ::send(pair[1], frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(reports.payloadCount(), 0);
    EXPECT_EQ(reports.closeCount(), 1);
    ::close(pair[1]);
}

TEST_F(BrowserTransportTest, WriteFailureIsTheCloseReason)
{
    auto server = makeServer();
    Reports &reports = newReports();
    int client = -1;
    auto connection = connectPair(*server, reports, &client);
    ::shutdown(client, SHUT_RD); // our writes now fail with EPIPE, without a signal
    // The call does not throw although the peer can no longer receive; the failed write becomes
    // known only afterwards, as the reason of the close.
    connection->send("lost");
    ASSERT_TRUE(pumpUntil([&] { return reports.closeCount() == 1; }));
    EXPECT_EQ(reports.reason, BrowserSocketError::errnoText(EPIPE));
}

TEST_F(BrowserTransportTest, WaitForWritesLetsAFrameQueuedBeforeStopReachThePeer)
{
    auto server = makeServer();
    Reports &reports = newReports();
    int client = -1;
    auto connection = connectPair(*server, reports, &client);
    const QByteArray payload(300000, 'q');
    connection->send(payload);
    // The client reads only after the stop: the frame is larger than the socket buffers, so without the wait the
    // shutdown would cut it.
    QByteArray received;
    // Reads on a second thread, because this one blocks in waitForWrites while the payload and its
    // 4 length bytes drain.
    std::thread reader([&] { received = readExactly(client, payload.size() + 4); });
    EXPECT_TRUE(connection->waitForWrites(QDeadlineTimer(std::chrono::seconds(5))));
    connection->stop();
    reader.join();
    EXPECT_EQ(received, frameOf(payload));
    ASSERT_TRUE(pumpUntil([&] { return reports.closeCount() == 1; }));
    EXPECT_TRUE(connection->waitForWrites(QDeadlineTimer(0))); // finished: nothing left to wait for
}

TEST_F(BrowserTransportTest, ServerListensOnceWithAPrivateSocketAndCleansUp)
{
    writeFileBytes(m_path, "stale"); // a leftover of an earlier run does not stop the start
    auto server = makeServer();
    server->start();
    server->start();
    // Read without waiting, so "listening" must be reported before start() returns. One entry
    // after two starts shows that the second did nothing.
    EXPECT_EQ(states(), QStringList{QStringLiteral("listening")});
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(m_path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Read and write for the owner and nothing for group or others, so other ordinary users cannot
    // connect.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    connectClient();
    ASSERT_TRUE(pumpUntil([&] { return connections().size() == 1; }));

    server->stop();
    EXPECT_FALSE(QFile::exists(m_path));
    server->stop();
    server->start(); // again after a stop
    // Two entries, one per effective start: neither of the two stops reported a state.
    EXPECT_EQ(states().size(), 2);
    connectClient();
    EXPECT_TRUE(pumpUntil([&] { return connections().size() == 2; }));
}

TEST_F(BrowserTransportTest, FailedStartThrowsTheCallAndLeavesNothing)
{
    // Pads the name to 104 bytes in all: with a folder path of 20 characters that is 20, one slash
    // and 83 times "s". This is refused although Linux itself has room for 108 bytes in sun_path.
    const QString longPath = m_dir.path() + QLatin1Char('/') + QString(103 - m_dir.path().size(), QLatin1Char('s'));
    ASSERT_EQ(QFile::encodeName(longPath).size(), 104);
    writeFileBytes(longPath, "keep");
    struct Case {
        QString path;
        QString call;
        int code;
    };
    // The first path must be refused before the file lying there is touched. The second passes the
    // length check and fails in bind, because its folder does not exist.
    for (const Case &c : {Case{longPath, QStringLiteral("socket path"), ENAMETOOLONG},
                          Case{m_dir.filePath(QStringLiteral("missing/v1.sock")), QStringLiteral("bind"), ENOENT}}) {
        SCOPED_TRACE(c.call.toStdString());
        bool reported = false;
        // A failed start is told by the exception alone; the state callback must stay silent.
        BrowserUnixServer server(c.path, {}, [&](const auto &) { reported = true; });
        try {
            server.start();
            FAIL() << "no error";
        } catch (const BrowserSocketError &error) {
            EXPECT_EQ(error.call(), c.call);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.message(), QStringLiteral("浏览器本机通道 ") + c.call + QStringLiteral(" 失败：") +
                                           BrowserSocketError::errnoText(c.code));
        }
        EXPECT_FALSE(reported);
        if (c.code == ENAMETOOLONG) {
            // Read while the server object still exists, since its destructor runs at the end of
            // this round.
            EXPECT_EQ(readFileBytes(longPath), "keep"); // not touched (a stop, as at destruction, removes the path)
        }
    }
}

TEST_F(BrowserTransportTest, AcceptFailureIsReportedOnceAndStopsTheServer)
{
    // Atomic, because the server calls accept from its own thread while the test reads the count.
    std::atomic<int> calls = 0;
    // Replaces the accept call with one that fails as if the process had run out of descriptors.
    // No client connects, so the failure comes from the call alone.
    auto server = makeServer([&](int) {
        ++calls;
        errno = EMFILE;
        return -1;
    });
    server->start();
    ASSERT_TRUE(pumpUntil([&] { return states().size() == 2; }));
    // Leaves time for a wrong retry, which would raise the count or add another state.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(states(), (QStringList{QStringLiteral("listening"), QStringLiteral("浏览器本机通道 accept 失败：") +
                                                                      BrowserSocketError::errnoText(EMFILE)}));
    EXPECT_EQ(calls, 1);
    // The failure ends the server as a stop does, so the socket file has to be gone too.
    EXPECT_FALSE(QFile::exists(m_path));
}

TEST_F(BrowserTransportTest, RejectedPeerIsLoggedAndNeverBecomesAConnection)
{
    // The user matches but the process id is 0, so the refusal is the one for a process that
    // cannot be identified.
    FakeLocalSocketPeers peers({LocalSocketPeers::Credentials{::geteuid(), 0}}, {QStringLiteral("/bin/true")});
    LogCapture log;
    BrowserUnixServer server(
        m_path, [this](std::shared_ptr<BrowserUnixConnection> c) { m_connections.push_back(std::move(c)); }, {},
        BrowserPeerCheck{&peers, QCoreApplication::applicationFilePath()});
    server.start();
    const int client = connectClient();
    char byte;
    // Blocks until the server ends the stream. The log is read directly afterwards, so the
    // rejection must be logged before the socket is closed.
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0); // refused and closed
    EXPECT_TRUE(log.contains(QStringLiteral("[Browser] rejected Unix peer: 无法识别浏览器 Helper 进程")));
    EXPECT_TRUE(m_connections.empty());
}

TEST(BrowserPeerCheckTest, RefusesEveryPeerThatIsNotOurHostAsTheSameUser)
{
    using Credentials = LocalSocketPeers::Credentials;
    QTemporaryDir dir;
    const QString host = dir.filePath(QStringLiteral("host"));
    writeFileBytes(host, "#!/bin/sh\n");
    // Resolves symbolic links in the temporary path, as the system does when it names a running
    // executable.
    const QString canonical = QFileInfo(host).canonicalFilePath();
    const Credentials me{::geteuid(), 4242};
    const QString other = QStringLiteral("/usr/bin/other");
    // The two queues are the scripted answers for successive looks at the peer. One entry means
    // that the answer stays the same; two mean that it changes between the first and the second
    // look.
    struct Case {
        const char *name;
        std::deque<std::optional<Credentials>> credentials;
        std::deque<std::optional<QString>> executables;
        QString expected;
        std::optional<QString> error; // none: accepted
    };
    // The later rows change the peer between the two looks, for example from process 4242 to 4243,
    // as when an id is reused or another program is started in its place. The "replaced build" row
    // uses the suffix " (deleted)", which Linux adds to the path of a running program whose file
    // was removed or replaced.
    const std::vector<Case> cases = {
        {"accepted", {me}, {canonical}, host, std::nullopt},
        {"credentials unreadable", {std::nullopt}, {canonical}, host, QStringLiteral("浏览器 Helper 不是当前用户进程")},
        {"another user",
         {Credentials{::geteuid() + 1, 4242}},
         {canonical},
         host,
         QStringLiteral("浏览器 Helper 不是当前用户进程")},
        {"no process id",
         {Credentials{::geteuid(), 0}},
         {canonical},
         host,
         QStringLiteral("无法识别浏览器 Helper 进程")},
        {"executable unreadable", {me}, {std::nullopt}, host, QStringLiteral("无法读取浏览器 Helper 签名（2）")},
        {"our host missing",
         {me},
         {canonical},
         dir.filePath(QStringLiteral("gone")),
         QStringLiteral("无法读取 App 内置 Helper 的签名要求（2）")},
        {"another executable", {me}, {other}, host, QStringLiteral("已拒绝签名不匹配的浏览器 Helper（-1）")},
        {"replaced build",
         {me},
         {canonical + QStringLiteral(" (deleted)")},
         host,
         QStringLiteral("已拒绝签名不匹配的浏览器 Helper（-1）")},
        {"another process on the second look",
         {me, Credentials{::geteuid(), 4243}},
         {canonical},
         host,
         QStringLiteral("已拒绝签名不匹配的浏览器 Helper（-1）")},
        {"credentials gone on the second look",
         {me, std::nullopt},
         {canonical},
         host,
         QStringLiteral("已拒绝签名不匹配的浏览器 Helper（-1）")},
        {"another executable on the second look",
         {me},
         {canonical, other},
         host,
         QStringLiteral("已拒绝签名不匹配的浏览器 Helper（-1）")},
        {"executable gone on the second look",
         {me},
         {canonical, std::nullopt},
         host,
         QStringLiteral("已拒绝签名不匹配的浏览器 Helper（-1）")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeLocalSocketPeers peers(c.credentials, c.executables);
        std::optional<QString> error;
        try {
            // The descriptor can be -1 because the fake answers without a socket. Acceptance is a
            // normal return, which leaves error empty; a refusal is the exception's message.
            verifyBrowserPeer(-1, peers, c.expected);
        } catch (const BrowserPeerError &e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
