/*
 * Drives the coordinator against fake browser extensions to check how a task gains, uses and loses
 * its browser session. A task's first command sends session.begin, later commands carry the same
 * session id, and ending the task sends session.finalize and revokes its permissions. Time comes
 * from a test clock, so limits are crossed by advancing it, and event pumping lets messages travel
 * between the two sides. Tests either answer requests by hand or leave that to the extension's
 * responder, which by default deals with begin and finalize. Several tests compare message counts
 * to prove that nothing was sent.
 */
#include "BrowserUseFixture.h"

#include <limits>

namespace {

const QString busyText = QStringLiteral("另一个任务正在使用浏览器，请等它完成或先停止该任务");

class BrowserTaskSessionsTest : public StartedBrowserUseFixture {
protected:
    static QString idOf(const QJsonObject &message) { return message.value(QStringLiteral("id")).toString(); }
    // In order of arrival and including session.begin and session.finalize, so indexes and counts
    // must allow for those. Cancels have a type of their own and are not in this list.
    static QList<QJsonObject> requests(const FakeBrowserExtension &extension)
    {
        return extension.received(QStringLiteral("request"));
    }
};

TEST_F(BrowserTaskSessionsTest, FirstCommandBeginsTheSessionAndLaterOnesReuseIt)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    // Calls the coordinator directly because this command needs parameters; the shorter send
    // helper used below takes none.
    auto first = run(m_coordinator->send(QStringLiteral("T1"), QStringLiteral("open"), {{"url", "https://a.example/"}},
                                         std::chrono::seconds(30)));
    const QJsonObject open = awaitRequest(extension, QStringLiteral("open"));
    extension.respond(idOf(open), QJsonObject{{"title", "A"}});
    ASSERT_TRUE(pumpUntil([&] { return first->done; }));
    EXPECT_EQ(first->value, std::optional<QJsonValue>(QJsonObject{{"title", "A"}}));

    auto second = send(QStringLiteral("T1"), QStringLiteral("read"));
    const QJsonObject read = awaitRequest(extension, QStringLiteral("read"));
    extension.respond(idOf(read));
    ASSERT_TRUE(pumpUntil([&] { return second->done; }));
    ASSERT_TRUE(second->value);
    // Two layers of optional: the outer one says that the command succeeded, the inner one holds
    // the result, which is empty because the response carried none.
    EXPECT_EQ(*second->value, std::nullopt);

    const QList<QJsonObject> sent = requests(extension);
    // Begin, open and read. A fourth request would mean that the second command had begun a
    // session again.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].value("cmd"), QStringLiteral("session.begin"));
    EXPECT_EQ(sent[0].value("params"), QJsonObject());
    EXPECT_EQ(sent[1].value("params"), QJsonObject({{"url", "https://a.example/"}}));
    const QString sessionID = sent[0].value("sessionId").toString();
    EXPECT_TRUE(BrowserMessages::readsAsUUID(sessionID));
    EXPECT_EQ(sessionID, sessionID.toUpper());
    QSet<QString> ids;
    for (const QJsonObject &request : sent) {
        EXPECT_EQ(request.value("v"), 1);
        EXPECT_EQ(request.value("taskId"), QStringLiteral("T1"));
        EXPECT_EQ(request.value("sessionId"), sessionID);
        // The operation id repeats the request id, while the set below shows that the three
        // requests have three different ids.
        EXPECT_EQ(request.value("operationId"), request.value("id"));
        ids.insert(idOf(request));
    }
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(m_coordinator->sessions().value(QStringLiteral("T1")).clientID, idA);
}

