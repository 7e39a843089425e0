#include "FakeAgentPromptQueries.h"
#include "FakeKeyboardMapping.h"
#include "InputPrinters.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include "input/HotkeyMonitor.h"
#include "input/HotkeySlot.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11GlobalKeyboardSource.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/X11KeySynthesizer.h"
#include "platform/linux/X11KeyboardWatcher.h"
#include "support/Settings.h"

#include <QElapsedTimer>

#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

using namespace std::chrono_literals;
using H = Hotkey;

namespace {

// evdev codes of the keys the tests type (the X keycode is 8 more).
constexpr int kA = 30, kK = 37, kZ = 44, kEsc = 1, kEnter = 28, kF10 = 68, kCapsLock = 58, kNumLock = 69;
constexpr int kLeftShift = 42, kLeftAlt = 56, kLeftCtrl = 29, kLeftMeta = 125, kRightMeta = 126, kRightAlt = 100;

int x(int evdev)
{
    return evdev + 8;
}

// Counts the requests of any client that let go of a passive grab of one key, as the X server handles them (its
// RECORD extension).
class KeyUngrabWatch {
public:
    explicit KeyUngrabWatch(int keycode)
        : m_keycode(keycode)
        , m_control(XOpenDisplay(nullptr))
        , m_data(XOpenDisplay(nullptr))
    {
        int major = 0, minor = 0;
        if (!m_control || !m_data || !XRecordQueryVersion(m_control, &major, &minor))
            return;
        XRecordRange *range = XRecordAllocRange();
        if (!range)
            return;
        range->core_requests.first = X_UngrabKey;
        range->core_requests.last = X_UngrabKey;
        XRecordClientSpec clients = XRecordAllClients;
        m_context = XRecordCreateContext(m_control, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(m_control, False);
        m_recording = m_context && XRecordEnableContextAsync(m_data, m_context, &KeyUngrabWatch::intercepted,
                                                             reinterpret_cast<XPointer>(this));
    }
    ~KeyUngrabWatch()
    {
        finish();
        if (m_context)
            XRecordFreeContext(m_control, m_context);
        for (Display *d : {m_data, m_control})
            if (d)
                XCloseDisplay(d);
    }
    bool isRecording() const { return m_recording; }

    // Ends the recording: the server hands over what it still holds, then the end of the data. The ungrabs of the key
    // among everything the server handled before the call.
    int finish()
    {
        if (!m_recording)
            return m_count;
        m_recording = false;
        XRecordDisableContext(m_control, m_context);
        XSync(m_control, False);
        EXPECT_TRUE(pumpUntil([&] {
            XRecordProcessReplies(m_data);
            return m_ended;
        })) << "the recording did not end";
        return m_count;
    }

private:
    static void intercepted(XPointer self, XRecordInterceptData *data)
    {
        auto *watch = reinterpret_cast<KeyUngrabWatch *>(self);
        if (data->category == XRecordEndOfData)
            watch->m_ended = true;
        if (data->category == XRecordFromClient && data->data_len * 4 >= sizeof(xUngrabKeyReq)) {
            const auto *request = reinterpret_cast<const xUngrabKeyReq *>(data->data);
            if (request->reqType == X_UngrabKey && request->key == watch->m_keycode)
                ++watch->m_count;
        }
        XRecordFreeData(data);
    }

    int m_keycode;
    Display *m_control;
    Display *m_data;
    XRecordContext m_context = 0;
    bool m_recording = false;
    bool m_ended = false;
    int m_count = 0;
};

// The X session's keyboard, counting the marker key's releases the monitor has been handed on the main thread: every
// key before a marker counted has been heard there.
class MarkerCountingSource final : public GlobalKeyboardSource {
public:
    MarkerCountingSource(X11GlobalKeyboardSource &source, quint16 marker)
        : m_source(source)
        , m_marker(marker)
    {}
    bool start(Handler handler) override
    {
        return m_source.start([this, handler = std::move(handler)](const GlobalKeyEvent &event) {
            const bool swallow = handler(event);
            if (event.type == GlobalKeyEvent::Type::keyUp && event.key == m_marker)
                ++m_markers;
            return swallow;
        });
    }
    void stop() override { m_source.stop(); }
    QList<KeyGrab> setGrabs(const QList<KeyGrab> &grabs) override { return m_source.setGrabs(grabs); }
    void setGrabsRetakenHandler(GrabsRetaken handler) override { m_source.setGrabsRetakenHandler(std::move(handler)); }
    void setGrabAnswerer(Answerer answerer) override { m_source.setGrabAnswerer(std::move(answerer)); }
    void setKeyboardCaptured(bool captured) override { m_source.setKeyboardCaptured(captured); }
    int markers() const { return m_markers; }

private:
    X11GlobalKeyboardSource &m_source;
    quint16 m_marker;
    int m_markers = 0;
};

// The focused window runs in its own process and reports what reaches it; the user's keys come from a keyboard
// device of their own, not the XTest device our synthesised keys come from.
class HotkeyMonitorX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyboard.isOpen()) << "needs an X server with the \"Xvfb keyboard\" device";
        m_window.setProgram(QCoreApplication::applicationDirPath() + "/key_recorder_window");
        QObject::connect(&m_window, &QProcess::readyReadStandardOutput, [this] {
            while (m_window.canReadLine())
                received << QString::fromUtf8(m_window.readLine()).trimmed();
        });
        m_window.start();
        ASSERT_TRUE(pumpUntil([&] {
            return std::any_of(received.cbegin(), received.cend(),
                               [](const QString &l) { return l.startsWith("ready "); });
        })) << "the focused window did not start";
        if (X11WindowManager::shared()) {
            X11Connection x;
            ASSERT_TRUE(x11test::activateProcess(x, qint32(m_window.processId())))
                << x11test::describeDesktop(x, X11WindowManager::shared());
        }
        received.clear();

