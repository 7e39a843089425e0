/*
 * Drives the text tools (typing, hotkeys and clearing a field) against fakes that record pasted
 * text, key strokes and questions. The tools are coroutines that wait on the TestClock, so the
 * fixture's run() starts one and advances the clock until it answers. Dangerous actions ask first:
 * through the context's approval callback inside a task, through an alert outside one. Tests then
 * compare the result and what was sent, above all that a refused or invalid request sends nothing.
 */
#include "agent/tools/TextInputTools.h"

#include "FakeAlertPresenter.h"
#include "FakeKeySynthesizer.h"
#include "TestClock.h"
#include "ToolTestSupport.h"
#include "support/Settings.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ToolResult = MacToolRegistry::ToolResult;
using KeyStroke = KeySynthesizer::KeyStroke;
using Modifier = KeySynthesizer::Modifier;


namespace {

using std::chrono::milliseconds;

class TextInputToolsTest : public ::testing::Test {
protected:
    // Runs a tool body on the test clock, 10 ms at a time, until it answers.
    ToolResult run(QCoro::Task<ToolResult> task)
    {
        const auto result = begin(std::move(task));
        // Gives a tool at most 100 * 10 ms = 1 s of test time. Stopping at the first answer keeps
        // the clock exact to one step, so tests can measure a tool's delay: 250 ms takes 25 steps.
        // A tool still waiting for an alert would run out of steps and fail the check below.
        for (int i = 0; i < 100 && !result->has_value(); ++i)
            clock.advance(milliseconds(10));
        EXPECT_TRUE(result->has_value());
        return result->value_or(ToolResult{});
    }
    ToolResult hotkey(const QJsonValue &combo, const AgentToolContext &ctx = {})
    {
        QJsonObject args;
        // An undefined value leaves the argument out altogether, which is how a test covers a
        // missing combo.
        if (!combo.isUndefined())
            args.insert(QStringLiteral("combo"), combo);
        return run(tools.hotkey(args, ctx));
    }
    // A task's card that records what it is asked and answers as told.
    AgentToolContext taskContext(bool allow)
    {
        AgentToolContext ctx;
        ctx.taskID = QStringLiteral("t1");
        // Title and detail are joined with a bar so that one string comparison covers both.
        ctx.requestApproval = [this, allow](QString title, QString detail) -> QCoro::Task<bool> {
            cardQuestions.append(title + u'|' + detail);
            co_return allow;
        };
        return ctx;
    }

    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakeAlertPresenter alerts;
    MacToolRegistry registry{settings, clock, alerts, {}, {}};
    FakeKeySynthesizer keys;
    QStringList pasted;
    // The callback given to tools reads this at each call, so a test can change the reported focus
    // between calls.
    TextInputTools::ClearCheck clearCheck{true, QStringLiteral("AXTextField")};
    // Declared after the clock, registry and fakes it is given, which therefore exist before it
    // and are destroyed after it.
    TextInputTools tools{[this](const QString &text) -> QCoro::Task<void> {
                             pasted.append(text);
                             co_return;
                         },
                         keys, registry, clock,
                         [this]() -> QCoro::Task<TextInputTools::ClearCheck> { co_return clearCheck; }};
    QStringList cardQuestions;
};

TEST(NormalizeComboTest, ModifiersSortedAliasesReplacedKeyLast)
{
    // The last part is taken as the key, even if it names a modifier: "Q+cmd" becomes "q+command".
    // The parts before it are sorted alphabetically after aliases are replaced, so opt+ctrl+cmd
    // gives command, control, option. Repeated and unknown modifiers stay. Without a key the whole
    // result is empty.
    const struct {
        const char *combo;
        const char *expected;
    } cases[] = {
        {"Cmd+Shift+Q", "command+shift+q"},
        {"shift + cmd + q", "command+shift+q"},
        {"Command+Option+Esc", "command+option+esc"},
        {"cmd + q", "command+q"},
        {"Q+cmd", "q+command"},
        {"ctrl+alt+backspace", "control+option+delete"},
        {"opt+ctrl+cmd+x", "command+control+option+x"},
        {"cmd+cmd+q", "command+command+q"},
        {"hyper+cmd+q", "command+hyper+q"},
        {"", ""},
        {"+++", ""},
        {"cmd+ ", ""},
        {"\tF5\t", "f5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MacToolRegistry::normalizeCombo(QString::fromUtf8(c.combo)), QString::fromUtf8(c.expected))
            << c.combo;
    // Pins the size of the list, so adding or removing a risky shortcut has to be done here as
    // well.
    EXPECT_EQ(MacToolRegistry::riskyHotkeys().size(), 9);
}

TEST_F(TextInputToolsTest, TypeTextPastesAndCountsWhatTheUserSees)
{
    // The count is of visible characters: the emoji with its skin tone is 1, and "你好, world" is 2
    // + 1 + 1 + 5 = 9. A lone space is valid text, while an empty string, a number and null all
    // count as a missing argument.
    const struct {
        QJsonValue text;
        ToolResult expected;
    } cases[] = {
        {QStringLiteral(" "), {true, QStringLiteral("已输入 1 个字符 (经剪贴板粘贴)")}},
        {QStringLiteral("👍🏽"), {true, QStringLiteral("已输入 1 个字符 (经剪贴板粘贴)")}},
        {QStringLiteral("你好, world"), {true, QStringLiteral("已输入 9 个字符 (经剪贴板粘贴)")}},
        {QStringLiteral(""), {false, QStringLiteral("缺少 text 参数")}},
        {QJsonValue(5), {false, QStringLiteral("缺少 text 参数")}},
        {QJsonValue(), {false, QStringLiteral("缺少 text 参数")}},
    };
    for (const auto &c : cases) {
        pasted.clear();
        const auto start = clock.elapsed();
        EXPECT_EQ(run(tools.typeText({{QStringLiteral("text"), c.text}}, {})), c.expected);
        if (c.expected.ok) {
            EXPECT_EQ(pasted, QStringList{c.text.toString()});
            // The answer comes 250 ms after the start, so a following tool call does not begin
            // before that wait is over.
            EXPECT_EQ(clock.elapsed() - start, milliseconds(250));
        } else {
            EXPECT_TRUE(pasted.isEmpty());
        }
    }
}

TEST_F(TextInputToolsTest, HotkeyFailsClearlyOnWhatItCannotSend)
{
    // The message quotes the combination as given, and a number is shown as text. "q+cmd" fails
    // because its last part, cmd, is not a key.
    const struct {
        QJsonValue combo;
        const char *expected;
    } cases[] = {
        {QJsonValue(QJsonValue::Undefined), "无法解析快捷键: "},
        {QStringLiteral(""), "无法解析快捷键: "},
        {QJsonValue(5), "无法解析快捷键: 5"},
        {QStringLiteral("cmd+"), "无法解析快捷键: cmd+"},
        {QStringLiteral("q+cmd"), "无法解析快捷键: q+cmd"},
        {QStringLiteral("cmd+nokey"), "无法解析快捷键: cmd+nokey"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hotkey(c.combo), (ToolResult{false, QString::fromUtf8(c.expected)})) << c.expected;
    EXPECT_TRUE(keys.sent.isEmpty());
    // An unreadable combination is turned down before anyone is asked about it.
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(TextInputToolsTest, RiskyShortcutsAskAsTheyWillBeSent)
{
    // Spelling must not get a shortcut past the question. normalizeCombo would keep hyper and the
    // doubled cmd, so those texts differ from "command+q", yet both send the same keys and both
    // must ask.
    const struct {
        const char *combo;
        bool asks;
    } cases[] = {
        {"command+q", true},
        {"cmd + q", true},
        {"command+option+escape", true},
        {"command+option+esc", true},
        {"hyper+cmd+q", true},
        {"cmd+cmd+q", true},
        {"ctrl+alt+backspace", true},
        {"control+option+forwarddelete", true},
        {"ctrl+q", true}, // Ctrl+Q is what Command+Q becomes here
        {"command+shift+4", false},
        {"cmd+a", false},
        {"ctrl+shift+t", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.combo);
        cardQuestions.clear();
        keys.sent.clear();
        // The card always allows here, so each combination is sent exactly once and only the
        // question differs.
        const ToolResult result = hotkey(QString::fromUtf8(c.combo), taskContext(true));
        EXPECT_EQ(result, (ToolResult{true, QStringLiteral("已执行")}));
        EXPECT_EQ(keys.sent.size(), 1);
        if (c.asks)
            EXPECT_EQ(cardQuestions, QStringList{QStringLiteral("按下危险快捷键？|将向前台应用发送快捷键: ") +
                                                 QString::fromUtf8(c.combo)});
        else
            EXPECT_TRUE(cardQuestions.isEmpty());
    }
}

TEST_F(TextInputToolsTest, HotkeySendsTheCombinationAndARefusalSendsNothing)
{
    EXPECT_EQ(hotkey(QStringLiteral("ctrl+shift+t")), (ToolResult{true, QStringLiteral("已执行")}));
    ASSERT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(keys.sent[0], (KeyStroke{17, Modifier::control | Modifier::shift}));

    // A key without a key code of its own goes by its character.
    keys.sent.clear();
    EXPECT_EQ(hotkey(QStringLiteral("cmd+É")), (ToolResult{true, QStringLiteral("已执行")}));
    ASSERT_EQ(keys.sent.size(), 1);
    // The letter arrives in lower case. Its key code is 0, the same number clearKeys uses for A,
    // so the character is what tells the two strokes apart.
    EXPECT_EQ(keys.sent[0], (KeyStroke{0, Modifier::command, QStringLiteral("é")}));

    keys.sent.clear();
    EXPECT_EQ(hotkey(QStringLiteral("command+q"), taskContext(false)),
              (ToolResult{false, QStringLiteral("已取消执行"), true}));
    EXPECT_TRUE(keys.sent.isEmpty());
}

TEST_F(TextInputToolsTest, DeleteTextChecksAsksThenSelectsAllAndDeletes)
{
    const QList<KeyStroke> clearKeys{{0, Modifier::command}, {51, {}}};

    // A focus that cannot be cleared is refused without a question.
    clearCheck = {false, QStringLiteral("当前焦点不是可写文本框")};
    // The reason from the check becomes the tool's message unchanged.
    EXPECT_EQ(run(tools.deleteText({}, taskContext(true))), (ToolResult{false, clearCheck.text}));
    EXPECT_TRUE(cardQuestions.isEmpty());
    EXPECT_TRUE(keys.sent.isEmpty());

    // Inside a task the card asks; a refusal sends nothing.
    clearCheck = {true, QStringLiteral("AXTextField")};
    EXPECT_EQ(run(tools.deleteText({}, taskContext(false))), (ToolResult{false, QStringLiteral("已取消执行"), true}));
    EXPECT_EQ(cardQuestions,
              QStringList{QStringLiteral("清空当前输入框？|将全选并删除当前焦点输入框 (AXTextField) 的全部内容。")});
    EXPECT_TRUE(keys.sent.isEmpty());

    // Allowed: Ctrl+A, then 40 ms later BackSpace.
    const auto start = clock.elapsed();
    EXPECT_EQ(run(tools.deleteText({}, taskContext(true))), (ToolResult{true, QStringLiteral("已执行")}));
    EXPECT_EQ(keys.sent, clearKeys);
    EXPECT_EQ(clock.elapsed() - start, milliseconds(40));

    // Outside a task an alert asks.
    keys.sent.clear();
    const AgentToolContext voiceCommand;
    // Started with begin() rather than run(), because the alert has to be answered while the tool
    // is still waiting.
    const auto outside = begin(tools.deleteText({}, voiceCommand));
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("清空当前输入框？"));
    alerts.answer(1);
    clock.advance(milliseconds(250)); // the alert gives the focus back before the answer
    ASSERT_TRUE(outside->has_value());
    EXPECT_EQ(**outside, (ToolResult{false, QStringLiteral("已取消执行"), true}));
    EXPECT_TRUE(keys.sent.isEmpty());

    // With confirmations switched off it clears without asking.
    settings.setValue(QStringLiteral("cmd.confirmDangerous"), false);
    EXPECT_EQ(run(tools.deleteText({}, {})), (ToolResult{true, QStringLiteral("已执行")}));
    // Still the one alert from the step before, so no new question was raised.
    EXPECT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(keys.sent, clearKeys);
}

} // namespace
