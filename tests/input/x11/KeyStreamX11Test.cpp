// The desktop's keys read once: the global keyboard source on the main thread and the listener on the keyboard
// watcher's thread take them from one stream, on the test's X server.
#include "TestClock.h"
#include "TestUtil.h"
#include "UserKeyboard.h"

#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11GlobalKeyboardSource.h"
#include "platform/linux/X11KeyboardWatcher.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// evdev codes (the X keycode is 8 more) and the Mac key codes the events carry.
constexpr int kStreamReturn = 28, kStreamA = 30, kStreamK = 37, kStreamLeftCtrl = 29, kStreamLeftShift = 42,
              kStreamLeftMeta = 125;
constexpr quint16 kMacA = 0, kMacReturn = 36, kMacK = 40;

QString describe(const GlobalKeyEvent &event)
{
    static const char *const types[] = {"down", "up", "mods"};
    QStringList mods;
    for (Hotkey hotkey : event.mods.inRankOrder())
        mods << QString::number(int(hotkey));
    return QStringLiteral("%1 %2 [%3]%4")
        .arg(QLatin1String(types[int(event.type)]))
        .arg(event.key)
        .arg(mods.join(u','))
        .arg(event.isRepeat ? QStringLiteral(" repeat") : QString());
}

struct KeyStreamX11Test : ::testing::Test {
    void TearDown() override { keyboard.releaseAll(); }

    // What the watcher's own listener heard, on its thread.
    QStringList watcherHeard()
    {
        const std::lock_guard lock(mutex);
        return onWatcher;
    }

    TestClock clock;
    SyntheticKeyLedger ledger{clock};
    X11KeyboardWatcher stream;
    X11GlobalKeyboardSource source{ledger, stream};
    UserKeyboard keyboard;
    std::mutex mutex;
    QStringList onWatcher;
    QStringList onMain;
};

} // namespace

// Both listeners get every key of a mixed sequence, the same events in the same order: the chord modifiers held, the
// keys, a modifier released before its key.
TEST_F(KeyStreamX11Test, TheSourceAndTheWatchersListenerSeeTheSameKeys)
{
    ASSERT_TRUE(keyboard.isOpen());
    ASSERT_TRUE(source.start([this](const GlobalKeyEvent &event) {
        onMain << describe(event);
        return false;
    }));
    ASSERT_TRUE(stream.start([this](const GlobalKeyEvent &event) {
        const std::lock_guard lock(mutex);
        onWatcher << describe(event);
    }));
    const std::pair<int, bool> typed[] = {
        {kStreamLeftCtrl, true},  {kStreamK, true},          {kStreamLeftCtrl, false}, {kStreamK, false},
        {kStreamLeftShift, true}, {kStreamLeftMeta, true},   {kStreamA, true},         {kStreamA, false},
        {kStreamLeftMeta, false}, {kStreamLeftShift, false}, {kStreamA, true},         {kStreamA, false},
    };
    for (const auto &[key, pressed] : typed)
        keyboard.key(key, pressed);
    const QString last = describe({GlobalKeyEvent::Type::keyUp, kMacA, {}, false});
    ASSERT_TRUE(pumpUntil([&] { return !onMain.isEmpty() && onMain.last() == last; }))
        << onMain.join(u'\n').toStdString();
    ASSERT_TRUE(pumpUntil([&] { return watcherHeard().size() >= onMain.size(); }));
    EXPECT_EQ(watcherHeard(), onMain);
    EXPECT_TRUE(onMain.contains(describe({GlobalKeyEvent::Type::keyDown, kMacK, {Hotkey::leftControl}, false})))
        << "K with Ctrl held\n"
        << onMain.join(u'\n').toStdString();
}

