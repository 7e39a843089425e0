#include "DictationAppHarness.h"
#include "TestUtil.h"
#include "TypedMarker.h"

#include "dictation/AppController.h"
#include "input/HotkeySlot.h"
#include "support/Settings.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef None

#include <signal.h>

// The composed application against the window it dictates into, in another process: the undo chord, a target window
// that closes, and the HUD over a full-screen target.
namespace {

// evdev codes of the undo chord's keys (Ctrl+Alt+Z), and of the digits typed after a step to see what it did.
constexpr int kLeftCtrl = 29, kLeftAlt = 56, kZ = 44, kSeven = 8, kEight = 9;
constexpr unsigned kCtrlAltMask = ControlMask | Mod1Mask;

QString fieldLine(const QString &text)
{
    return QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64());
}

// The top-level window of ours with that name, when it is shown.
QWidget *shownWindow(const char *objectName)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String(objectName) && widget->isVisible())
            return widget;
    return nullptr;
}

// Sets the undo chord to Ctrl+Alt+Z and waits until it is grabbed: its grabs live on the focused window.
bool setUndoChord(DictationAppHarness &h)
{
    h.app().settings().setValue(HotkeySlots::settingsKey(HotkeySlot::undo),
                                QStringLiteral("leftControl+leftOption+key6"));
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(X11Connection().display(), &focus, &revertTo);
    return pumpUntil([&] { return h.keyboard().keyGrabbedElsewhere(kZ, kCtrlAltMask, focus); }, 10000);
}

// The child of the root window that holds the window (its window manager frame, or itself when unmanaged).
XID topLevelOf(const X11Connection &x, XID window)
{
    for (XID parent = x11test::parentOf(x, window); parent && parent != x.rootWindow();
         parent = x11test::parentOf(x, window))
        window = parent;
    return window;
}

// Where the window stands in the server's stacking order, bottom first; -1 when it is no child of the root.
int stackingIndex(const X11Connection &x, XID window)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display(), x.rootWindow(), &root, &parent, &children, &count))
        return -1;
    int index = -1;
    for (unsigned int i = 0; i < count; ++i)
        if (children[i] == window)
            index = int(i);
    if (children)
        XFree(children);
    return index;
}

bool viewable(const X11Connection &x, XID window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x.display(), window, &attributes) && attributes.map_state == IsViewable;
}

bool hasState(const X11Connection &x, XID window, const char *state)
{
    const auto states = x.property(window, "_NET_WM_STATE", "ATOM");
    if (!states || states->format != 32)
        return false;
    const auto *atoms = reinterpret_cast<const unsigned long *>(states->data.constData());
    for (unsigned long i = 0; i < states->items; ++i)
        if (atoms[i] == x.atom(state))
            return true;
    return false;
}

} // namespace

TEST(TargetWindowX11Test, TheUndoChordTakesThePasteBackInTheTarget)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(setUndoChord(h)) << "the undo chord is taken";

    const QString before = QStringLiteral("之前的文字 ");
    h.target().send("set " + before.toUtf8().toBase64());
    ASSERT_TRUE(h.target().waitLine(fieldLine(before)));
    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(h.target().waitLine(fieldLine(before + DictationAppHarness::kPolished), 5000)) << "the paste";

    // The undo runs on the chord key's press, while the user still holds the chord.
    HUDMessages messages(h.app().controller());
    UserKeyboard &keyboard = h.keyboard();
    keyboard.key(kLeftCtrl, true);
    keyboard.key(kLeftAlt, true);
    keyboard.key(kZ, true);
    const bool answered = pumpUntil([&] { return !messages.list.isEmpty(); }, 5000);
    keyboard.key(kZ, false);
    keyboard.key(kLeftAlt, false);
    keyboard.key(kLeftCtrl, false);
    ASSERT_TRUE(answered) << "the chord did nothing";
    EXPECT_EQ(messages.list, QStringList{QStringLiteral("已撤销上次注入")});
    EXPECT_TRUE(h.target().waitLine(fieldLine(before), 5000)) << "the target's text is what it was before the paste";
    EXPECT_EQ(typeMarker(keyboard, h.target(), QStringLiteral("text "), kSeven, u'7'), before + u'7')
        << "and nothing else changed it";
    EXPECT_EQ(keyboard.keysHeldByXTestDevice(), std::set<int>{}) << "the XTest device keeps no key down";
    EXPECT_FALSE(keyboard.keyboardGrabbedElsewhere()) << "no grab of ours outlives the chord";

    // The undo was used up: a second chord has nothing left to take back, and the field keeps its text.
    keyboard.key(kLeftCtrl, true);
    keyboard.key(kLeftAlt, true);
    keyboard.key(kZ, true);
    keyboard.key(kZ, false);
    keyboard.key(kLeftAlt, false);
    keyboard.key(kLeftCtrl, false);
    EXPECT_TRUE(pumpUntil([&] { return messages.list.size() == 2; }, 5000));
    EXPECT_EQ(messages.list.value(1), QStringLiteral("没有可撤销的注入"));
    // An undo keystroke would have taken the typed digit back.
    EXPECT_EQ(typeMarker(keyboard, h.target(), QStringLiteral("text "), kEight, u'8'), before + QStringLiteral("78"));
}

