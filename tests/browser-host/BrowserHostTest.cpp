#include "browser/BrowserIdentity.h"
#include "browser/BrowserUnixServer.h"

#include "LogCapture.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <optional>

namespace {

QString binary(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

QByteArray frameOf(const QByteArray &payload)
{
    const quint32 length = quint32(payload.size());
    QByteArray bytes(4, Qt::Uninitialized);
    std::memcpy(bytes.data(), &length, 4);
    return bytes + payload;
}

class BrowserHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        m_origin = BrowserIdentity::allowedOrigins().constFirst();
    }

    QString socketPath() const { return m_dir.filePath(QStringLiteral("data/Quillon/browser/v1.sock")); }

    // The test build of the host, under the relay that stands in for the browser.
    void startRelayedHost(QProcess &process, const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_dir.path());
        process.start(binary("browser_test_relay"), {binary("QuillonBrowserHostUnderTest"), m_origin});
        ASSERT_TRUE(process.waitForStarted());
    }

    // A server whose peers must run the test build of the host.
    std::unique_ptr<BrowserUnixServer> makeServer(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        auto server = std::make_unique<BrowserUnixServer>(
            path,
            [this](std::shared_ptr<BrowserUnixConnection> connection) {
                std::lock_guard lock(m_mutex);
                m_connections.push_back(std::move(connection));
            },
            nullptr, BrowserPeerCheck{nullptr, binary("QuillonBrowserHostUnderTest")});
        server->start();
        return server;
    }

    // The bounds of these waits only catch a host that never connects or never leaves: a sanitizer build on a busy
    // machine takes well over ten seconds to start the relay and the host.
    static constexpr int kChildMs = 60000;

    std::shared_ptr<BrowserUnixConnection> waitForConnection(size_t count = 1)
    {
        if (!pumpUntil([&] { return connectionCount() >= count; }, kChildMs))
            return nullptr;
        std::lock_guard lock(m_mutex);
        return m_connections.at(count - 1);
    }
    size_t connectionCount()
    {
        std::lock_guard lock(m_mutex);
        return m_connections.size();
    }

    static int finish(QProcess &process, int timeoutMs = kChildMs)
    {
        // An exit already seen while events were processed leaves nothing to wait for.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    QString m_origin;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<BrowserUnixConnection>> m_connections;
};

TEST_F(BrowserHostTest, RejectsCallersThatAreNotOurExtension)
{
    const QString upper = QStringLiteral("chrome-extension://") + m_origin.mid(19).toUpper();
    const std::vector<QStringList> arguments = {{}, {QString()}, {upper}, {m_origin.chopped(1)}};
    for (const QStringList &args : arguments) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        QProcess host;
        host.start(binary("QuillonBrowserHost"), args);
        EXPECT_EQ(finish(host), 64);
        EXPECT_EQ(host.readAllStandardError(), "[QuillonBrowserHost] rejected caller origin\n");
        EXPECT_TRUE(host.readAllStandardOutput().isEmpty());
    }
}

TEST_F(BrowserHostTest, RejectsAParentThatIsNotTheBrowser)
{
    // Started by this test program: neither build accepts it as the browser.
    for (const char *name : {"QuillonBrowserHost", "QuillonBrowserHostUnderTest"}) {
        SCOPED_TRACE(name);
        auto server = makeServer(socketPath());
        QProcess host;
        host.setProcessEnvironment(m_environment);
        host.start(binary(name), {BrowserIdentity::allowedOrigins().constLast()});
        EXPECT_EQ(finish(host), 65);
        EXPECT_EQ(host.readAllStandardError(), "[QuillonBrowserHost] rejected non-Chrome parent process\n");
        EXPECT_EQ(connectionCount(), 0u);
    }
}

TEST_F(BrowserHostTest, GivesUpWhenTheApplicationIsNotListening)
{
    // The host is timed by the relay that starts it, from its start to its end: the starts of this test's processes
    // take seconds on a loaded machine and say nothing about the host. Its own start (exec, the loader) stays in the
    // measure: the margins hold that on a loaded two-core machine and in a sanitizer build, several times slower.
#ifdef __SANITIZE_ADDRESS__
    constexpr qint64 kSlowdown = 4;
#else
    constexpr qint64 kSlowdown = 1;
#endif
    QProcessEnvironment environment = m_environment;
    const QString timesPath = m_dir.filePath(QStringLiteral("relay-times"));
    environment.insert(QStringLiteral("BROWSER_TEST_RELAY_TIMES"), timesPath);
    // When the relay started the host and when the host ended, in milliseconds of CLOCK_MONOTONIC.
    const auto hostTimes = [&]() -> std::optional<std::pair<qint64, qint64>> {
        const QList<QByteArray> parts = readFileBytes(timesPath).trimmed().split(' ');
        if (parts.size() != 2)
            return std::nullopt;
        return std::make_pair(parts[0].toLongLong() / 1000000, parts[1].toLongLong() / 1000000);
    };

    QProcess waiting;
    startRelayedHost(waiting, environment);
    EXPECT_EQ(finish(waiting), 69);
    const auto waited = hostTimes();
    ASSERT_TRUE(waited) << "the relay wrote no times";
    EXPECT_GE(waited->second - waited->first, 2900) << "the host tries for 3 s";
    EXPECT_LT(waited->second - waited->first, 3000 + 2000 * kSlowdown) << "and then gives up";
    EXPECT_TRUE(waiting.readAllStandardError().isEmpty());

    // The browser hangs up during the wait: the host leaves at once, not at its deadline 3 s after its start.
    QFile::remove(timesPath);
    QProcess hungUp;
    startRelayedHost(hungUp, environment);
    ASSERT_FALSE(hungUp.waitForFinished(400));
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 hungUpAt = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    hungUp.closeWriteChannel();
    EXPECT_EQ(finish(hungUp), 69);
    const auto left = hostTimes();
    ASSERT_TRUE(left) << "the relay wrote no times";
    // From the hang-up, or from the host's start when the relay started it later still: one 250 ms wait and the
    // host's own start, far below the 2.6 s or more to its deadline.
    EXPECT_LT(left->second - std::max(hungUpAt, left->first), 1500 * kSlowdown);
    EXPECT_TRUE(hungUp.readAllStandardError().isEmpty());
}

