/*
 * Exercises AXControl against a fake accessibility tree, window system, application catalog and
 * mouse that share one test clock. A test builds elements under a window, takes a snapshot that
 * prints them and hands out references such as e1, then acts on those references, so a snapshot
 * has to come before an action. The methods ending in Now are called directly and return at once,
 * while coroutine operations go through run(), which pumps events and moves the clock. Expected
 * texts are compared word for word, so a change of wording in AXControl shows up here.
 */
#include "agent/tools/AXControl.h"

#include "FakeAccessibilityTree.h"
#include "FakeAppCatalog.h"
#include "FakeMouseSynthesizer.h"
#include "FakeWindowSystem.h"
#include "TestClock.h"
#include "ToolTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using AXResult = AXControl::AXResult;

// GoogleTest finds this printer by argument-dependent lookup, which searches the namespace around
// AXControl and ignores the unnamed namespace below. Moved in there, it would no longer be picked
// up and failures would lose their readable text.
static void PrintTo(const AXResult &r, std::ostream *os)
{
    *os << "{" << (r.ok ? "ok" : "failed") << ", \"" << r.message.toStdString() << "\"}";
}

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr qint32 kPid = 100;
// Passed to the control as its own process id; windows, applications and focused elements with
// this pid are the ones it must refuse.
constexpr qint32 kSelfPid = 999;
constexpr quint64 kWindow = 1000;

class AXControlTest : public ::testing::Test {
protected:
    // Describes the same application to each fake: the tree has a focused window titled Doc, the
    // catalog runs the editor, and the window system puts its pid in front. The window covers
    // (100, 100) to (900, 700), which the coordinate tests rely on.
    void SetUp() override
    {
        app = ax.add(QStringLiteral("AXApplication"), kPid);
        window = ax.add(QStringLiteral("AXWindow"), app);
        ax.set(window, AxAttribute::title, QStringLiteral("Doc"));
        ax.set(app, AxAttribute::focusedWindow, window);
        catalog.running = {editor};
        windows.frontPid = kPid;
        windows.windowList = {
            DesktopWindow{kWindow, kPid, {}, {}, {}, QStringLiteral("Doc"), QRect(100, 100, 800, 600), true, true, {}}};
        // Mouse events are stamped from the test clock, so the gaps between them can be compared
        // exactly with the control's constants.
        mouse.now = [this] { return clock.elapsed(); };
    }

    // An empty title sets no attribute at all, which lets a test cover elements without a title.
    AxElement add(const QString &role, const AxElement &parent, const QString &title = {})
    {
        const AxElement e = ax.add(role, parent);
        if (!title.isEmpty())
            ax.set(e, AxAttribute::title, title);
        return e;
    }
    // Only this helper gives a button the Press action. One made with add("AXButton") has none, so
    // clicking it falls back to coordinates.
    AxElement button(const AxElement &parent, const QString &title)
    {
        const AxElement e = add(QStringLiteral("AXButton"), parent, title);
        ax.setActions(e, {QStringLiteral("Press")});
        return e;
    }

    // Passes the editor directly, so tests of rendering don't depend on how an application is
    // looked up by name.
    AXResult snapshot(const std::optional<QString> &filter = std::nullopt)
    {
        return control.snapshotNow(editor, filter);
    }
    QStringList lines(const std::optional<QString> &filter = std::nullopt)
    {
        return snapshot(filter).message.split(u'\n');
    }
    // Keeps only the result. A click or scroll that the returned step asks for is dropped here, so
    // no mouse event follows; tests that need it call uiActionNow() themselves.
    AXResult act(const QString &ref, const QString &action, const std::optional<QString> &value = std::nullopt)
    {
        return control.uiActionNow(ref, action, value).result;
    }

    // Runs a main-thread operation on the test clock, 10 ms at a time.
    template <typename T> T run(QCoro::Task<T> task) { return settle(begin(std::move(task))); }
    // The same for an operation already started.
    template <typename T> T settle(const Eventual<T> &value)
    {
        // Each round lets pending events run and then moves the clock by 10 ms, so an operation
        // may use up to 1000 × 10 ms = 10 s of test time before it counts as stuck.
        for (int i = 0; i < 1000 && !value->has_value(); ++i) {
            pumpUntil([&] { return value->has_value(); }, 2);
            clock.advance(milliseconds(10));
        }
        EXPECT_TRUE(value->has_value());
        // The expectation above doesn't stop the test, so an unfinished operation yields a default
        // value here instead of reading an empty optional.
        return value->value_or(T{});
    }

    // Declaration order matters: the tree takes the clock's address, and the control is built from
    // the clock, the fakes and a callback that uses sleeps. They must be constructed before the
    // control and destroyed after it.
    TestClock clock;
    FakeAccessibilityTree ax{&clock};
    FakeWindowSystem windows;
    FakeAppCatalog catalog;
    FakeMouseSynthesizer mouse;
    QList<Clock::Duration> sleeps;
    // The sleep callback records the duration and advances the test clock, so a blocking wait
    // costs no real time and can be checked afterwards.
    AXControl control{{ax, clock, windows, catalog, mouse,
                       [this](Clock::Duration d) {
                           sleeps.append(d);
                           clock.advance(d);
                       },
                       kSelfPid}};
    // Same pid and window id as in the fakes. SetUp copies this into the catalog, so later changes
    // to editor don't reach the catalog's entry.
    RunningApplication editor{QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), kPid, {}, kWindow};
    AxElement app;
    AxElement window;
};

