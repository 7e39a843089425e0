/*
 * Runs the agent loop against a scripted chat server and fake tools, and checks the events it
 * reports, the requests it sends and how it retries, cancels and ends. A test queues model
 * replies, builds a loop and collects the stream returned by start(); the loop turns tool calls
 * into calls of runTool, which notes them in the ToolBench. Events are turned into lines of text,
 * so a run compares as a list. Delays and retry waits hang on the test clock, so a run that waits
 * stands still until the test moves it. The last two tests check plan parsing and the retry rule
 * without a loop.
 */
#include "AgentChatEnvironment.h"
#include "FakeAccountSession.h"
#include "FakeChatServer.h"
#include "FakeSecretStore.h"
#include "StreamCollector.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "account/AccountAPIClient.h"
#include "agent/AgentLoop.h"
#include "agent/tools/AgentTools.h"
#include "llm/LLMClient.h"
#include "llm/ModelCatalog.h"
#include "speech/ManagedProxyError.h"
#include "stores/CredentialStore.h"
#include "support/OneShot.h"
#include "support/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Event = AgentLoopEvent;
using Reply = FakeHttpServer::Reply;

namespace {

// Only finished, stopped and failed carry a text. With an empty text the line keeps its trailing
// blank, as in "runEnd stopped ", and the expected lists must contain it.
QString describe(const AgentRunOutcome &outcome)
{
    switch (outcome.kind) {
    case AgentRunOutcome::Kind::finished:
        return "finished " + outcome.text;
    case AgentRunOutcome::Kind::stopped:
        return "stopped " + outcome.text;
    case AgentRunOutcome::Kind::failed:
        return "failed " + outcome.text;
    case AgentRunOutcome::Kind::cancelled:
        return "cancelled";
    case AgentRunOutcome::Kind::maxTurns:
        return "maxTurns";
    }
    return {};
}

// One line per event, so a whole run compares as a list of texts.
QString describe(const Event &event)
{
    if (auto e = event.as<Event::TurnStart>())
        return QString("turnStart %1").arg(e->turn);
    if (auto e = event.as<Event::Assistant>())
        return "assistant " + e->text;
    if (auto e = event.as<Event::ToolStart>())
        return QString("toolStart %1 %2 %3").arg(e->id, e->name, e->args);
    if (auto e = event.as<Event::ToolEnd>())
        return QString("toolEnd %1 %2 %3").arg(e->id, e->ok ? "ok" : "failed", e->output);
    // Steps are written as text/status, for example "plan [看看/doing, 写/pending]"; a plan without
    // steps gives "plan []".
    if (auto e = event.as<Event::Plan>()) {
        QStringList steps;
        for (const AgentPlanStep &step : e->steps)
            steps.append(step.text + "/" + step.status);
        return "plan [" + steps.join(", ") + "]";
    }
    if (auto e = event.as<Event::Learned>())
        return "learned " + e->text;
    if (auto e = event.as<Event::UserInjected>())
        return "userInjected " + e->text;
    if (auto e = event.as<Event::TurnEnd>())
        return QString("turnEnd %1").arg(e->turn);
    if (auto e = event.as<Event::RunEnd>())
        return "runEnd " + describe(e->outcome);
    // An event of a kind not handled above becomes an empty line, which still shows up as a
    // difference in the compared list.
    return {};
}

// An empty id leaves the member out altogether, which is how a call without an id is made. The
// arguments are a JSON value and not a string, so a test can also send an object where the model
// should send text.
QJsonObject call(const QString &id, const QString &name, const QJsonValue &arguments)
{
    QJsonObject function{{"name", name}, {"arguments", arguments}};
    QJsonObject result{{"type", "function"}, {"function", function}};
    if (!id.isEmpty())
        result.insert("id", id);
    return result;
}

// Without calls the message has no tool_calls member, rather than an empty array.
QJsonObject reply(const QJsonValue &content, const QJsonArray &calls = {})
{
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    if (!calls.isEmpty())
        message.insert("tool_calls", calls);
    return message;
}

// What the fake tools do: "fail" fails with "x", "big" answers 10000 "a" then 10000 "b", "wait" waits for the
// test's gate, any other tool answers "ran <name>".
struct ToolBench {
    // Name and arguments of the calls that reached the executor, in the order they started. plan
    // and finish are handled by the loop and do not appear here.
    QList<QPair<QString, QString>> calls;
    // Lets a test hold the "wait" tool open and decide itself when the result arrives.
    OneShot<AgentLoop::ToolOutcome> gate;
};

// The parameters are taken by value on purpose: a coroutine keeps them in its frame, while
// references could dangle once it is suspended. The shared pointer also keeps the bench alive for
// a tool that is still waiting.
QCoro::Task<AgentLoop::ToolOutcome> runTool(std::shared_ptr<ToolBench> bench, QString name, QString arguments)
{
    // Noted before any waiting, so a test can tell from the list that a tool is running.
    bench->calls.append({name, arguments});
    if (name == "fail")
        co_return AgentLoop::ToolOutcome{false, "x"};
    if (name == "big")
        co_return AgentLoop::ToolOutcome{true, QString(10000, 'a') + QString(10000, 'b')};
    if (name == "wait")
        co_return co_await bench->gate.wait();
    co_return AgentLoop::ToolOutcome{true, "ran " + name};
}

class AgentLoopTest : public ::testing::Test, protected AgentChatEnvironment {
protected:
    std::shared_ptr<ToolBench> bench = std::make_shared<ToolBench>();
    // Not constant, because one test replaces it. That has to happen before the loop is built, as
    // the loop is given it on construction.
    QByteArray toolsJSON = R"([{"type":"function","function":{"name":"bash"}}])";

