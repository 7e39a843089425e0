/*
 * Runs PostProcess::process() against a scripted HTTP server and a clock moved by hand, and checks
 * what is sent, returned and logged. A test stores switches and scripts a reply as needed, then
 * either runs the task to its end or starts it, waits for the request and moves the clock. Both
 * switches on gives smart mode, polishing alone gives polish mode, and this also decides which
 * error type a failure ends in. The last test checks the migration of old settings.
 */
#include "LogCapture.h"
#include "PostProcessEnvironment.h"
#include "TestUtil.h"

#include "llm/PostProcess.h"
#include "support/Settings.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kFailedLine = QStringLiteral("[PostProcess] stage=generation result=request_failed");
const QString kEmptyLine = QStringLiteral("[PostProcess] stage=output result=empty");

class PostProcessRunTest : public ::testing::Test, public PostProcessEnvironment {
protected:
    const QStringList lines{QStringLiteral("Quillon")};

    // An error or a cancellation comes back inside the TaskOutcome, so tests inspect it there
    // instead of catching it.
    TaskOutcome<QString> run(const QString &raw, const std::optional<DictationContext> &context = std::nullopt,
                             CancelToken token = {})
    {
        return runToEnd(post.process(raw, context, lines, token));
    }
    void setSwitches(bool translate, bool polish)
    {
        settings.setValue(PostProcess::kTranslateEnabledKey, translate);
        settings.setValue(PostProcess::kPolishEnabledKey, polish);
    }
};

} // namespace

TEST_F(PostProcessRunTest, BothSwitchesOffReturnTheRawTextWithoutARequest)
{
    setSwitches(false, false);
    const auto out = run(QStringLiteral(" 原文 \n"));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(*out.value, " 原文 \n");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PostProcessRunTest, SendsThePromptAndTheRawTextOnThePolishSlot)
{
    DictationContext context;
    context.frontAppName = QStringLiteral("终端");
    // No switch is stored, so both count as on, hence mode=smart in the log. The appendix is
    // trimmed before use: the expected prompt below has it without the outer spaces.
    settings.setValue(PostProcess::kCustomAppendixKey, QStringLiteral(" 简洁 "));
    LogCapture log;
    const auto out = run(QStringLiteral("嗯今天开会"), context);
    ASSERT_TRUE(out.value) << message(out.error).toStdString();
    EXPECT_EQ(*out.value, "好的");
    ASSERT_EQ(server.requests().size(), 1);
    const FakeHttpServer::Request request = server.requests().first();
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-polish");
    const QJsonObject expected{
        {"model", "deepseek-v4-flash"},
        {"messages", QJsonArray{QJsonObject{{"role", "system"},
                                            {"content", post.buildSystemPrompt(context, lines, std::nullopt, "简洁")}},
                                QJsonObject{{"role", "user"}, {"content", "嗯今天开会"}}}},
        {"temperature", 0.25},
        {"max_tokens", 8192},
        {"thinking", QJsonObject{{"type", "disabled"}}},
    };
    EXPECT_EQ(request.json(), expected);
    // The comparison above sees parsed values; these two look at the bytes sent, which fixes how
    // the numbers are written.
    EXPECT_TRUE(request.body.contains("\"temperature\":0.25"));
    EXPECT_TRUE(request.body.contains("\"max_tokens\":8192"));
    EXPECT_TRUE(log.contains("[PostProcess] mode=smart stage=output result=returned changed=1"));
}

