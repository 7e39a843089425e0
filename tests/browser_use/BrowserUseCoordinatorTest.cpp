#include "BrowserUseFixture.h"

#include "LogCapture.h"

#include <QDir>
#include <QJsonArray>

#include <cstring>

#include <sys/stat.h>

namespace {

using BrowserUseCoordinatorTest = StartedBrowserUseFixture;

TEST_F(BrowserUseCoordinatorTest, HelloWithAnotherVersionIsRefusedAndEnded)
{
    FakeBrowserExtension &extension = connectExtension(std::nullopt, false);
    extension.hello(idA, QStringLiteral("9"), 2);
    ASSERT_TRUE(extension.waitForClose());
    ASSERT_EQ(extension.messages().size(), 1);
    EXPECT_EQ(extension.messages()[0],
              (QJsonObject{{"type", "welcome"}, {"ok", false}, {"protocolVersion", 1}, {"error", "version_mismatch"}}));
    EXPECT_EQ(m_coordinator->lastNote(), QStringLiteral("浏览器扩展协议不兼容，请更新 App 或扩展"));
    EXPECT_EQ(m_coordinator->clientCount(), 0);
    EXPECT_FALSE(m_coordinator->connected());
}

TEST_F(BrowserUseCoordinatorTest, AcceptedHelloRegistersTheClient)
{
    LogCapture log;
    QCoreApplication::setApplicationVersion(QString());
    FakeBrowserExtension &lower = connectExtension(idA.toLower(), true, QString(40, QLatin1Char('v')));
    EXPECT_EQ(lower.messages().value(0),
              (QJsonObject{{"type", "welcome"}, {"ok", true}, {"protocolVersion", 1}, {"appVersion", "?"}}));
    ASSERT_TRUE(m_coordinator->clients().contains(idA));
    EXPECT_EQ(m_coordinator->extensionVersion(), QString(32, QLatin1Char('v')));
    EXPECT_TRUE(log.contains(QStringLiteral("[Browser] Chrome client connected: %1 (extension %2)")
                                 .arg(idA, QString(32, QLatin1Char('v')))));

    connectExtension(std::nullopt, true, 3);
    ASSERT_EQ(m_coordinator->clientCount(), 2);
    const QStringList ids = m_coordinator->clients().keys();
    const QString connectionID = ids[0] == idA ? ids[1] : ids[0];
    EXPECT_TRUE(BrowserMessages::readsAsUUID(connectionID));
    EXPECT_EQ(connectionID, connectionID.toUpper());
    EXPECT_EQ(m_coordinator->clients().value(connectionID).extensionVersion, QStringLiteral("?"));
    EXPECT_TRUE(m_coordinator->connected());
}

TEST_F(BrowserUseCoordinatorTest, ClientsComingAndGoingAreAnnounced)
{
    // What a view reading the state at each announcement sees.
    QStringList seen;
    QObject listener; // ends the connection before the list goes
    QObject::connect(m_coordinator.get(), &BrowserUseCoordinator::stateChanged, &listener, [&] {
        seen.append(QStringLiteral("%1 %2 %3")
                        .arg(m_coordinator->connected())
                        .arg(m_coordinator->clientCount())
                        .arg(m_coordinator->extensionVersion().value_or(QStringLiteral("-"))));
    });
    FakeBrowserExtension &first = connectExtension(idA, true, QStringLiteral("1.2.0"));
    EXPECT_EQ(seen.value(seen.size() - 1), QStringLiteral("1 1 1.2.0"));
    FakeBrowserExtension &second = connectExtension(QStringLiteral("FFFFFFFF-0000-0000-0000-000000000000"));
    EXPECT_EQ(seen.value(seen.size() - 1), QStringLiteral("1 2 1.2.0"));

    second.close();
    ASSERT_TRUE(pumpUntil([&] { return seen.value(seen.size() - 1) == QStringLiteral("1 1 1.2.0"); }))
        << seen.join(QStringLiteral(" | ")).toStdString();
    const qsizetype before = seen.size();
    first.close();
    ASSERT_TRUE(pumpUntil([&] { return seen.size() > before; })) << "the last client leaving is announced";
    EXPECT_EQ(seen.value(seen.size() - 1), QStringLiteral("0 0 -"));
}

TEST_F(BrowserUseCoordinatorTest, MalformedFramesEndTheConnectionSilently)
{
    const std::vector<QByteArray> payloads = {"not json", "[]", R"({"type":"welcome"})", R"({"kind":"hello"})"};
    for (const QByteArray &payload : payloads) {
        SCOPED_TRACE(payload.toStdString());
        FakeBrowserExtension &extension = connectExtension(std::nullopt, false);
        extension.sendPayload(payload);
        ASSERT_TRUE(extension.waitForClose());
        EXPECT_TRUE(extension.messages().isEmpty());
    }
    drainEvents();
    EXPECT_EQ(m_coordinator->lastNote(), std::nullopt);
    EXPECT_EQ(m_coordinator->clientCount(), 0);
}

TEST_F(BrowserUseCoordinatorTest, EventsSetTheNoteAndCloseSessions)
{
    FakeBrowserExtension &stranger = connectExtension(std::nullopt, false);
    stranger.event(QStringLiteral("debugger.detached"), {{"message", "before hello"}});
    FakeBrowserExtension &extension = connectExtension(idA);
    extension.event(QStringLiteral("debugger.detached"), {{"message", "调试已断开"}});
    ASSERT_TRUE(pumpUntil([&] { return m_coordinator->lastNote().has_value(); }));
    EXPECT_EQ(m_coordinator->lastNote(), QStringLiteral("调试已断开")); // the stranger's event was ignored
    extension.event(QStringLiteral("debugger.detached"), {{"message", 5}});
    ASSERT_TRUE(pumpUntil([&] { return !m_coordinator->lastNote().has_value(); }));

    openSession(extension, QStringLiteral("T1"));
    givePermissions(QStringLiteral("T1"));
    extension.event(QStringLiteral("session.closed"), {{"reason", "handoff"}}); // no taskId: ignored
    extension.event(QStringLiteral("session.closed"), {{"taskId", "T1"}, {"reason", "handoff"}});
    ASSERT_TRUE(pumpUntil([&] { return m_coordinator->sessions().isEmpty(); }));
    EXPECT_TRUE(m_coordinator->handedOffTasks().contains(QStringLiteral("T1")));
    EXPECT_FALSE(hasPermissions(QStringLiteral("T1")));
    EXPECT_TRUE(extension.received(QStringLiteral("request"), QStringLiteral("session.finalize")).isEmpty());
}

TEST_F(BrowserUseCoordinatorTest, SameClientOnASecondConnectionReplacesTheFirst)
{
    FakeBrowserExtension &first = connectExtension(idA);
    openSession(first, QStringLiteral("T1"));
    auto waiting = send(QStringLiteral("T1"), QStringLiteral("snapshot"));
    awaitRequest(first, QStringLiteral("snapshot"));

    FakeBrowserExtension &second = connectExtension(idA);
    ASSERT_TRUE(first.waitForClose());
    ASSERT_TRUE(pumpUntil([&] { return waiting->done; }));
    EXPECT_EQ(kindOf(waiting), BrowserUseError::Kind::disconnected);
    EXPECT_EQ(waiting->errorText(), QStringLiteral("浏览器扩展在执行中断开了，临时调试会话已清理"));
    drainEvents();
    EXPECT_EQ(m_coordinator->clientCount(), 1);
    EXPECT_TRUE(m_coordinator->sessions().contains(QStringLiteral("T1")));

    // The session lives on with the new connection.
    auto next = send(QStringLiteral("T1"), QStringLiteral("read"));
    const QJsonObject read = awaitRequest(second, QStringLiteral("read"));
    EXPECT_TRUE(second.received(QStringLiteral("request"), QStringLiteral("session.begin")).isEmpty());
    second.respond(read.value("id").toString(), 1);
    ASSERT_TRUE(pumpUntil([&] { return next->done; }));
    EXPECT_EQ(next->value, std::optional<QJsonValue>(1));
}

TEST_F(BrowserUseCoordinatorTest, ExtensionVersionIsTheSmallestClientIDs)
{
    connectExtension(idB, true, QStringLiteral("2.0"));
    FakeBrowserExtension &a = connectExtension(idA, true, QStringLiteral("1.0"));
    EXPECT_EQ(m_coordinator->extensionVersion(), QStringLiteral("1.0"));
    a.close();
    ASSERT_TRUE(pumpUntil([&] { return m_coordinator->clientCount() == 1; }));
    EXPECT_EQ(m_coordinator->extensionVersion(), QStringLiteral("2.0"));
    EXPECT_EQ(m_coordinator->lastNote(), std::nullopt); // an orderly end carries no reason
}

TEST_F(BrowserUseCoordinatorTest, LastClientEndingWithAReadErrorClearsEverythingButHandoffs)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    extension.event(QStringLiteral("session.closed"), {{"taskId", "T0"}, {"reason", "handoff"}});
    openSession(extension, QStringLiteral("T1"));
    givePermissions(QStringLiteral("T1"));
    auto waiting = send(QStringLiteral("T1"), QStringLiteral("read"));
    awaitRequest(extension, QStringLiteral("read"), 1);

