/*
 * Checks how a ScriptRunner runs script text through an interpreter, and how key combinations
 * become AppleScript text. The fixture puts a small shell script where the interpreter is
 * expected, so real processes run while each test dictates output, exit status and duration. Time
 * limits follow a TestClock that the tests advance by hand, whereas the scripts run in real time;
 * tests that interrupt a script therefore wait for its marker file first. The keystroke tests
 * start no process and only compare returned values.
 */
#include "agent/tools/ScriptRunner.h"

#include "TestClock.h"
#include "ToolTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

static void PrintTo(const ScriptRunner::Result &result, std::ostream *os)
{
    *os << "{" << (result.ok ? "ok" : "failed") << ", \"" << result.output.toStdString() << "\"}";
}

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// An interpreter that runs its standard input as a shell script, so each test says how it behaves.
class ScriptRunnerTest : public ::testing::Test {
protected:
    ScriptRunnerTest()
    {
        // cat takes in all of standard input before eval runs it, so the script under test finds
        // its own input already at the end. The file is written after runner is constructed, so
        // the runner has to look at the path when it runs a script, not earlier.
        writeFileBytes(interpreter(), "#!/bin/sh\nscript=$(cat)\neval \"$script\"\n");
        QFile::setPermissions(interpreter(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString interpreter() const { return dir.filePath("osascript"); }
    QString path(const QString &name) const { return dir.filePath(name); }

    // Must stay above runner, whose initializer calls interpreter() and so needs a constructed
    // dir.
    QTemporaryDir dir;
    TestClock clock;
    ScriptRunner runner{clock, interpreter()};
};

} // namespace

TEST_F(ScriptRunnerTest, OutcomesOfAFinishedScript)
{
    struct Case {
        const char *script;
        ScriptRunner::Result expected;
    };
    // Whitespace goes from both ends of the output. Empty output and the undecodable bytes FF FE
    // both give the fixed success text. A failure reports standard error and leaves standard
    // output out. A script that dies of SIGTERM counts as timed out and names the full 60s,
    // although this test never advances the clock.
    const Case cases[] = {
        {"printf '\\n  结果 \\n\\n'", {true, "结果"}},
        {"true", {true, "已执行"}},
        {"printf '\\377\\376'", {true, "已执行"}},
        {"exit 1", {false, "执行失败: "}},
        {"echo ' syntax error ' >&2; echo ignored; exit 1", {false, "执行失败: syntax error"}},
        {"kill -TERM $$", {false, "脚本超时 (60s), 已终止"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(finish(runner.run(c.script, seconds(60))), c.expected) << c.script;
}

TEST_F(ScriptRunnerTest, DeadlineTerminatesWithWholeSeconds)
{
    // exec lets sleep take over the shell's process, so ending that one process leaves no child
    // behind.
    auto result = begin(runner.run("touch " + path("started") + "; exec sleep 100", milliseconds(2900)));
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(path("started")); }));
    clock.advance(milliseconds(2899));
    EXPECT_FALSE(arrives(result, 100));
    clock.advance(milliseconds(1));
    ASSERT_TRUE(arrives(result));
    // The limit is reached at 2899 + 1 = 2900 ms, and the message drops the fraction: 2900 ms
    // reads as 2s, not 3s.
    EXPECT_EQ(**result, (ScriptRunner::Result{false, "脚本超时 (2s), 已终止"}));
}

TEST_F(ScriptRunnerTest, CancelBeforeAndDuringTheRun)
{
    CancelToken early;
    early.cancel();
    EXPECT_EQ(finish(runner.run("touch " + path("ran"), seconds(60), early)), (ScriptRunner::Result{false, "已取消"}));
    // The absent marker proves that the script never ran, which the result text alone would not.
    EXPECT_FALSE(QFile::exists(path("ran")));

    CancelToken token;
    auto result = begin(runner.run("touch " + path("started") + "; exec sleep 100", seconds(60), token));
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(path("started")); }));
    token.cancel();
    ASSERT_TRUE(arrives(result, 20000));
    EXPECT_EQ(**result, (ScriptRunner::Result{false, "已取消"}));
}

TEST_F(ScriptRunnerTest, WithoutAnInterpreterNothingStarts)
{
    const ScriptRunner::Result expected{false, "无法运行 osascript: 本机没有 AppleScript"};
    ScriptRunner missing(clock, path("none"));
    EXPECT_EQ(finish(missing.run("true", seconds(60))), expected);

    writeFileBytes(path("plain"), "#!/bin/sh\n");
    ScriptRunner notExecutable(clock, path("plain"));
    EXPECT_EQ(finish(notExecutable.run("true", seconds(60))), expected);

    // A directory normally has its execute bit set, so checking that permission alone would let it
    // through.
    ScriptRunner folder(clock, dir.path());
    EXPECT_EQ(finish(folder.run("true", seconds(60))), expected);
}

TEST(ScriptRunnerKeystrokeTest, CombinationsAndTheirScripts)
{
    const QString keystroke = QStringLiteral("tell application \"System Events\" to keystroke ");
    const QString keyCode = QStringLiteral("tell application \"System Events\" to key code ");
    struct Case {
        QString combo;
        std::optional<QString> expected;
    };
    // The last part is the key and the parts before it are modifiers, kept in the order given,
    // repeats included. Unknown modifiers such as hyper are dropped, but an unknown key of several
    // letters gives no script. Quotes and backslashes are escaped because the key lands inside an
    // AppleScript string literal.
    const QList<Case> cases{
        {"cmd+shift+t", keystroke + "\"t\" using {command down, shift down}"},
        {"Cmd + T", keystroke + "\"t\" using {command down}"},
        {"cmd+return", keyCode + "36 using {command down}"},
        {"ctrl+alt+ctrl+F5", keyCode + "96 using {control down, option down, control down}"},
        {"hyper+k", keystroke + "\"k\""},
        {"return", keyCode + "36"},
        {"cmd+\"", keystroke + "\"\\\"\" using {command down}"},
        {"\\", keystroke + "\"\\\\\""},
        {"opt+é", keystroke + "\"é\" using {option down}"},
        {"cmd+", std::nullopt},
        {"cmd+ ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"cmd+nokey", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScriptRunner::keystrokeScript(c.combo), c.expected) << qPrintable(c.combo);
}

TEST(ScriptRunnerKeystrokeTest, ParsedCombinationKeepsModifiersAndKey)
{
    using M = KeyCombo::Modifier;
    EXPECT_EQ(parseCombo("Shift+Option+Command+Control+A"),
              (KeyCombo{{M::shift, M::option, M::command, M::control}, "a", std::nullopt}));
    // A key with a key code leaves the character empty, so only one of the two is filled.
    EXPECT_EQ(parseCombo("fn+cmd+tab"), (KeyCombo{{M::command}, "", quint16(48)}));
    // This emoji is two code points, or four UTF-16 units, yet counts as a single character and is
    // accepted as a key.
    EXPECT_EQ(parseCombo("cmd+👍🏽"), (KeyCombo{{M::command}, "👍🏽", std::nullopt}));
}