TEST_F(PostProcessRunTest, AnswerIsDeliveredAsReceivedAndTheChangeLogged)
{
    struct Case {
        bool translate;
        QString raw;
        QString reply;
        QString line;
    };
    // The change is judged without trimming: the first reply differs from the raw text only in its
    // line breaks, which gives changed=1, and it is delivered with them.
    const Case cases[] = {
        {true, "结果", "\n结果\n", "[PostProcess] mode=smart stage=output result=returned changed=1"},
        {false, "结果", "结果", "[PostProcess] mode=polish stage=output result=returned changed=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        setSwitches(c.translate, true);
        server.script(FakeChatServer::assistant(c.reply));
        LogCapture log;
        const auto out = run(c.raw);
        ASSERT_TRUE(out.value) << message(out.error).toStdString();
        EXPECT_EQ(*out.value, c.reply);
        // Comparing all lines, not searching for one, also shows that nothing else was logged.
        EXPECT_EQ(log.lines(), QStringList{c.line});
    }
}

TEST_F(PostProcessRunTest, TimeoutGrowsWithTheTextUpToNinetySeconds)
{
    struct Case {
        qsizetype characters;
        std::chrono::milliseconds firesAt;
    };
    // The limits in this test fit characters / 15 seconds, held between 15 and 90: 100 gives 6.7
    // and is raised to 15, 450 gives 30, 1000 gives 66.667, and 3000 gives 200 and is cut to 90.
    EXPECT_DOUBLE_EQ(PostProcess::requestTimeout(15, 100), 15);
    EXPECT_DOUBLE_EQ(PostProcess::requestTimeout(15, 450), 30);
    LogCapture log;
    // The emoji used below is four UTF-16 units, so 225 of them are 900 units. Counted in units,
    // the first limit would be 60 seconds, not 15.
    for (const Case c : {Case{225, 15000ms}, Case{1000, 66667ms}, Case{3000, 90000ms}}) {
        SCOPED_TRACE(c.characters);
        server.script(FakeHttpServer::Reply::silence());
        // The server keeps requests from earlier rounds, so a new one shows only as a higher
        // count.
        const qsizetype before = server.requests().size();
        TaskOutcome<QString> out;
        // Clusters of several code units: the count is in characters.
        auto running =
            startInto(post.process(QStringLiteral("👍🏽").repeated(c.characters), std::nullopt, lines), out);
        // The clock may move only once the request is out; moved sooner, the advance could pass
        // before the timeout starts to count.
        ASSERT_TRUE(pumpUntil([&] { return server.requests().size() > before; }));
        // One second short of the limit the task must still be running; the last second then ends
        // it. 66667 ms is rounded up from 66666.7, so the sum reaches the limit.
        clock.advance(c.firesAt - 1s);
        drainEvents();
        EXPECT_FALSE(out.done);
        clock.advance(1s);
        ASSERT_TRUE(pumpUntil([&] { return out.done; }));
        ASSERT_TRUE(out.is<PostProcessingError>());
        EXPECT_EQ(message(out.error), "请求超时");
    }
}

// With translation on, the failures tried here end as PostProcessingError. With polishing alone a
// request failure stays an LLMError, and a blank answer becomes PolishRejected, which carries that
// answer. The blank and cut-short rows show the same message in both modes.
TEST_F(PostProcessRunTest, FailuresDependOnTranslation)
{
    const QString blank = QStringLiteral("  \n \n");
    enum class Kind { rejected, postProcessing, llm };
    struct Case {
        const char *name;
        FakeHttpServer::Reply reply;
        bool translate;
        Kind kind;
        QString text;
        QString line;
    };
    // An answer whose finish reason is length fails although it has text, so half a sentence is
    // not delivered. Content that is a number counts as missing.
    const Case cases[] = {
        {"blank, polish", FakeChatServer::assistant(blank), false, Kind::rejected, "模型返回空结果", kEmptyLine},
        {"blank, smart", FakeChatServer::assistant(blank), true, Kind::postProcessing, "模型返回空结果", kEmptyLine},
        {"cut short, smart", FakeChatServer::completion({{"content", "半句"}}, QStringLiteral("length")), true,
         Kind::postProcessing, "响应格式异常：模型未完整返回正文，请重试", kFailedLine},
        {"cut short, polish", FakeChatServer::completion({{"content", "半句"}}, QStringLiteral("length")), false,
         Kind::llm, "响应格式异常：模型未完整返回正文，请重试", kFailedLine},
        {"no content, smart", FakeChatServer::completion({{"role", "assistant"}}), true, Kind::postProcessing,
         "响应格式异常：响应缺少 content", kFailedLine},
        {"content not text, polish", FakeChatServer::completion({{"content", 3}}), false, Kind::llm,
         "响应格式异常：响应缺少 content", kFailedLine},
        {"server error, smart", FakeHttpServer::Reply::raw(500, "boom"), true, Kind::postProcessing,
         "服务返回 HTTP 500：boom", kFailedLine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Polishing stays on in every row: with both switches off no request would be made and the
        // scripted reply would go unused.
        setSwitches(c.translate, true);
        server.script(c.reply);
        LogCapture log;
        const auto out = run(QStringLiteral("原文"));
        ASSERT_TRUE(out.error);
        EXPECT_EQ(message(out.error), c.text);
        EXPECT_TRUE(log.contains(c.line));
        switch (c.kind) {
        case Kind::rejected:
            // The type alone is not enough here, so the exception is thrown again to read its
            // fields. candidate() must be the blank answer as received, with its line breaks.
            try {
                std::rethrow_exception(out.error);
            } catch (const PolishRejected &e) {
                EXPECT_EQ(e.reason(), c.text);
                EXPECT_EQ(e.candidate(), blank);
            } catch (...) {
                ADD_FAILURE() << "not PolishRejected";
            }
            break;
        case Kind::postProcessing:
            EXPECT_TRUE(out.is<PostProcessingError>());
            break;
        case Kind::llm:
            EXPECT_TRUE(out.is<LLMError>());
            break;
        }
    }
}

TEST_F(PostProcessRunTest, CancelEndsAsCancelledAndALateReplyIsNeverReturned)
{
    for (const bool translate : {true, false}) {
        SCOPED_TRACE(translate);
        setSwitches(translate, true);
        FakeHttpServer::Reply late = FakeChatServer::assistant(QStringLiteral("迟到的回答"));
        late.delay = 5s;
        server.script(late);
        const qsizetype before = server.requests().size();
        LogCapture log;
        CancelToken token;
        TaskOutcome<QString> out;
        auto running = startInto(post.process(QStringLiteral("原文"), std::nullopt, lines, token), out);
        ASSERT_TRUE(pumpUntil([&] { return server.requests().size() > before; }));
        token.cancel();
        ASSERT_TRUE(pumpUntil([&] { return out.done; }));
        // Moves past the 5 s delay so that the answer falls due after the cancellation; the
        // outcome is checked only once it has had its chance to arrive.
        clock.advance(5s);
        drainEvents();
        EXPECT_TRUE(out.cancelled());
        EXPECT_FALSE(out.value);
        EXPECT_FALSE(log.contains(kFailedLine));
    }
    CancelToken early;
    early.cancel();
    EXPECT_TRUE(run(QStringLiteral("原文"), std::nullopt, early).cancelled());
}

TEST_F(PostProcessRunTest, MigrationOfLegacyPolishSettings)
{
    const QStringList legacyKeys = {"postprocess.mode", "postprocess.level", "postprocess.style",
                                    "postprocess.styleSeededByScene", "postprocess.styleUserSet"};
    struct Case {
        const char *name;
        QVariantMap stored;
        std::optional<bool> polish; // none: nothing changes
    };
    // The old mode decides if there is one: off gives false, and light gives true even with level
    // off. Without a mode, level off gives false; with neither, polishing is on. A stored
    // postprocess.enabled means there is nothing to migrate.
    const Case cases[] = {
        {"mode off wins", {{"postprocess.mode", "off"}, {"postprocess.level", "high"}}, false},
        {"mode on, level off", {{"postprocess.mode", "light"}, {"postprocess.level", "off"}}, true},
        {"level off alone", {{"postprocess.level", "off"}, {"postprocess.style", "formal"}}, false},
        {"neither", {{"postprocess.styleUserSet", true}}, true},
        {"already migrated", {{"postprocess.enabled", false}, {"postprocess.mode", "light"}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file, so no key from an earlier row can affect the result.
        Settings fresh(dir.filePath(QStringLiteral("migrate-%1.json").arg(c.name)));
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            fresh.setValue(it.key(), it.value());
        PostProcess::migrateLegacySettings(fresh);
        // Settings that were already migrated keep everything, even the old postprocess.mode key.
        if (!c.polish) {
            for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
                EXPECT_EQ(fresh.value(it.key()), it.value());
            continue;
        }
        EXPECT_EQ(fresh.boolValue("postprocess.enabled"), c.polish);
        for (const QString &key : legacyKeys)
            EXPECT_FALSE(fresh.contains(key)) << key.toStdString();
    }
}