    // A managed configuration has no key of its own; the access then comes from the account
    // session.
    LLMClient::Config config(bool managed = false) const
    {
        LLMClient::Config cfg;
        cfg.baseURL = server.baseURL();
        cfg.apiKey = managed ? QString() : QStringLiteral("sk-own");
        cfg.model = QStringLiteral("deepseek-v4-flash");
        cfg.managed = managed;
        return cfg;
    }

    std::unique_ptr<AgentLoop> makeLoop(int maxTurns = 30, bool managed = false)
    {
        // The executor captures a copy of the shared pointer and not the fixture, so a loop keeps
        // the bench it was built with even after a test installs a new one.
        return std::make_unique<AgentLoop>(client, clock, "你是助手", toolsJSON, config(managed), maxTurns,
                                           [bench = bench](QString name, QString arguments) {
                                               return runTool(bench, std::move(name), std::move(arguments));
                                           });
    }

    // Replies are queued behind those already scripted and used one per request. A run that sends
    // fewer requests than expected leaves a reply behind for the next run.
    void script(const QList<QJsonObject> &replies)
    {
        for (const QJsonObject &message : replies)
            server.script(FakeChatServer::completion(message));
    }

    static QStringList texts(const QList<Event> &events)
    {
        QStringList out;
        for (const Event &event : events)
            out.append(describe(event));
        return out;
    }

    // Runs to the end, moving the test clock a second at a time whenever the run waits on it.
    static QStringList runToEnd(StreamCollector<Event> &events, TestClock &clock)
    {
        // The number of rounds is limited so that a stuck run fails instead of hanging the test.
        // The clock moves only if the run has not ended by itself: a run with two retries needs
        // three steps, one second for the first wait and two for the second.
        for (int i = 0; i < 20 && !events.ended(); ++i) {
            pumpUntil([&] { return events.ended(); }, 200);
            if (!events.ended())
                clock.advance(1s);
        }
        EXPECT_TRUE(events.ended());
        return texts(events.items());
    }

    QList<QJsonObject> bodies() const
    {
        QList<QJsonObject> out;
        for (const auto &request : server.requests())
            out.append(request.json());
        return out;
    }
};

} // namespace

