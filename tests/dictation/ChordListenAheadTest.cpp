#include "FakeAudioInput.h"
#include "FakeKeyboardWatcher.h"
#include "StreamCollector.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "audio/AudioCaptureEngine.h"
#include "dictation/ChordListenAhead.h"
#include "dictation/ChordTakeGate.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Type = GlobalKeyEvent::Type;

// Mac key codes of the keys the chords below use.
constexpr quint16 kD = 2;
constexpr quint16 kZ = 6;
constexpr quint16 kK = 40;

const HotkeySet kCtrlAlt{Hotkey::leftControl, Hotkey::leftOption};
const HotkeySet kCtrlAltShift{Hotkey::leftControl, Hotkey::leftOption, Hotkey::leftShift};

// The microphone behind the watcher's chords: dictation on Control+Option+D, the undo on Control+Option+Z, the
// command on the right Command key alone.
class ChordListenAheadTest : public ::testing::Test {
protected:
    ChordListenAheadTest()
    {
        settings.setValue(QStringLiteral("hotkey.chord.dictation"), QStringLiteral("leftControl+leftOption+key2"));
        settings.setValue(QStringLiteral("hotkey.chord.undo"), QStringLiteral("leftControl+leftOption+key6"));
        settings.setValue(QStringLiteral("hotkey.chord.command"), QStringLiteral("rightCommand"));
        EXPECT_TRUE(ahead.start());
    }

    // The watcher hears the events; the main thread then runs what they posted to it.
    void hear(const QList<GlobalKeyEvent> &events)
    {
        for (const GlobalKeyEvent &event : events)
            watcher.send(event);
        QCoreApplication::processEvents();
    }
    static GlobalKeyEvent mods(HotkeySet held, std::optional<AudioCaptureEngine::TimePoint> at = std::nullopt)
    {
        return {Type::modifiersChanged, GlobalKeyEvent::noMacKey, held, false, at};
    }
    static GlobalKeyEvent down(quint16 key, HotkeySet held, std::optional<AudioCaptureEngine::TimePoint> at = {})
    {
        return {Type::keyDown, key, held, false, at};
    }
    // The dictation chord pressed, its key going down at the moment given.
    QList<GlobalKeyEvent> dictationChord(std::optional<AudioCaptureEngine::TimePoint> at = std::nullopt)
    {
        return {mods({Hotkey::leftControl}), mods(kCtrlAlt), down(kD, kCtrlAlt, at)};
    }

    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    TestClock clock;
    FakeAudioInput input;
    AudioCaptureEngine engine{input, settings};
    FakeKeyboardWatcher watcher;
    ChordTakeGate gate{true, true};
    ChordListenAhead ahead{watcher, engine, gate, settings, clock};
};

} // namespace