        monitor.onToggle = [this](DictationMode m) { calls << "toggle " + toString(m); };
        monitor.onUndo = [this] { calls << "undo"; };
        monitor.onEscape = [this] { calls << "escape"; };
        monitor.onReturn = [this](bool shift) { calls << (shift ? "return shift" : "return"); };
        monitor.onReviewReturn = [this] { calls << "review return"; };
        monitor.install();
        ASSERT_TRUE(monitor.installed());
    }

    void TearDown() override
    {
        monitor.uninstall();
        m_window.closeWriteChannel();
        if (!m_window.waitForFinished(2000))
            m_window.kill();
    }

    void key(int evdev, bool pressed) { keyboard.key(evdev, pressed); }
    // Presses the keys in order and releases them in reverse.
    void chord(std::initializer_list<int> keys)
    {
        for (int k : keys)
            key(k, true);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            key(*it, false);
    }
    // Everything typed so far has been handled and has reached the window if it was not swallowed: a marker key
    // typed last has arrived there and been handed to the monitor. Returns what the window received before it, and
    // the callbacks made.
    QStringList settle()
    {
        const int handled = markedSource.markers() + 1;
        chord({kF10});
        if (!pumpUntil([&] { return markedSource.markers() >= handled; }))
            ADD_FAILURE() << "the marker key never reached the monitor";
        const QString marker = QStringLiteral("release %1").arg(x(kF10));
        if (!pumpUntil([&] { return received.contains(marker); })) {
            X11Connection x;
            ADD_FAILURE() << "the marker key never arrived; the window had: " << received.join(", ").toStdString()
                          << "; its window 0x" << std::hex
                          << x11test::clientWindowOf(x, qint32(m_window.processId())).value_or(0) << std::dec << "; "
                          << x11test::describeDesktop(x, X11WindowManager::shared());
        }
        drainEvents();
        QStringList got;
        for (const QString &line : std::exchange(received, {}))
            if (!line.endsWith(QStringLiteral(" %1").arg(x(kF10))))
                got << line;
        return got;
    }
    static QString press(int evdev) { return QStringLiteral("press %1").arg(x(evdev)); }
    static QString release(int evdev) { return QStringLiteral("release %1").arg(x(evdev)); }
    void bind(HotkeySlot slot, const QString &text) { settings.setValue(HotkeySlots::settingsKey(slot), text); }
    QStringList takeCalls() { return std::exchange(calls, {}); }

    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    SyntheticKeyLedger ledger{clock};
    X11KeyboardWatcher keyStream;
    X11GlobalKeyboardSource source{ledger, keyStream};
    MarkerCountingSource markedSource{source, X11KeyCodes::macKeyOf(x(kF10))};
    FakeKeyboardMapping keys;
    FakeAgentPromptQueries agent;
    HotkeyMonitor monitor{settings, clock, markedSource, keys, agent, [] { return false; }};
    QStringList calls;
    QStringList received;
    UserKeyboard keyboard;
    qint32 windowPid() const { return qint32(m_window.processId()); }