TEST_F(AgentLoopTest, ScriptedRunsReportTheirEventsInOrder)
{
    // The tool answers 20000 characters and the first and last 4000 are kept, so the notice in the
    // middle must say 20000 - 8000 = 12000.
    const QString big = QString(4000, 'a') + "\n…[中间省略 12000 字]…\n" + QString(4000, 'b');
    struct Case {
        const char *name;
        QList<QJsonObject> replies;
        int maxTurns;
        QStringList events;
    };
    // A plan call gives a plan event only, with no toolStart or toolEnd, while finish gives both.
    // In the first case the step without a status becomes pending and the one without a text is
    // dropped. The summary is trimmed but the lesson is reported as it came, hence the two blanks
    // after "learned". In the fifth case the empty second reply does not replace "X", which
    // therefore ends the run. Finish with unreadable arguments still finishes, with an empty text.
    const QList<Case> cases = {
        {"plan, tool, finish",
         {reply("先列计划",
                {call("c1", "plan", R"({"steps":[{"text":"看看","status":"doing"},{"text":"写"},{"status":"x"}]})"),
                 call("c2", "bash", R"({"cmd":"ls"})")}),
          reply(QJsonValue(),
                {call("c3", "finish", R"({"summary":" 完成 \n","lesson":" 记住这个"})"), call("c4", "bash", "{}")})},
         30,
         {"turnStart 1", "assistant 先列计划", "plan [看看/doing, 写/pending]", R"(toolStart c2 bash {"cmd":"ls"})",
          "toolEnd c2 ok ran bash", "turnEnd 1", "turnStart 2", "assistant ",
          R"(toolStart c3 finish {"summary":" 完成 \n","lesson":" 记住这个"})", "toolEnd c3 ok 完成",
          "learned  记住这个", "turnEnd 2", "runEnd finished 完成"}},
        {"the turn limit ends a run whose tools ran",
         {reply("查一下", {call("c1", "bash", "{}")})},
         1,
         {"turnStart 1", "assistant 查一下", "toolStart c1 bash {}", "toolEnd c1 ok ran bash", "turnEnd 1",
          "runEnd maxTurns"}},
        {"an empty reply stops with no text",
         {QJsonObject{{"role", "assistant"}}},
         30,
         {"turnStart 1", "assistant ", "turnEnd 1", "runEnd stopped "}},
        {"a plain answer is trimmed",
         {reply(" done \n")},
         30,
         {"turnStart 1", "assistant done", "turnEnd 1", "runEnd stopped done"}},
        {"finish without a summary gives the last text; a blank lesson teaches nothing",
         {reply("X", {call("c1", "bash", "{}")}), reply("", {call("c2", "finish", R"({"lesson":" \t "})")})},
         30,
         {"turnStart 1", "assistant X", "toolStart c1 bash {}", "toolEnd c1 ok ran bash", "turnEnd 1", "turnStart 2",
          "assistant ", R"(toolStart c2 finish {"lesson":" \t "})", "toolEnd c2 ok ", "turnEnd 2",
          "runEnd finished X"}},
        {"finish first: the calls after it never run",
         {reply("", {call("c1", "finish", "不是 JSON"), call("c2", "bash", "{}"), call("c3", "fail", "{}")})},
         30,
         {"turnStart 1", "assistant ", "toolStart c1 finish 不是 JSON", "toolEnd c1 ok ", "turnEnd 1",
          "runEnd finished "}},
        {"a failing tool, a long output and an empty plan",
         {reply("", {call("c1", "fail", "{}"), call("c2", "big", "{}"), call("c3", "plan", "{}")}), reply("好了")},
         30,
         {"turnStart 1", "assistant ", "toolStart c1 fail {}", "toolEnd c1 failed x", "toolStart c2 big {}",
          "toolEnd c2 ok " + big, "plan []", "turnEnd 1", "turnStart 2", "assistant 好了", "turnEnd 2",
          "runEnd stopped 好了"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench->calls.clear();
        script(c.replies);
        // The loop has to outlive the collecting below; destroying it earlier would end the stream
        // before its runEnd.
        auto loop = makeLoop(c.maxTurns);
        StreamCollector<Event> events(loop->start("整理桌面"));
        EXPECT_EQ(runToEnd(events, clock), c.events);
    }
}

TEST_F(AgentLoopTest, RequestsCarryTheWholeConversation)
{
    const QJsonObject first = reply("先列计划", {call("c1", "plan", R"({"steps":[{"text":"看看"}]})"),
                                                 call("c2", "bash", R"({"cmd":"ls"})"), call("c3", "fail", "{}")});
    // An extra member the loop has no use for, added to check that the assistant's message goes
    // back to the model as it was received.
    QJsonObject withExtra = first;
    withExtra.insert("reasoning_content", "想一想");
    script({withExtra, reply("", {call("c4", "finish", R"({"summary":"好"})"), call("c5", "bash", "{}")})});
    auto loop = makeLoop();
    StreamCollector<Event> events(loop->start("整理桌面"));
    runToEnd(events, clock);

    const QList<QJsonObject> sent = bodies();
    ASSERT_EQ(sent.size(), 2);
    const QJsonArray expected{
        QJsonObject{{"role", "system"}, {"content", "你是助手"}},
        QJsonObject{{"role", "user"}, {"content", "整理桌面"}},
        withExtra,
        QJsonObject{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "计划已更新 (1 步)"}},
        QJsonObject{{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "ran bash"}},
        QJsonObject{{"role", "tool"}, {"tool_call_id", "c3"}, {"content", "[错误] x"}},
    };
    // The second request holds the entire history: the two opening messages, the assistant's
    // message and one tool message for each of its three calls, under the matching id. The first
    // holds only the two opening messages.
    EXPECT_EQ(sent[1].value("messages").toArray(), expected);
    EXPECT_EQ(sent[0].value("messages").toArray(), (QJsonArray{expected[0], expected[1]}));
    for (const QJsonObject &body : sent) {
        EXPECT_EQ(body.value("tools").toArray(), QJsonDocument::fromJson(toolsJSON).array());
        EXPECT_EQ(body.value("tool_choice"), "auto");
        EXPECT_EQ(body.value("model"), "deepseek-v4-flash");
        EXPECT_FALSE(body.contains("thinking") || body.contains("enable_thinking"));
    }
    // The numbers are checked in the raw bytes, since a parsed body would not tell 0.2 from a
    // longer spelling of the same double.
    const QByteArray raw = server.requests().first().body;
    EXPECT_TRUE(raw.contains(R"("temperature":0.2)")) << raw.toStdString();
    EXPECT_TRUE(raw.contains(R"("max_tokens":4096)")) << raw.toStdString();
    // The six messages of the second request plus the assistant message that contained the finish
    // call.
    EXPECT_EQ(loop->messages().size(), 7) << "finish gets no tool message";
    EXPECT_EQ(bench->calls.size(), 2) << "the bash call after finish is not run";
}

TEST_F(AgentLoopTest, ToolsThatAreNotAnArrayOfObjectsAndTheThinkingSwitch)
{
    // One element that is not an object spoils the whole list: the request carries an empty array,
    // not the one good entry.
    toolsJSON = R"([{"type":"function"}, 3])";
    script({reply("好")});
    // Built by hand because makeLoop() offers no way to set the provider kind and the thinking
    // mode.
    auto loop = std::make_unique<AgentLoop>(
        client, clock, "p", toolsJSON,
        [&] {
            LLMClient::Config cfg = config();
            cfg.kind = ProviderKind::dashscope;
            cfg.thinking = ThinkingMode::off;
            return cfg;
        }(),
        3, [](QString, QString) -> QCoro::Task<AgentLoop::ToolOutcome> { co_return AgentLoop::ToolOutcome{}; });
    StreamCollector<Event> events(loop->start("x"));
    runToEnd(events, clock);
    ASSERT_EQ(bodies().size(), 1);
    EXPECT_EQ(bodies()[0].value("tools").toArray(), QJsonArray());
    // With thinking switched off for this provider the member is sent as false. A missing member
    // would read as undefined and not equal false.
    EXPECT_EQ(bodies()[0].value("enable_thinking"), false);
}

TEST_F(AgentLoopTest, ToolCallDefaultsForAMissingIdAndNonTextArguments)
{
    QJsonObject noId = call("", "bash", QJsonObject{{"cmd", "ls"}});
    // A call without a function member has neither name nor arguments, but its id must still be
    // answered.
    QJsonObject noFunction{{"id", "c2"}};
    script({reply("", {noId, noFunction}), reply("完")});
    auto loop = makeLoop();
    StreamCollector<Event> events(loop->start("x"));
    runToEnd(events, clock);

    // Items 0 and 1 are the turn start and the assistant text, so the first call starts at 2 and
    // ends at 3.
    const auto *start = events.items()[2].as<Event::ToolStart>();
    const auto *end = events.items()[3].as<Event::ToolEnd>();
    ASSERT_TRUE(start && end);
    // The id made up for the call looks like an upper-case UUID without braces. The checks below
    // require the same id in both events and in the tool message, because the model matches
    // results by it.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(start->id)
                    .hasMatch())
        << start->id.toStdString();
    EXPECT_EQ(end->id, start->id);
    // Arguments that are not text are replaced by "{}"; the object {"cmd":"ls"} is not turned into
    // text.
    EXPECT_EQ(start->args, "{}");
    const QJsonArray messages = loop->messages();
    // Messages 0 to 2 are the system prompt, the task and the assistant's reply, so the tool
    // messages start at 3.
    EXPECT_EQ(messages[3].toObject().value("tool_call_id"), start->id);
    EXPECT_EQ(messages[4].toObject().value("tool_call_id"), "c2");
    const QList<QPair<QString, QString>> expected{{"bash", "{}"}, {"", "{}"}};
    EXPECT_EQ(bench->calls, expected) << "an unnamed call still goes to the executor";
}