    const quint32 length = 600000; // more than a frame may carry: the reader fails
    QByteArray header(4, Qt::Uninitialized);
    std::memcpy(header.data(), &length, 4);
    extension.sendRaw(header);
    ASSERT_TRUE(extension.waitForClose());
    ASSERT_TRUE(pumpUntil([&] { return waiting->done; }));
    EXPECT_EQ(kindOf(waiting), BrowserUseError::Kind::disconnected);
    EXPECT_FALSE(m_coordinator->connected());
    EXPECT_EQ(m_coordinator->clientCount(), 0);
    EXPECT_EQ(m_coordinator->extensionVersion(), std::nullopt);
    EXPECT_EQ(m_coordinator->lastNote(), QStringLiteral("浏览器扩展断开：浏览器消息长度非法（600000 字节）"));
    EXPECT_TRUE(m_coordinator->sessions().isEmpty());
    EXPECT_FALSE(hasPermissions(QStringLiteral("T1")));
    EXPECT_TRUE(m_coordinator->handedOffTasks().contains(QStringLiteral("T0")));
    EXPECT_EQ(m_coordinator->pendingCount(), 0);
}

TEST_F(BrowserUseCoordinatorTest, ASecondHelloUnderAnotherIDReplacesTheConnectionsClient)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    openSession(extension, QStringLiteral("T1"));
    givePermissions(QStringLiteral("T1"));
    ASSERT_TRUE(extension.greet(idB));
    EXPECT_EQ(m_coordinator->clientCount(), 1);
    EXPECT_TRUE(m_coordinator->clients().contains(idB));
    EXPECT_TRUE(m_coordinator->sessions().isEmpty());
    EXPECT_FALSE(hasPermissions(QStringLiteral("T1")));

    extension.close();
    ASSERT_TRUE(pumpUntil([&] { return !m_coordinator->connected(); }));
    EXPECT_EQ(m_coordinator->clientCount(), 0);
}