private:
    QProcess m_window;
};

// A second focusable window of its own process that reports its keys and its focus changes.
struct FocusRecorder {
    FocusRecorder()
    {
        process.setProgram(QCoreApplication::applicationDirPath() + "/key_recorder_window");
        process.setArguments({QStringLiteral("--focus")});
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.start();
    }
    ~FocusRecorder()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    QProcess process;
    QStringList lines;
};

} // namespace

TEST_F(HotkeyMonitorX11Test, KeyedChordIsSwallowedWhateverTheLockKeysButNotForTheOtherSide)
{
    bind(HotkeySlot::undo, "leftCommand+key40");
    struct Case {
        const char *name;
        std::vector<int> locks;
    };
    const Case cases[] = {
        {"no locks", {}}, {"Num Lock", {kNumLock}}, {"Caps Lock", {kCapsLock}}, {"both", {kNumLock, kCapsLock}}};
    for (const auto &c : cases) {
        for (int lock : c.locks)
            chord({lock});
        chord({kLeftMeta, kK});
        QStringList got = settle();
        EXPECT_FALSE(got.contains(press(kK))) << c.name << ": " << got.join(", ").toStdString();
        EXPECT_EQ(takeCalls(), QStringList{"undo"}) << c.name;

        chord({kRightMeta, kK});
        got = settle();
        EXPECT_TRUE(got.contains(press(kK))) << c.name << ": the other side's Super passes";
        EXPECT_TRUE(takeCalls().isEmpty()) << c.name;

        chord({kK});
        EXPECT_TRUE(settle().contains(press(kK))) << c.name << ": the key alone passes";
        for (int lock : c.locks)
            chord({lock});
        settle();
    }
}

// A chord pressed while another program holds the whole keyboard (its popup menu open) is that program's: our grab
// cannot hold it back, so the chord does not fire as well, and the user's keys act once. Once the menu is gone it
// fires again.
TEST_F(HotkeyMonitorX11Test, AChordPressedWhileAnotherProgramHoldsTheKeyboardIsThatProgramsAlone)
{
    bind(HotkeySlot::command, "leftCommand+key40");
    UserKeyboard menu;
    ASSERT_TRUE(menu.grabKeyboard());
    chord({kLeftMeta, kK});
    menu.ungrabKeyboard();
    EXPECT_TRUE(settle().isEmpty()) << "the menu's keys reached the window";
    EXPECT_TRUE(takeCalls().isEmpty()) << "the chord fired as well";

    chord({kLeftMeta, kK});
    EXPECT_FALSE(settle().contains(press(kK)));
    EXPECT_EQ(takeCalls(), QStringList{"toggle command"});
}

