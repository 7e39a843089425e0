/*
 * Drives PresentControl against fakes for the windows, the front application, the application
 * catalogue and the keyboard, on a clock that the fixture moves by hand. A test says who is in
 * front, calls run or perform, and drive advances the clock until the coroutine answers. Meanwhile
 * the key hook logs each stroke in presses, timed from the start of that call. Results are read
 * from the answer, the strokes, the activated windows, the desktop switches and
 * control.lastBundleID. That memory and the fakes' lists last for the whole test, so a test making
 * several calls clears what the next one must not see.
 */
#include "agent/tools/PresentControl.h"
#include "agent/tools/AppSwitcher.h"

#include "FakeAppCatalog.h"
#include "FakeFrontmostApplication.h"
#include "FakeKeySynthesizer.h"
#include "FakeWindowSystem.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "ToolTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Action = PresentControl::Action;
using Modifier = KeySynthesizer::Modifier;
using ToolResult = MacToolRegistry::ToolResult;
using std::chrono::milliseconds;

// The identifier, not the display name, picks the key profile: status(kChrome, 5) answers 浏览器
// without being given a name. Impress goes by a plain name instead of a reverse-domain one.
const QString kKeynote = QStringLiteral("com.apple.iWork.Keynote");
const QString kPowerPoint = QStringLiteral("com.microsoft.Powerpoint");
const QString kPreview = QStringLiteral("com.apple.Preview");
const QString kChrome = QStringLiteral("com.google.Chrome");
const QString kImpress = QStringLiteral("libreoffice-impress");
// Handed to control as its own process id. With this pid in front, every action except focus is
// refused as aimed at its own window.
constexpr qint32 kPresenterSelfPid = 4242;

// One key as the synthesiser received it, with the time it was sent.
struct Press {
    quint16 code = 0;
    KeySynthesizer::Modifiers modifiers;
    // Milliseconds since the last run or perform began, not since the fixture was made.
    qint64 at = 0;