TEST_F(AgentLoopTest, SteeringEntersAtTheNextTurnAndBlankTextIsIgnored)
{
    // Given right after start: before the first turn.
    script({reply("先看看")});
    auto loop = makeLoop();
    StreamCollector<Event> events(loop->start("整理桌面"));
    loop->steer(" \n\t ");
    loop->steer(" 先看桌面 \n");
    // The blank text leaves no trace, and the other arrives trimmed and ahead of the first turn,
    // although it was given after start().
    EXPECT_EQ(runToEnd(events, clock), QStringList({"userInjected 先看桌面", "turnStart 1", "assistant 先看看",
                                                    "turnEnd 1", "runEnd stopped 先看看"}));
    EXPECT_EQ(loop->messages()[2].toObject(), (QJsonObject{{"role", "user"}, {"content", "先看桌面"}}));

    // Given while the model answers: a reply without tools does not stop the run, the text opens the next turn.
    Reply first = FakeChatServer::completion(reply("第一"));
    // The answer is held back for a second of the test clock, which leaves room to steer while the
    // call is open.
    first.delay = 1s;
    server.script(first);
    script({reply("第二")});
    auto second = makeLoop(2);
    StreamCollector<Event> more(second->start("x"));
    // One request came from the first part of this test, so the second one means this loop's call
    // is under way.
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 2; }));
    second->steer("换个方式");
    EXPECT_EQ(runToEnd(more, clock),
              QStringList({"turnStart 1", "assistant 第一", "turnEnd 1", "userInjected 换个方式", "turnStart 2",
                           "assistant 第二", "turnEnd 2", "runEnd stopped 第二"}));

    // Given during the last allowed turn: the turns are used up.
    Reply slow = FakeChatServer::completion(reply("完了"));
    slow.delay = 1s;
    server.script(slow);
    auto last = makeLoop(1);
    StreamCollector<Event> lastEvents(last->start("x"));
    // Three requests were made before, one by the first loop and two by the second.
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 4; }));
    last->steer("再来");
    // Without the steering this reply would end the run as "stopped 完了". The waiting text asks for
    // another turn, and as none is left the run ends as maxTurns with no userInjected event.
    EXPECT_EQ(runToEnd(lastEvents, clock),
              QStringList({"turnStart 1", "assistant 完了", "turnEnd 1", "runEnd maxTurns"}));
}