TEST_F(HotkeyMonitorX11Test, ModifierOnlyChordFiresOnRelease)
{
    bind(HotkeySlot::dictation, "rightOption");
    // A marker key would break the chord: wait for the window to see the modifier instead.
    key(kRightAlt, true);
    EXPECT_TRUE(pumpUntil([&] { return received.contains(QStringLiteral("press %1").arg(x(kRightAlt))); }));
    drainEvents();
    EXPECT_TRUE(takeCalls().isEmpty()) << "nothing fires while the key is held";
    key(kRightAlt, false);
    EXPECT_TRUE(pumpUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(takeCalls(), QStringList{"toggle dictation"});
    settle();

    chord({kRightAlt, kA});
    settle();
    EXPECT_TRUE(takeCalls().isEmpty()) << "a key in between breaks the chord";
}

TEST_F(HotkeyMonitorX11Test, BindingChangeWorksWithoutRestart)
{
    bind(HotkeySlot::command, "leftCommand+key40");
    chord({kLeftMeta, kK});
    EXPECT_FALSE(settle().contains(press(kK)));
    EXPECT_EQ(takeCalls(), QStringList{"toggle command"});

    bind(HotkeySlot::command, "leftControl+key40");
    chord({kLeftMeta, kK});
    EXPECT_TRUE(settle().contains(press(kK))) << "the old chord is free again";
    chord({kLeftCtrl, kK});
    EXPECT_FALSE(settle().contains(press(kK)));
    EXPECT_EQ(takeCalls(), QStringList{"toggle command"});
}

TEST_F(HotkeyMonitorX11Test, EscapeAndReturnAnswerPendingPrompts)
{
    chord({kEsc});
    EXPECT_TRUE(settle().contains(press(kEsc))) << "nothing pending: Escape passes";
    EXPECT_EQ(takeCalls(), QStringList{"escape"});

    agent.setPending(true, false, false, true);
    chord({kEsc});
    EXPECT_FALSE(settle().contains(press(kEsc)));
    EXPECT_EQ(takeCalls(), QStringList{"escape"});
    chord({kEnter});
    EXPECT_FALSE(settle().contains(press(kEnter)));
    EXPECT_EQ(takeCalls(), QStringList{"return"});

    chord({kA});
    chord({kEnter});
    EXPECT_TRUE(settle().contains(press(kEnter))) << "Return right after typing goes to the window";
    EXPECT_TRUE(takeCalls().isEmpty());
    EXPECT_EQ(agent.dismissCount, 1);
}

TEST_F(HotkeyMonitorX11Test, CaptureKeepsItsKeysFromTheFocusedWindow)
{
    std::optional<KeyChord> result;
    bool done = false;
    monitor.beginCapture([&](std::optional<KeyChord> chord) {
        result = chord;
        done = true;
    });
    key(kLeftCtrl, true);
    key(kK, true);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(result, (KeyChord{{H::leftControl}, 40}));
    // The keys still held when the capture ends stay ours until they are released.
    EXPECT_TRUE(keyboard.keyboardGrabbedElsewhere());
    key(kK, false);
    key(kLeftCtrl, false);
    EXPECT_TRUE(pumpUntil([&] { return !keyboard.keyboardGrabbedElsewhere(); }));
    const QStringList got = settle();
    EXPECT_TRUE(got.isEmpty()) << got.join(", ").toStdString();

    chord({kK});
    EXPECT_TRUE(settle().contains(press(kK))) << "the keyboard is given back";
}

TEST_F(HotkeyMonitorX11Test, ACaptureRefusedTheKeyboardNeverLeavesItFrozen)
{
    bind(HotkeySlot::undo, "leftCommand+key40");
    LogCapture log;
    // Another client holds the keyboard as the capture starts (a popup menu that is closing, for instance).
    ASSERT_TRUE(keyboard.grabKeyboard());
    std::optional<KeyChord> result;
    bool done = false;
    monitor.beginCapture([&](std::optional<KeyChord> chord) {
        result = chord;
        done = true;
    });
    EXPECT_TRUE(log.text().contains("[Hotkey] 录制快捷键时无法独占键盘")) << log.text().toStdString();
    keyboard.ungrabKeyboard();

    // The chord key now activates the passive grab of the undo chord, which freezes the keyboard until answered.
    chord({kLeftMeta, kK});
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(result, (KeyChord{{H::leftCommand}, 40}));
    EXPECT_FALSE(settle().contains(press(kK)));
    EXPECT_TRUE(takeCalls().isEmpty());
}

TEST_F(HotkeyMonitorX11Test, TypingMovesTheTimestampButOurOwnKeysDoNot)
{
    EXPECT_FALSE(monitor.lastTypingAt());
    clock.advance(1s);
    chord({kA});
    settle();
    EXPECT_EQ(monitor.lastTypingAt(), clock.elapsed());

    clock.advance(1s);
    ledger.note(kA, true);
    ledger.note(kA, false);
    chord({kA});
    EXPECT_TRUE(settle().contains(press(kA))) << "our own keys reach the window";
    EXPECT_EQ(monitor.lastTypingAt(), clock.elapsed() - 1s);
}

TEST_F(HotkeyMonitorX11Test, AChordWhoseKeyAnotherProgramHoldsStaysInactiveUntilItsGrabSucceeds)
{
    LogCapture log;
    keyboard.grabKey(kK);
    bind(HotkeySlot::undo, "leftCommand+key40");
    bind(HotkeySlot::command, "leftCommand+key0");
    EXPECT_FALSE(monitor.installed());
    EXPECT_EQ(log.text().count("[Hotkey] 无法注册快捷键 左 Super+K"), 1) << log.text().toStdString();
    chord({kLeftMeta, kK});
    settle();
    EXPECT_TRUE(takeCalls().isEmpty()) << "the other program acts on the key alone";

    chord({kLeftMeta, kA});
    EXPECT_FALSE(settle().contains(press(kA))) << "a free chord is taken";
    EXPECT_EQ(takeCalls(), QStringList{"toggle command"});

    // The other program lets go; the next attempt (here: a prompt comes) takes the grab.
    keyboard.ungrabKey(kK);
    agent.setPending(false, true, false, false);
    EXPECT_TRUE(monitor.installed());
    chord({kLeftMeta, kK});
    EXPECT_FALSE(settle().contains(press(kK)));
    EXPECT_EQ(takeCalls(), QStringList{"undo"});
    EXPECT_EQ(log.text().count("[Hotkey] 无法注册快捷键"), 1) << log.text().toStdString();
}

TEST_F(HotkeyMonitorX11Test, AClashOnReturnCostsOnlyThatCombination)
{
    bind(HotkeySlot::dictation, "leftControl+key36");
    // Another program's Shift+Return keeps that combination from answering a prompt; plain Return still does.
    constexpr unsigned shiftMask = 1u << 0;
    keyboard.grabKey(kEnter, shiftMask);
    LogCapture log;
    agent.setPending(true, false, false, true);
    EXPECT_TRUE(log.text().contains("[Hotkey] 无法注册快捷键 Shift+回车（")) << log.text().toStdString();
    EXPECT_TRUE(monitor.installed());

    chord({kEnter});
    EXPECT_FALSE(settle().contains(press(kEnter)));
    EXPECT_EQ(takeCalls(), QStringList{"return"});
    chord({kLeftCtrl, kEnter});
    EXPECT_FALSE(settle().contains(press(kEnter)));
    EXPECT_EQ(takeCalls(), QStringList{"toggle dictation"});
    chord({kLeftShift, kEnter});
    EXPECT_FALSE(settle().contains(press(kEnter))) << "the other program has it";
    takeCalls();
}

TEST_F(HotkeyMonitorX11Test, GrabsFollowAModifierMappingChange)
{
    bind(HotkeySlot::undo, "leftCommand+key40");
    // Super moves from Mod4 to Mod3: the grab must move with it.
    constexpr int mod3 = 5, mod4 = 6;
    ASSERT_TRUE(keyboard.swapModifierRows(mod3, mod4));
    drainEvents();
    chord({kLeftMeta, kK});
    const bool swallowed = !settle().contains(press(kK));
    const QStringList got = takeCalls();
    EXPECT_TRUE(keyboard.swapModifierRows(mod3, mod4));
    drainEvents();
    EXPECT_TRUE(swallowed);
    EXPECT_EQ(got, QStringList{"undo"});
}

TEST_F(HotkeyMonitorX11Test, KeysWeSynthesiseWhileAChordKeyIsHeldReachTheFocusedWindow)
{
    bind(HotkeySlot::undo, "leftControl+key40");
    X11KeySynthesizer keys{ledger};
    ASSERT_TRUE(keys.isAvailable());
    bool synthesise = true;
    monitor.onUndo = [&] {
        calls << "undo";
        if (synthesise)
            keys.send({{6, KeySynthesizer::Modifier::command}});
    };

    // The undo fires on the key-down, while the chord is still held.
    key(kLeftCtrl, true);
    key(kK, true);
    EXPECT_TRUE(pumpUntil([&] { return received.contains(release(kZ)); })) << "Ctrl+Z never reached the window";
    key(kK, false);
    key(kLeftCtrl, false);
    QStringList got = settle();
    // The user's Ctrl is let go for the Ctrl+Z and pressed again on the user's keyboard; the chord key's press stays
    // hidden, but its release, which comes after our keys, reaches the window.
    EXPECT_EQ(got, (QStringList{press(kLeftCtrl), release(kLeftCtrl), press(kLeftCtrl), press(kZ), release(kZ),
                                release(kLeftCtrl), press(kLeftCtrl), release(kK), release(kLeftCtrl)}))
        << got.join(", ").toStdString();
    EXPECT_EQ(takeCalls(), QStringList{"undo"});
    EXPECT_FALSE(keyboard.keyboardGrabbedElsewhere());
    EXPECT_EQ(keyboard.keysHeldByXTestDevice(), std::set<int>{}) << "the XTest device keeps no key down";
    EXPECT_FALSE(x11test::keyIsDown(X11Connection{}, x(kLeftCtrl))) << "the user's release let go of Ctrl";

    // When nothing comes in between, the held chord key's repeats stay hidden as well; its release reaches the
    // window without its press (the grab was given up with the first answer).
    synthesise = false;
    key(kLeftCtrl, true);
    key(kK, true);
    EXPECT_TRUE(pumpUntil([&] { return !calls.isEmpty(); }));
    key(kK, true);
    key(kK, false);
    key(kLeftCtrl, false);
    got = settle();
    EXPECT_EQ(got, (QStringList{press(kLeftCtrl), release(kK), release(kLeftCtrl)})) << got.join(", ").toStdString();
    EXPECT_EQ(takeCalls(), QStringList{"undo"});
}

// openbox holds Alt+Escape, as window managers commonly do.
class HotkeyMonitorUnderWindowManagerX11Test : public HotkeyMonitorX11Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

TEST_F(HotkeyMonitorUnderWindowManagerX11Test, EscapeIsSwallowedWithEveryCombinationTheWindowManagerLeavesFree)
{
    LogCapture log;
    agent.setPending(true, false, false, false);
    agent.setPending(true, false, false, true);
    EXPECT_TRUE(monitor.installed());
    EXPECT_EQ(log.text().count("[Hotkey] 无法注册快捷键 Alt+Esc（"), 1) << log.text().toStdString();

    QStringList got;
    for (const std::vector<int> &keys : {std::vector<int>{kEsc}, {kLeftShift, kEsc}, {kLeftCtrl, kEsc}}) {
        for (int k : keys)
            key(k, true);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            key(*it, false);
        got = settle();
        EXPECT_FALSE(got.contains(press(kEsc))) << keys.size() << ": " << got.join(", ").toStdString();
        EXPECT_EQ(takeCalls(), QStringList{"escape"});
    }

    chord({kLeftShift, kEnter});
    got = settle();
    EXPECT_FALSE(got.contains(press(kEnter))) << got.join(", ").toStdString();
    EXPECT_EQ(takeCalls(), QStringList{"return shift"});
    chord({kLeftCtrl, kEnter});
    EXPECT_TRUE(settle().contains(press(kEnter))) << "Ctrl+Return is not grabbed for a prompt";

    // Alt+Escape stays the window manager's. openbox gives up its key grabs and takes them again whenever it
    // rereads the keyboard; the key is typed once it holds Alt+Escape, as a user's would be.
    constexpr unsigned altMask = 1u << 3;
    // The probe grabs the key itself for a moment when nobody holds it: asked at every turn, it could take the key
    // in the very instant openbox grabs it again, and openbox would then lose it for good. Ask now and then.
    QElapsedTimer sinceProbe;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (sinceProbe.isValid() && sinceProbe.elapsed() < 250)
                return false;
            sinceProbe.restart();
            return keyboard.keyGrabbedElsewhere(kEsc, altMask);
        },
        30000))
        << "openbox does not hold Alt+Escape";
    chord({kLeftAlt, kEsc});
    got = settle();
    EXPECT_FALSE(got.contains(press(kEsc))) << got.join(", ").toStdString();
    // Escape counts with whatever modifiers are held, also where another program takes the key.
    EXPECT_EQ(takeCalls(), QStringList{"escape"});
}