TEST_F(BrowserUseCoordinatorTest, ShutdownFinalizesSessionsFailsWaitersAndRemovesTheSocket)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    openSession(extension, QStringLiteral("T1"));
    givePermissions(QStringLiteral("T1"));
    auto waiting = send(QStringLiteral("T1"), QStringLiteral("wait"));
    const QJsonObject wait = awaitRequest(extension, QStringLiteral("wait"));
    const qsizetype before = extension.messages().size();

    m_coordinator->shutdownForTermination();
    EXPECT_TRUE(waiting->done); // resumed inside the call
    EXPECT_EQ(kindOf(waiting), BrowserUseError::Kind::disconnected);
    EXPECT_FALSE(QFile::exists(m_coordinator->socketPath()));
    EXPECT_FALSE(m_coordinator->transportReady());
    EXPECT_FALSE(m_coordinator->connected());
    EXPECT_EQ(m_coordinator->clientCount(), 0);
    EXPECT_FALSE(hasPermissions(QStringLiteral("T1")));

    // The finalize was written before the connection ended.
    ASSERT_TRUE(extension.waitForClose());
    ASSERT_EQ(extension.messages().size(), before + 1);
    const QJsonObject finalize = extension.messages().last();
    EXPECT_EQ(finalize.value("cmd"), QStringLiteral("session.finalize"));
    EXPECT_EQ(finalize.value("params"), QJsonObject({{"reason", "app_shutdown"}}));
    EXPECT_EQ(finalize.value("sessionId"), wait.value("sessionId"));
    EXPECT_EQ(finalize.value("taskId"), QStringLiteral("T1"));

    m_coordinator->shutdownForTermination(); // a second time: nothing
    drainEvents();
    EXPECT_EQ(m_coordinator->pendingCount(), 0);
    EXPECT_EQ(m_coordinator->lastNote(), std::nullopt);
}

class BrowserUseStartTest : public BrowserUseFixture {};

TEST_F(BrowserUseStartTest, StartsOnceInAPrivateFolder)
{
    LogCapture log;
    const QString folder = m_data + QStringLiteral("/browser");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    startCoordinator();
    m_coordinator->start();
    drainEvents();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(log.lines().count(QStringLiteral("[Browser] Native Messaging socket ready: ") + m_data +
                                QStringLiteral("/browser/v1.sock")),
              1);
    EXPECT_EQ(m_coordinator->lastNote(), std::nullopt);
}

TEST_F(BrowserUseStartTest, FailedStartIsTriedAgainByTheNext)
{
    const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
    writeFileBytes(blocked, "a file where a folder should be");
    m_coordinator = makeCoordinator(blocked + QStringLiteral("/data"));
    m_coordinator->start();
    ASSERT_TRUE(m_coordinator->lastNote());
    EXPECT_TRUE(m_coordinator->lastNote()->startsWith(QStringLiteral("浏览器本机通道启动失败：")));
    EXPECT_FALSE(m_coordinator->transportReady());

    ASSERT_TRUE(QFile::remove(blocked));
    m_coordinator->start();
    ASSERT_TRUE(pumpUntil([&] { return m_coordinator->transportReady(); }));
    EXPECT_EQ(m_coordinator->lastNote(), std::nullopt); // cleared once ready with a current manifest
    EXPECT_TRUE(QFile::exists(m_coordinator->socketPath()));
}

TEST_F(BrowserUseStartTest, MissingHostLeavesItsNoteAndStartsTheSocket)
{
    m_host = m_dir.filePath(QStringLiteral("absent/QuillonBrowserHost"));
    m_coordinator = makeCoordinator(m_data);
    startCoordinator();
    EXPECT_EQ(m_coordinator->lastNote(), QStringLiteral("安装包里缺少浏览器 Helper：") + m_host);
}

} // namespace