    // Equality includes the time, so comparing whole lists of presses also checks the pauses
    // between keys. Tests that don't care about timing compare codes() instead.
    bool operator==(const Press &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Press.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Press &p, std::ostream *os)
{
    *os << "{" << p.code << ", mods " << int(p.modifiers) << ", at " << p.at << "}";
}

// Drops modifiers and times, keeping the order of the keys.
QList<quint16> codes(const QList<Press> &presses)
{
    QList<quint16> list;
    for (const Press &p : presses)
        list.append(p.code);
    return list;
}

class PresentControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reads the last entry of keys.sent, so the fake has to append a stroke before it calls
        // the hook. The value of start is read when the stroke arrives, which is why run and
        // perform can reset it between calls.
        keys.onSend = [this] {
            const KeySynthesizer::KeyStroke &s = keys.sent.last();
            presses.append({s.macKeyCode, s.modifiers, clock.elapsed().count() - start});
        };
        // Desktop 0 is the current one, and addApp puts its windows there too, so an added window
        // counts as visible unless a test moves it.
        windows.desktop = 0u;
    }

    // A running application with one ordinary titled window (pid × 10).
    void addApp(const QString &identifier, const QString &name, qint32 pid)
    {
        // The last field is the window id, and it must equal the id given to the window below. Pid
        // 200 owns window 2000.
        catalog.running.append({identifier, name, pid, QString(), quint64(pid) * 10});
        windows.windowList.append(DesktopWindow{quint64(pid) * 10,
                                                pid,
                                                {},
                                                {},
                                                {},
                                                name + QStringLiteral(" 文稿"),
                                                QRect(0, 0, 800, 600),
                                                true,
                                                true,
                                                0u,
                                                false});
    }
    // An untitled full-screen window of the process: its slide show.
    quint64 addSlideshow(qint32 pid, std::optional<quint32> desktop, bool onScreen)
    {
        // One above the ordinary window, so pid 200 gets show 2001. Dividing either id by 10 still
        // gives the pid, which frontFollowsActivation relies on.
        const quint64 id = quint64(pid) * 10 + 1;
        // Prepended to stand in front of the ordinary window. Tests also reach the show through
        // windowList.first().
        windows.windowList.prepend(
            DesktopWindow{id, pid, {}, {}, {}, QString(), QRect(0, 0, 1920, 1080), true, onScreen, desktop, false});
        return id;
    }
    // The front process is held by two fakes, and control is given both. Setting only one would
    // leave them contradicting each other.
    void setFront(qint32 pid, const QString &bundleID, const QString &name)
    {
        front.app = FrontApplication{pid, bundleID, name, {}, {}, std::nullopt};
        windows.frontPid = pid;
    }
    // Activating a window brings its process to the front.
    void frontFollowsActivation()
    {
        // Integer division maps both 2000 and 2001 back to pid 200. If no running application has
        // that pid, the front stays as it was.
        windows.onActivate = [this](quint64 window) {
            for (const RunningApplication &app : catalog.running)
                if (window / 10 == quint64(app.pid))
                    setFront(app.pid, app.identifier, app.name);
        };
    }

    // Runs on the test clock, 10 ms at a time, until it answers (at most 10 s of test time).
    // The task starts at once: the caller notes the start time before making it.
    ToolResult drive(QCoro::Task<ToolResult> task)
    {
        // The task may already be finished here; then the loop below doesn't run and the clock
        // stays where it is.
        const auto result = begin(std::move(task));
        // Strokes are still stamped 5, 45 and 85 although the step is 10 ms, because a sleeper
        // wakes at its own deadline within a step.
        for (int i = 0; i < 1000 && !result->has_value(); ++i)
            clock.advance(milliseconds(10));
        // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a
        // value. After a timeout the caller gets a default result and the test goes on.
        EXPECT_TRUE(result->has_value());
        return result->value_or(ToolResult{});
    }
    // The defaults suit the actions that take neither a slide number nor a repeat count.
    ToolResult run(Action action, std::optional<qint64> slide = std::nullopt, int count = 1)
    {
        start = clock.elapsed().count();
        return drive(control.run(action, slide, count));
    }
    // Same timing as run, but through the entry for device gestures, where speaker mode changes
    // what a step does.
    ToolResult perform(Action action, bool speakerModeOn)
    {
        start = clock.elapsed().count();
        return drive(control.perform(action, speakerModeOn));
    }

    // Order of declaration matters: switcher and control are built from members above them, so
    // those must exist first and be destroyed last.
    TestClock clock;
    FakeWindowSystem windows;
    FakeFrontmostApplication front;
    FakeAppCatalog catalog;
    FakeKeySynthesizer keys;
    AppSwitcher switcher{catalog, windows, clock};
    // Read by a lambda at each call, so a test can withdraw the permission after control has been
    // built.
    bool trusted = true;
    // ok means that a text field has the focus, so false is the answer that lets keys through.
    AXControl::AXResult clearCheck{false, QStringLiteral("当前焦点不是文本输入框")};
    int clearChecks = 0;
    PresentControl control{{clock,
                            windows,
                            front,
                            catalog,
                            keys,
                            switcher,
                            [this] { return trusted; },
                            [this]() -> QCoro::Task<AXControl::AXResult> {
                                // Counted before the wait, so a check is recorded as soon as it is
                                // asked for.
                                ++clearChecks;
                                // The delay makes the guard visible in the timing: guarded strokes
                                // start at 5 ms, unguarded ones at 0.
                                co_await clock.sleep(milliseconds(5));
                                co_return clearCheck;
                            },
                            {},
                            kPresenterSelfPid}};
    QList<Press> presses;
    qint64 start = 0;
};

TEST_F(PresentControlTest, ActionsHaveTheirRawValuesAndLabels)
{
    // Pins the order of the names as well as their spelling.
    EXPECT_EQ(PresentControl::actionNames(), (QStringList{"next", "previous", "first", "last", "goto", "start",
                                                          "start_first", "end", "black", "white", "focus"}));
    // Each name must survive the trip to an Action and back, so two actions can't share a name
    // unnoticed.
    for (const QString &name : PresentControl::actionNames())
        EXPECT_EQ(PresentControl::toString(*PresentControl::actionFromString(name)), name);
    // Matching is exact: a capital letter, an inner or leading space and an empty name are all
    // refused rather than tidied up.
    for (const char *bad : {"Next", "go to", "", " next"})
        EXPECT_EQ(PresentControl::actionFromString(QString::fromLatin1(bad)), std::nullopt) << bad;
    EXPECT_EQ(PresentControl::label(Action::startFirst), QStringLiteral("从头开始放映"));
    EXPECT_EQ(PresentControl::label(Action::focus), QStringLiteral("回到演示"));
}