// A snapshot with nothing to show is a failure whose text tells the caller what to try next, and
// the hint depends on whether a filter was given.
TEST_F(AXControlTest, WindowlessAndEmptyWindowsAnswerTheirHints)
{
    const QString header = QStringLiteral("窗口: Editor — Doc");
    const QString drawn =
        QStringLiteral("(窗口内没有可读取元素, 可能是自绘界面 — 试试 menu_click / hotkey / screen_look)");
    const AxElement hidden = button(window, QStringLiteral("OK"));
    // The only button is hidden, so the window is present but has nothing to print, whatever the
    // filter.
    ax.set(hidden, AxAttribute::hidden, true);
    const struct {
        std::optional<QString> filter;
        QString hint;
    } cases[] = {
        {std::nullopt, drawn},
        {QStringLiteral("OK"),
         QStringLiteral("(没有名称、值、标识或说明包含「OK」的元素 — 换个词, 或不带 filter 再看一遍)")},
        // A blank filter reads the whole window but is quoted as passed.
        {QStringLiteral(" \t"),
         QStringLiteral("(没有名称、值、标识或说明包含「 \t」的元素 — 换个词, 或不带 filter 再看一遍)")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(snapshot(c.filter), (AXResult{false, header + u'\n' + c.hint}));
    // Hidden elements are given no reference, even after three snapshots.
    EXPECT_EQ(control.refCount(), 0);

    ax.remove(hidden, AxAttribute::hidden);
    EXPECT_TRUE(snapshot(QStringLiteral(" \t")).ok) << "a blank filter filters nothing";

    // Without a window the menu bar is read; without both the application is asked to open one.
    ax.remove(app, AxAttribute::focusedWindow);
    // The bar isn't read while there is a focused window; it serves only as the fallback once that
    // attribute is gone.
    const AxElement bar = ax.add(QStringLiteral("AXMenuBar"), app);
    add(QStringLiteral("AXMenuBarItem"), bar, QStringLiteral("File"));
    ax.set(app, AxAttribute::menuBar, bar);
    // The item is e2 because the OK button took e1 in the successful snapshot above. The heading
    // ends after the dash since there is no window title to add.
    EXPECT_EQ(snapshot(), (AXResult{true, QStringLiteral("菜单: Editor — \n@e2 MenuBarItem File")}));
    ax.remove(app, AxAttribute::menuBar);
    EXPECT_EQ(snapshot(), (AXResult{false, QStringLiteral("没有可读取的窗口或菜单(Editor)，请先打开应用")}));
    // An application without a name is called "App" in the message, so the brackets are never
    // empty.
    editor.name.clear();
    EXPECT_EQ(snapshot(), (AXResult{false, QStringLiteral("没有可读取的窗口或菜单(App)，请先打开应用")}));
}

// One window holds an example of each rendering rule, and the whole output is compared line by
// line. References are numbered in reading order and only for elements that can be acted on, so
// the group and the static texts print with a dot and use up no number.
TEST_F(AXControlTest, LinesFollowTheRenderingRules)
{
    const AxElement group = add(QStringLiteral("AXGroup"), window, QStringLiteral("Form"));
    // The line break has to become a space, because each element must stay on one line for the
    // output to be split by lines.
    ax.set(group, AxAttribute::help, QStringLiteral("the\nform"));
    // Static text joins title and value with a colon. When both are equal, as in the next element,
    // the text is printed once, and with no title the value stands alone and uncut.
    const AxElement pair = add(QStringLiteral("AXStaticText"), group, QStringLiteral("名称"));
    ax.set(pair, AxAttribute::value, QStringLiteral("文件"));
    const AxElement same = add(QStringLiteral("AXStaticText"), group, QStringLiteral("Same"));
    ax.set(same, AxAttribute::value, QStringLiteral("Same"));
    const AxElement bare = add(QStringLiteral("AXStaticText"), group);
    ax.set(bare, AxAttribute::value, QStringLiteral("only value that is rather long, longer than forty characters"));
    // A sheet prints as a banner without a reference, and its children are indented beneath it.
    // Its OK button is the first element that can be acted on, hence e1.
    const AxElement sheet = add(QStringLiteral("AXSheet"), window, QStringLiteral("Save?"));
    const AxElement ok = button(sheet, QStringLiteral("OK"));
    ax.set(ok, AxAttribute::identifier, QStringLiteral("okButton"));
    ax.set(ok, AxAttribute::enabled, false);
    ax.set(ok, AxAttribute::help, QStringLiteral("Saves it"));
    const AxElement check = add(QStringLiteral("AXCheckBox"), window, QStringLiteral("Bold"));
    // A check box value of 1 prints as selected, while another state such as 2 below is printed as
    // its number.
    ax.set(check, AxAttribute::value, qint64(1));
    const AxElement mixed = add(QStringLiteral("AXCheckBox"), window, QStringLiteral("Mixed"));
    ax.set(mixed, AxAttribute::value, qint64(2));
    const AxElement tab = add(QStringLiteral("AXTab"), window, QStringLiteral("General"));
    ax.set(tab, AxAttribute::selected, true);
    const AxElement disclosure = add(QStringLiteral("AXDisclosureTriangle"), window, QStringLiteral("More"));
    ax.set(disclosure, AxAttribute::expanded, false);
    const AxElement field = add(QStringLiteral("AXTextField"), window);
    // With no title the placeholder becomes the label. The value loses its line break and its
    // double space, so "line one\nline  two" prints as "line one line two".
    ax.set(field, AxAttribute::placeholderValue, QStringLiteral("Name"));
    ax.set(field, AxAttribute::value, QStringLiteral("line one\nline  two"));
    ax.setSettable(field, AxAttribute::value, true);
    // Nine actions are offered and only the first eight are printed, so a9 is missing from the
    // expected line.
    ax.setActions(field, {QStringLiteral("SetFocus"), "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"});
    const AxElement secure = add(QStringLiteral("AXSecureTextField"), window, QStringLiteral("Password"));
    // This text must not show up in the output: the line only says that the value is protected.
    // The button added inside the field is left out as well.
    ax.set(secure, AxAttribute::value, QStringLiteral("hunter2"));
    add(QStringLiteral("AXButton"), secure, QStringLiteral("inside secure"));
    const AxElement untitled = add(QStringLiteral("AXLink"), window);
    // Declaring the value not settable adds the read-only mark. Elements for which nothing was
    // declared, such as the tab, carry neither mark.
    ax.setSettable(untitled, AxAttribute::value, false);
    // One character over the limit: 181 characters are cut to 180 and an ellipsis is added.
    const AxElement longLabel = add(QStringLiteral("AXButton"), window, QString(181, u'字'));
    Q_UNUSED(longLabel);

    const QStringList expected{
        QStringLiteral("窗口: Editor — Doc"),
        QStringLiteral("· Form — 说明: the form"),
        QStringLiteral("  · 名称：文件"),
        QStringLiteral("  · Same"),
        QStringLiteral("  · only value that is rather long, longer than forty characters"),
        QStringLiteral("—— 弹窗 Save? ——"),
        QStringLiteral("  @e1 Button OK [id=okButton] [不可用] [动作=Press] — 说明: Saves it"),
        QStringLiteral("@e2 CheckBox Bold [已选]"),
        QStringLiteral("@e3 CheckBox Mixed [状态=2]"),
        QStringLiteral("@e4 Tab General [已选]"),
        QStringLiteral("@e5 DisclosureTriangle More [已收起]"),
        QStringLiteral("@e6 TextField Name = \"line one line two\" [动作=SetFocus,a2,a3,a4,a5,a6,a7,a8] [值可写]"),
        QStringLiteral("@e7 SecureTextField Password [受保护，值不可读]"),
        QStringLiteral("@e8 Link (无标题) [值只读]"),
        QStringLiteral("@e9 Button ") + QString(180, u'字') + QStringLiteral("…"),
    };
    EXPECT_EQ(lines(), expected);
    EXPECT_TRUE(control.isSecureRef(QStringLiteral("e7")));
    EXPECT_FALSE(control.isSecureRef(QStringLiteral("e6")));
    // The message counts prove more than the text could: the value and the children weren't even
    // requested, rather than requested and then left out.
    EXPECT_EQ(ax.messageCount(secure, AxAttribute::value), 0) << "a secure value is never read";
    EXPECT_EQ(ax.messageCount(secure, AxAttribute::children), 0) << "a secure subtree is never entered";
}

// Groups without a title print nothing but still add a level. Counting the window as level 0,
// button B1 is at level 2 and B2 at level 3, both indented by 2; B3 at level 4 gets 4, and from B7
// at level 8 the indent stays at 8.
TEST_F(AXControlTest, IndentGrowsEveryTwoLevelsUpToEightSpaces)
{
    AxElement parent = window;
    for (int depth = 1; depth <= 12; ++depth) {
        parent = add(QStringLiteral("AXGroup"), parent);
        button(parent, QStringLiteral("B%1").arg(depth));
    }
    const QStringList rendered = lines();
    // The heading plus twelve buttons; checked with ASSERT because the loop below indexes up to
    // 12.
    ASSERT_EQ(rendered.size(), 13);
    const int indents[] = {2, 2, 4, 4, 6, 6, 8, 8, 8, 8, 8, 8};
    for (int i = 0; i < 12; ++i) {
        const QString &line = rendered[i + 1];
        EXPECT_EQ(line.indexOf(u'@'), indents[i]) << line.toStdString();
    }
}

// The filter is trimmed and ignores case, and it can match an identifier as well as a title. A
// group that doesn't match is left out, but its children are still searched and keep the indent of
// their level.
TEST_F(AXControlTest, FilterSkipsNonMatchingGroupsButPrintsTheirMatchingButtons)
{
    const AxElement group = add(QStringLiteral("AXGroup"), window, QStringLiteral("Account"));
    ax.set(group, AxAttribute::help, QStringLiteral("settings"));
    button(group, QStringLiteral("Submit form"));
    button(group, QStringLiteral("Cancel"));
    const AxElement secure = add(QStringLiteral("AXSecureTextField"), window, QStringLiteral("Password"));
    // This title would match, so its absence shows that filtering doesn't open a protected field.
    add(QStringLiteral("AXButton"), secure, QStringLiteral("Submit hidden"));
    const AxElement id = button(window, QStringLiteral("Go"));
    ax.set(id, AxAttribute::identifier, QStringLiteral("submit-2"));
    // The sheet's banner is printed although its title doesn't match the filter.
    add(QStringLiteral("AXSheet"), window, QStringLiteral("Dialog"));

    // Skipped elements take no number: Submit form is e1 and Go is e2, although Account and Cancel
    // come before Go in the tree.
    EXPECT_EQ(
        lines(QStringLiteral("  SUBMIT\t")),
        (QStringList{QStringLiteral("窗口: Editor — Doc"), QStringLiteral("  @e1 Button Submit form [动作=Press]"),
                     QStringLiteral("@e2 Button Go [id=submit-2] [动作=Press]"), QStringLiteral("—— 弹窗 Dialog ——")}));
    EXPECT_EQ(ax.messageCount(secure, AxAttribute::children), 0);
}

// Two limits apply. Rendering stops at 500 lines including the heading, and only the first 300 of
// them are returned, followed by a note with the total.
TEST_F(AXControlTest, LongWindowsAreCutAtThreeHundredLinesOfAtMostFiveHundred)
{
    for (int i = 0; i < 600; ++i)
        add(QStringLiteral("AXButton"), window, QStringLiteral("B%1").arg(i));
    const AXResult r = snapshot();
    ASSERT_TRUE(r.ok);
    const QStringList rendered = r.message.split(u'\n');
    ASSERT_EQ(rendered.size(), 301);
    // Index 0 is the heading, so index 299 holds the 299th button, which is B298 because the
    // titles count from 0.
    EXPECT_EQ(rendered[299], QStringLiteral("@e299 Button B298"));
    EXPECT_EQ(rendered[300], QStringLiteral("…(共 500 行, 已截断; 用 filter 参数按关键词缩小范围)"));
    // 500 lines less the heading. References e300 to e499 exist although their lines were cut from
    // the text.
    EXPECT_EQ(control.refCount(), 499);
}

// The walk has a depth limit and a separate limit on elements visited; the second protects against
// trees that are large but print little.
TEST_F(AXControlTest, WalkStopsBelowLevelTwentyTwoAndAfterEightThousandElements)
{
    AxElement parent = window;
    for (int depth = 1; depth <= 30; ++depth)
        parent = button(parent, QStringLiteral("D%1").arg(depth));
    const QStringList rendered = lines();
    // The heading plus D1 to D22, the window being level 0. The eight deeper buttons are dropped
    // and the snapshot adds no note about it.
    EXPECT_EQ(rendered.size(), 23);
    EXPECT_TRUE(rendered.last().contains(QStringLiteral("D22")));

    // Elements that render nothing still count as visited.
    const AxElement big = add(QStringLiteral("AXGroup"), window);
    for (int i = 0; i < 8100; ++i)
        ax.add(QStringLiteral("AXGroup"), big);
    // Drops the requests of the first snapshot, so that the count below belongs to the second one
    // alone.
    ax.clearMessages();
    snapshot();
    // The hidden attribute serves as the visit counter. The 8100 groups alone exceed the limit,
    // and the walk stops after exactly 8000 requests.
    EXPECT_EQ(ax.messageCount(AxAttribute::hidden), 8000);
}

// A reference belongs to its element: another snapshot prints the same number again, and an
// element seen for the first time gets the next free one.
TEST_F(AXControlTest, ReferencesStayStableExpireAtTheNextSnapshotAndAreNeverReused)
{
    const AxElement ok = button(window, QStringLiteral("OK"));
    button(window, QStringLiteral("Cancel"));
    ASSERT_EQ(lines().mid(1), (QStringList{QStringLiteral("@e1 Button OK [动作=Press]"),
                                           QStringLiteral("@e2 Button Cancel [动作=Press]")}));
    const AxElement added = button(window, QStringLiteral("Apply"));
    EXPECT_EQ(lines().mid(1), (QStringList{QStringLiteral("@e1 Button OK [动作=Press]"),
                                           QStringLiteral("@e2 Button Cancel [动作=Press]"),
                                           QStringLiteral("@e3 Button Apply [动作=Press]")}));

    // e1 is used, e2 and e3 are not: after 900 s only the used one survives, and only once a snapshot prunes.
    clock.setNow(clock.now().addSecs(600));
    EXPECT_TRUE(act(QStringLiteral("e1"), QStringLiteral("focus")).ok);
    // Now 901 s after the snapshots. e1 was used at 600 s and is 301 s old, while e2 and e3 have
    // passed the limit.
    clock.setNow(clock.now().addSecs(301));
    EXPECT_TRUE(control.refEntry(QStringLiteral("e2")));
    EXPECT_EQ(act(QStringLiteral("e2"), QStringLiteral("focus")), (AXResult{true, QStringLiteral("已聚焦 e2")}))
        << "no age check without a snapshot";
    // Hiding Apply keeps the next snapshot from printing it, which would touch e3 or number the
    // element anew. This way e3 is simply pruned.
    ax.set(added, AxAttribute::hidden, true);
    snapshot();
    EXPECT_TRUE(control.refEntry(QStringLiteral("e1")));
    EXPECT_TRUE(control.refEntry(QStringLiteral("e2"))) << "the action refreshed it";
    EXPECT_FALSE(control.refEntry(QStringLiteral("e3")));
    EXPECT_EQ(act(QStringLiteral("e3"), QStringLiteral("click")),
              (AXResult{false, QStringLiteral("引用 e3 不存在或已过期, 请先 ui_snapshot")}));
    ax.remove(added, AxAttribute::hidden);
    EXPECT_EQ(lines().last(), QStringLiteral("@e4 Button Apply [动作=Press]")) << "a pruned number is not reused";
    // Through all the pruning, e1 still leads to the element it was first given to.
    EXPECT_EQ(control.refEntry(QStringLiteral("e1"))->element, ok);
}

// Besides the age limit there is a limit on the number of references, and the ones untouched for
// longest go first. The whole test moves the clock by only 9 s, so age plays no part.
TEST_F(AXControlTest, PruningKeepsTheThreeThousandMostRecentlyTouched)
{
    // Eight slices of at most 400 buttons, each rendered by its own snapshot one second after the last.
    for (int i = 0; i < 3001; ++i)
        add(QStringLiteral("AXButton"), window, QStringLiteral("g%1-%2").arg(i / 400).arg(i));
    for (int slice = 0; slice < 8; ++slice) {
        clock.setNow(clock.now().addSecs(1));
        ASSERT_TRUE(snapshot(QStringLiteral("g%1-").arg(slice)).ok);
    }
    // One over the limit and still intact: the snapshot that adds the last slice doesn't prune
    // what it has just added. The next snapshot does, even though it matches nothing.
    ASSERT_EQ(control.refCount(), 3001);
    clock.setNow(clock.now().addSecs(1));
    snapshot(QStringLiteral("nothing matches"));
    EXPECT_EQ(control.refCount(), 3000);
    int survivorsOfTheOldestSlice = 0;
    for (int n = 1; n <= 400; ++n)
        survivorsOfTheOldestSlice += control.refEntry(QStringLiteral("e%1").arg(n)) ? 1 : 0;
    // The first slice received e1 to e400 and is the oldest, so the single reference dropped has
    // to come from it.
    EXPECT_EQ(survivorsOfTheOldestSlice, 399);
}

// A slow answer ends the walk instead of being waited for at every further element. What was read
// before it is still returned as a success.
TEST_F(AXControlTest, AnApplicationThatStopsAnsweringCostsOneTimeout)
{
    QList<AxElement> buttons;
    for (int i = 0; i < 20; ++i)
        buttons.append(button(window, QStringLiteral("B%1").arg(i)));
    // Counting the window, the tenth element is the ninth button.
    ax.setCost(buttons[8], seconds(5));
    const auto before = clock.elapsed();
    const AXResult r = snapshot();
    // The element would take 5 s, but the wait is cut at messageTimeout and no second one is
    // added.
    EXPECT_EQ(clock.elapsed() - before, AXControl::messageTimeout);
    ASSERT_TRUE(r.ok);
    const QStringList rendered = r.message.split(u'\n');
    // The heading and buttons B0 to B7; B8, which timed out, and those after it are missing.
    ASSERT_EQ(rendered.size(), 9);
    EXPECT_EQ(rendered.last(), QStringLiteral("@e8 Button B7 [动作=Press]"));
    // The lock was released: an action right after it answers.
    EXPECT_TRUE(act(QStringLiteral("e1"), QStringLiteral("focus")).ok);
}

// Runs each action through its outcomes on one tree. The snapshot numbers the elements in the
// order they are added: e1 OK, e2 Bold, e3 Name, e4 Password, e5 Painted, e6 Frameless, e7 Off, e8
// Gone.
TEST_F(AXControlTest, ElementActionsAnswerForEveryCase)
{
    const AxElement ok = button(window, QStringLiteral("OK"));
    ax.setFrame(ok, QRectF(200, 300, 80, 30));
    const AxElement check = add(QStringLiteral("AXCheckBox"), window, QStringLiteral("Bold"));
    ax.setActions(check, {QStringLiteral("Toggle")});
    ax.set(check, AxAttribute::value, qint64(0));
    const AxElement field = add(QStringLiteral("AXTextField"), window, QStringLiteral("Name"));
    const AxElement secure = add(QStringLiteral("AXSecureTextField"), window, QStringLiteral("Password"));
    const AxElement painted = add(QStringLiteral("AXButton"), window, QStringLiteral("Painted"));
    ax.setFrame(painted, QRectF(10, 10, 20, 20));
    const AxElement frameless = add(QStringLiteral("AXButton"), window, QStringLiteral("Frameless"));
    const AxElement off = button(window, QStringLiteral("Off"));
    ax.set(off, AxAttribute::enabled, false);
    const AxElement gone = button(window, QStringLiteral("Gone"));
    // Pressing the check box changes its value, which the control accepts as proof that the click
    // worked. Pressing OK changes nothing, so that click succeeds but carries the long warning.
    ax.onAction = [&](const AxElement &e, const QString &action) {
        if (e == check && action == AxAction::press)
            ax.set(check, AxAttribute::value, qint64(1));
        return AxError::success;
    };
    ASSERT_TRUE(snapshot().ok);
    // The failures are set after the snapshot, since the elements must be readable to receive
    // their references. Gone then behaves like an element whose interface has changed in the
    // meantime.
    ax.fail(gone, AxAttribute::role, AxError::invalidElement);
    ax.fail(field, AxAttribute::focused, AxError::cannotComplete);
    ax.fail(field, AxAttribute::value, AxError::attributeUnsupported);

    const QString warning = QStringLiteral(
        "已点击 e1 (⚠️ 窗口标题与元素状态均无变化 —— 若快照确认界面没反应, "
        "说明此应用 AX 点击无效: 改用 menu_click, 或 "
        "ui_action click 传 value=\"xy\" 坐标点击, 不要原地重复点)");
    const QString disabled = QStringLiteral("元素 e7 当前不可用，请读取快照中的说明，不要通过坐标点击绕过");
    // The click column is the point the step asks for, the centre of the frame: e1 gives 200 + 80
    // / 2 = 240 and 300 + 30 / 2 = 315. The value "xy" forces coordinates in any case, whereas the
    // action name must match exactly, so "Click" is unknown. Disabled e7 is refused for every
    // action listed.
    const struct {
        QString ref;
        QString action;
        std::optional<QString> value;
        AXResult expected;
        std::optional<QPointF> click;
    } cases[] = {
        {"e99", "click", {}, {false, "引用 e99 不存在或已过期, 请先 ui_snapshot"}, {}},
        {"e8", "click", {}, {false, "元素 e8 已失效 (界面已变化), 请重新 ui_snapshot"}, {}},
        {"e7", "click", {}, {false, disabled}, {}},
        {"e7", "toggle", {}, {false, disabled}, {}},
        {"e7", "focus", {}, {false, disabled}, {}},
        {"e7", "set_value", "x", {false, disabled}, {}},
        {"e7", "scroll", {}, {false, disabled}, {}},
        {"e1", "click", {}, {true, warning}, {}},
        {"e2", "toggle", {}, {true, "已点击 e2"}, {}},
        {"e1", "click", "XY", {true, "已通过坐标点击 e1"}, QPointF(240, 315)},
        {"e5", "click", {}, {true, "已通过坐标点击 e5"}, QPointF(20, 20)},
        {"e6", "click", {}, {false, "点击失败: 元素不支持按压且拿不到坐标"}, {}},
        {"e1", "focus", {}, {true, "已聚焦 e1"}, {}},
        {"e3", "focus", {}, {false, "聚焦失败 (AXError -25204)"}, {}},
        {"e3", "set_value", {}, {false, "set_value 需要 value 参数"}, {}},
        {"e3", "set_value", "secret words", {false, "设置值失败 (AXError -25205) — 可试 focus 后 type_text"}, {}},
        {"e4", "set_value", "hunter2", {true, "已设置 e4（受保护值不回显）"}, {}},
        {"e1", "Click", {}, {false, "未知 action: Click (可用 click/focus/set_value/toggle/scroll)"}, {}},
        {"e1", "scroll", "sideways", {false, "未知滚动方向: sideways (可用 up/down/left/right)"}, {}},
        {"e6", "scroll", {}, {false, "拿不到元素坐标, 无法滚动"}, {}},
    };
    for (const auto &c : cases) {
        // uiActionNow() only describes the click; the mouse isn't touched here.
        const AXControl::ActionStep step = control.uiActionNow(c.ref, c.action, c.value);
        EXPECT_EQ(step.result, c.expected) << c.ref.toStdString() << ' ' << c.action.toStdString();
        EXPECT_EQ(step.click ? std::optional(step.click->point) : std::nullopt, c.click) << c.ref.toStdString();
        EXPECT_FALSE(step.result.message.contains(QStringLiteral("secret"))) << "a value is never echoed";
    }
    // After a press the control waits for pressSettle before it compares states, so that an
    // application has time to react.
    EXPECT_TRUE(sleeps.contains(AXControl::pressSettle));
}

// A scroll value is a direction and an optional number of lines. The direction ignores case and
// defaults to down; the number is held between 1 and 30 and is 5 when absent or unreadable, so "up
// 100" gives 30, "LEFT 0" gives 1 and "right x" gives 5.
TEST_F(AXControlTest, SetValueFillsAndScrollAmountsAreClamped)
{
    const AxElement list = add(QStringLiteral("AXTextArea"), window, QStringLiteral("Notes"));
    ax.setFrame(list, QRectF(0, 0, 100, 100));
    ASSERT_TRUE(snapshot().ok);
    EXPECT_EQ(act(QStringLiteral("e1"), QStringLiteral("set_value"), QStringLiteral("hello")),
              (AXResult{true, QStringLiteral("已设置 e1，请重新读取快照确认")}));
    // The success message asks for a new snapshot, so the element itself is read here to show that
    // the value arrived.
    EXPECT_EQ(ax.attribute(list, AxAttribute::value, {}).value, AxValue(QStringLiteral("hello")));

    const struct {
        std::optional<QString> value;
        QString direction;
        int lines;
    } cases[] = {{QStringLiteral("up 100"), "up", 30},
                 {std::nullopt, "down", 5},
                 {QStringLiteral("LEFT 0"), "left", 1},
                 {QStringLiteral("right x"), "right", 5},
                 {QStringLiteral("  "), "down", 5}};
    for (const auto &c : cases) {
        const AXControl::ActionStep step = control.uiActionNow(QStringLiteral("e1"), QStringLiteral("scroll"), c.value);
        ASSERT_TRUE(step.scroll) << c.value.value_or("(none)").toStdString();
        EXPECT_EQ(step.scroll->direction, c.direction);
        EXPECT_EQ(step.scroll->lines, c.lines);
        EXPECT_EQ(step.result.message, QStringLiteral("已在 e1 处向%1滚动 %2 行").arg(c.direction).arg(c.lines));
    }
}

// Follows an action all the way to the mouse. Painted offers no Press action, so a plain click is
// turned into a coordinate click at the centre of its frame.
TEST_F(AXControlTest, CoordinateClicksActivateTheTargetAndNeverHitOurOwnWindows)
{
    using Kind = FakeMouseSynthesizer::Event::Kind;
    using Button = MouseSynthesizer::Button;
    const AxElement painted = add(QStringLiteral("AXButton"), window, QStringLiteral("Painted"));
    ax.setFrame(painted, QRectF(200, 300, 80, 30));
    ASSERT_TRUE(snapshot().ok);
    windows.frontPid = 5; // another application is in front

    EXPECT_EQ(run(control.uiAction(QStringLiteral("e1"), QStringLiteral("click"), std::nullopt)),
              (AXResult{true, QStringLiteral("已通过坐标点击 e1")}));
    // The target's window is activated because another process is in front; otherwise the click
    // could land in the wrong window.
    EXPECT_EQ(windows.activated, QList<quint64>{kWindow});
    ASSERT_EQ(mouse.events.size(), 3);
    EXPECT_EQ(mouse.events[0].kind, Kind::move);
    EXPECT_EQ(mouse.events[0].point, QPoint(240, 315));
    EXPECT_EQ(mouse.events[1].kind, Kind::down);
    EXPECT_EQ(mouse.events[1].at - mouse.events[0].at, AXControl::clickMoveGap);
    EXPECT_EQ(mouse.events[2].kind, Kind::up);
    EXPECT_EQ(mouse.events[2].button, Button::left);
    EXPECT_EQ(mouse.events[2].at - mouse.events[1].at, AXControl::clickButtonGap);

    // Our own window lies over the element now: nothing is posted.
    mouse.events.clear();
    // Placed at the front of the list, it spans 150 to 350 by 250 to 450 and so covers the click
    // point (240, 315).
    windows.windowList.prepend(
        DesktopWindow{7, kSelfPid, {}, {}, {}, QStringLiteral("Quillon"), QRect(150, 250, 200, 200), true, true, {}});
    EXPECT_EQ(run(control.uiAction(QStringLiteral("e1"), QStringLiteral("click"), QStringLiteral("xy"))),
              (AXResult{false, QStringLiteral("点击失败: 目标位置是 Quillon 自己的窗口")}));
    EXPECT_TRUE(mouse.events.isEmpty());
    // (160, 260) lies inside our window and is refused, while (400, 500) lies outside it and goes
    // through, so the position decides and not the mere presence of our window.
    EXPECT_EQ(run(control.clickAt(QPointF(160, 260))).ok, false);
    EXPECT_TRUE(run(control.clickAt(QPointF(400, 500))).ok);

    mouse.events.clear();
    // Our window still covers the point, yet the scroll is carried out: the refusal applies to
    // clicks only.
    EXPECT_EQ(run(control.uiAction(QStringLiteral("e1"), QStringLiteral("scroll"), QStringLiteral("up 2"))).message,
              QStringLiteral("已在 e1 处向up滚动 2 行"));
    const QList<FakeMouseSynthesizer::Event> wheel = mouse.events;
    // One move, then two wheel events for each of the two lines.
    ASSERT_EQ(wheel.size(), 5);
    EXPECT_EQ(wheel[0].point, QPoint(240, 315));
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(wheel[i].button, Button::wheelUp);
    EXPECT_FALSE(run(control.scrollAt(QPointF(1, 1), QStringLiteral("sideways"), 3)));
}

// The first window in front-to-back order that contains the point decides. Ours spans (50, 50) to
// (550, 450): (200, 200) lies in both windows, (60, 60) only in ours and (700, 600) only in the
// target.
TEST_F(AXControlTest, OnlyOurWindowOnTopAtThePointRefusesAClick)
{
    const AXResult refused{false, QStringLiteral("点击失败: 目标位置是 Quillon 自己的窗口")};
    const DesktopWindow target = windows.windowList.first(); // (100, 100) to (900, 700)
    DesktopWindow ours = target;
    ours.id = 7;
    ours.pid = kSelfPid;
    ours.geometry = QRect(50, 50, 500, 400);
    const struct {
        const char *name;
        QList<DesktopWindow> frontToBack;
        QPoint at;
        bool refused;
    } cases[] = {
        {"ours under the target", {target, ours}, {200, 200}, false},
        {"ours under the target, where it shows", {target, ours}, {60, 60}, true},
        {"ours over the target", {ours, target}, {200, 200}, true},
        {"ours over the target, beside it", {ours, target}, {700, 600}, false},
    };
    for (const auto &c : cases) {
        windows.windowList = c.frontToBack;
        mouse.events.clear();
        const AXResult r = run(control.clickAt(c.at));
        EXPECT_EQ(r, (c.refused ? refused : AXResult{true, QString()})) << c.name;
        // An accepted click is a move, a press and a release; a refused one posts not even the
        // move.
        EXPECT_EQ(mouse.events.size(), c.refused ? 0 : 3) << c.name;
    }

    // A window of ours that comes up over the point while the pointer moves there: the button is never pressed.
    windows.windowList = {target, ours};
    mouse.events.clear();
    // begin() runs the click up to its first wait, when only the move has been posted. Swapping
    // the windows at that moment shows that the point is checked again before the button goes
    // down.
    const Eventual<AXResult> click = begin(control.clickAt(QPointF(200, 200)));
    ASSERT_EQ(mouse.events.size(), 1);
    windows.windowList = {ours, target};
    EXPECT_EQ(settle(click), refused);
    EXPECT_EQ(mouse.events.size(), 1);
    EXPECT_EQ(mouse.events[0].kind, FakeMouseSynthesizer::Event::Kind::move);
}

// Titles are compared without regard to case or to the form of the ellipsis, and an item matches
// when it contains the text asked for. The first match in menu order is taken, so 存储 selects 存储为…,
// which stands before the exact title. Text made up only of dots matches nothing.
TEST_F(AXControlTest, MenuItemsMatchByNormalisedContainment)
{
    const AxElement bar = ax.add(QStringLiteral("AXMenuBar"), window);
    ax.set(app, AxAttribute::menuBar, bar);
    const AxElement file = add(QStringLiteral("AXMenuBarItem"), bar, QStringLiteral("文件"));
    add(QStringLiteral("AXMenuBarItem"), bar, QStringLiteral("编辑"));
    // The AXMenu between a bar item and its entries is passed through without being a step of the
    // path, which names titles only.
    const AxElement menu = add(QStringLiteral("AXMenu"), file);
    const AxElement saveAs = add(QStringLiteral("AXMenuItem"), menu, QStringLiteral("存储为…"));
    add(QStringLiteral("AXMenuItem"), menu, QStringLiteral("存储"));
    const AxElement exportItem = add(QStringLiteral("AXMenuItem"), menu, QStringLiteral("Export PDF..."));
    for (const AxElement &e : {saveAs, exportItem})
        ax.setActions(e, {QStringLiteral("Press")});

    const struct {
        QStringList path;
        AXResult expected;
        std::optional<AxElement> pressed;
    } cases[] = {
        {{"文件", "存储"}, {true, "已点击菜单: 文件 → 存储"}, saveAs},
        {{"文件", "export pdf…"}, {true, "已点击菜单: 文件 → export pdf…"}, exportItem},
        {{"文件", "Export PDF..."}, {true, "已点击菜单: 文件 → Export PDF..."}, exportItem},
        {{"文件", "export"}, {true, "已点击菜单: 文件 → export"}, exportItem},
        {{"视图"}, {false, "找不到菜单项「视图」。同级可选: 文件 / 编辑"}, {}},
        {{"文件", "..."}, {false, "找不到菜单项「...」。同级可选: 存储为… / 存储 / Export PDF..."}, {}},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so that a press left from the case before can't be taken for this
        // one.
        ax.performed.clear();
        EXPECT_EQ(control.menuClickNow(editor, c.path), c.expected) << c.path.join(u'/').toStdString();
        EXPECT_EQ(ax.performed.isEmpty() ? std::nullopt : std::optional(ax.performed.last().first), c.pressed);
    }

    // Twenty sibling titles at most; a press that fails reports its code.
    for (int i = 0; i < 25; ++i)
        add(QStringLiteral("AXMenuBarItem"), bar, QStringLiteral("M%1").arg(i));
    // The twenty titles are 文件, 编辑 and M0 to M17, so the list has to end with M17.
    const AXResult many = control.menuClickNow(editor, {QStringLiteral("nope")});
    EXPECT_TRUE(many.message.endsWith(QStringLiteral(" / M17"))) << many.message.toStdString();
    EXPECT_EQ(control.menuClickNow(editor, {QStringLiteral("文件"), QStringLiteral("存储")}).ok, true);
    ax.fail(saveAs, AxAction::press, AxError::cannotComplete);
    EXPECT_EQ(control.menuClickNow(editor, {QStringLiteral("文件"), QStringLiteral("存储")}),
              (AXResult{false, QStringLiteral("点击失败 (AXError -25204)")}));
    ax.remove(app, AxAttribute::menuBar);
    EXPECT_EQ(control.menuClickNow(editor, {QStringLiteral("文件")}),
              (AXResult{false, QStringLiteral("读不到菜单栏(Editor)")}));
}

// Checks the two static geometry helpers without any window. The visible frame starts at y = 30,
// so a result that forgets the offset fails.
TEST_F(AXControlTest, WindowGeometryFollowsTheVisibleFrame)
{
    // Centring 400 × 200 gives x = (1000 - 400) / 2 = 300 and y = 30 + (600 - 200) / 2 = 230.
    // Without a size the window takes 60 % of each side, 600 × 360. An unknown action gives no
    // frame.
    const QRect v(0, 30, 1000, 600);
    const struct {
        const char *action;
        std::optional<QSize> size;
        std::optional<QRect> expected;
    } cases[] = {
        {"left_half", {}, QRect(0, 30, 500, 600)},
        {"right_half", {}, QRect(500, 30, 500, 600)},
        {"top_half", {}, QRect(0, 30, 1000, 300)},
        {"bottom_half", {}, QRect(0, 330, 1000, 300)},
        {"maximize", {}, QRect(0, 30, 1000, 600)},
        {"fill", {}, QRect(0, 30, 1000, 600)},
        {"center", QSize(400, 200), QRect(300, 230, 400, 200)},
        {"center", {}, QRect(200, 150, 600, 360)},
        {"spin", {}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AXControl::tiledFrame(QString::fromLatin1(c.action), v, c.size), c.expected) << c.action;

    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    // The work area spans both screens, so it is intersected with the chosen one: the first screen
    // is cut from 1080 to 1050 in height, while the second is only 1024 high and stays whole.
    const QRect work(0, 0, 3200, 1050);
    EXPECT_EQ(AXControl::screenVisibleFrame(QRect(2000, 100, 400, 300), screens, work), QRect(1920, 0, 1280, 1024));
    EXPECT_EQ(AXControl::screenVisibleFrame(QRect(100, 100, 400, 300), screens, work), QRect(0, 0, 1920, 1050));
    // A window outside every screen, or one with no known frame, falls back to the first screen.
    // Only an empty screen list gives no result.
    EXPECT_EQ(AXControl::screenVisibleFrame(QRect(-900, -900, 10, 10), screens, std::nullopt), screens[0]);
    EXPECT_EQ(AXControl::screenVisibleFrame(std::nullopt, screens, std::nullopt), screens[0]);
    EXPECT_EQ(AXControl::screenVisibleFrame(QRect(1, 1, 1, 1), {}, work), std::nullopt);
}

// Passing no application name makes the action apply to the front application, here the editor.
TEST_F(AXControlTest, WindowActionsActOnTheApplicationsWindow)
{
    windows.workAreaRect = QRect(0, 0, 1920, 1050);
    const auto act = [&](const char *action) {
        return run(control.windowAction(std::nullopt, QString::fromLatin1(action)));
    };
    EXPECT_EQ(act("left_half"), (AXResult{true, QStringLiteral("窗口已left_half")}));
    EXPECT_EQ(windows.frameRequests.last(), std::make_pair(kWindow, QRect(0, 0, 960, 1050)));
    EXPECT_EQ(act("fill"), (AXResult{true, QStringLiteral("窗口已fill")}));
    EXPECT_EQ(windows.frameRequests.last().second, QRect(0, 0, 1920, 1050));
    // The frame can't be read now, so centring falls back to 60 % of the work area: 1152 × 630 at
    // (1920 - 1152) / 2 = 384 and (1050 - 630) / 2 = 210.
    windows.frames.insert(kWindow, std::nullopt);
    EXPECT_EQ(act("center").ok, true);
    EXPECT_EQ(windows.frameRequests.last().second, QRect(384, 210, 1152, 630));
    EXPECT_EQ(act("spin"), (AXResult{false, QStringLiteral("未知窗口动作: spin (可用: left_half/right_half/top_half/"
                                                           "bottom_half/maximize/center/minimize/close/fullscreen)")}));
    EXPECT_EQ(act("minimize"), (AXResult{true, QStringLiteral("已最小化")}));
    EXPECT_EQ(act("close"), (AXResult{true, QStringLiteral("已关闭窗口")}));
    EXPECT_EQ(act("fullscreen"), (AXResult{true, QStringLiteral("已进入全屏")}));
    EXPECT_EQ(windows.minimized, QList<quint64>{kWindow});
    EXPECT_EQ(windows.closed, QList<quint64>{kWindow});
    EXPECT_EQ(windows.fullScreened, QList<quint64>{kWindow});

    windows.screenList.clear();
    // The same unknown action now reports the missing screen, so the screen is looked up before
    // the action's name is judged.
    EXPECT_EQ(act("spin"), (AXResult{false, QStringLiteral("读不到屏幕尺寸")}));
    catalog.running.first().window = 0;
    // There are still no screens, but the missing window is reported first.
    EXPECT_EQ(act("left_half"), (AXResult{false, QStringLiteral("没有可操作的窗口(Editor)")}));
    EXPECT_EQ(run(control.windowAction(QStringLiteral("Nowhere"), QStringLiteral("close"))),
              (AXResult{false, QStringLiteral("找不到 App: Nowhere")}));
    ax.trusted = false;
    // Missing permission comes before the other failures: the application still has no window
    // here, and that isn't mentioned.
    EXPECT_EQ(act("close"), (AXResult{false, AXControl::permissionMessage()}));
}

// The passes are name equal, identifier equal, name contained and identifier contained, in that
// order, each ignoring case. A match in an earlier pass wins even if a later pass would find an
// application earlier in the list.
TEST_F(AXControlTest, ApplicationsResolveInFourPassesAndNeverToOurselves)
{
    const auto app = [](const char *id, const char *name, qint32 pid) {
        return RunningApplication{QString::fromLatin1(id), QString::fromUtf8(name), pid, {}, quint64(pid) * 10};
    };
    catalog.running = {app("org.mozilla.firefox", "Firefox", 1),      app("com.apple.Safari", "Safari", 2),
                       app("org.example.safaritools", "Tools", 3),    app("quillon", "Quillon", kSelfPid),
                       app("org.gnome.TextEditor", "Text Editor", 4), app("editor2", "Editor", 5)};
    // Text Editor is in front, which makes it the answer for a missing or empty name and settles
    // "edit", which both editors contain.
    windows.frontPid = 4;
    const struct {
        std::optional<QString> name;
        std::optional<qint32> pid;
    } cases[] = {
        {std::nullopt, 4},
        {QString(), 4},
        {QStringLiteral("safari"), 2},           // name equal beats a later identifier containing it
        {QStringLiteral("COM.APPLE.SAFARI"), 2}, // identifier equal, any case
        {QStringLiteral("edit"), 4},             // containment: the active application ranks first
        {QStringLiteral("tools"), 3},
        {QStringLiteral("mozilla"), 1},            // identifier containment last
        {QStringLiteral("quillon"), std::nullopt}, // never our own process
        {QStringLiteral(" safari"), std::nullopt}, // not trimmed
    };
    for (const auto &c : cases) {
        const auto found = control.resolveApp(c.name);
        EXPECT_EQ(found ? std::optional(found->pid) : std::nullopt, c.pid) << c.name.value_or("(none)").toStdString();
    }
    // With our own process in front there is no default application either. The message then says
    // (前台) if no name was passed, but quotes an empty name as it is.
    windows.frontPid = kSelfPid;
    EXPECT_FALSE(control.resolveApp(std::nullopt));
    EXPECT_EQ(run(control.uiSnapshot(std::nullopt, std::nullopt)),
              (AXResult{false, QStringLiteral("找不到 App: (前台)")}));
    EXPECT_EQ(run(control.menuClick(QString(), {QStringLiteral("File")})),
              (AXResult{false, QStringLiteral("找不到 App: ")}));
}

// Clearing is allowed only if the focused element takes text. A search field passes by its role
// alone; the web area and the element without a role pass because their value is settable and is a
// string.
TEST_F(AXControlTest, ClearCheckAcceptsTextInputsOnly)
{
    const AxElement search = add(QStringLiteral("AXSearchField"), window);
    const AxElement web = add(QStringLiteral("AXWebArea"), window);
    ax.setSettable(web, AxAttribute::value, true);
    ax.set(web, AxAttribute::value, QStringLiteral("text"));
    const AxElement nameless = ax.add(QString(), window);
    ax.remove(nameless, AxAttribute::role);
    ax.setSettable(nameless, AxAttribute::value, true);
    ax.set(nameless, AxAttribute::value, QStringLiteral("text"));
    const AxElement button = this->button(window, QStringLiteral("OK"));
    const AxElement slider = add(QStringLiteral("AXSlider"), window);
    ax.setSettable(slider, AxAttribute::value, true);
    // Settable, but the value is a number, so the slider is refused. This is why being settable
    // isn't enough on its own.
    ax.set(slider, AxAttribute::value, 0.5);
    // A real text field, but in our own process, so it is treated as if nothing had the focus.
    const AxElement own = ax.add(QStringLiteral("AXTextField"), kSelfPid);

    const struct {
        std::optional<std::pair<AxElement, qint32>> focused;
        AXResult expected;
    } cases[] = {
        {std::pair(search, kPid), {true, "AXSearchField"}},
        {std::pair(web, kPid), {true, "AXWebArea"}},
        {std::pair(nameless, kPid), {true, "可写文本元素"}},
        {std::pair(button, kPid), {false, "当前焦点不是文本输入框 (角色: AXButton), 已拒绝清空操作"}},
        {std::pair(slider, kPid), {false, "当前焦点不是文本输入框 (角色: AXSlider), 已拒绝清空操作"}},
        {std::pair(own, kSelfPid), {false, "找不到系统焦点元素, 已拒绝清空操作"}},
        {std::nullopt, {false, "找不到系统焦点元素, 已拒绝清空操作"}},
    };
    for (const auto &c : cases) {
        ax.focused = c.focused;
        EXPECT_EQ(control.checkClearableNow(), c.expected);
    }
    ax.trusted = false;
    EXPECT_EQ(run(control.checkClearable()), (AXResult{false, AXControl::permissionMessage()}));
}

// Calls the tools through their registered entries with JSON arguments, as opposed to the methods
// directly, and checks what is refused before any work starts.
TEST_F(AXControlTest, ToolEntriesReadTheirArguments)
{
    const QList<MacToolRegistry::Spec> specs = control.makeSpecs();
    QStringList names;
    for (const auto &spec : specs)
        names.append(spec.name);
    // ASSERT guards the order as well as the names, because the calls below pick a tool by its
    // index.
    ASSERT_EQ(names, (QStringList{"menu_click", "window_manage", "ui_snapshot", "ui_action"}));
    const auto call = [&](int index, const QJsonObject &args) {
        return run(specs[index].run(args, AgentToolContext{}));
    };
    using ToolResult = MacToolRegistry::ToolResult;
    EXPECT_EQ(call(0, {{"path", QJsonArray{}}}), (ToolResult{false, QStringLiteral("缺少 path 参数")}));
    EXPECT_EQ(call(0, {}), (ToolResult{false, QStringLiteral("缺少 path 参数")}));
    EXPECT_EQ(call(1, {{"action", ""}}), (ToolResult{false, QStringLiteral("缺少 action 参数")}));
    EXPECT_EQ(call(3, {{"action", "click"}}), (ToolResult{false, QStringLiteral("缺少 ref 参数")}));
    // A value of the wrong type counts as missing and isn't converted to text.
    EXPECT_EQ(call(3, {{"ref", "e1"}, {"action", 3}}), (ToolResult{false, QStringLiteral("缺少 action 参数")}));
    // One title instead of a list is a one-item path.
    EXPECT_EQ(call(0, {{"path", "文件"}}), (ToolResult{false, QStringLiteral("读不到菜单栏(Editor)")}));
    button(window, QStringLiteral("OK"));
    EXPECT_EQ(call(2, {{"filter", "ok"}}),
              (ToolResult{true, QStringLiteral("窗口: Editor — Doc\n@e1 Button OK [动作=Press]")}));
    // e1 comes from the snapshot entry called just before: all four entries work on the same
    // control and share its references.
    EXPECT_EQ(call(3, {{"ref", "e1"}, {"action", "focus"}}), (ToolResult{true, QStringLiteral("已聚焦 e1")}));
    ax.trusted = false;
    EXPECT_EQ(call(2, {}), (ToolResult{false, AXControl::permissionMessage()}));
    EXPECT_EQ(call(3, {{"ref", "e1"}, {"action", "focus"}}), (ToolResult{false, AXControl::permissionMessage()}));
}

} // namespace