TEST_F(BrowserTaskSessionsTest, PreferredClientGetsTheSessionWhenRegistered)
{
    FakeBrowserExtension &a = connectExtension(idA);
    FakeBrowserExtension &b = connectExtension(idB);
    struct Case {
        std::optional<QString> preferred;
        FakeBrowserExtension *expected;
    };
    // A preferred client that is connected gets the session. One that is not connected is treated
    // like no preference at all, and the session goes to a, which connected first here.
    for (const Case &c :
         {Case{idB, &b}, Case{QStringLiteral("C0000000-0000-4000-8000-000000000003"), &a}, Case{std::nullopt, &a}}) {
        SCOPED_TRACE(c.preferred.value_or(QStringLiteral("unset")).toStdString());
        if (c.preferred)
            m_settings->setValue(QStringLiteral("browser.preferredClient"), *c.preferred);
        else
            m_settings->remove(QStringLiteral("browser.preferredClient"));
        openSession(*c.expected, QStringLiteral("T1"));
        // Without ending the task, T1 would keep its session in the next round and the changed
        // preference would have no effect.
        auto end = run(m_coordinator->endTask(QStringLiteral("T1"), QStringLiteral("finished")));
        ASSERT_TRUE(pumpUntil([&] { return end->done; }));
    }
    // A round costs three requests: begin, the command sent by openSession, and finalize. Two
    // rounds went to a and one to b, hence 6 and 3.
    EXPECT_EQ(requests(a).size(), 6);
    EXPECT_EQ(requests(b).size(), 3);
}

TEST_F(BrowserTaskSessionsTest, AnotherTaskIsBusyUntilTheFirstEnds)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    openSession(extension, QStringLiteral("A"));
    givePermissions(QStringLiteral("A"));
    // Counted after A's session is open, so that any message caused by B's refused command would
    // show.
    const qsizetype written = extension.messages().size();
    auto busy = send(QStringLiteral("B"), QStringLiteral("read"));
    ASSERT_TRUE(pumpUntil([&] { return busy->done; }));
    EXPECT_EQ(kindOf(busy), BrowserUseError::Kind::busy);
    EXPECT_EQ(busy->errorText(), busyText);
    drainEvents();
    EXPECT_EQ(extension.messages().size(), written);

    // With the responder taken away the finalize stays unanswered, which holds the task in the
    // middle of ending so that its permissions can be checked there.
    auto responder = std::exchange(extension.responder, nullptr);
    auto end = run(m_coordinator->endTask(QStringLiteral("A"), QStringLiteral("finished")));
    const QJsonObject finalize = awaitRequest(extension, QStringLiteral("session.finalize"));
    EXPECT_EQ(finalize.value("params"), QJsonObject({{"reason", "finished"}}));
    EXPECT_TRUE(hasPermissions(QStringLiteral("A"))); // revoked once the finalize has completed
    extension.respond(idOf(finalize));
    ASSERT_TRUE(pumpUntil([&] { return end->done; }));
    // Put back before B starts, because openSession relies on the responder to answer
    // session.begin.
    extension.responder = responder;
    EXPECT_FALSE(hasPermissions(QStringLiteral("A")));

    openSession(extension, QStringLiteral("B"));
    // B gets a session id of its own instead of taking over the one that was just finalized.
    EXPECT_NE(m_coordinator->sessions().value(QStringLiteral("B")).sessionID, finalize.value("sessionId").toString());
}