TEST_F(AgentLoopTest, RetriesWaitOneThenTwoSecondsOfTheClock)
{
    server.script(Reply::error(503, "overloaded", "busy"));
    server.script(Reply::error(503, "overloaded", "busy"));
    script({reply("好")});
    auto loop = makeLoop();
    StreamCollector<Event> events(loop->start("x"));
    // Short of the wait nothing is sent (a request sent too early would come within the events of a moment); at
    // its end the next request comes, however long the machine takes to deliver it.
    const auto requestsAfter = [&](Clock::Duration step, qsizetype expected) {
        clock.advance(step);
        // Looks out for one request more than expected. Normally none comes and the short limit
        // runs out; if one does, the returned count gives it away.
        pumpUntil([&] { return server.requests().size() > expected; }, 100);
        EXPECT_TRUE(pumpUntil([&] { return server.requests().size() >= expected; }));
        return server.requests().size();
    };
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    // The clock may move only after the wait has been set on it. Otherwise the wait would start
    // from the later time and the 999 ms would not count towards it.
    ASSERT_TRUE(pumpUntil([&] { return clock.hasPendingIn(1s); })) << "the refusal arrives and the wait begins";
    EXPECT_EQ(requestsAfter(999ms, 1), 1);
    EXPECT_EQ(requestsAfter(1ms, 2), 2);
    // The second wait is twice as long, so the same check is made at 1999 ms and at 2000 ms.
    ASSERT_TRUE(pumpUntil([&] { return clock.hasPendingIn(2s); })) << "the second refusal and the longer wait";
    EXPECT_EQ(requestsAfter(1999ms, 2), 2);
    EXPECT_EQ(requestsAfter(1ms, 3), 3);
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(describe(events.items().last()), "runEnd stopped 好");
}

