/*
 * Tests how AppSwitcher turns a requested name into a running or newly launched application in
 * front, using a fake catalog, a fake window system and a test clock. The first tests take the
 * steps one by one: candidate names, the search among running and installed applications, and the
 * wait for the front window. The later ones send whole requests through run, which moves the clock
 * until the task answers. Hooks on the fakes change the front process or the running list in reply
 * to an activation or a launch, so no real time or desktop is involved.
 */
#include "agent/tools/AppSwitcher.h"

#include "FakeAppCatalog.h"
#include "FakeWindowSystem.h"
#include "TestClock.h"
#include "ToolTestSupport.h"

#include <gtest/gtest.h>

using Answer = AppSwitcher::Answer;

// gtest finds PrintTo by argument-dependent lookup, so it has to stand in the global namespace
// beside AppSwitcher, not in the anonymous one below.
static void PrintTo(const Answer &answer, std::ostream *os)
{
    *os << "{" << (answer.ok ? "ok" : "failed") << ", \"" << answer.message.toStdString() << "\"}";
}

namespace {

using std::chrono::milliseconds;

// A window of 0 means "derive one from the pid": pid 7 gets window 70. The pid is widened before
// the multiplication.
RunningApplication running(const QString &identifier, const QString &name, qint32 pid, quint64 window = 0)
{
    return {identifier, name, pid, QString(), window ? window : quint64(pid) * 10};
}

class AppSwitcherTest : public ::testing::Test {
protected:
    // Runs the switch on the test clock, 100 ms at a time, until it answers (at most 5 s of test time).
    Answer run(const QString &name)
    {
        // begin starts the task and hands back a slot that stays empty until the task completes.
        // The loop tests it before each advance, so an answer that needs no waiting uses no test
        // time.
        const auto answer = begin(switcher.switchTo(name));
        for (int i = 0; i < 50 && !answer->has_value(); ++i)
            clock.advance(milliseconds(100));
        EXPECT_TRUE(answer->has_value());
        // If the time runs out, the expectation above has already failed, and value_or avoids
        // reading an empty optional.
        return answer->value_or(Answer{});
    }