TEST_F(BrowserTaskSessionsTest, FailedBeginIsFinalizedAndTheNextCommandBeginsAgain)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    // Refuses session.begin and stays silent on everything else, so the finalize that follows gets
    // no answer and has to run into its time limit.
    extension.responder = [](const QJsonObject &request) -> std::optional<QJsonObject> {
        if (request.value("cmd") != QStringLiteral("session.begin"))
            return std::nullopt;
        return QJsonObject{{"type", "response"},
                           {"id", request.value("id")},
                           {"ok", false},
                           {"error", QJsonObject{{"code", "no_window"}, {"message", "没有可用的窗口"}}}};
    };
    auto failed = send(QStringLiteral("T1"), QStringLiteral("read"));
    const QJsonObject finalize = awaitRequest(extension, QStringLiteral("session.finalize"));
    const QJsonObject begin = requests(extension).value(0);
    EXPECT_EQ(finalize.value("params"), QJsonObject({{"reason", "begin_failed"}}));
    // The session is finalized under the id used in the failed begin, as the extension may have
    // set up part of it.
    EXPECT_EQ(finalize.value("sessionId"), begin.value("sessionId"));
    EXPECT_FALSE(failed->done); // waits for the finalize, 3 s at most
    m_clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(pumpUntil([&] { return failed->done; }));
    // The caller gets the error from the begin, not the time-out of the clean-up that came after
    // it.
    EXPECT_EQ(kindOf(failed), BrowserUseError::Kind::remote);
    EXPECT_EQ(failed->errorText(), QStringLiteral("没有可用的窗口"));
    EXPECT_TRUE(m_coordinator->sessions().isEmpty());

    // From here nothing is answered automatically, so the second begin is left to time out.
    extension.responder = nullptr;
    auto again = send(QStringLiteral("T1"), QStringLiteral("read"));
    // Indexes count from 0, so 1 is the second begin. It carries a new session id, since the
    // failed one has been finalized.
    const QJsonObject secondBegin = awaitRequest(extension, QStringLiteral("session.begin"), 1);
    EXPECT_NE(secondBegin.value("sessionId"), begin.value("sessionId"));
    // No answer within 8 s: the begin times out and is finalized too.
    m_clock.advance(std::chrono::milliseconds(7999));
    drainEvents();
    EXPECT_FALSE(again->done);
    m_clock.advance(std::chrono::milliseconds(1));
    awaitRequest(extension, QStringLiteral("session.finalize"), 1);
    // The second finalize goes unanswered as well, so its 3 s must also pass before the caller
    // hears of the time-out.
    m_clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(pumpUntil([&] { return again->done; }));
    EXPECT_EQ(kindOf(again), BrowserUseError::Kind::timeout);
}

TEST_F(BrowserTaskSessionsTest, UnansweredCommandTimesOutWithACancel)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    openSession(extension, QStringLiteral("T1"));
    auto out = send(QStringLiteral("T1"), QStringLiteral("act"));
    const QJsonObject act = awaitRequest(extension, QStringLiteral("act"));
    // The limit is 20 s: still waiting at 19999 ms, failed at 20000 ms.
    m_clock.advance(std::chrono::milliseconds(19999));
    drainEvents();
    EXPECT_FALSE(out->done);
    m_clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pumpUntil([&] { return out->done; }));
    EXPECT_EQ(out->errorText(), QStringLiteral("浏览器操作超时；写操作不会自动重试，请先重新读取页面确认状态"));
    ASSERT_TRUE(pumpUntil([&] { return !extension.received(QStringLiteral("cancel")).isEmpty(); }));
    // The cancel repeats the id of the request that timed out, which tells the extension which
    // action to drop.
    EXPECT_EQ(extension.received(QStringLiteral("cancel")).value(0),
              (QJsonObject{{"v", 1}, {"type", "cancel"}, {"id", idOf(act)}}));

    extension.respond(idOf(act), 1); // late: ignored
    drainEvents();
    // The late answer finds no waiting request. It neither leaves an entry behind nor costs the
    // extension its connection.
    EXPECT_EQ(m_coordinator->pendingCount(), 0);
    EXPECT_TRUE(extension.isClosed() == false);
}