TEST_F(BrowserHostTest, RefusesASocketPathThatIsTooLong)
{
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/tmp/") + QString(80, QLatin1Char('d')));
    QProcess host;
    startRelayedHost(host, environment);
    EXPECT_EQ(finish(host), 69);
    EXPECT_EQ(host.readAllStandardError(), "[QuillonBrowserHost] socket path is too long\n");
}

TEST_F(BrowserHostTest, RelaysEverythingBothWaysUntilTheBrowserCloses)
{
    auto server = makeServer(socketPath());

    // Any other program of the same user is refused and logged; the host that follows is admitted.
    LogCapture log;
    QProcess stranger;
    stranger.start(binary("browser_peer_client"), {socketPath()});
    EXPECT_EQ(finish(stranger), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[Browser] rejected Unix peer: 已拒绝签名不匹配的浏览器 Helper（-1）")));
    EXPECT_EQ(connectionCount(), 0u);

    QProcess host;
    startRelayedHost(host, m_environment);
    auto connection = waitForConnection();
    ASSERT_TRUE(connection);
    // Shared with the connection's reader, which outlives this body when an assertion ends it early.
    struct State {
        std::mutex mutex;
        QList<QByteArray> received;
        std::optional<std::optional<QString>> closed;
    };
    auto state = std::make_shared<State>();
    connection->setPayloadHandler([state](const QByteArray &payload) {
        std::lock_guard lock(state->mutex);
        state->received.append(payload);
    });
    connection->setCloseHandler([state](const std::optional<QString> &reason) {
        std::lock_guard lock(state->mutex);
        state->closed = reason;
    });
    connection->start();

    // 1 MiB each way, as four largest-but-one frames of text with non-ASCII characters.
    QList<QByteArray> payloads;
    for (int i = 0; i < 4; ++i) {
        QByteArray payload = QStringLiteral("{\"n\":%1,\"text\":\"").arg(i).toUtf8();
        while (payload.size() < 262144 - 8)
            payload += QStringLiteral("浏览器é").toUtf8();
        payload = payload.left(262144 - 2) + "\"}";
        payloads.append(payload);
    }
    QByteArray fromBrowser;
    for (const QByteArray &payload : payloads) {
        host.write(frameOf(payload));
        connection->send(payload);
        fromBrowser += frameOf(payload);
    }
    QByteArray toBrowser;
    ASSERT_TRUE(pumpUntil(
        [&] {
            host.waitForReadyRead(10);
            toBrowser += host.readAllStandardOutput();
            return toBrowser.size() >= fromBrowser.size();
        },
        10000));
    EXPECT_EQ(toBrowser, fromBrowser);

    // The browser closes its side: everything it wrote arrives, then the end of the stream; the host exits 0.
    host.closeWriteChannel();
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(state->mutex);
        return state->closed.has_value();
    }));
    {
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->received, payloads);
        EXPECT_EQ(*state->closed, std::nullopt);
    }
    EXPECT_EQ(finish(host), 0);
}

TEST_F(BrowserHostTest, HostAndApplicationAgreeOnTheSocketPath)
{
    const QString home = m_dir.filePath(QStringLiteral("home"));
    struct Case {
        const char *name;
        QList<std::pair<QString, std::optional<QString>>> variables; // none: removed
    };
    const std::vector<Case> cases = {
        {"data home", {{QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data"))}}},
        {"no data home", {{QStringLiteral("XDG_DATA_HOME"), std::nullopt}, {QStringLiteral("HOME"), home}}},
        {"empty data home", {{QStringLiteral("XDG_DATA_HOME"), QString()}, {QStringLiteral("HOME"), home}}},
        {"relative data home",
         {{QStringLiteral("XDG_DATA_HOME"), QStringLiteral("rel")}, {QStringLiteral("HOME"), home}}},
    };
    size_t accepted = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = m_environment;
        for (const auto &[name, value] : c.variables) {
            if (value)
                environment.insert(name, *value);
            else
                environment.remove(name);
        }
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.setWorkingDirectory(m_dir.path());
        probe.start(binary("browser_socket_path_probe"));
        ASSERT_EQ(finish(probe), 0);
        const QString path = QString::fromUtf8(probe.readAllStandardOutput());
        ASSERT_TRUE(path.startsWith(m_dir.path())) << path.toStdString();

        auto server = makeServer(path);
        QProcess host;
        startRelayedHost(host, environment);
        auto connection = waitForConnection(++accepted);
        ASSERT_TRUE(connection);
        connection->stop();
        EXPECT_EQ(finish(host), 0); // the application closed first
    }
}

} // namespace
