#include "ui/main-window/history/AgentRunLog.h"
#include "AgentToolsTestKit.h"
#include "TestClock.h"

#include "FakeFileGrantIssuer.h"
#include "agent/tools/AgentTools.h"
#include "support/Settings.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Gives each entry a fresh upper-case id, so no test can rely on a fixed one. A literal that is
// not a JSON object parses to an empty payload without any error, so a typo in a test's JSON
// silently tests the "{}" case instead.
AgentEntry makeAgentEntry(const QString &type, const char *payloadJson = "{}")
{
    AgentEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.type = type;
    entry.payload = QJsonDocument::fromJson(QByteArray(payloadJson)).object();
    return entry;
}

// Stands in for the tools' call description: the name, the argument text, and whatever line breaks it holds.
QString describeCall(const QString &name, const QString &arguments)
{
    // Without arguments the separator goes too, so a bare name yields "bash" and not "bash · ".
    return arguments.isEmpty() ? name : name + QStringLiteral(" · ") + arguments;
}

// Flattens a line to one string, so that a failed comparison prints something readable and a
// missing line can be compared like any other. A monospaced "fine" labelled 结果 becomes "[结果] fine
// (mono)"; the mark makes a wrong font flag fail the test as well.
std::string show(const std::optional<AgentEntryLine> &line)
{
    if (!line)
        return "none";
    return "[" + line->label.toStdString() + "] " + line->text.toStdString() + (line->monospaced ? " (mono)" : "");
}

AgentEntryLine L(const char *label, const QString &text, bool mono = false)
{
    return {QString::fromUtf8(label), text, mono};
}
// Plain literals land here and are decoded as UTF-8, while joined texts such as "x · " + kArgs301
// are already QString and take the overload above.
AgentEntryLine L(const char *label, const char *text, bool mono = false)
{
    return L(label, QString::fromUtf8(text), mono);
}

const std::nullopt_t none = std::nullopt;

// One entry and the line expected of it in each mode; an empty optional means that the entry gives
// no line at all.
struct LineCase {
    const char *what;
    QString type;
    QByteArray payload;
    std::optional<AgentEntryLine> normal;
    std::optional<AgentEntryLine> debug;
};

// 299 letters, a skin-toned thumb (one character of four UTF-16 units) as the 300th, then one more letter.
const QString kThumb = QStringLiteral("👍🏽");
// 301 characters but 304 UTF-16 units: 299 + 4 + 1. A cut after 300 characters keeps the whole
// thumb, 303 units, whereas a cut after 300 units would split its first surrogate pair. kThumb has
// to stay defined above this line, since globals of one file are initialised in order.
const QString kArgs301 = QString(299, QLatin1Char('a')) + kThumb + QStringLiteral("b");
// Each of these characters is a single UTF-16 unit, so left(200) and left(600) in the table below
// count characters and units alike.
const QString kOutput601 = QString(601, QChar(0x5B57));

