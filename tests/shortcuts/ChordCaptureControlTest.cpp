/*
 * Drives the shortcut recording control with simulated keys and a clock the tests advance by hand.
 * Starting a recording opens a capture in the shared hotkeys object; the keys go there, and a
 * finished chord ends up in the settings under the slot's key and in the control's display. Just
 * one control can be recording at a time, since a new capture ends the one before. Tests that
 * finish a recording with keys call processEvents before they look at the result.
 */
#include "ShortcutsFixture.h"

#include "platform/KeyChord.h"
#include "ui/main-window/components/SymbolButton.h"
#include "ui/settings/shortcuts/ChordCaptureControl.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// These codes reappear in stored chords behind the word key: 49 is written as key49.
constexpr quint16 kSpace = 49;
constexpr quint16 kEscape = 53;
constexpr quint16 kLetterA = 0;
const QString kDictationKey = QStringLiteral("hotkey.chord.dictation");

// GoogleTest builds a new fixture object for each case, which brings the settings, hotkeys,
// keyboard and clock the control is tested with.
class ChordCaptureControlTest : public ::testing::Test, public ShortcutsFixture {
protected:
    // Returns the control already shown, so with autoStart it is recording when the caller gets
    // it. The caller owns it, and as a local variable it is destroyed before the fixture objects
    // handed to it.
    std::unique_ptr<ChordCaptureControl> control(HotkeySlot slot = HotkeySlot::dictation, bool autoStart = false,
                                                 bool showsRemove = true)
    {
        auto made = std::make_unique<ChordCaptureControl>(settings, hotkeys, slot, autoStart, showsRemove);
        shown(made.get(), {260, 40});
        return made;
    }
    // The parse result is used without a check, so the text passed in must be a valid chord.
    QStringList partsOf(const QString &stored) const
    {
        return KeyChord::displayParts(*KeyChord::parse(stored), keyboardLayout);
    }
    // Finds the label of the dictation slot alone, so it cannot serve a control for another slot.
    // A label that is absent or hidden within the control gives an empty text, which differs from
    // every status the cases expect.
    static QString status(const ChordCaptureControl &c)
    {
        const auto *label = c.findChild<QLabel *>(QStringLiteral("quillon.shortcuts.keyboard.dictation.status"));
        return label && label->isVisibleTo(&c) ? label->text() : QString();
    }
};

TEST_F(ChordCaptureControlTest, ARecordedChordIsStoredInCanonicalFormAndShownAsKeyCaps)
{
    auto c = control();
    EXPECT_EQ(status(*c), QStringLiteral("未设置"));
    QPushButton *record = c->recordButton();
    EXPECT_EQ(record->objectName(), QStringLiteral("quillon.shortcuts.keyboard.dictation.record"));
    EXPECT_EQ(record->text(), QStringLiteral("更改"));
    EXPECT_EQ(record->accessibleName(), QStringLiteral("更改听写快捷键"));
    EXPECT_EQ(record->property("accessibleValue"), QStringLiteral("未设置"));

    WidgetTestKit::click(record);
    EXPECT_TRUE(c->recording());
    EXPECT_TRUE(hotkeys.capturing());
    EXPECT_EQ(status(*c), QStringLiteral("按下新按键…"));
    EXPECT_EQ(record->text(), QStringLiteral("取消"));
    EXPECT_EQ(record->accessibleName(), QStringLiteral("取消录制听写快捷键"));
    EXPECT_EQ(record->property("accessibleValue"), QStringLiteral("正在录制"));
    EXPECT_FALSE(c->clearButton()->isEnabled());

    // A plain letter is ignored; a key with a modifier held ends the capture.
    EXPECT_TRUE(keyboard.keyDown(kLetterA));
    EXPECT_TRUE(c->recording());
    // The modifiers are given shift first here and control first in the expected chord, so the
    // match shows that this order does not reach the stored text.
    keyboard.modifiers({Hotkey::leftShift, Hotkey::leftControl});
    keyboard.keyDown(kSpace, {Hotkey::leftShift, Hotkey::leftControl});
    QCoreApplication::processEvents();
    EXPECT_FALSE(c->recording());
    const QString expected = KeyChord::storageString(KeyChord{{Hotkey::leftControl, Hotkey::leftShift}, kSpace});
    EXPECT_EQ(settings.stringOr(kDictationKey, {}), expected);
    EXPECT_EQ(c->shownParts(), partsOf(expected));
    EXPECT_EQ(record->property("accessibleValue"), partsOf(expected).join('+'));
    EXPECT_TRUE(c->clearButton()->isEnabled());
}