TEST_F(BrowserTaskSessionsTest, FailedResponsesReachTheCaller)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    openSession(extension, QStringLiteral("T1"));
    givePermissions(QStringLiteral("T1"));
    struct Case {
        const char *name;
        QJsonValue error;
        QString code;
        QString message;
        bool sessionReset;
    };
    // The code session_closed makes the coordinator drop the session, revoke the permissions and
    // add a hint to the message; other failures leave the session in place. That row has to stay
    // last, because the rows before it expect the session to be open still.
    const std::vector<Case> cases = {
        {"plain text", QStringLiteral("元素不存在"), QStringLiteral("remote_error"), QStringLiteral("元素不存在"),
         false},
        {"no error", QJsonValue::Undefined, QStringLiteral("remote_error"), QStringLiteral("浏览器扩展执行失败"),
         false},
        {"session closed", QJsonObject{{"code", "session_closed"}, {"message", "会话已结束"}},
         QStringLiteral("session_closed"), QStringLiteral("会话已结束（浏览器会话已重置，请重新 browser_open）"), true},
    };
    // Counts act requests from 0, as openSession sends none of that name.
    qsizetype index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto out = send(QStringLiteral("T1"), QStringLiteral("act"));
        const QJsonObject act = awaitRequest(extension, QStringLiteral("act"), index++);
        extension.fail(idOf(act), c.error);
        ASSERT_TRUE(pumpUntil([&] { return out->done; }));
        // Rethrown to reach the code and the message, as kindOf gives the kind alone. An error of
        // another type would escape and fail the test.
        try {
            std::rethrow_exception(out->error);
        } catch (const BrowserUseError &error) {
            EXPECT_EQ(error.kind(), BrowserUseError::Kind::remote);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(m_coordinator->sessions().isEmpty(), c.sessionReset);
        EXPECT_EQ(hasPermissions(QStringLiteral("T1")), !c.sessionReset);
    }
    const QString oldSession = requests(extension).value(0).value("sessionId").toString();
    // The same task may begin again after a reset, but under a new session id.
    openSession(extension, QStringLiteral("T1"));
    EXPECT_NE(m_coordinator->sessions().value(QStringLiteral("T1")).sessionID, oldSession);
}

TEST_F(BrowserTaskSessionsTest, ResponseOnAnotherConnectionIsAProtocolViolation)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    FakeBrowserExtension &other = connectExtension(idB);
    openSession(extension, QStringLiteral("T1"));
    auto out = send(QStringLiteral("T1"), QStringLiteral("read"));
    // Index 1, because the read at index 0 was sent by openSession.
    const QJsonObject read = awaitRequest(extension, QStringLiteral("read"), 1);
    // The id is right but the connection is not the one that was asked. The waiting command fails
    // with a protocol error instead of accepting the value 1.
    other.respond(idOf(read), 1);
    ASSERT_TRUE(pumpUntil([&] { return out->done; }));
    EXPECT_EQ(out->errorText(), QStringLiteral("浏览器扩展返回了无效协议消息"));
}

TEST_F(BrowserTaskSessionsTest, HandoffKeepsTheTaskOutUntilItEnds)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    openSession(extension, QStringLiteral("T1"));
    givePermissions(QStringLiteral("T1"));
    auto handoff = send(QStringLiteral("T1"), QStringLiteral("handoff"));
    extension.respond(idOf(awaitRequest(extension, QStringLiteral("handoff"))));
    ASSERT_TRUE(pumpUntil([&] { return handoff->done; }));
    EXPECT_FALSE(handoff->error);
    // A successful handoff revokes the permissions at once, without waiting for the task to end.
    EXPECT_FALSE(hasPermissions(QStringLiteral("T1")));

    // Covers both the refused command and the end of the task: neither may write anything to the
    // extension.
    const qsizetype written = extension.messages().size();
    auto refused = send(QStringLiteral("T1"), QStringLiteral("read"));
    ASSERT_TRUE(pumpUntil([&] { return refused->done; }));
    EXPECT_EQ(refused->errorText(), QStringLiteral("浏览器已经交给用户，本任务不能再次接管；请等待用户操作或结束任务"));

    auto end = run(m_coordinator->endTask(QStringLiteral("T1"), QStringLiteral("dismissed")));
    ASSERT_TRUE(pumpUntil([&] { return end->done; }));
    drainEvents();
    EXPECT_EQ(extension.messages().size(), written); // no finalize: the session was already gone
    // Ending the task also clears its handed-off mark, which is what lets the same task id open a
    // session again below.
    EXPECT_TRUE(m_coordinator->handedOffTasks().isEmpty());
    openSession(extension, QStringLiteral("T1"));
}