// A window that never reads the paste (it takes no clipboard at all) got nothing: the undo chord has nothing to take
// back there, and sends it no key.
TEST(TargetWindowX11Test, TheUndoChordSendsNothingToAWindowThatNeverReadThePaste)
{
    DictationAppHarness h;
    ChildProcess recorder;
    const auto openRecorder = [&](X11Connection &x) -> std::optional<QString> {
        recorder.start(testHelperPath("key_recorder_window"), {});
        if (!recorder.waitLine(QStringLiteral("ready ")))
            return QStringLiteral("the key recorder did not start");
        if (!x11test::activateProcess(x, recorder.pid(), 30000))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.start(openRecorder))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(setUndoChord(h)) << "the undo chord is taken";

    HUDMessages messages(h.app().controller());
    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    constexpr int kVKeycode = 55, kZKeycode = 52, kOneKeycode = 10, kOne = 2;
    ASSERT_TRUE(recorder.waitLine(QStringLiteral("press %1").arg(kVKeycode))) << "the paste keys arrived";
    ASSERT_TRUE(pumpUntil(
        [&] { return messages.list.contains(QStringLiteral("目标应用没有及时粘贴，文字已留在剪贴板")); }, 15000))
        << "the paste went unread: " << messages.list.join(' ').toStdString();

    UserKeyboard &keyboard = h.keyboard();
    keyboard.key(kLeftCtrl, true);
    keyboard.key(kLeftAlt, true);
    keyboard.key(kZ, true);
    const bool answered = pumpUntil([&] { return messages.list.size() == 2; }, 5000);
    keyboard.key(kZ, false);
    keyboard.key(kLeftAlt, false);
    keyboard.key(kLeftCtrl, false);
    ASSERT_TRUE(answered) << "the chord did nothing";
    EXPECT_EQ(messages.list.last(), QStringLiteral("没有可撤销的注入"));
    // A key typed afterwards arrives after whatever the chord sent.
    keyboard.key(kOne, true);
    keyboard.key(kOne, false);
    ASSERT_TRUE(recorder.waitExactLine(QStringLiteral("press %1").arg(kOneKeycode)));
    EXPECT_FALSE(recorder.lines().contains(QStringLiteral("press %1").arg(kZKeycode)))
        << recorder.lines().join(' ').toStdString();
}

// A first dictation lands in the field; the second is pasted while the field's program stands still and goes unread.
// The undo chord then takes back nothing: never the first dictation, which the user did not just make.
TEST(TargetWindowX11Test, TheUndoChordAfterAnUnreadPasteTakesBackNothingOlder)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(setUndoChord(h)) << "the undo chord is taken";
    h.target().send("clear");
    ASSERT_TRUE(h.target().waitLine(QStringLiteral("cleared")));
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
        FAIL() << failure->toStdString();

    HUDMessages messages(h.app().controller());
    const qint32 target = h.targetPid();
    h.beforeStop = [&]() -> std::optional<QString> {
        ::kill(target, SIGSTOP);
        return std::nullopt;
    };
    std::optional<QString> failure = h.dictateWithoutWaiting();
    if (!failure && !pumpUntil(
                        [&] {
                            return messages.list.contains(QStringLiteral("目标应用没有及时粘贴，文字已留在剪贴板"));
                        },
                        15000))
        failure = QStringLiteral("the paste did not go unread: ") + messages.list.join(u' ');
    bool answered = false;
    if (!failure) {
        UserKeyboard &keyboard = h.keyboard();
        keyboard.key(kLeftCtrl, true);
        keyboard.key(kLeftAlt, true);
        keyboard.key(kZ, true);
        answered = pumpUntil([&] { return messages.list.size() == 2; }, 5000);
        keyboard.key(kZ, false);
        keyboard.key(kLeftAlt, false);
        keyboard.key(kLeftCtrl, false);
    }
    ::kill(target, SIGCONT);
    if (failure)
        FAIL() << failure->toStdString();
    ASSERT_TRUE(answered) << "the chord did nothing";
    EXPECT_EQ(messages.list.last(), QStringLiteral("没有可撤销的注入"));
}