TEST_F(AgentLoopTest, WhichFailuresAreRetried)
{
    struct Case {
        const char *name;
        bool managed;
        QList<int> statuses; // then a good reply
        int requests;
        QString outcome;
    };
    // Three requests are the limit, so the third 503 is reported as the failure. A 400 is not
    // tried again. In the hosted 401 case the second request comes from the client, which tries
    // again with the refreshed token; the loop itself adds none.
    const QList<Case> cases = {
        {"503 three times", false, {503, 503, 503}, 3, "failed 服务返回 HTTP 503："},
        {"400", false, {400}, 1, "failed 服务返回 HTTP 400："},
        {"429 on an own key", false, {429}, 2, "stopped 好"},
        {"hosted 429", true, {429}, 2, "stopped 好"},
        {"hosted 401 after the client's own refresh", true, {401, 401}, 2, "failed 登录已过期，请重新登录"},
    };
    // Answers whatever the scripted statuses do not cover, so a retried 429 succeeds on its second
    // request.
    server.defaultReply = FakeChatServer::assistant("好");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = server.requests().size();
        // Set anew for each case, so that the hosted 401 case finds a token to refresh to.
        session.refreshedTokens = {"access-2"};
        for (int status : c.statuses)
            server.script(Reply::raw(status, "busy"));
        auto loop = makeLoop(30, c.managed);
        StreamCollector<Event> events(loop->start("x"));
        const QStringList texts = runToEnd(events, clock);
        EXPECT_EQ(server.requests().size() - before, c.requests);
        ASSERT_FALSE(texts.isEmpty());
        // Only the beginning is compared, because the HTTP failures go on with details after the
        // colon.
        EXPECT_TRUE(texts.last().startsWith("runEnd " + c.outcome)) << texts.last().toStdString();
    }
}

TEST_F(AgentLoopTest, CancellingEndsTheRunAsCancelledWherever)
{
    enum class Where { modelCall, retryWait, executor, beforeStart };
    struct Case {
        const char *name;
        Where where;
    };
    const Case cases[] = {{"during a model call", Where::modelCall},
                          {"during a retry wait", Where::retryWait},
                          {"during a tool call", Where::executor},
                          {"before the first turn", Where::beforeStart}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an unused gate and an empty call list; loops from earlier cases hold on
        // to their own bench.
        bench = std::make_shared<ToolBench>();
        const qsizetype before = server.requests().size();
        // The server takes the request but gives no answer, so the call stays open until it is
        // cancelled.
        if (c.where == Where::modelCall)
            server.script(Reply::silence());
        if (c.where == Where::retryWait)
            server.script(Reply::error(503, "overloaded", "busy"));
        if (c.where == Where::executor)
            script({reply("", {call("c1", "wait", "{}"), call("c2", "bash", "{}")})});
        auto loop = makeLoop();
        StreamCollector<Event> events(loop->start("x"));
        if (c.where == Where::beforeStart) {
            // No events have been pumped since start(), so the run has not reached its first turn
            // or sent a request.
            loop->cancel();
        } else if (c.where == Where::executor) {
            ASSERT_TRUE(pumpUntil([&] { return !bench->calls.isEmpty(); }));
            loop->cancel();
            EXPECT_TRUE(loop->cancelToken().isCancelled()) << "the running tool sees the cancellation";
            // The tool is not broken off; it returns its result after the cancellation, and the
            // loop has to drop it without a toolEnd.
            bench->gate.resume({true, "迟到的结果"});
        } else {
            ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == before + 1; }));
            // A model call is under way once the server has its request; a retry wait once the refusal has come.
            if (c.where == Where::retryWait) {
                ASSERT_TRUE(pumpUntil([&] { return clock.hasPendingIn(1s); })) << "the wait after the refusal began";
            }
            loop->cancel();
        }
        ASSERT_TRUE(events.waitForEnd());
        const QStringList texts = AgentLoopTest::texts(events.items());
        EXPECT_EQ(texts.last(), "runEnd cancelled");
        EXPECT_FALSE(texts.join('\n').contains("toolEnd")) << texts.join('\n').toStdString();
        // In the tool case the list holds only the "wait" call: the bash call behind it must not
        // start after the cancellation.
        EXPECT_EQ(bench->calls.size(), c.where == Where::executor ? 1 : 0);
        // Ten seconds are more than both retry waits together, so a retry that survived the
        // cancellation would be sent now.
        clock.advance(10s);
        drainEvents();
        EXPECT_EQ(server.requests().size(), before + (c.where == Where::beforeStart ? 0 : 1)) << "no further call";
    }
}