// Builds a payload around a value too long to write inline. The extra text is raw JSON members
// without their braces, such as "ok":false; the value goes in through QJsonObject, which escapes
// it, and replaces a member of the same key in the extra text.
QByteArray payloadWith(const char *key, const QString &value, const char *extra = "")
{
    QJsonObject object = QJsonDocument::fromJson(QByteArray("{") + extra + "}").object();
    object.insert(QLatin1String(key), value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(AgentRunLogTest, EveryEntryTypeInBothModes)
{
    // Normal mode turns a run of line breaks in a call into one space but keeps other spaces, so
    // "ls\n\n  -la" has three spaces before "-la"; debugging keeps the breaks and cuts the
    // arguments at 300 characters. Failed output is cut at 200 characters normally and at 600 when
    // debugging. Values of the wrong JSON type count as absent: an "ok" of "true" is a failure,
    // and a numeric summary gives way to the reason, while an empty summary is still a string and
    // hides it.
    const QList<LineCase> cases{
        {"session never shows", "session", R"({"goal":"x"})", none, none},
        {"assistant text", "assistant", R"({"text":"想一想"})", L("模型", "想一想"), L("模型", "想一想")},
        {"assistant empty", "assistant", R"({"text":""})", none, none},
        {"assistant text of another type", "assistant", R"({"text":5})", none, none},
        {"tool call", "tool_call", R"({"name":"bash","args":"ls\n\n  -la\r\nend"})", L("操作", "bash · ls   -la end"),
         L("调用工具", "bash ls\n\n  -la\r\nend", true)},
        {"tool call without name", "tool_call", R"({})", L("操作", "?"), L("调用工具", "?", true)},
        {"tool call with a numeric name", "tool_call", R"({"name":7,"args":"{}"})", L("操作", "? · {}"),
         L("调用工具", "? {}", true)},
        {"tool call args cut at 300 characters", "tool_call", payloadWith("args", kArgs301, R"("name":"x")"),
         L("操作", "x · " + kArgs301), L("调用工具", "x " + QString(299, QLatin1Char('a')) + kThumb, true)},
        {"tool result ok", "tool_result", R"({"ok":true,"output":"fine"})", none, L("结果", "fine", true)},
        {"tool result failed", "tool_result", R"({"ok":false,"output":"boom"})", L("失败", "boom"),
         L("结果·失败", "boom", true)},
        {"tool result failed without output", "tool_result", R"({"ok":false,"output":""})", L("失败", "(无输出)"),
         L("结果·失败", "(无输出)", true)},
        {"tool result without ok is a failure", "tool_result", R"({"output":"x"})", L("失败", "x"),
         L("结果·失败", "x", true)},
        {"tool result ok as text is a failure", "tool_result", R"({"ok":"true","output":"x"})", L("失败", "x"),
         L("结果·失败", "x", true)},
        {"tool result of 601 characters", "tool_result", payloadWith("output", kOutput601, R"("ok":false)"),
         L("失败", kOutput601.left(200)), L("结果·失败", kOutput601.left(600), true)},
        {"plan", "plan", R"({"steps":[{"text":"读","status":"done"},{"text":"写"},{}]})",
         L("计划", "• 读 [done]\n• 写 []\n•  []"), L("计划", "• 读 [done]\n• 写 []\n•  []")},
        {"plan with an empty list", "plan", R"({"steps":[]})", none, none},
        {"plan without steps", "plan", R"({})", none, none},
        {"plan with a mixed list", "plan", R"({"steps":[{"text":"读"},"写"]})", none, none},
        {"user", "user", R"({"text":"再快点"})", L("追加指令", "再快点"), L("追加指令", "再快点")},
        {"lesson", "lesson", R"({"text":"用 pnpm"})", L("已记住", "用 pnpm"), L("已记住", "用 pnpm")},
        {"input request", "input_request", R"({"purpose":"发票"})", L("要文件", "发票"), L("要文件", "发票")},
        {"input files", "input", R"({"files":["/a","/b"]})", L("已投喂", "/a\n/b"), L("已投喂", "/a\n/b")},
        {"input empty", "input", R"({"files":[]})", L("已投喂", "用户跳过了"), L("已投喂", "用户跳过了")},
        {"input mixed files", "input", R"({"files":["/a",3]})", L("已投喂", "用户跳过了"), L("已投喂", "用户跳过了")},
        {"input files as text", "input", R"({"files":"/a"})", L("已投喂", "用户跳过了"), L("已投喂", "用户跳过了")},
        {"approval request", "approval_request", R"({"title":"删除文件？"})", L("请求确认", "删除文件？"),
         L("请求确认", "删除文件？")},
        {"approval granted and always", "approval", R"({"granted":true,"always":true})",
         L("确认", "已允许（本次任务都允许）"), L("确认", "已允许（本次任务都允许）")},
        {"approval granted", "approval", R"({"granted":true})", L("确认", "已允许"), L("确认", "已允许")},
        {"approval always only", "approval", R"({"granted":false,"always":true})", L("确认", "已拒绝"),
         L("确认", "已拒绝")},
        {"approval granted as text", "approval", R"({"granted":"yes"})", L("确认", "已拒绝"), L("确认", "已拒绝")},
        {"status done", "status", R"({"status":"done","summary":"好了"})", none, L("状态", "done — 好了")},
        {"status failed", "status", R"({"status":"failed","reason":"断网"})", L("失败", "断网"),
         L("状态", "failed — 断网")},
        {"status failed, empty summary wins over reason", "status",
         R"({"status":"failed","summary":"","reason":"断网"})", L("失败", "任务失败"), L("状态", "failed")},
        {"status failed, numeric summary", "status", R"({"status":"failed","summary":1,"reason":"断网"})",
         L("失败", "断网"), L("状态", "failed — 断网")},
        {"status failed bare", "status", R"({"status":"failed"})", L("失败", "任务失败"), L("状态", "failed")},
        {"status cancelled", "status", R"({"status":"cancelled"})", L("停止", "任务被停止"), L("状态", "cancelled")},
        {"type compared exactly", "Status", R"({"status":"failed"})", none, none},
        {"unknown type", "thinking", R"({"text":"x"})", none, none},
    };
    // Both modes run on the same entry, and the case's description is printed with a failure
    // because the loop hides which row went wrong.
    for (const LineCase &c : cases) {
        const AgentEntry entry = makeAgentEntry(c.type, c.payload.constData());
        EXPECT_EQ(show(AgentRunLog::entryLine(entry, false, describeCall)), show(c.normal)) << c.what << " (normal)";
        EXPECT_EQ(show(AgentRunLog::entryLine(entry, true, describeCall)), show(c.debug)) << c.what << " (debug)";
    }
}

// The real agent tools, for the tests of how their calls read.
struct AgentToolsFixture {
    // The order of these members matters: settings needs the directory's path, kit needs settings
    // and clock, and tools refers to all that stand above it. Destruction runs the other way, so
    // tools goes first and the temporary directory last.
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    FakeFileGrantIssuer grants;
    TestClock clock;
    AgentToolsTestKit kit{settings, clock};
    AgentTools tools{settings, [](ModelSlot) { return true; }, grants, noSecureRefs, kit.services()};
};

TEST(AgentRunLogTest, CallsAreDescribedByTheAgentTools)
{
    AgentToolsFixture fixture;
    AgentTools &tools = fixture.tools;
    const AgentRunLog::DescribeCall describeCall = [&](const QString &name, const QString &arguments) {
        return tools.describeCall(name, arguments);
    };

    // The arguments are JSON inside a JSON string, hence the double escaping: the outer parse
    // leaves {"command":"cd /tmp\n\nls"} with its escapes, and only the tools' own parse yields
    // the two line breaks, which then show as one space.
    const AgentEntry bash =
        makeAgentEntry(QStringLiteral("tool_call"), R"({"name":"bash","args":"{\"command\":\"cd /tmp\\n\\nls\"}"})");
    EXPECT_EQ(show(AgentRunLog::entryLine(bash, false, describeCall)), show(L("操作", "bash · cd /tmp ls")));
    // Arguments that do not parse leave the bare name, without a separator and without the raw
    // text.
    const AgentEntry broken = makeAgentEntry(QStringLiteral("tool_call"), R"({"name":"bash","args":"{not json"})");
    EXPECT_EQ(show(AgentRunLog::entryLine(broken, false, describeCall)), show(L("操作", "bash")));
}

// What the run's sheet shows of a call: what was done in words, never the tool's name.
TEST(AgentRunLogTest, TheSheetReadsCallsWithoutToolNames)
{
    AgentToolsFixture fixture;
    AgentTools &tools = fixture.tools;
    struct Case {
        const char *name;
        const char *args;
        const char *readable;
    };
    // A path is reduced to its file name, and line breaks in a command become a space. Arguments
    // that do not parse leave just the verb phrase, and run_shell gets a general phrase that
    // reveals neither its name nor its command.
    const QList<Case> cases{
        {"bash", R"({"command":"cd /tmp\n\nls -la"})", "执行本机操作：cd /tmp ls -la"},
        {"bash", "{not json", "执行本机操作"},
        {"read_file", R"({"path":"/home/u/报告.txt"})", "读取文件：报告.txt"},
        {"web_search", R"({"query":"明天天气"})", "搜索：明天天气"},
        {"type_text", R"({"text":"你好"})", "输入文字：你好"},
        {"window_manage", R"({"action":"left"})", "窗口移到左半屏"},
        {"run_shell", R"({"cmd":"ls"})", "执行当前操作"},
    };
    for (const Case &c : cases) {
        const QString readable = tools.readableCall(QString::fromUtf8(c.name), QString::fromUtf8(c.args));
        EXPECT_EQ(readable, QString::fromUtf8(c.readable)) << c.name << " " << c.args;
        // Checked apart from the exact text, so that an expected text edited to include the tool's
        // name would still fail.
        EXPECT_FALSE(readable.contains(QString::fromUtf8(c.name))) << c.name;
    }
}

// A failed run gives its reason once: a "失败" status line that repeats the summary or a failed call's output is
// left out; debugging keeps every line.
TEST(AgentRunLogTest, TheSheetGivesAFailureReasonOnce)
{
    // The status reason holds the failed call's output and adds a path to it, so comparing the two
    // for equality would miss the repetition.
    const QList<AgentEntry> repeatedOutput{
        makeAgentEntry(QStringLiteral("tool_call"), R"({"name":"bash","args":"{}"})"),
        makeAgentEntry(QStringLiteral("tool_result"), R"({"ok":false,"output":"permission denied"})"),
        makeAgentEntry(QStringLiteral("status"), R"({"status":"failed","reason":"permission denied: /etc/hosts"})"),
    };
    QStringList labels;
    for (const AgentEntryLine &line : AgentRunLog::sheetLines(repeatedOutput, false, describeCall, QString()))
        labels.append(line.label + QLatin1Char(' ') + line.text);
    EXPECT_EQ(labels, (QStringList{"操作 bash · {}", "失败 permission denied"}));
    // Debugging gives the call, its result and the status a line each.
    EXPECT_EQ(AgentRunLog::sheetLines(repeatedOutput, true, describeCall, QString()).size(), 3);

    // The last argument of sheetLines is the run's summary. The reason here equals it in the first
    // call, so nothing is left to show; in the second call the summary differs and the line stays.
    const QList<AgentEntry> summaryIsReason{
        makeAgentEntry(QStringLiteral("status"), R"({"status":"failed","summary":"没有网络"})"),
    };
    EXPECT_TRUE(AgentRunLog::sheetLines(summaryIsReason, false, describeCall, QStringLiteral("没有网络")).isEmpty());
    const QList<AgentEntryLine> newReason =
        AgentRunLog::sheetLines(summaryIsReason, false, describeCall, QStringLiteral("查到一半"));
    // Has to stop the test on an empty list, because first() must not be called on one.
    ASSERT_EQ(newReason.size(), 1);
    EXPECT_EQ(newReason.first().text, QStringLiteral("没有网络"));
}

// Normal mode drops the session, the assistant's text, the plan and the call named "finish", and
// keeps the rest in order, including a call without a name. Being kept here does not mean having a
// line: a successful result and a "done" status pass this filter, yet entryLine returns nothing
// for them in normal mode.
TEST(AgentRunLogTest, VisibleEntriesLeaveOutTheModelsOwnLinesUnlessDebugging)
{
    const QList<AgentEntry> entries{
        makeAgentEntry(QStringLiteral("session")),
        makeAgentEntry(QStringLiteral("assistant"), R"({"text":"x"})"),
        makeAgentEntry(QStringLiteral("plan"), R"({"steps":[]})"),
        makeAgentEntry(QStringLiteral("tool_call"), R"({"name":"finish"})"),
        makeAgentEntry(QStringLiteral("tool_call"), R"({"name":"bash"})"),
        makeAgentEntry(QStringLiteral("tool_call"), R"({})"),
        makeAgentEntry(QStringLiteral("tool_result"), R"({"ok":true})"),
        makeAgentEntry(QStringLiteral("status"), R"({"status":"done"})"),
    };
    QStringList kept;
    for (const AgentEntry &entry : AgentRunLog::visibleEntries(entries, false))
        kept.append(entry.type + QLatin1Char(':') + entry.payload.value(QStringLiteral("name")).toString());
    EXPECT_EQ(kept, QStringList({"tool_call:bash", "tool_call:", "tool_result:", "status:"}));
    // Debugging returns the list unchanged, even the session entry, for which entryLine gives no
    // line in either mode.
    EXPECT_EQ(AgentRunLog::visibleEntries(entries, true), entries);
}

// The last plan entry decides by itself: when it is malformed the answer is no plan, not the good
// plan before it. A valid but empty list is a different answer, a plan with zero steps.
TEST(AgentRunLogTest, LatestPlanIsTheLastPlanEntryAlone)
{
    // The second step lacks a text and has a numeric status; both read as empty strings and the
    // step still counts. A list item that is not an object, as in the mixed case below, makes the
    // whole plan invalid instead.
    const AgentEntry good =
        makeAgentEntry(QStringLiteral("plan"), R"({"steps":[{"text":"读","status":"done"},{"status":7}]})");
    const QList<PlanStep> goodSteps{{QStringLiteral("读"), QStringLiteral("done")}, {QString(), QString()}};
    const AgentEntry other = makeAgentEntry(QStringLiteral("tool_call"), R"({"name":"bash"})");
    struct Case {
        const char *what;
        QList<AgentEntry> entries;
        std::optional<QList<PlanStep>> expected;
    };
    const QList<Case> cases{
        {"no plan", {other}, std::nullopt},
        {"one plan, later entries", {good, other}, goodSteps},
        {"a later plan without steps", {good, makeAgentEntry(QStringLiteral("plan"))}, std::nullopt},
        {"a later plan with steps of another type",
         {good, makeAgentEntry(QStringLiteral("plan"), R"({"steps":"a"})")},
         std::nullopt},
        {"a later plan with a mixed list",
         {good, makeAgentEntry(QStringLiteral("plan"), R"({"steps":[{},1]})")},
         std::nullopt},
        {"a later empty plan", {good, makeAgentEntry(QStringLiteral("plan"), R"({"steps":[]})")}, QList<PlanStep>()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AgentRunLog::latestPlan(c.entries), c.expected) << c.what;
    // The two spaces are those on either side of the empty text; a step 读 with status done reads
    // "• 读 [done]".
    EXPECT_EQ(AgentRunLog::planStepLine({}), QStringLiteral("•  []"));
}

class AgentRunLogDateTest : public ::testing::Test {
protected:
    // Runs even when the test stops early, so the locale set by the loop does not leak into later
    // tests.
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    // A default-constructed QLocale is a copy of the current default, taken as the fixture is
    // created and therefore before the test body changes it.
    QLocale m_saved;
};

// Chinese whatever the process locale: today's runs by hour and minute, other days by month and day.
TEST_F(AgentRunLogDateTest, TodayShowsTheTimeOtherDaysMonthAndDayInChinese)
{
    // Noon lies between the samples to show that the calendar day decides, not the time elapsed:
    // 23:59:59 is still ahead of now and shows a time, while yesterday's 23:59, barely twelve
    // hours back, shows a date. Seconds are dropped rather than rounded, and a date has neither
    // leading zeros nor a year, so 31 December 2025 is "12/31".
    const QDateTime now(QDate(2026, 3, 7), QTime(12, 0));
    const QDateTime midnight(QDate(2026, 3, 7), QTime(0, 0));
    const QDateTime lastMinute(QDate(2026, 3, 7), QTime(23, 59, 59));
    const QDateTime yesterday(QDate(2026, 3, 6), QTime(23, 59));
    const QDateTime lastYear(QDate(2025, 12, 31), QTime(8, 0));
    for (const QLocale &locale :
         {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
          QLocale(QLocale::Chinese, QLocale::China)}) {
        // The default must be set before dateText runs, since a locale taken from the default
        // inside it would then change the text and fail the comparison.
        QLocale::setDefault(locale);
        const std::string name = locale.name().toStdString();
        EXPECT_EQ(AgentRunLog::dateText(midnight, now), QStringLiteral("00:00")) << name;
        EXPECT_EQ(AgentRunLog::dateText(lastMinute, now), QStringLiteral("23:59")) << name;
        EXPECT_EQ(AgentRunLog::dateText(yesterday, now), QStringLiteral("3/6")) << name;
        EXPECT_EQ(AgentRunLog::dateText(lastYear, now), QStringLiteral("12/31")) << name;
    }
}

TEST(AgentRunLogTest, StatusIcons)
{
    EXPECT_EQ(AgentRunLog::statusIcon(QStringLiteral("done")),
              (AgentStatusIcon{QStringLiteral("checkmark.circle.fill"), AgentStatusTint::green}));
    EXPECT_EQ(AgentRunLog::statusIcon(QStringLiteral("failed")),
              (AgentStatusIcon{QStringLiteral("xmark.octagon.fill"), AgentStatusTint::red}));
    EXPECT_EQ(AgentRunLog::statusIcon(QStringLiteral("cancelled")),
              (AgentStatusIcon{QStringLiteral("slash.circle.fill"), AgentStatusTint::gray}));
    // Statuses are compared exactly, so "Done" with a capital gets the same dotted circle as
    // "running" or an empty status.
    for (const char *other : {"running", "", "Done"})
        EXPECT_EQ(AgentRunLog::statusIcon(QString::fromUtf8(other)),
                  (AgentStatusIcon{QStringLiteral("circle.dotted"), AgentStatusTint::secondary}))
            << other;
}

TEST(AgentRunLogTest, WholeSecondsTruncateClampAndSurviveNonNumbers)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut, not rounded, and negative values become 0. As a double,
    // 9223372036854775807.0 is really 2^63, one more than the largest 64-bit signed integer, so
    // converting it directly would be undefined; it has to be clamped first, as 1e300 is. NaN and
    // both infinities give a dash, so infinity is not clamped like a large number.
    const QList<std::pair<double, QString>> cases{
        {0, "0"},
        {12.9, "12"},
        {-3.5, "0"},
        {1e300, "9223372036854775807"},
        {9223372036854775807.0, "9223372036854775807"},
        {std::nan(""), "—"},
        {inf, "—"},
        {-inf, "—"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(AgentRunLog::wholeSeconds(seconds), text) << seconds;
}

} // namespace