TEST_F(PresentControlTest, EachProgramGetsItsStrokesAndSentence)
{
    using M = Modifier;
    const struct {
        QString bundleID;
        QString name;
        Action action;
        // In the rows below, next with 3 sends three strokes and adds ×3 to the sentence. A count
        // of 0 still turns one page without a ×, and first sends its key once despite a count of
        // 5.
        int count;
        QList<Press> expected; // times from the first stroke
        QString answer;
    } cases[] = {
        {kKeynote, "Keynote", Action::next, 3, {{124, {}, 0}, {124, {}, 0}, {124, {}, 0}}, "下一页 ×3 (Keynote)"},
        {kKeynote, "Keynote", Action::next, 1, {{124, {}, 0}}, "下一页 (Keynote)"},
        {kKeynote, "Keynote", Action::previous, 0, {{123, {}, 0}}, "上一页 (Keynote)"},
        {kKeynote, "Keynote", Action::first, 5, {{115, {}, 0}}, "已到第一页"},
        {kKeynote, "Keynote", Action::last, 1, {{119, {}, 0}}, "已到最后一页"},
        {kKeynote, "Keynote", Action::end, 1, {{53, {}, 0}}, "已结束放映"},
        // After the 5 ms text-field check.
        {kKeynote, "Keynote", Action::black, 1, {{11, {}, 5}}, "黑屏"},
        {kKeynote, "Keynote", Action::white, 1, {{13, {}, 5}}, "白屏"},
        {kKeynote, "Keynote", Action::start, 1, {{35, M::option | M::command, 0}}, "已开始放映 (Keynote)"},
        {kPreview, "Preview", Action::next, 1, {{121, {}, 0}}, "下一页 (PDF)"},
        {kPreview, "Preview", Action::first, 1, {{115, M::command, 0}}, "已到第一页"},
        {kPowerPoint, "PowerPoint", Action::start, 1, {{36, M::command, 0}}, "已开始放映 (PowerPoint)"},
        {kPowerPoint,
         "PowerPoint",
         Action::startFirst,
         1,
         {{36, M::shift | M::command, 0}},
         "已从头开始放映 (PowerPoint)"},
        {kChrome,
         "Google Chrome",
         Action::start,
         1,
         {{3, M::control | M::command, 0}},
         "已开始放映; 在线幻灯片请先手动点「演示」"},
        {kChrome, "Google Chrome", Action::next, 1, {{124, {}, 0}}, "下一页 (浏览器)"},
        {kImpress, "LibreOffice Impress", Action::start, 1, {{96, M::shift, 0}}, "已开始放映 (LibreOffice Impress)"},
        {kImpress, "LibreOffice Impress", Action::startFirst, 1, {{96, {}, 0}}, "已从头开始放映 (LibreOffice Impress)"},
        {"org.gnome.Evince", "Evince", Action::start, 1, {{96, {}, 0}}, "已开始放映 (Evince)"},
        {"org.kde.okular", "Okular", Action::start, 1, {{35, M::command | M::shift, 0}}, "已开始放映 (Okular)"},
        // Any other program gets the generic keys under its own name.
        {"com.apple.finder", "Finder", Action::next, 2, {{124, {}, 0}, {124, {}, 0}}, "下一页 ×2 (Finder)"},
        {"com.apple.finder", "Finder", Action::start, 1, {{3, M::control | M::command, 0}}, "已开始放映 (Finder)"},
    };
    for (const auto &c : cases) {
        presses.clear();
        // Each row starts with nothing remembered, so the program of the row before can't
        // influence where the keys go.
        control.lastBundleID.reset();
        // Pid 100 has neither a catalogue entry nor a window. The strokes need only the front
        // application, and start finds no running show to return to.
        setFront(100, c.bundleID, c.name);
        EXPECT_EQ(run(c.action, std::nullopt, c.count), (ToolResult{true, c.answer, false}))
            << c.bundleID.toStdString() << " " << PresentControl::toString(c.action).toStdString();
        // Checks key, modifiers and time together: all strokes at 0, except black and white, which
        // wait for the text-field check.
        EXPECT_EQ(presses, c.expected) << c.answer.toStdString();
    }

    presses.clear();
    // With no known front application the generic key is still sent, and the sentence says 当前应用 in
    // place of a name.
    front.app.reset();
    windows.frontPid.reset();
    EXPECT_EQ(run(Action::next), (ToolResult{true, QStringLiteral("下一页 (当前应用)"), false}));
    EXPECT_EQ(codes(presses), QList<quint16>{124});
}