TEST(TargetWindowX11Test, ATargetWindowThatClosesLeavesTheTextOnTheClipboardWithItsMessage)
{
    // The target process keeps a second window, which comes to the front when the dictation's window closes.
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.startWithTargetArguments({QStringLiteral("--second-window")}))
        FAIL() << failure->toStdString();
    X11Connection x;
    const std::optional<XID> field = x11test::clientWindowOf(x, h.targetPid());
    ASSERT_TRUE(field);
    ASSERT_EQ(x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW"), field) << "the field's window is in front";

    h.beforeStop = [&]() -> std::optional<QString> {
        h.target().send("close");
        if (!h.target().waitLine(QStringLiteral("closed")))
            return QStringLiteral("the target did not close its window");
        if (!pumpUntil([&] { return x11test::clientWindowOf(x, h.targetPid()) != field; }))
            return QStringLiteral("the closed window is still managed");
        if (!x11test::activateProcess(x, h.targetPid()))
            return QStringLiteral("the other window did not come to the front");
        return std::nullopt;
    };
    HUDMessages messages(h.app().controller());
    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();

    EXPECT_EQ(messages.list, QStringList{QStringLiteral("目标应用已切换，文字已复制到剪贴板")});
    // The stop chord's own key may reach the window that came to the front moments before it (a limit the README
    // names); the dictation must not.
    const std::optional<QString> second = typeMarker(h.keyboard(), h.target(), QStringLiteral("second "), kSeven, u'7');
    ASSERT_TRUE(second) << "the other window reports its text";
    EXPECT_LE(second->size(), 2) << "nothing but the chord's key went into the other window: " << second->toStdString();

    const std::optional<ClipboardSeen> seen = readClipboardInAnotherProgram();
    ASSERT_TRUE(seen) << "another program read the clipboard";
    EXPECT_EQ(seen->text, DictationAppHarness::kPolished);
}

TEST(TargetWindowX11Test, TheVoiceHUDStaysAboveAFocusedFullScreenWindow)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.startWithTargetArguments({QStringLiteral("--fullscreen")}))
        FAIL() << failure->toStdString();
    X11Connection x;
    const std::optional<XID> target = x11test::clientWindowOf(x, h.targetPid());
    ASSERT_TRUE(target);
    ASSERT_TRUE(pumpUntil([&] { return hasState(x, *target, "_NET_WM_STATE_FULLSCREEN"); }))
        << "the window manager made the target full-screen";

    std::optional<std::string> covered;
    h.beforeStop = [&]() -> std::optional<QString> {
        // While the dictation listens.
        XID hud = 0;
        const bool above = pumpUntil(
            [&] {
                QWidget *panel = shownWindow("voiceHUDPanel");
                hud = panel ? XID(panel->winId()) : 0;
                return hud && viewable(x, hud) &&
                       stackingIndex(x, topLevelOf(x, hud)) > stackingIndex(x, topLevelOf(x, *target));
            },
            5000);
        if (!above)
            covered = "HUD at " + std::to_string(hud ? stackingIndex(x, topLevelOf(x, hud)) : -1) + ", target at " +
                      std::to_string(stackingIndex(x, topLevelOf(x, *target)));
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
        FAIL() << failure->toStdString();
    EXPECT_FALSE(covered) << "the listening HUD is under the full-screen window: " << covered.value_or("");
    EXPECT_TRUE(hasState(x, *target, "_NET_WM_STATE_FULLSCREEN"));
}