TEST_F(HotkeyMonitorX11Test, AStrokeOfTheHeldChordKeyItselfReachesTheFocusedWindow)
{
    // The undo chord's key is the undo's own key: Ctrl+Alt+Z sends Ctrl+Z while the user holds Z.
    bind(HotkeySlot::undo, "leftControl+leftOption+key6");
    X11KeySynthesizer keys{ledger};
    monitor.onUndo = [&] {
        calls << "undo";
        keys.send({{6, KeySynthesizer::Modifier::command}});
    };
    for (int round = 0; round < 2; ++round) {
        key(kLeftCtrl, true);
        key(kLeftAlt, true);
        key(kZ, true);
        EXPECT_TRUE(pumpUntil([&] { return received.contains(press(kZ)); })) << round << ": Z never went down";
        key(kZ, false);
        key(kLeftAlt, false);
        key(kLeftCtrl, false);
        const QStringList got = settle();
        // The held Z is let go of first, then Ctrl+Z goes through alone; the user's own release of Z finds it up.
        EXPECT_EQ(got, (QStringList{press(kLeftCtrl), press(kLeftAlt), release(kLeftCtrl), release(kLeftAlt),
                                    release(kZ), press(kLeftCtrl), press(kZ), release(kZ), release(kLeftCtrl),
                                    press(kLeftCtrl), press(kLeftAlt), release(kLeftAlt), release(kLeftCtrl)}))
            << round << ": " << got.join(", ").toStdString();
        EXPECT_EQ(takeCalls(), QStringList{"undo"}) << round << ": the chord fires again after its key went up early";
        EXPECT_EQ(keyboard.keysHeldByXTestDevice(), std::set<int>{});
    }
}