// The source asks the server for no keys of its own: once the stream has ended it hears a key typed only where a grab
// of its own delivers it (the grabbed chord's key, answered all the same), and nothing else.
TEST_F(KeyStreamX11Test, TheSourceHearsTheKeysFromTheStreamAlone)
{
    ASSERT_TRUE(keyboard.isOpen());
    ASSERT_TRUE(source.start([this](const GlobalKeyEvent &event) {
        onMain << describe(event);
        return event.type == GlobalKeyEvent::Type::keyDown && event.key == kMacK;
    }));
    ASSERT_TRUE(source.setGrabs({{{}, kMacK, false}}).isEmpty());
    keyboard.key(kStreamA, true);
    keyboard.key(kStreamA, false);
    ASSERT_TRUE(pumpUntil([&] { return onMain.size() == 2; })) << onMain.join(u'\n').toStdString();

    stream.close();
    EXPECT_FALSE(stream.streaming());
    onMain.clear();
    keyboard.key(kStreamA, true);
    keyboard.key(kStreamA, false);
    keyboard.key(kStreamK, true);
    ASSERT_TRUE(pumpUntil([&] { return !onMain.isEmpty(); })) << "the grabbed key never came";
    keyboard.key(kStreamK, false);
    EXPECT_EQ(onMain, QStringList{describe({GlobalKeyEvent::Type::keyDown, kMacK, {}, false})})
        << "a key no grab of the source's holds was heard without the stream";
    EXPECT_FALSE(keyboard.keyboardGrabbedElsewhere()) << "the grabbed press was never answered";
}

// A prompt key's grab held on a window of its own names that window on the press, whichever copy of the press the
// source answers it by: the stream's, or the grab's alone once the stream has ended.
TEST_F(KeyStreamX11Test, AGrabbedPromptKeyNamesTheWindowItsGrabHeldItOn)
{
    ASSERT_TRUE(keyboard.isOpen());
    X11Connection x;
    ASSERT_NE(x.display(), nullptr);
    std::vector<GlobalKeyEvent> presses;
    ASSERT_TRUE(source.start([&](const GlobalKeyEvent &event) {
        if (event.type == GlobalKeyEvent::Type::keyDown)
            presses.push_back(event);
        return event.type == GlobalKeyEvent::Type::keyDown && event.key == kMacReturn;
    }));
    ASSERT_TRUE(source.setGrabs({{{}, kMacReturn, true, quint64(x.rootWindow())}}).isEmpty());
    for (const bool streaming : {true, false}) {
        SCOPED_TRACE(streaming ? "from the stream" : "from the grab alone");
        if (!streaming)
            stream.close();
        presses.clear();
        keyboard.key(kStreamReturn, true);
        ASSERT_TRUE(pumpUntil([&] { return !presses.empty(); })) << "the grabbed press never came";
        keyboard.key(kStreamReturn, false);
        ASSERT_EQ(presses.size(), 1u);
        EXPECT_EQ(presses[0].key, kMacReturn);
        EXPECT_EQ(presses[0].heldOn, quint64(x.rootWindow()));
        EXPECT_FALSE(presses[0].reachedFocusedWindow);
        EXPECT_TRUE(pumpUntil([&] { return !keyboard.keyboardGrabbedElsewhere(); }))
            << "the grabbed press was never answered";
    }
}

// The whole session's keyboard waits on a grabbed press's answer, and no other thread may hold it: while the stream's
// thread is held up (its listener busy), a chord's press is answered within the source's wait from the key's own time,
// heard from its grab with the modifiers that grab stands for, and its raw copy, when it comes, fires nothing a second
// time.
TEST_F(KeyStreamX11Test, AGrabbedPressIsAnsweredWithinItsWaitWhileTheStreamIsHeldUp)
{
    ASSERT_TRUE(keyboard.isOpen());
    constexpr int kStreamLeftAlt = 56, kStreamSpace = 57;
    constexpr quint16 kMacSpace = 49;
    const HotkeySet chordMods{Hotkey::leftControl, Hotkey::leftOption};
    ASSERT_TRUE(source.start([this](const GlobalKeyEvent &event) {
        onMain << describe(event);
        return event.type == GlobalKeyEvent::Type::keyDown && event.key == kMacSpace;
    }));
    ASSERT_TRUE(source.setGrabs({{chordMods, kMacSpace, false}}).isEmpty());
    // The watcher's listener stands still at the first A until the test lets it go: the raw keys after it wait.
    std::condition_variable changed;
    bool stalled = false, goOn = false;
    ASSERT_TRUE(stream.start([&](const GlobalKeyEvent &event) {
        if (event.type != GlobalKeyEvent::Type::keyDown || event.key != kMacA)
            return;
        std::unique_lock lock(mutex);
        stalled = true;
        changed.wait(lock, [&] { return goOn; });
    }));
    const auto letGo = [&] {
        {
            const std::lock_guard lock(mutex);
            goOn = true;
        }
        changed.notify_all();
    };
    // The listener, which knows this test's variables, goes with them.
    const auto letGoAtEnd = qScopeGuard([&] {
        letGo();
        stream.stop();
    });
    keyboard.key(kStreamA, true);
    keyboard.key(kStreamA, false);
    ASSERT_TRUE(pumpUntil([&] {
        const std::lock_guard lock(mutex);
        return stalled;
    }));

    keyboard.key(kStreamLeftCtrl, true);
    keyboard.key(kStreamLeftAlt, true);
    keyboard.key(kStreamSpace, true);
    const QString chord = describe({GlobalKeyEvent::Type::keyDown, kMacSpace, chordMods, false});
    // Answered once the wait from the key's own time is over.
    ASSERT_TRUE(pumpUntil([&] { return onMain.contains(chord); }))
        << "the grabbed press is still waiting for its raw copy\n"
        << onMain.join(u'\n').toStdString();
    EXPECT_TRUE(pumpUntil([&] { return !keyboard.keyboardGrabbedElsewhere(); }))
        << "the keyboard stayed frozen after the answer";
    keyboard.key(kStreamSpace, false);
    keyboard.key(kStreamLeftAlt, false);
    keyboard.key(kStreamLeftCtrl, false);

    letGo();
    const QString last = describe({GlobalKeyEvent::Type::modifiersChanged, GlobalKeyEvent::noMacKey, {}, false});
    ASSERT_TRUE(pumpUntil([&] { return onMain.last() == last; })) << onMain.join(u'\n').toStdString();
    EXPECT_EQ(onMain.count(chord), 1) << onMain.join(u'\n').toStdString();
}