TEST_F(PresentControlTest, GotoTypesTheNumberAfterTheDialogWhereThereIsOne)
{
    // Keynote takes the digits directly, without a shortcut that opens a dialog first.
    setFront(100, kKeynote, QStringLiteral("Keynote"));
    EXPECT_EQ(run(Action::goTo, 12), (ToolResult{true, QStringLiteral("已跳到第 12 页"), false}));
    // 1, 2 and Return, 40 ms apart (after the 5 ms text-field check).
    EXPECT_EQ(presses, (QList<Press>{{18, {}, 5}, {19, {}, 45}, {36, {}, 85}}));
    EXPECT_EQ(clearChecks, 1);

    presses.clear();
    setFront(101, kPreview, QStringLiteral("Preview"));
    EXPECT_EQ(run(Action::goTo, 12).output, QStringLiteral("已跳到第 12 页"));
    // The dialog shortcut goes out at 5, after the guard. The digits wait 350 ms for the dialog to
    // open, so they start at 355 and follow 40 ms apart: 395, then 435 for Return.
    EXPECT_EQ(presses, (QList<Press>{
                           {5, Modifier::option | Modifier::command, 5}, {18, {}, 355}, {19, {}, 395}, {36, {}, 435}}));

    presses.clear();
    setFront(100, kKeynote, QStringLiteral("Keynote"));
    // The zero checks the digit lookup: key codes don't follow digit order, with 1 at 18, 2 at 19
    // and 0 at 29.
    EXPECT_EQ(run(Action::goTo, 10).output, QStringLiteral("已跳到第 10 页"));
    EXPECT_EQ(codes(presses), (QList<quint16>{18, 29, 36}));

    // The guard runs before the missing number is noticed.
    for (const std::optional<qint64> slide :
         {std::optional<qint64>(), std::optional<qint64>(0), std::optional<qint64>(-3)}) {
        presses.clear();
        clearChecks = 0;
        // run treats 0 and -3 like an absent number, so all three give the same sentence.
        EXPECT_EQ(run(Action::goTo, slide), (ToolResult{false, QStringLiteral("缺少 slide 参数"), false}));
        EXPECT_EQ(clearChecks, 1);
        EXPECT_TRUE(presses.isEmpty());
    }
    // Called directly, gotoSlide does its own range check and names the bad number instead of
    // reporting a missing argument.
    EXPECT_EQ(drive(control.gotoSlide(-1, PresentControl::genericProfile(QString()))),
              (ToolResult{false, QStringLiteral("页码不合法: -1"), false}));
}

TEST_F(PresentControlTest, NothingIsTypedWhileATextFieldHasTheFocus)
{
    setFront(100, kKeynote, QStringLiteral("Keynote"));
    // Here ok being true is the bad case: the focus is in a text field, where the digits of a page
    // number would end up as text.
    clearCheck = {true, QStringLiteral("AXTextField")};
    EXPECT_EQ(run(Action::black),
              (ToolResult{false, QStringLiteral("光标在文本框里, 已放弃黑屏 (先开始放映)"), false}));
    EXPECT_EQ(run(Action::white).output, QStringLiteral("光标在文本框里, 已放弃白屏 (先开始放映)"));
    EXPECT_EQ(run(Action::goTo, 3).output, QStringLiteral("光标在文本框里, 已放弃跳页 (先开始放映)"));
    // Covers the three refusals above together, as presses isn't cleared in between.
    EXPECT_TRUE(presses.isEmpty());
    // Turning slides needs no guard.
    clearChecks = 0;
    // clearCheck still reports a text field, so a guard run here would show both as a refusal and
    // in the counter.
    EXPECT_TRUE(run(Action::next).ok);
    EXPECT_EQ(clearChecks, 0);
}