TEST_F(HotkeyMonitorX11Test, TheChordKeepsItsGrabWhenTheKeyboardInUseChanges)
{
    // Keys from another keyboard device than the last ones (the user's chord after our own paste, sent from the XTest
    // device) make the server tell every client that the keyboard's mapping may have changed. Letting go of the
    // chord's grab to take it again would leave a moment in which the chord's key press reaches the focused window
    // (a "k" before the dictated text), while the chord still fires from the key events we observe.
    bind(HotkeySlot::dictation, "leftCommand+key40");
    settle();
    X11KeySynthesizer keys{ledger};
    ASSERT_TRUE(keys.isAvailable());
    KeyUngrabWatch ungrabs(x(kK));
    ASSERT_TRUE(ungrabs.isRecording()) << "needs the X server's RECORD extension";
    for (int round = 0; round < 3; ++round) {
        // A paste's Ctrl+V, then the user's chord: each comes from another device than the keys before it.
        keys.send({{9, KeySynthesizer::Modifier::command}});
        EXPECT_TRUE(pumpUntil([&] { return received.contains(release(kLeftCtrl)); })) << round;
        chord({kLeftMeta, kK});
        const QStringList got = settle();
        EXPECT_FALSE(got.contains(press(kK))) << round << ": " << got.join(", ").toStdString();
        EXPECT_EQ(takeCalls(), QStringList{"toggle dictation"}) << round;
    }
    EXPECT_EQ(ungrabs.finish(), 0) << "the chord's grab was let go of while the chord stayed bound";
}