TEST_F(BrowserTaskSessionsTest, CancellationBeforeAndWhileWaiting)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    CancelToken early;
    // Cancelled before sending, so not even a session.begin goes out for this command.
    early.cancel();
    auto before = send(QStringLiteral("T1"), QStringLiteral("read"), early);
    ASSERT_TRUE(pumpUntil([&] { return before->done; }));
    EXPECT_TRUE(before->cancelled());
    drainEvents();
    EXPECT_EQ(extension.messages().size(), 1); // the welcome alone

    openSession(extension, QStringLiteral("T1"));
    CancelToken token;
    auto waiting = send(QStringLiteral("T1"), QStringLiteral("wait"), token);
    const QJsonObject wait = awaitRequest(extension, QStringLiteral("wait"));
    token.cancel();
    ASSERT_TRUE(pumpUntil([&] { return waiting->done; }));
    EXPECT_TRUE(waiting->cancelled());
    // The request had already been written, so cancelling it must also tell the extension, using
    // the same id.
    ASSERT_TRUE(pumpUntil([&] { return !extension.received(QStringLiteral("cancel")).isEmpty(); }));
    EXPECT_EQ(extension.received(QStringLiteral("cancel")).value(0).value("id"), idOf(wait));
}

// The response, the time limit and the caller's cancellation race for one waiting request: the first completes it,
// the others find nothing.
TEST_F(BrowserTaskSessionsTest, RaceForOneRequestCompletesItOnce)
{
    // The three events that can finish a request. A row plays them all in its own order, and just
    // the first may decide the outcome.
    enum class Step { respond, expire, cancel };
    struct Case {
        const char *name;
        std::vector<Step> order;
        std::optional<QJsonValue> value;
        std::optional<BrowserUseError::Kind> kind;
        bool cancelled;
    };
    const std::vector<Case> cases = {
        {"response first", {Step::respond, Step::expire, Step::cancel}, QJsonValue(7), std::nullopt, false},
        {"time-out first",
         {Step::expire, Step::respond, Step::cancel},
         std::nullopt,
         BrowserUseError::Kind::timeout,
         false},
        {"cancel first", {Step::cancel, Step::respond, Step::expire}, std::nullopt, std::nullopt, true},
    };
    FakeBrowserExtension &extension = connectExtension(idA);
    openSession(extension, QStringLiteral("T1"));
    qsizetype index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CancelToken token;
        auto out = send(QStringLiteral("T1"), QStringLiteral("read"), token);
        // Incremented before use because openSession already sent the read at index 0; the rows
        // look for indexes 1, 2 and 3.
        const QJsonObject read = awaitRequest(extension, QStringLiteral("read"), ++index);
        // Cancels add up over the rows on one connection, so a row is measured against the count
        // at its start.
        const qsizetype cancels = extension.received(QStringLiteral("cancel")).size();
        for (Step step : c.order) {
            if (step == Step::respond) {
                extension.respond(idOf(read), 7);
                // Gives the response time to arrive before the next step, otherwise advancing the
                // clock could win the race it is meant to lose. In the other rows the command is
                // already done and this returns at once.
                pumpUntil([&] { return out->done; }, 200);
            } else if (step == Step::expire) {
                m_clock.advance(commandLimit);
            } else {
                token.cancel();
            }
            drainEvents();
        }
        ASSERT_TRUE(out->done);
        // Flattens the two layers of optional, so that a failed command and a missing result both
        // compare as nullopt.
        EXPECT_EQ(out->value.value_or(std::nullopt), c.value);
        EXPECT_EQ(kindOf(out), c.kind);
        EXPECT_EQ(out->cancelled(), c.cancelled);
        // A request that was answered needs no cancel; one that timed out or was cancelled needs
        // exactly one. The expected totals over the rows are 0, 1 and 2.
        const qsizetype expected = cancels + (c.value ? 0 : 1);
        EXPECT_TRUE(pumpUntil([&] { return extension.received(QStringLiteral("cancel")).size() >= expected; }));
        drainEvents();
        // Checked again after draining, because the wait above ends as soon as the count is
        // reached and would not notice an extra cancel that arrives later.
        EXPECT_EQ(extension.received(QStringLiteral("cancel")).size(), expected);
        EXPECT_EQ(m_coordinator->pendingCount(), 0);
    }
}