// Only the press of a chord that starts a take opens the microphone: keys typed, another slot's chord, the chord's key
// with other modifiers, a chord of modifiers alone still held, open nothing.
TEST_F(ChordListenAheadTest, OnlyAChordThatStartsATakeOpensTheMicrophone)
{
    const struct {
        const char *name;
        QList<GlobalKeyEvent> events;
        bool opens;
    } cases[] = {
        {"typing", {down(kK, {}), down(kD, {})}, false},
        {"the undo chord", {mods(kCtrlAlt), down(kZ, kCtrlAlt)}, false},
        {"the key with another modifier too", {mods(kCtrlAltShift), down(kD, kCtrlAltShift)}, false},
        {"the command's modifier still held", {mods({Hotkey::rightCommand})}, false},
        {"the command's modifier held with a key",
         {mods({Hotkey::rightCommand}), down(kK, {Hotkey::rightCommand}), mods({})},
         false},
        {"the dictation chord", dictationChord(), true},
        {"the command's modifier alone, released", {mods({Hotkey::rightCommand}), mods({})}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hear(c.events);
        EXPECT_EQ(input.isRunning(), c.opens);
        EXPECT_EQ(engine.listeningAhead(), c.opens);
        // Every key up again, and the microphone closed, for the next case.
        hear({mods({}), down(kK, {})});
        engine.stopListeningAhead();
    }
}

// A chord the coordinator would not start a take for now (its gate closed for the chord's mode: not signed in, a
// text still being finished, the guide, the shortcut recorder) opens no microphone; the other mode's chord still does.
TEST_F(ChordListenAheadTest, AChordTheCoordinatorWouldNotTakeOpensNothing)
{
    const struct {
        const char *name;
        bool dictation;
        bool command;
    } gates[] = {{"nothing starts", false, false},
                 {"only a command starts", false, true},
                 {"only a dictation starts", true, false}};
    const QList<GlobalKeyEvent> commandChord = {mods({Hotkey::rightCommand}), mods({})};
    for (const auto &g : gates) {
        SCOPED_TRACE(g.name);
        gate.publish(g.dictation, g.command);
        hear(dictationChord());
        EXPECT_EQ(input.isRunning(), g.dictation) << "the dictation chord";
        hear({mods({}), down(kK, {})});
        engine.stopListeningAhead();
        hear(commandChord);
        EXPECT_EQ(input.isRunning(), g.command) << "the command chord";
        engine.stopListeningAhead();
    }
    EXPECT_EQ(input.startCount(), 2);
}

// The start the chord makes, handled late by the main thread, takes the open capture over and keeps what the user
// said from the key's press on.
TEST_F(ChordListenAheadTest, TheStartTakesTheCaptureOverFromThePress)
{
    const auto pressed = std::chrono::steady_clock::now();
    hear(dictationChord(pressed));
    ASSERT_TRUE(input.isRunning());
    const QByteArray said = QByteArray(6400, '\x11');
    input.inject(said);

    StreamCollector<QByteArray> chunks(engine.startFrom(pressed));
    EXPECT_EQ(input.startCount(), 1) << "the microphone opened at the press goes on";
    // Only the moments between the press and the watcher's opening, far below what the HUD would mention.
    EXPECT_LT(engine.missedAtStart().value_or(1h), 1s);
    clock.advance(ChordListenAhead::kTakeOver * 2);
    EXPECT_TRUE(input.isRunning()) << "a capture taken over is not closed";
    engine.stop();
    ASSERT_TRUE(chunks.waitForEnd());
    EXPECT_EQ(chunks.items().join(), said);
}

// A press that starts nothing (the chord that stops a take, a start refused) closes the microphone once the main
// thread has had its time to take it over; a press while a take records opens nothing.
TEST_F(ChordListenAheadTest, APressThatStartsNothingClosesTheMicrophoneWithinItsBound)
{
    hear(dictationChord());
    ASSERT_TRUE(input.isRunning());
    clock.advance(ChordListenAhead::kTakeOver - 1ms);
    EXPECT_TRUE(input.isRunning()) << "the main thread may still take it over";
    clock.advance(1ms);
    EXPECT_FALSE(input.isRunning());
    EXPECT_FALSE(engine.listeningAhead());

    StreamCollector<QByteArray> chunks(engine.start());
    const int starts = input.startCount();
    hear(dictationChord());
    EXPECT_EQ(input.startCount(), starts) << "the stopping chord opens nothing while a take records";
    clock.advance(ChordListenAhead::kTakeOver);
    EXPECT_TRUE(input.isRunning()) << "the take's capture is not the check's";
    engine.stop();
    ASSERT_TRUE(chunks.waitForEnd());
}

// A press that started nothing left the microphone open; the next take's chord, pressed just before that press's
// check, keeps it open for its own start, with what was said since: the earlier check closes nothing of it.
TEST_F(ChordListenAheadTest, ThePressOfTheNextTakeKeepsAMicrophoneOpenedForAnEarlierOne)
{
    hear(dictationChord());
    hear({mods({}), down(kK, {})});
    ASSERT_TRUE(input.isRunning());
    clock.advance(ChordListenAhead::kTakeOver - 10ms);
    const auto pressed = std::chrono::steady_clock::now();
    hear(dictationChord(pressed));
    const QByteArray said = QByteArray(6400, '\x22');
    input.inject(said);
    clock.advance(10ms);
    EXPECT_TRUE(input.isRunning()) << "the earlier press's check closed the capture of the next take";

    StreamCollector<QByteArray> chunks(engine.startFrom(pressed));
    clock.advance(ChordListenAhead::kTakeOver * 2);
    EXPECT_TRUE(input.isRunning()) << "a capture taken over is not closed";
    engine.stop();
    ASSERT_TRUE(chunks.waitForEnd());
    EXPECT_EQ(chunks.items().join(), said);
}

// Stopped, or where the session gives no key events, nothing opens the microphone.
TEST_F(ChordListenAheadTest, AStoppedWatchOpensNothing)
{
    ahead.stop();
    EXPECT_FALSE(watcher.running());
    hear(dictationChord());
    EXPECT_EQ(input.startCount(), 0);

    FakeKeyboardWatcher deaf;
    deaf.startSucceeds = false;
    ChordListenAhead without{deaf, engine, gate, settings, clock};
    EXPECT_FALSE(without.start());
}
