/*
 * Checks how shell commands are matched against a list of dangerous words, and how the user is
 * then asked before something risky runs. The parsing tests call static functions of
 * MacToolRegistry directly; the others share a fixture that builds a registry over temporary
 * settings, a test clock and a fake alert. A question goes to the approval functions of the task's
 * context when it has them, and otherwise to the alert. The alert path has a fixed order: remember
 * the window, show, reactivate, then wait on the clock before answering. A test must therefore
 * answer the alert and advance the clock by 250 ms before it can expect a result.
 */
#include "agent/tools/MacToolRegistry.h"

#include "FakeAlertPresenter.h"
#include "QtPrinters.h"
#include "TaskOutcome.h"
#include "TestClock.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class DangerGateTest : public ::testing::Test {
protected:
    // The registry is built from the members above it and its callback uses the journal and
    // windowActive, so it has to stay declared after them. Members are built in this order and
    // destroyed in reverse.
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakeAlertPresenter alerts;
    QStringList journal;
    bool windowActive = true;
    MacToolRegistry registry{settings, clock, alerts, [this]() -> std::function<void()> {
                                 journal.append("remember");
                                 // The flag is read when the callback runs, not when the registry
                                 // is built, so a test can still change it in its body. An empty
                                 // function means there is no window to bring back.
                                 if (!windowActive)
                                     return {};
                                 return [this] { journal.append("reactivate"); };
                             },
                             {}};

    void SetUp() override
    {
        // Showing the alert writes to the same journal as the window callback, which makes the
        // order between the two checkable.
        alerts.onShow = [this] { journal.append("show"); };
    }

    void expectMatches(const QList<std::pair<QString, bool>> &cases)
    {
        for (const auto &[command, matches] : cases)
            EXPECT_EQ(registry.dangerousWordMatch(command), matches) << qPrintable(command);
    }
};

// A context whose approval functions answer `approve` and note who was asked.
AgentToolContext approvingContext(QStringList &asked, bool approve)
{
    AgentToolContext ctx;
    ctx.taskID = "task-1";
    // The list of questions is captured by reference and must outlive the context; the answer is
    // copied into the closure.
    ctx.requestApproval = [&asked, approve](QString title, QString detail) -> QCoro::Task<bool> {
        asked.append("approval " + title + " " + detail);
        co_return approve;
    };
    ctx.requestOneTimeApproval = [&asked, approve](QString title, QString detail) -> QCoro::Task<bool> {
        asked.append("one-time " + title + " " + detail);
        co_return approve;
    };
    return ctx;
}

} // namespace

TEST(DangerWordsTest, BuiltInTextIsExact)
{
    const QString &text = MacToolRegistry::builtInDangerText();
    // The first and last lines are compared as text below. These two numbers cover what lies
    // between: an added or dropped word changes both.
    EXPECT_EQ(text.split('\n').size(), 37);
    EXPECT_EQ(text.toUtf8().size(), 562);
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_TRUE(text.startsWith("# 一行一个词, 小写。命中就先问一次; # 开头是注释, 整个框留空 = 用这份内置词表。\n"));
    EXPECT_TRUE(text.endsWith("\nlaunchctl unload\nlaunchctl bootout"));
}

TEST(DangerWordsTest, ParsingAndTokens)
{
    // Lines are trimmed and lowercased before duplicates go, and the first occurrence sets the
    // position. "  Foo " and "\tfoo" thus give one "foo", and RM and rm one "rm".
    EXPECT_EQ(MacToolRegistry::parseDangerWords("  Foo \n# comment\n\n\tfoo\n   # indented comment\nBar Baz\t\nRM\nrm"),
              QStringList({"foo", "bar baz", "rm"}));
    EXPECT_EQ(MacToolRegistry::parseDangerWords("# only\n  # comments\n"), QStringList());
    // Slashes, quotes, semicolons and pipes separate tokens, while hyphens, dots and underscores
    // stay inside them. So /tmp/a_b.c gives "tmp" and "a_b.c", and "-rf" keeps its hyphen.
    const QList<std::pair<QString, QStringList>> tokens{
        {"rm -rf /tmp/a_b.c; echo 'x'|wc", {"rm", "-rf", "tmp", "a_b.c", "echo", "x", "wc"}},
        {"删除 文件２ café", {"删除", "文件２", "café"}},
        // A letter outside the basic plane is two UTF-16 units and still one letter.
        {"x\U0001D400y z", {"x\U0001D400y", "z"}},
        {" ;; ", {}},
    };
    for (const auto &[text, expected] : tokens)
        EXPECT_EQ(MacToolRegistry::commandTokens(text), expected) << qPrintable(text);
}

TEST_F(DangerGateTest, BuiltInListMatchesWordsAndPhrases)
{
    EXPECT_EQ(registry.dangerWordList().first(), "rm");
    // A word has to equal a whole token: "--rm-dist" and "rm.txt" are single tokens and do not
    // match rm, while /usr/bin/sudo splits at the slashes and leaves sudo by itself. For systemctl
    // the subcommand decides: stop matches, status does not.
    expectMatches({
        {"npm run build --rm-dist", false},
        {"rm -rf ~/build", true},
        {"/usr/bin/sudo ls", true},
        {"cat rm.txt", false},
        {"git reset --hard HEAD~1 && echo ok", true},
        {"dd if=/dev/zero of=/tmp/x bs=1m count=1", true},
        {"SUDO apt update", true},
        {"echo killall|sh", true},
        {"ls -la", false},
        {"", false},
        {"pkexec rm", true},
        {"pkexec apt update", true},
        {"systemctl stop nginx", true},
        {"systemctl status nginx", false},
        {"su - root", true},
        {"gio trash ~/x", true},
    });
}