TEST_F(PresentControlTest, RefusalsBeforeAnyKey)
{
    // The own process gets a catalogue entry and a window like any other, so only its pid can
    // cause the refusal.
    addApp(QStringLiteral("org.quillon.Quillon3"), QStringLiteral("Quillon"), kPresenterSelfPid);
    setFront(kPresenterSelfPid, QStringLiteral("org.quillon.Quillon3"), QStringLiteral("Quillon"));
    for (const QString &name : PresentControl::actionNames()) {
        const Action action = *PresentControl::actionFromString(name);
        // Slide 2 is a valid number, so goTo can't fail for want of one.
        const ToolResult r = run(action, 2, 1);
        // The focus flow skips the check: with nothing remembered it has nowhere to go.
        EXPECT_EQ(r.output, action == Action::focus ? QStringLiteral("还不知道你在用哪个演示软件, 先在它里面翻一页")
                                                    : QStringLiteral("前台是 Quillon 自己, 请先点回演示窗口"))
            << name.toStdString();
        EXPECT_FALSE(r.ok);
    }

    setFront(100, kKeynote, QStringLiteral("Keynote"));
    // Keynote is in front now, a program that would otherwise be accepted, so the missing
    // permission alone explains the refusal.
    trusted = false;
    EXPECT_EQ(run(Action::next), (ToolResult{false, QStringLiteral("缺少「辅助功能」权限, 翻页键发不出去"), false}));
    EXPECT_EQ(perform(Action::next, true).output, QStringLiteral("缺少「辅助功能」权限, 翻页键发不出去"));
    // presses is never cleared in this test, so this covers the loop over all actions as well.
    EXPECT_TRUE(presses.isEmpty());
    // Keynote was in front for the last two calls. The memory is therefore written only after
    // these early checks have passed.
    EXPECT_EQ(control.lastBundleID, std::nullopt) << "refusals remember nothing";
}

TEST_F(PresentControlTest, OnlyPresentationProgramsAndBrowsersAreRemembered)
{
    setFront(100, QStringLiteral("com.apple.finder"), QStringLiteral("Finder"));
    EXPECT_TRUE(run(Action::next).ok);
    // Finder received its key but isn't remembered; otherwise a later step could pull Finder to
    // the front as if it were a presentation.
    EXPECT_EQ(control.lastBundleID, std::nullopt);

    setFront(101, kChrome, QStringLiteral("Google Chrome"));
    EXPECT_TRUE(run(Action::next).ok);
    EXPECT_EQ(control.lastBundleID, kChrome);

    setFront(102, kImpress, QStringLiteral("LibreOffice Impress"));
    // Makes the text-field guard refuse black. Unlike the early refusals, this one comes after the
    // program has been remembered.
    clearCheck.ok = true;
    EXPECT_FALSE(run(Action::black).ok) << "a refusal of the steps still remembers";
    EXPECT_EQ(control.lastBundleID, kImpress);
}

TEST_F(PresentControlTest, ARememberedSlideShowIsBroughtBackBeforeTheStep)
{
    addApp(kKeynote, QStringLiteral("Keynote"), 200);
    addApp(QStringLiteral("com.apple.finder"), QStringLiteral("Finder"), 300);
    // Without this the front would stay on Finder after the activation, and the pid check below
    // would fail.
    frontFollowsActivation();
    control.lastBundleID = kKeynote;
    setFront(300, QStringLiteral("com.apple.finder"), QStringLiteral("Finder"));

    // The sentence names Keynote although Finder was in front when the call began: the target is
    // settled before the key is chosen.
    EXPECT_EQ(run(Action::next), (ToolResult{true, QStringLiteral("下一页 (Keynote)"), false}));
    // Keynote has no slide show here, so its ordinary window, 200 × 10, is the one activated.
    EXPECT_EQ(windows.activated, QList<quint64>{2000});
    EXPECT_EQ(codes(presses), QList<quint16>{124});
    EXPECT_EQ(front.app->pid, 200);

    // Once Keynote has quit, the memory is dropped and focus knows nothing.
    catalog.running.removeFirst();
    // front.app still says Keynote at this point. Focus goes by the remembered program and the
    // running list, so it has nowhere to go.
    EXPECT_EQ(run(Action::focus),
              (ToolResult{false, QStringLiteral("还不知道你在用哪个演示软件, 先在它里面翻一页"), false}));
    EXPECT_EQ(control.lastBundleID, std::nullopt);
    // Finder in front with nothing remembered: the generic keys go to Finder.
    setFront(300, QStringLiteral("com.apple.finder"), QStringLiteral("Finder"));
    EXPECT_EQ(run(Action::next).output, QStringLiteral("下一页 (Finder)"));
}