TEST_F(AgentLoopTest, ALoopGoneBeforeItsRunEndsItsStreamWithoutRunEnd)
{
    auto loop = makeLoop();
    StreamCollector<Event> events(loop->start("x"));
    // Destroyed before any events were pumped. This differs from cancel(), which still reports a
    // runEnd: here the stream just ends, empty and without an error.
    loop.reset();
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_TRUE(events.items().isEmpty());
    EXPECT_FALSE(events.endedWithError());

    // Gone while the model answers: the call ends and nothing more is reported.
    server.script(Reply::silence());
    auto running = makeLoop();
    StreamCollector<Event> more(running->start("x"));
    // The first loop sent nothing, so the only request belongs to this one.
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    running.reset();
    ASSERT_TRUE(more.waitForEnd());
    EXPECT_EQ(texts(more.items()), QStringList({"turnStart 1"}));
}

TEST(AgentLoopPlan, ReadsStepsAndSkipsWhatIsUnreadable)
{
    struct Case {
        QString arguments;
        QList<AgentPlanStep> steps;
    };
    // Only an empty or non-text "text" drops a step; a single blank is kept. A status that is not
    // text becomes pending. A step that is not an object, such as "b", empties the whole plan, and
    // so does a "steps" that is not an array or arguments that are not a JSON object.
    const QList<Case> cases = {
        {R"({"steps":[{"text":"a","status":"done"},{"text":" "},{"text":""},{"text":3},{"status":"doing"}]})",
         {{"a", "done"}, {" ", "pending"}}},
        {R"({"steps":[{"text":"a","status":7}]})", {{"a", "pending"}}},
        {R"({"steps":[{"text":"a"}, "b"]})", {}},
        {R"({"steps":{"text":"a"}})", {}},
        {"{}", {}},
        {"[]", {}},
        {"不是 JSON", {}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AgentLoop::parsePlan(c.arguments), c.steps) << c.arguments.toStdString();
}

TEST(AgentLoopRetryRule, RetriesTransportServerAndRateLimitFailuresOnly)
{
    struct Case {
        // The rule takes an exception pointer, so each case wraps a real exception, and the same
        // function can judge the different error types.
        std::exception_ptr error;
        bool retryable;
        const char *name;
    };
    // The pairs 499/500 and 599 mark the edges of the server error range, with 429 as the
    // exception below it. Of the managed proxy's errors, rate limiting and an unavailable service
    // may pass with time, whereas a missing authorisation or a used-up quota would only fail
    // again.
    const Case cases[] = {
        {std::make_exception_ptr(LLMError::network(QNetworkReply::ConnectionRefusedError, "refused")), true, "net"},
        {std::make_exception_ptr(LLMError::network(QNetworkReply::TimeoutError, {})), true, "timeout"},
        {std::make_exception_ptr(LLMError::http(429, {})), true, "429"},
        {std::make_exception_ptr(LLMError::http(500, {})), true, "500"},
        {std::make_exception_ptr(LLMError::http(599, {})), true, "599"},
        {std::make_exception_ptr(LLMError::http(499, {})), false, "499"},
        {std::make_exception_ptr(LLMError::http(401, {})), false, "401"},
        {std::make_exception_ptr(LLMError::badResponse("x")), false, "bad response"},
        {std::make_exception_ptr(LLMError::notConfigured()), false, "not configured"},
        {std::make_exception_ptr(ManagedProxyError(ManagedProxyError::Kind::rateLimited)), true, "rate limited"},
        {std::make_exception_ptr(ManagedProxyError(ManagedProxyError::Kind::serviceUnavailable)), true, "unavailable"},
        {std::make_exception_ptr(ManagedProxyError(ManagedProxyError::Kind::unauthorized)), false, "unauthorized"},
        {std::make_exception_ptr(ManagedProxyError(ManagedProxyError::Kind::quotaExceeded)), false, "quota"},
        {std::make_exception_ptr(CancelledError()), false, "cancelled"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AgentLoop::isRetryable(c.error), c.retryable) << c.name;
}