TEST_F(ChordCaptureControlTest, AModifierAloneIsAChordOnceReleased)
{
    auto c = control();
    c->toggleRecording();
    // A held modifier may still become part of a longer chord, so the recording stays open until
    // the release shows that no other key follows.
    keyboard.modifiers({Hotkey::rightOption});
    EXPECT_TRUE(c->recording());
    keyboard.modifiers({});
    QCoreApplication::processEvents();
    EXPECT_FALSE(c->recording());
    EXPECT_EQ(settings.stringOr(kDictationKey, {}), QStringLiteral("rightOption"));
    EXPECT_EQ(c->shownParts(), QStringList{QStringLiteral("右 Alt")});
}

// Keys are shown by their PC names and a letter by what it types in the keyboard layout; the stored text stays.
TEST_F(ChordCaptureControlTest, AStoredChordShowsPcKeyNames)
{
    settings.setValue(kDictationKey, QStringLiteral("leftOption+leftControl+key2"));
    auto c = control();
    // The text holds option before control, yet the caps read Ctrl, Alt, D: the display puts
    // modifiers in its own order. The check of the settings below shows that displaying does not
    // rewrite the text in that order.
    EXPECT_EQ(c->shownParts(), (QStringList{QStringLiteral("左 Ctrl"), QStringLiteral("左 Alt"), QStringLiteral("D")}));
    EXPECT_EQ(c->recordButton()->property("accessibleValue"), QStringLiteral("左 Ctrl+左 Alt+D"));
    EXPECT_EQ(settings.stringOr(kDictationKey, {}), QStringLiteral("leftOption+leftControl+key2"));
    WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(c.get()), QStringLiteral("shortcuts-chord-pc-names"));
}

// Every way a capture ends without a chord leaves the stored chord as it was.
TEST_F(ChordCaptureControlTest, EndingWithoutAChordKeepsTheOldValue)
{
    // Each way of ending gets the fixture and the control as arguments, since the lambdas in the
    // table capture nothing and are used again on a new control.
    struct Case {
        const char *name;
        std::function<void(ChordCaptureControlTest &, ChordCaptureControl &)> end;
    };
    const QList<Case> cases{
        {"Escape", [](ChordCaptureControlTest &t, ChordCaptureControl &) { t.keyboard.keyDown(kEscape); }},
        {"time-out", [](ChordCaptureControlTest &t, ChordCaptureControl &) { t.clock.advance(8s); }},
        {"cancel button",
         [](ChordCaptureControlTest &, ChordCaptureControl &c) { WidgetTestKit::click(c.recordButton()); }},
        {"another capture", [](ChordCaptureControlTest &t,
                               ChordCaptureControl &) { t.hotkeys.beginCapture([](std::optional<KeyChord>) {}); }},
        {"hidden", [](ChordCaptureControlTest &, ChordCaptureControl &c) { c.hide(); }},
    };
    const QString old = QStringLiteral("leftCommand+key0");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        settings.setValue(kDictationKey, old);
        auto c = control();
        c->toggleRecording();
        ASSERT_TRUE(c->recording());
        // After 7 s the capture must still be open. The time-out case then adds 8 s, 15 s in all,
        // by which it must have ended; in the other cases the clock stands still from here, so
        // their own action ends it.
        clock.advance(7s);
        EXPECT_TRUE(c->recording());
        k.end(*this, *c);
        QCoreApplication::processEvents();
        EXPECT_FALSE(c->recording());
        EXPECT_EQ(settings.stringOr(kDictationKey, {}), old);
        EXPECT_EQ(c->shownParts(), partsOf(old));
        // The case that begins another capture leaves that one open in the shared hotkeys object,
        // and it would otherwise last into the next round.
        hotkeys.endCapture(std::nullopt);
    }
}