TEST_F(BrowserTaskSessionsTest, StatusIsAnObjectOrEmpty)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    // A result that is an array, text or absent becomes an empty object instead of an error, so
    // callers can look up keys without checking the type first.
    const std::vector<std::pair<QJsonValue, QJsonObject>> cases = {
        {QJsonObject{{"url", "https://a.example/"}}, QJsonObject{{"url", "https://a.example/"}}},
        {QJsonArray{1}, QJsonObject()},
        {QStringLiteral("ok"), QJsonObject()},
        {QJsonValue::Undefined, QJsonObject()},
    };
    qsizetype index = 0;
    for (const auto &[result, expected] : cases) {
        auto out = run(m_coordinator->requestStatus(QStringLiteral("T1")));
        extension.respond(idOf(awaitRequest(extension, QStringLiteral("status"), index++)), result);
        ASSERT_TRUE(pumpUntil([&] { return out->done; }));
        EXPECT_EQ(out->value, expected);
    }
}

TEST_F(BrowserTaskSessionsTest, EndingAnUnusedTaskWritesNothingAndRevokes)
{
    FakeBrowserExtension &extension = connectExtension(idA);
    givePermissions(QStringLiteral("T9"));
    // Uses the coordinator through its BrowserTaskSessions type, so this is the endTask a caller
    // holding that type gets.
    BrowserTaskSessions &sessions = *m_coordinator;
    auto end = run(sessions.endTask(QStringLiteral("T9"), QStringLiteral("cancelled")));
    // Checked without pumping events: with no session there is no finalize to wait for, so the
    // call finishes on the spot.
    ASSERT_TRUE(end->done);
    drainEvents();
    // The one message is the welcome sent on connecting. The permissions go all the same, although
    // the task never had a session.
    EXPECT_EQ(extension.messages().size(), 1);
    EXPECT_FALSE(hasPermissions(QStringLiteral("T9")));
}

TEST_F(BrowserTaskSessionsTest, CommandsThatCannotBeSent)
{
    // No extension is connected yet, so this must fail with the hint to the user instead of
    // waiting for a connection.
    auto none = send(QStringLiteral("T1"), QStringLiteral("read"));
    ASSERT_TRUE(pumpUntil([&] { return none->done; }));
    EXPECT_EQ(none->errorText(), QStringLiteral("Chrome 扩展没有连接。请确认 Chrome 已打开、Quillon "
                                                "浏览器扩展已安装，并在设置里检查连接状态。"));

    FakeBrowserExtension &extension = connectExtension(idA);
    openSession(extension, QStringLiteral("T1"));
    const qsizetype written = extension.messages().size();
    struct Case {
        const char *name;
        QJsonObject params;
        QString error;
    };
    // Both commands fail before anything is written: NaN cannot be encoded as JSON, and 600000
    // characters exceed the size allowed for a message. The second text is cut at the opening
    // bracket, so just the start of the message is compared.
    const std::vector<Case> cases = {
        {"not a number",
         {{"x", std::numeric_limits<double>::quiet_NaN()}},
         QStringLiteral("浏览器扩展返回了无效协议消息")},
        {"frame too large", {{"text", QString(600000, QLatin1Char('x'))}}, QStringLiteral("浏览器消息过大（")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run(m_coordinator->send(QStringLiteral("T1"), QStringLiteral("act"), c.params, commandLimit));
        ASSERT_TRUE(pumpUntil([&] { return out->done; }));
        EXPECT_TRUE(out->errorText().startsWith(c.error)) << out->errorText().toStdString();
        // A command that could not be written must not stay registered, since no response would
        // ever come to clear it.
        EXPECT_EQ(m_coordinator->pendingCount(), 0);
    }
    drainEvents();
    EXPECT_EQ(extension.messages().size(), written);
}

} // namespace