TEST_F(HotkeyMonitorUnderWindowManagerX11Test, TheChordsGrabFollowsTheFocusAndNeverTakesItFromTheWindow)
{
    // A grab found on another window than the focus window moves the keyboard's focus to it while it is active: GTK
    // takes that for a loss of focus, and its input-method module ends an open composition (ibus drops it).
    bind(HotkeySlot::dictation, "leftCommand+key40");
    X11Connection x;
    auto other = std::make_unique<FocusRecorder>();
    ASSERT_TRUE(pumpUntil([&] { return !other->lines.filter(QStringLiteral("ready ")).isEmpty(); }));
    const qint32 otherPid = qint32(other->process.processId());
    ASSERT_TRUE(x11test::activateProcess(x, otherPid)) << x11test::describeDesktop(x, X11WindowManager::shared());
    const std::optional<XID> otherWindow = x11test::clientWindowOf(x, otherPid);
    ASSERT_TRUE(otherWindow);
    EXPECT_TRUE(pumpUntil([&] { return keyboard.keyGrabbedElsewhere(kK, UserKeyboard::superMask, *otherWindow); }))
        << "the chord's grab never moved to the focused window";
    // The activation's own focus changes are over once a key typed after it arrives.
    chord({kF10});
    ASSERT_TRUE(pumpUntil([&] { return other->lines.contains(release(kF10)); }));
    other->lines.clear();

    const int markers = markedSource.markers();
    chord({kLeftMeta, kK});
    chord({kF10});
    ASSERT_TRUE(pumpUntil([&] { return other->lines.contains(release(kF10)); }));
    // The keys are answered without the main thread: it hears them a moment later.
    ASSERT_TRUE(pumpUntil([&] { return markedSource.markers() > markers; }));
    drainEvents();
    EXPECT_FALSE(other->lines.contains(press(kK))) << other->lines.join(", ").toStdString();
    EXPECT_TRUE(other->lines.filter(QStringLiteral("focus-")).isEmpty())
        << "the chord took the window's focus: " << other->lines.join(", ").toStdString();
    EXPECT_EQ(takeCalls(), QStringList{"toggle dictation"});

    // The focused window goes away; the grab follows the focus to the first window again.
    other.reset();
    ASSERT_TRUE(x11test::activateProcess(x, windowPid())) << x11test::describeDesktop(x, X11WindowManager::shared());
    const std::optional<XID> firstWindow = x11test::clientWindowOf(x, windowPid());
    ASSERT_TRUE(firstWindow);
    EXPECT_TRUE(pumpUntil([&] { return keyboard.keyGrabbedElsewhere(kK, UserKeyboard::superMask, *firstWindow); }))
        << "the chord's grab never came back to the focused window";
    settle();
    chord({kLeftMeta, kK});
    const QStringList got = settle();
    EXPECT_FALSE(got.contains(press(kK))) << got.join(", ").toStdString();
    EXPECT_EQ(takeCalls(), QStringList{"toggle dictation"});
}