TEST_F(ChordCaptureControlTest, StartingInASecondControlEndsTheFirstWithoutWriting)
{
    auto first = control(HotkeySlot::dictation);
    auto second = control(HotkeySlot::undo);
    first->toggleRecording();
    // Starting here takes the capture away from the first control, which must go back to rest
    // without storing anything. The chord that follows therefore lands in the undo slot, and the
    // dictation key is never created.
    second->toggleRecording();
    EXPECT_FALSE(first->recording());
    EXPECT_TRUE(second->recording());
    keyboard.modifiers({Hotkey::leftOption});
    keyboard.keyDown(kSpace, {Hotkey::leftOption});
    QCoreApplication::processEvents();
    EXPECT_FALSE(settings.contains(kDictationKey));
    EXPECT_EQ(settings.stringOr(QStringLiteral("hotkey.chord.undo"), {}), QStringLiteral("leftOption+key49"));
}

TEST_F(ChordCaptureControlTest, AutoStartBeginsOnEachShowingAndADestroyedControlEndsItsCapture)
{
    auto c = control(HotkeySlot::dictation, true);
    EXPECT_TRUE(c->recording());
    EXPECT_TRUE(hotkeys.capturing());
    // Hiding has to release the capture, or the keyboard would stay captured for a control nobody
    // sees. Showing it again starts a new one without a click.
    c->hide();
    EXPECT_FALSE(hotkeys.capturing());
    c->show();
    EXPECT_TRUE(c->recording());
    // The control is destroyed in the middle of a recording, so its destruction has to end the
    // capture too.
    c.reset();
    EXPECT_FALSE(hotkeys.capturing());
}

TEST_F(ChordCaptureControlTest, ClearStoresTheEmptyTextAndTheButtonShowsOnlyWhenAllowed)
{
    settings.setValue(kDictationKey, QStringLiteral("leftCommand+key0"));
    auto c = control(HotkeySlot::dictation, false, false);
    SymbolButton *clearButton = c->clearButton();
    EXPECT_EQ(clearButton->objectName(), QStringLiteral("quillon.shortcuts.keyboard.dictation.clear"));
    EXPECT_EQ(clearButton->accessibleName(), QStringLiteral("取消听写快捷键"));
    // Opacity and the enabled state are separate: with showsRemove off the button is invisible but
    // enabled, because a chord is stored.
    EXPECT_EQ(clearButton->opacity(), 0.0);
    EXPECT_TRUE(clearButton->isEnabled());
    c->setShowsRemove(true);
    EXPECT_EQ(clearButton->opacity(), 1.0);
    c->toggleRecording();
    EXPECT_EQ(clearButton->opacity(), 0.0);
    c->toggleRecording();

    WidgetTestKit::click(clearButton);
    EXPECT_TRUE(settings.contains(kDictationKey));
    // The fallback x tells the two outcomes apart: a key that was removed would give x, while a
    // stored empty text gives an empty one.
    EXPECT_EQ(settings.stringOr(kDictationKey, QStringLiteral("x")), QString());
    EXPECT_EQ(status(*c), QStringLiteral("未设置"));
    EXPECT_FALSE(clearButton->isEnabled());
    EXPECT_EQ(clearButton->opacity(), 0.0);
}

TEST_F(ChordCaptureControlTest, UnparsableTextShowsUnsetUntilANewChordReplacesIt)
{
    // The key exists but its text does not parse as a chord, so the control treats it as unset and
    // offers nothing to clear. A new recording simply overwrites it.
    settings.setValue(kDictationKey, QStringLiteral("leftHyper+key49"));
    auto c = control();
    EXPECT_EQ(status(*c), QStringLiteral("未设置"));
    EXPECT_FALSE(c->clearButton()->isEnabled());
    EXPECT_EQ(c->clearButton()->opacity(), 0.0);
    c->toggleRecording();
    keyboard.modifiers({Hotkey::rightControl});
    keyboard.modifiers({});
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.stringOr(kDictationKey, {}), QStringLiteral("rightControl"));
}

} // namespace