TEST_F(PresentControlTest, StartWhileTheSlideShowRunsBringsItForwardInstead)
{
    addApp(kPowerPoint, QStringLiteral("PowerPoint"), 200);
    const quint64 show = addSlideshow(200, 0u, true);
    frontFollowsActivation();
    setFront(200, kPowerPoint, QStringLiteral("PowerPoint"));
    // No start shortcut is sent, since the show is already up; its window is activated instead.
    EXPECT_EQ(run(Action::start), (ToolResult{true, QStringLiteral("已回到 PowerPoint 的放映画面"), false}));
    EXPECT_TRUE(presses.isEmpty());
    // The show, 2001, and not the document window, 2000, which belongs to the same process.
    EXPECT_EQ(windows.activated, QList<quint64>{show});
    // Returning to a running show counts as use, so the program is remembered on this path as
    // well.
    EXPECT_EQ(control.lastBundleID, kPowerPoint);

    // The show is on another desktop: a slide step first shows that desktop.
    windows.windowList.first().desktop = 1u;
    // first() is the show, because addSlideshow prepends it.
    windows.windowList.first().onScreen = false;
    EXPECT_EQ(run(Action::next).output, QStringLiteral("下一页 (PowerPoint)"));
    // A single switch for the whole test: the earlier start needed none, as the show was on the
    // current desktop 0.
    EXPECT_EQ(windows.switches, QList<quint32>{1});
    EXPECT_EQ(codes(presses), QList<quint16>{124});
}

TEST_F(PresentControlTest, FocusVerdictsFollowTheDesktopOrTheOnScreenFlag)
{
    // Success needs the show to be visible and its process to come to the front. A known desktop
    // decides visibility; without one the on-screen flag does. The third and fourth rows differ
    // only in that flag, and only the third succeeds. The last row is visible but fails because
    // nothing comes forward.
    const struct {
        std::optional<quint32> desktop; // of the show; the current desktop is 0
        bool onScreen;
        // Whether activating a window changes the front process, as it does on a cooperative
        // desktop.
        bool comesForward;
        // The word expected in the log: true or false when the desktop is known, unknown when it
        // isn't, whatever the on-screen flag says.
        QString visible;
        QList<quint32> switches;
        ToolResult expected;
    } cases[] = {
        {1u, false, true, "false", {1}, {true, "已回到 Keynote 的放映画面", false}},
        {0u, true, true, "true", {}, {true, "已回到 Keynote 的放映画面", false}},
        {std::nullopt, true, true, "unknown", {}, {true, "已回到 Keynote 的放映画面", false}},
        // Unknown desktop and off screen: the switch can only log that it cannot.
        {std::nullopt, false, true, "unknown", {}, {false, "Keynote 在放映, 但没能切到那个画面", false}},
        {0u, true, false, "true", {}, {false, "Keynote 在放映, 但没能切到那个画面", false}},
    };
    for (const auto &c : cases) {
        windows.windowList.clear();
        catalog.running.clear();
        windows.switches.clear();
        // The first row switches to desktop 1, so the current desktop has to be put back for the
        // rows after it.
        windows.desktop = 0u;
        addApp(kKeynote, QStringLiteral("Keynote"), 200);
        addApp(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"), 300);
        const quint64 show = addSlideshow(200, c.desktop, c.onScreen);
        // Removes the hook of the row before; left in place, it would bring Keynote forward in the
        // last row and hide the failure.
        windows.onActivate = {};
        if (c.comesForward)
            frontFollowsActivation();
        setFront(300, QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
        control.lastBundleID = kKeynote;

        // Created before the call and local to the row, so a line logged by an earlier row can't
        // satisfy the check.
        LogCapture log;
        const qint64 before = clock.elapsed().count();
        EXPECT_EQ(run(Action::focus), c.expected) << c.visible.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("[Present] 放映窗口 %1 onscreen=%2 visible=%3")
                                     .arg(show)
                                     .arg(c.onScreen ? 1 : 0)
                                     .arg(c.visible)))
            << log.text().toStdString();
        // An empty list matters too: with an unknown desktop there is no number to switch to, so
        // no switch may be made.
        EXPECT_EQ(windows.switches, c.switches);
        // A failure waits out the 15 polls of 100 ms.
        if (!c.expected.ok) {
            EXPECT_GE(clock.elapsed().count() - before, 1500);
        }
    }
}