TEST_F(HotkeyMonitorUnderWindowManagerX11Test, AChordRightAfterOurWindowLetsTheFocusGoNeverReachesTheNextWindow)
{
    // Our windows close under the user's chord (the main window, a prompt) and the focus goes on to another program's
    // window before we hear of it: the chord pressed meanwhile must still be ours.
    bind(HotkeySlot::dictation, "leftCommand+key40");
    X11Connection x;
    const std::optional<XID> next = x11test::clientWindowOf(x, windowPid());
    ASSERT_TRUE(next);
    QWidget own;
    own.resize(200, 100);
    own.show();
    ASSERT_TRUE(x11test::activateProcess(x, qint32(QCoreApplication::applicationPid())))
        << x11test::describeDesktop(x, X11WindowManager::shared());
    EXPECT_TRUE(pumpUntil([&] { return keyboard.keyGrabbedElsewhere(kK, UserKeyboard::superMask); }))
        << "the chord's grab is not on the root window while our window has the focus";

    // No turn of the event loop between the focus leaving our window and the chord: nothing of ours can move a grab.
    own.hide();
    flushQtX11Connection();
    XSetInputFocus(x.display(), *next, RevertToParent, CurrentTime);
    XSync(x.display(), False);
    chord({kLeftMeta, kK});
    const QStringList got = settle();
    EXPECT_FALSE(got.contains(press(kK))) << got.join(", ").toStdString();
    EXPECT_EQ(takeCalls(), QStringList{"toggle dictation"});
}

// A waiting review card's Return and Escape are grabbed on the dictation's target window alone: there they are the
// card's and never reach the window; in another program's window they are that program's, the Return acted on by
// nothing, the Escape still ending the review.
TEST_F(HotkeyMonitorUnderWindowManagerX11Test, AReviewCardsKeysAreTakenOnlyInTheTargetWindow)
{
    X11Connection x;
    const std::optional<XID> target = x11test::clientWindowOf(x, windowPid());
    ASSERT_TRUE(target);
    monitor.setReviewWaiting(true, quint64(*target));
    chord({kEnter});
    chord({kEsc});
    const QStringList inTarget = settle();
    EXPECT_FALSE(inTarget.contains(press(kEnter)) || inTarget.contains(press(kEsc)))
        << inTarget.join(", ").toStdString();
    EXPECT_EQ(takeCalls(), (QStringList{"review return", "escape"}));

    FocusRecorder other;
    ASSERT_TRUE(pumpUntil([&] { return !other.lines.filter(QStringLiteral("ready ")).isEmpty(); }));
    ASSERT_TRUE(x11test::activateProcess(x, qint32(other.process.processId())))
        << x11test::describeDesktop(x, X11WindowManager::shared());
    const int markers = markedSource.markers();
    chord({kEnter});
    chord({kEsc});
    chord({kF10});
    ASSERT_TRUE(pumpUntil([&] { return other.lines.contains(release(kF10)); })) << other.lines.join(", ").toStdString();
    // The keys are answered without the main thread: it hears them a moment later.
    ASSERT_TRUE(pumpUntil([&] { return markedSource.markers() > markers; }));
    drainEvents();
    EXPECT_TRUE(other.lines.contains(press(kEnter))) << other.lines.join(", ").toStdString();
    EXPECT_TRUE(other.lines.contains(press(kEsc))) << other.lines.join(", ").toStdString();
    EXPECT_EQ(takeCalls(), QStringList{"escape"});
    monitor.setReviewWaiting(false, std::nullopt);
}