    FakeAppCatalog catalog;
    FakeWindowSystem windows;
    TestClock clock;
    // Declared last because it is built from the three members above.
    AppSwitcher switcher{catalog, windows, clock};
};

TEST_F(AppSwitcherTest, CandidatesAreTheTrimmedRequestThenItsAliasRow)
{
    // Pins the size of the alias table, so adding or removing a row means changing this number.
    EXPECT_EQ(AppSwitcher::aliases().size(), 24);
    // The request keeps its own spelling and comes first, then the rest of its row in order of
    // preference, such as Chrome before Safari. An alias has to match the whole request: "open vs
    // code" contains one but stays alone.
    const struct {
        QString name;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("微信"), {"微信", "com.tencent.xinWeChat", "WeChat"}},
        {QStringLiteral("VS Code"), {"VS Code", "com.microsoft.VSCode", "Visual Studio Code", "Code"}},
        {QStringLiteral("浏览器"), {"浏览器", "com.google.Chrome", "Google Chrome", "com.apple.Safari", "Safari"}},
        {QStringLiteral("open vs code"), {"open vs code"}},
        {QStringLiteral("com.apple.iWork.Keynote"), {"com.apple.iWork.Keynote"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppSwitcher::candidates(c.name), c.expected) << c.name.toStdString();
}

TEST_F(AppSwitcherTest, RunningApplicationsAreMatchedExactlyThenByPrefixThenByContainment)
{
    // Matching ignores case and tries all candidates in one pass before the next, looser pass. For
    // "code", Codex is listed first and matches by prefix, but Code matches exactly in the earlier
    // pass, so pid 7 wins. "saf" has no exact match and finds Safari by prefix. An empty candidate
    // list finds nothing.
    const struct {
        QList<RunningApplication> apps;
        QStringList candidates;
        std::optional<qint32> expectedPid;
    } cases[] = {
        // An identifier wins in the first pass, before any later candidate.
        {{running("com.example.WeChatHelper", "WeChat Helper", 1), running("com.tencent.xinWeChat", "微信", 2)},
         AppSwitcher::candidates(QStringLiteral("微信")),
         2},
        {{running("org.gnome.Calculator", "Calculator", 3), running("com.apple.Safari", "Safari", 4)},
         {QStringLiteral("saf")},
         4},
        // vscode is not running: the later candidate "Code" is contained in Xcode's name.
        {{running("com.apple.dt.Xcode", "Xcode", 5)}, AppSwitcher::candidates(QStringLiteral("vscode")), 5},
        // A prefix match of the first candidate beats an exact match of none; exact beats prefix for all.
        {{running("a", "Codex", 6), running("b", "Code", 7)}, {QStringLiteral("code")}, 7},
        {{running("a", "Foo", 8)}, {QStringLiteral("bar")}, std::nullopt},
        {{running("a", "Foo", 8)}, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        catalog.running = c.apps;
        const auto found = switcher.findRunning(c.candidates);
        // Comparing optional pids lets one expectation cover both a match and no match.
        EXPECT_EQ(found ? std::optional(found->pid) : std::nullopt, c.expectedPid)
            << c.candidates.join(u',').toStdString();
    }
}

TEST_F(AppSwitcherTest, OnlyIdentifierShapedCandidatesAreLookedUpAsIdentifiers)
{
    // The entries end in .desktop while the request does not, so the identifier lookup has to
    // bridge that suffix.
    catalog.applications = {{QStringLiteral("com.apple.iWork.Keynote.desktop"), QStringLiteral("Keynote"), {}},
                            {QStringLiteral("google-chrome.desktop"), QStringLiteral("Google Chrome"), {}}};
    const auto keynote = switcher.findInstalled({QStringLiteral("com.apple.iWork.Keynote")});
    ASSERT_TRUE(keynote);
    EXPECT_EQ(keynote->name, QStringLiteral("Keynote"));
    EXPECT_EQ(catalog.identifierLookups, QStringList{QStringLiteral("com.apple.iWork.Keynote")});

    catalog.identifierLookups.clear();
    // Neither text has the shape of an identifier: the first has no dot, and the second has a dot
    // but also a space.
    const auto chrome = switcher.findInstalled({QStringLiteral("Google Chrome"), QStringLiteral("Google.Chrome x")});
    ASSERT_TRUE(chrome);
    EXPECT_TRUE(catalog.identifierLookups.isEmpty());
    // nameLookups was not cleared above, so its first entry being this one also shows that the
    // Keynote search did no lookup by name.
    EXPECT_EQ(catalog.nameLookups.first(), QStringLiteral("Google Chrome"));
}

TEST_F(AppSwitcherTest, BlankRequestAnswersWithoutTouchingTheDesktop)
{
    // Trimming leaves nothing of this request, so the answer comes before any query; the counters
    // below start at zero because each test gets a new fixture.
    EXPECT_EQ(run(QStringLiteral(" \n\t ")), (Answer{false, QStringLiteral("没有指定应用名")}));
    EXPECT_EQ(catalog.runningQueries, 0);
    EXPECT_EQ(catalog.applicationQueries, 0);
    EXPECT_TRUE(catalog.nameLookups.isEmpty());
    EXPECT_TRUE(windows.activated.isEmpty());
}

TEST_F(AppSwitcherTest, WaitFrontmostLooksFifteenTimesInOnePointFiveSeconds)
{
    const RunningApplication app = running(QStringLiteral("x"), QStringLiteral("X"), 42);
    // Looks happen at 0, 100, ... 1400 ms, each followed by a 100 ms sleep. A match after 0 sleeps
    // is seen at once, one after 14 is seen by the last look at 1400 ms, and one after 15 comes
    // too late.
    for (const int matchAfterSleeps : {0, 14, 15}) {
        windows.frontmostQueries = 0;
        // Reset for each round, or the pid set in the previous round would match at once.
        windows.frontPid = matchAfterSleeps == 0 ? std::optional<qint32>(42) : std::nullopt;
        const auto start = clock.elapsed();
        const auto front = begin(switcher.waitFrontmost(app));
        for (int sleeps = 1; sleeps <= 15 && !front->has_value(); ++sleeps) {
            // The pid changes before the clock moves, so the look that follows this sleep is the
            // first that can see it.
            if (sleeps == matchAfterSleeps)
                windows.frontPid = 42;
            clock.advance(milliseconds(100));
        }
        ASSERT_TRUE(front->has_value());
        const auto waited = clock.elapsed() - start;
        if (matchAfterSleeps == 0) {
            // The first star reaches the optional, the second the bool inside it.
            EXPECT_TRUE(**front);
            EXPECT_EQ(waited, milliseconds(0));
        } else if (matchAfterSleeps == 14) {
            EXPECT_TRUE(**front);
            EXPECT_EQ(waited, milliseconds(1400));
            EXPECT_EQ(windows.frontmostQueries, 15);
        } else {
            // The change before the fifteenth sleep is never seen: no look after the last sleep.
            EXPECT_FALSE(**front);
            EXPECT_EQ(waited, milliseconds(1500));
            EXPECT_EQ(windows.frontmostQueries, 15);
        }
    }
}

TEST_F(AppSwitcherTest, AnswersOfEverySituation)
{
    const InstalledApplication editor{QStringLiteral("org.example.Editor.desktop"), QStringLiteral("Editor"),
                                      QStringLiteral("/usr/share/applications/org.example.Editor.desktop")};
    const RunningApplication front = running(QStringLiteral("org.example.Editor"), QStringLiteral("编辑器"), 7, 70);
    RunningApplication withEntry = front;
    // The desktop file is what lets a running application be reopened when activating its window
    // does not bring it forward.
    withEntry.desktopFile = editor.path;
    RunningApplication unnamed = front;
    // Without a name, the answer falls back to the identifier.
    unnamed.name.clear();

    // Tells which action, if any, puts pid 7 in front.
    enum class Front { never, onActivate, onLaunch };
    // Staying behind counts differently by path: a running application that does not come forward
    // is a failure, while a launch that was accepted but is slow still succeeds, with a message
    // that claims only the start.
    const struct {
        const char *label;
        QList<RunningApplication> running;
        QList<InstalledApplication> installed;
        Front comesForward;
        bool launchWorks;
        Answer expected;
    } cases[] = {
        {"running, comes forward", {front}, {}, Front::onActivate, true, {true, "已切换到 编辑器"}},
        {"running without a name", {unnamed}, {}, Front::onActivate, true, {true, "已切换到 org.example.Editor"}},
        {"running, stays behind, no entry",
         {front},
         {},
         Front::never,
         true,
         {false, "编辑器 正在运行, 但没能切到前台 (可能所有窗口已最小化)"}},
        {"running, reopened", {withEntry}, {}, Front::onLaunch, true, {true, "已切换到 编辑器"}},
        {"running, reopen refused",
         {withEntry},
         {},
         Front::onLaunch,
         false,
         {false, "编辑器 正在运行, 但没能切到前台 (可能所有窗口已最小化)"}},
        {"running, still behind after reopening",
         {withEntry},
         {},
         Front::never,
         true,
         {false, "编辑器 正在运行, 但没能切到前台 (可能所有窗口已最小化)"}},
        {"installed, comes forward", {}, {editor}, Front::onLaunch, true, {true, "已启动并切换到 Editor"}},
        {"installed, slow", {}, {editor}, Front::never, true, {true, "已启动 Editor"}},
        {"installed, refused", {}, {editor}, Front::never, false, {false, "启动「Editor」失败"}},
        {"nowhere", {}, {}, Front::never, true, {false, "找不到应用「org.example.Editor」, 它可能没有安装"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        catalog.running = c.running;
        catalog.applications = c.installed;
        catalog.launchWorks = c.launchWorks;
        // The rows share one fixture, so records and the front pid are cleared to keep one row
        // from affecting the next.
        catalog.launched.clear();
        windows.activated.clear();
        windows.frontPid.reset();
        // Both hooks refer to the current row by reference, so they have to be set again in every
        // round.
        windows.onActivate = [&](quint64) {
            if (c.comesForward == Front::onActivate)
                windows.frontPid = 7;
        };
        catalog.onLaunch = [&](const InstalledApplication &) {
            if (c.comesForward != Front::onLaunch)
                return;
            windows.frontPid = 7;
            // A started program shows up among the running ones.
            catalog.running = {front};
        };
        // The spaces and line break are trimmed: the "nowhere" row expects the bare identifier in
        // its message.
        EXPECT_EQ(run(QStringLiteral("  org.example.Editor\n")), c.expected);
        if (!c.running.isEmpty()) {
            // Exactly one activation, of window 70, even in the rows that go on to reopen the
            // application.
            EXPECT_EQ(windows.activated, QList<quint64>{70});
        }
    }
}

TEST_F(AppSwitcherTest, ALaunchedProgramHandedToARunningProcessCountsByItsIdentity)
{
    const InstalledApplication files{QStringLiteral("org.gnome.Nautilus.desktop"), QStringLiteral("Files"),
                                     QStringLiteral("/x/org.gnome.Nautilus.desktop")};
    // Nothing is running yet, so the request has to take the launch path.
    catalog.applications = {files};
    catalog.onLaunch = [&](const InstalledApplication &) {
        // The pid that answers is not the one started; the identity is the alias of the entry.
        catalog.running = {running(QStringLiteral("com.apple.finder"), QStringLiteral("文件"), 99)};
        windows.frontPid = 99;
    };
    // The message uses the name of the installed entry, "Files", and not "文件", the name of the
    // process that came forward.
    EXPECT_EQ(run(QStringLiteral("访达")), (Answer{true, QStringLiteral("已启动并切换到 Files")}));
}

} // namespace