// The start takes the chords' grabs long before anything handles keys, and its main thread may not turn the event loop
// for seconds meanwhile. Each chord pressed then is answered at once all the same, with the main thread away, and
// kept: once the handler is in and the event loop runs, each press is heard once, by the source's handler and by the
// watcher's listener from what the stream kept.
TEST_F(KeyStreamX11Test, AGrabbedPressBeforeAnyHandlerIsAnsweredWithoutTheMainThreadAndKept)
{
    ASSERT_TRUE(keyboard.isOpen());
    constexpr int kStreamLeftAlt = 56, kStreamSpace = 57;
    constexpr quint16 kMacSpace = 49;
    const HotkeySet chordMods{Hotkey::leftControl, Hotkey::leftOption};
    ASSERT_TRUE(source.listenAhead({{chordMods, kMacSpace, false}}));
    // The main thread does nothing but ask the server, as long as the keyboard stays frozen.
    const auto frozenAfterWaiting = [&] {
        const QDeadlineTimer deadline(5000);
        bool frozen = true;
        while ((frozen = keyboard.keyboardGrabbedElsewhere()) && !deadline.hasExpired()) {
        }
        return frozen;
    };
    for (int stroke = 0; stroke < 2; ++stroke) {
        SCOPED_TRACE(stroke);
        keyboard.key(kStreamLeftCtrl, true);
        keyboard.key(kStreamLeftAlt, true);
        keyboard.key(kStreamSpace, true);
        EXPECT_FALSE(frozenAfterWaiting()) << "the keyboard stayed frozen until a handler came";
        keyboard.key(kStreamSpace, false);
        keyboard.key(kStreamLeftAlt, false);
        keyboard.key(kStreamLeftCtrl, false);
    }

    ASSERT_TRUE(source.start([this](const GlobalKeyEvent &event) {
        onMain << describe(event);
        return event.type == GlobalKeyEvent::Type::keyDown && event.key == kMacSpace;
    }));
    ASSERT_TRUE(stream.start([this](const GlobalKeyEvent &event) {
        const std::lock_guard lock(mutex);
        onWatcher << describe(event);
    }));
    const QString chord = describe({GlobalKeyEvent::Type::keyDown, kMacSpace, chordMods, false});
    const QString last = describe({GlobalKeyEvent::Type::modifiersChanged, GlobalKeyEvent::noMacKey, {}, false});
    ASSERT_TRUE(pumpUntil([&] { return onMain.count(last) == 2 && watcherHeard().count(last) == 2; }))
        << onMain.join(u'\n').toStdString();
    EXPECT_EQ(onMain.count(chord), 2) << onMain.join(u'\n').toStdString();
    // A busy machine may hold a chord's key long enough for the server to repeat it, which only a grab delivers: the
    // source hears that repeat as well, the stream of raw keys does not.
    QStringList pressesAndReleases = onMain;
    pressesAndReleases.removeIf([](const QString &event) { return event.endsWith(QLatin1String(" repeat")); });
    EXPECT_EQ(watcherHeard(), pressesAndReleases);
    EXPECT_FALSE(keyboard.keyboardGrabbedElsewhere());
}