TEST_F(DangerGateTest, UserListReplacesBothBuiltInLists)
{
    // The user's list gets the same parsing, so Deploy and deploy become one entry. It replaces
    // the built-in words instead of adding to them, which is why even rm -rf no longer matches.
    settings.setValue("cmd.dangerWords", "Deploy\n# note\nfoo bar\ndeploy\n");
    EXPECT_EQ(registry.dangerWordList(), QStringList({"deploy", "foo bar"}));
    expectMatches({{"DEPLOY now", true},
                   {"run foo bar baz", true},
                   {"deploy.sh", false},
                   {"rm -rf /", false},
                   {"pkexec apt update", false},
                   {"systemctl stop nginx", false}});

    // Text made only of comments still counts as a list, an empty one, and so turns matching off.
    // Text made only of white space, further down, counts as no list and brings the built-in words
    // back.
    settings.setValue("cmd.dangerWords", "# nothing but\n# comments");
    EXPECT_TRUE(registry.dangerWordList().isEmpty());
    expectMatches({{"rm -rf /", false}, {"sudo reboot", false}});

    settings.setValue("cmd.dangerWords", "  \n\t \n");
    expectMatches({{"rm -rf /", true}, {"systemctl mask x", true}});
}

TEST_F(DangerGateTest, SwitchedOffConfirmationGoesAheadButOneTimeStillAsks)
{
    settings.setValue("cmd.confirmDangerous", false);
    QStringList asked;
    const AgentToolContext inTask = approvingContext(asked, false);
    // A context without approval functions, for which the registry has to fall back to the alert.
    const AgentToolContext voice;
    for (const AgentToolContext *ctx : {&inTask, &voice}) {
        // The optional stays empty while the question is pending, so comparing it with true also
        // proves that the answer came without advancing the clock.
        std::optional<bool> answer;
        answerInto(
            registry.confirmIfDangerous("清空当前输入框？", "将全选并删除当前焦点输入框 (备注) 的全部内容。", *ctx),
            answer);
        EXPECT_EQ(answer, true);
    }
    // The task context would have refused, so the true above cannot have come from it; neither way
    // of asking was used.
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(alerts.alerts.isEmpty());

    std::optional<bool> once;
    // confirmOnce ignores the switch, and uses the one-time function, not the ordinary approval.
    answerInto(registry.confirmOnce("上传文件到网页？", "a.pdf", inTask), once);
    EXPECT_EQ(once, false);
    EXPECT_EQ(asked, QStringList({"one-time 上传文件到网页？ a.pdf"}));

    std::optional<bool> byAlert;
    answerInto(registry.confirmOnce("上传文件到网页？", "a.pdf", voice), byAlert);
    EXPECT_TRUE(alerts.isShowing());
    alerts.answer(0);
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(byAlert, true);
}

TEST_F(DangerGateTest, TaskApprovalAnswersWithoutAlert)
{
    // An empty value, true and the text "false" all still ask. The string is not taken for the
    // boolean that switches the question off in the test above.
    for (const QVariant &setting : {QVariant(), QVariant(true), QVariant("false")}) {
        settings.setValue("cmd.confirmDangerous", setting);
        for (const bool approve : {true, false}) {
            // A new list for each round, so that the comparison below proves exactly one question
            // per call.
            QStringList asked;
            const AgentToolContext ctx = approvingContext(asked, approve);
            std::optional<bool> answer;
            answerInto(registry.confirmIfDangerous("执行命令？", "rm -rf x", ctx), answer);
            EXPECT_EQ(answer, approve);
            EXPECT_EQ(asked, QStringList({"approval 执行命令？ rm -rf x"}));
        }
    }
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(DangerGateTest, AlertReactivatesTheWindowAndAnswersAfterTheSettleTime)
{
    // Index of the button that closed the alert (-1: closed another way) and the answer it gives.
    for (const auto &[button, expected] : QList<std::pair<int, bool>>{{0, true}, {1, false}, {-1, false}}) {
        // All three rounds run on one fixture, so the entries of the round before have to go
        // first.
        journal.clear();
        const AgentToolContext voice;
        std::optional<bool> answer;
        answerInto(registry.confirmIfDangerous("执行命令？", "sudo reboot", voice), answer);
        // Stops the test here if no alert came up, because last() must not be called on an empty
        // list.
        ASSERT_TRUE(alerts.isShowing());
        EXPECT_EQ(alerts.alerts.last().title, "执行命令？");
        EXPECT_EQ(alerts.alerts.last().detail, "sudo reboot");
        EXPECT_EQ(alerts.alerts.last().buttons, QStringList({"执行", "取消"}));
        // The window has to be remembered before the alert shows, since the alert may itself
        // become the active window.
        EXPECT_EQ(journal, QStringList({"remember", "show"}));

        alerts.answer(button);
        EXPECT_EQ(journal, QStringList({"remember", "show", "reactivate"}));
        // Reactivation is immediate but the answer waits 250 ms: at 249 it is still missing, and
        // one more millisecond delivers it.
        clock.advance(std::chrono::milliseconds(249));
        EXPECT_FALSE(answer.has_value());
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(answer, expected) << button;
    }
}

TEST_F(DangerGateTest, AlertWithoutRememberedWindowStillAnswers)
{
    // The callback now returns an empty std::function. Calling that would throw
    // std::bad_function_call, so the registry has to check it; the journal then ends at "show" and
    // the answer still arrives.
    windowActive = false;
    std::optional<bool> answer;
    answerInto(registry.askByAlert("按下危险快捷键？", "将向前台应用发送快捷键: cmd+q"), answer);
    alerts.answer(0);
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(answer, true);
    EXPECT_EQ(journal, QStringList({"remember", "show"}));
}