TEST_F(PresentControlTest, DeviceStepsInSpeakerMode)
{
    addApp(kChrome, QStringLiteral("Google Chrome"), 200);
    setFront(200, kChrome, QStringLiteral("Google Chrome"));
    // In speaker mode a browser is scrolled as a web page: key 121 down and 116 up, instead of the
    // arrow 124 used for slides.
    EXPECT_EQ(perform(Action::next, true), (ToolResult{true, QStringLiteral("已发送网页向下翻页按键"), false}));
    EXPECT_EQ(perform(Action::previous, true).output, QStringLiteral("已发送网页向上翻页按键"));
    EXPECT_EQ(codes(presses), (QList<quint16>{121, 116}));
    // Scrolling a page says nothing about a presentation, so Chrome isn't remembered here,
    // although run would remember it.
    EXPECT_EQ(control.lastBundleID, std::nullopt);

    presses.clear();
    // With speaker mode off the same gesture gives the ordinary step, with its key and its
    // sentence.
    EXPECT_EQ(perform(Action::next, false).output, QStringLiteral("下一页 (浏览器)"));
    EXPECT_EQ(codes(presses), QList<quint16>{124});

    // Keynote remembered, Mail in front: the gesture brings Keynote back and turns no slide.
    presses.clear();
    addApp(kKeynote, QStringLiteral("Keynote"), 300);
    addApp(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"), 400);
    frontFollowsActivation();
    // Set by hand, replacing whatever the browser step above left behind.
    control.lastBundleID = kKeynote;
    setFront(400, QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    // Keynote has only its document window, so the answer adds that no show is running yet.
    EXPECT_EQ(perform(Action::next, true).output, QStringLiteral("已切回 Keynote (还没在放映)"));
    EXPECT_TRUE(presses.isEmpty());
    EXPECT_EQ(front.app->pid, 300);
}

TEST_F(PresentControlTest, StatusDescribesTheFrontPresentationForThePrompt)
{
    addApp(kKeynote, QStringLiteral("Keynote"), 200);
    // Keynote's document is the only window so far, so first() is safe to rename here.
    windows.windowList.first().title = QStringLiteral("Q3");
    const std::optional<PresentControl::Status> status = control.status(kKeynote, 200);
    EXPECT_EQ(status, (PresentControl::Status{QStringLiteral("Keynote"), QStringLiteral("Q3"), false}));
    EXPECT_EQ(
        PresentControl::promptStatus(*status),
        QStringLiteral("前台是 Keynote，打开着「Q3」，处于**编辑视图、还没开始放映**。用户说「播放 / 放映 / 演示 / "
                       "开始讲 / 全屏」都是指开始放映眼前这一份 → present_control start。"));
    // The untitled show now stands first in the list, yet the title stays Q3: an empty title
    // doesn't replace the document's.
    addSlideshow(200, 0u, true);
    EXPECT_EQ(PresentControl::promptStatus(*control.status(kKeynote, 200)),
              QStringLiteral("前台是 Keynote，打开着「Q3」，**正在放映中**。"));
    // Without a document title that clause is left out, rather than printed with empty quotes.
    EXPECT_EQ(PresentControl::promptStatus({QStringLiteral("浏览器"), std::nullopt, true}),
              QStringLiteral("前台是 浏览器，**正在放映中**。"));

    // Pid 5 has no window at all; the title comes from the profile alone.
    EXPECT_EQ(control.status(kChrome, 5)->appTitle, QStringLiteral("浏览器"));
    // Pid 200 does have windows, so it is the identifier that rules out a status. run would have
    // fallen back to generic keys.
    EXPECT_EQ(control.status(QStringLiteral("com.apple.finder"), 200), std::nullopt) << "no generic profile here";
    EXPECT_EQ(control.status(std::nullopt, 200), std::nullopt);
    // A pid of 0 gives no status, even for a known program.
    EXPECT_EQ(control.status(kKeynote, 0), std::nullopt);
}

} // namespace
