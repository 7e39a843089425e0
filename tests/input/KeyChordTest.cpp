/*
 * Table-driven checks of a key chord, a set of modifier keys with an optional key code: how it is
 * parsed from stored text, written back, shown to the user and turned into hotkey bindings. The
 * first tests need no display or settings, because a fake mapping stands in for the keyboard
 * layout. The last two write chord texts to a settings file in a temporary folder and read them
 * back through HotkeyMonitor, which parses them and settles conflicts between slots. The stored
 * spellings are literal here, so changing one would break chords that users have already saved.
 */
#include "FakeKeyboardMapping.h"
#include "InputPrinters.h"

#include "input/DictationMode.h"
#include "input/HotkeyMonitor.h"
#include "input/HotkeySlot.h"
#include "support/Settings.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using H = Hotkey;

TEST(KeyChordTest, ParsesStoredText)
{
    struct Case {
        const char *text;
        std::optional<KeyChord> chord;
    };
    // The text is split at "+", and empty pieces are skipped, which is why "leftCommand++key49"
    // still parses. Of two key codes the last counts: "key12+key13" gives 13. A chord needs at
    // least one modifier, so "key49" alone is nothing. Codes run from 0 to 65535 in plain digits.
    // One unknown piece, including wrong case or a leading space, rejects the whole text instead
    // of being dropped.
    const Case cases[] = {
        {"rightCommand", KeyChord{{H::rightCommand}, std::nullopt}},
        {"fn", KeyChord{{H::fn}, std::nullopt}},
        {"leftOption+leftControl+key49", KeyChord{{H::leftControl, H::leftOption}, 49}},
        {"leftCommand++key49", KeyChord{{H::leftCommand}, 49}},
        {"leftCommand+key12+key13", KeyChord{{H::leftCommand}, 13}},
        {"key0+leftShift", KeyChord{{H::leftShift}, 0}},
        {"leftShift+key65535", KeyChord{{H::leftShift}, 65535}},
        {"rightShift+rightShift", KeyChord{{H::rightShift}, std::nullopt}},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"key49", std::nullopt},
        {"leftCommand+key", std::nullopt},
        {"leftCommand+key70000", std::nullopt},
        {"leftCommand+key65536", std::nullopt},
        {"leftCommand+key-1", std::nullopt},
        {"leftCommand+key+5", std::nullopt},
        {"leftCommand+key 5", std::nullopt},
        {"leftCommand+key99999999999999999999", std::nullopt},
        {"LeftCommand", std::nullopt},
        {"leftCommand+shift", std::nullopt},
        {" leftCommand", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KeyChord::parse(QString::fromUtf8(c.text)), c.chord) << c.text;
}

TEST(KeyChordTest, FormatsByRankAndRoundTrips)
{
    struct Case {
        KeyChord chord;
        const char *text;
    };
    // The expected texts fix the order of the modifiers whatever order the set was built in: fn,
    // control, option, shift, then command, with the right command before the left one. The key
    // code comes last, and code 0 is written like any other.
    const Case cases[] = {
        {{{H::rightCommand}, std::nullopt}, "rightCommand"},
        {{{H::leftOption, H::leftControl}, 49}, "leftControl+leftOption+key49"},
        {{{H::leftCommand, H::leftShift}, 40}, "leftShift+leftCommand+key40"},
        {{{H::fn}, std::nullopt}, "fn"},
        {{{H::leftCommand, H::fn, H::rightCommand, H::leftShift}, 0}, "fn+leftShift+rightCommand+leftCommand+key0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KeyChord::storageString(c.chord), QString::fromUtf8(c.text));
        EXPECT_EQ(KeyChord::parse(QString::fromUtf8(c.text)), c.chord) << c.text;
    }
    // Text in another order parses to the same chord and is written back in the fixed order, so
    // equal chords have equal stored text.
    EXPECT_EQ(KeyChord::storageString(*KeyChord::parse("leftOption+leftControl+key49")),
              "leftControl+leftOption+key49");
}

TEST(KeyChordTest, DisplayPartsUsePcKeyNames)
{
    // A US layout that also knows the Mac key code 10 (the ISO key left of Z) and a key typing "ß".
    FakeKeyboardMapping keys;
    keys.typed.insert(10, QStringLiteral("<"));
    // Full upper-casing would turn "ß" into "SS"; the label expected below keeps the single
    // character.
    keys.typed.insert(27, QStringLiteral("ß"));
    struct Case {
        KeyChord chord;
        QStringList parts;
    };
    // Display order differs from storage order: here the right Alt comes before the right Shift
    // and the right Super. Keys such as 36, 49 and 76 have fixed names, while 40, 19 and 43 take
    // theirs from the layout.
    const Case cases[] = {
        {{{H::fn, H::leftControl}, 36}, {"Fn", "左 Ctrl", "回车"}},
        // Letters, digits and punctuation by what the key types in the layout, letters as printed on key caps.
        {{{H::fn, H::leftControl}, 40}, {"Fn", "左 Ctrl", "K"}},
        {{{H::leftControl, H::leftOption}, 19}, {"左 Ctrl", "左 Alt", "2"}},
        {{{H::leftShift}, 43}, {"左 Shift", ","}},
        {{{H::rightOption}, 10}, {"右 Alt", "<"}},
        {{{H::rightOption}, 27}, {"右 Alt", "ß"}},
        {{{H::rightShift, H::rightCommand, H::rightOption}, 76}, {"右 Alt", "右 Shift", "右 Super", "小键盘回车"}},
        {{{H::leftCommand}, 49}, {"左 Super", "空格"}},
        {{{H::rightControl}, std::nullopt}, {"右 Ctrl"}},
        // A key the layout gives no character keeps its code.
        {{{H::rightControl}, 41}, {"右 Ctrl", "键码 41"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KeyChord::displayParts(c.chord, keys), c.parts) << KeyChord::storageString(c.chord).toStdString();
    EXPECT_EQ(KeyChord::keyName(117, keys), "Delete");
    EXPECT_EQ(KeyChord::keyName(51, keys), "Backspace");
    EXPECT_EQ(KeyChord::keyName(80, keys), "F19");
    EXPECT_EQ(KeyChord::keyName(0, keys), "A");
    FakeKeyboardMapping noLayout;
    noLayout.typed.clear();
    EXPECT_EQ(KeyChord::keyName(0, noLayout), "键码 0") << "no layout: no name";

    // The layout is asked at each call: a switched layout names the same key anew; what is stored does not change.
    keys.typed.insert(40, QStringLiteral("л"));
    // The layout types a lower-case "л" and the label shows it in upper case, as for Latin
    // letters.
    EXPECT_EQ(KeyChord::keyName(40, keys), "Л");
    EXPECT_EQ(KeyChord::storageString({{H::leftControl}, 40}), "leftControl+key40");

    // No label of any modifier uses a Mac key symbol.
    for (const Hotkey key : HotkeyInfo::allCases())
        EXPECT_FALSE(HotkeyInfo::displayLabel(key).contains(QRegularExpression(QStringLiteral("[⌘⌥⌃⇧]"))))
            << toString(key).toStdString();
}

TEST(KeyChordTest, FlagsGiveTheLeftAndRightKeys)
{
    // Right Command, left Option and the fn bit; Caps Lock (0x10000) and the generic Command bit are ignored.
    EXPECT_EQ(HotkeySet::fromFlags(0x10 | 0x20 | 0x800000 | 0x10000 | 0x100000),
              (HotkeySet{H::rightCommand, H::leftOption, H::fn}));
    // The generic Command bit does not say which side is held, so without a side bit it yields no
    // key.
    EXPECT_TRUE(HotkeySet::fromFlags(0x10000 | 0x100000).isEmpty());
}

TEST(KeyChordTest, RawValuesOfTheEnumerations)
{
    for (auto mode : {DictationMode::dictation, DictationMode::translation, DictationMode::command})
        EXPECT_EQ(dictationModeFromString(toString(mode)), mode);
    EXPECT_EQ(toString(DictationMode::translation), "translation");
    // Matching is exact, including case.
    EXPECT_EQ(dictationModeFromString("Dictation"), std::nullopt);
    EXPECT_EQ(HotkeySlots::settingsKey(HotkeySlot::switchNext), "hotkey.chord.switchNext");
    EXPECT_EQ(hotkeySlotFromString("undo"), HotkeySlot::undo);
    EXPECT_EQ(hotkeySlotFromString("switchPrev"), std::nullopt);
    // The order matters, as the earlier slot wins a conflict. Translation is a slot too but is
    // left out of this list.
    EXPECT_EQ(HotkeySlots::allCases(), (QList<HotkeySlot>{HotkeySlot::dictation, HotkeySlot::command,
                                                          HotkeySlot::switchNext, HotkeySlot::undo}));
}

TEST(KeyChordTest, BindingsFollowSlotOrderAndTheEarlierSlotWins)
{
    struct Case {
        const char *name;
        // A list instead of a map, so a case can store slots in an order of its own; QVariant lets
        // it store a value that is not text.
        QList<std::pair<HotkeySlot, QVariant>> stored;
        QList<HotkeyBinding> expected;
    };
    const auto dictation = HotkeyAction::mode(DictationMode::dictation);
    const auto command = HotkeyAction::mode(DictationMode::command);
    const auto next = HotkeyAction::switchRing(SwitchDirection::next);
    const auto undo = HotkeyAction::undoInjection();
    // Results come in slot order, not in the order of storing. Right option alone and right option
    // with key 48 are different chords, so both stay bound. In the reordered case undo is stored
    // first, yet dictation gets the chord, because duplicates are found by chord and not by text.
    const Case cases[] = {
        {"nothing stored", {}, {}},
        {"every slot in order",
         {{HotkeySlot::undo, "leftCommand+key6"},
          {HotkeySlot::switchNext, "rightOption+key48"},
          {HotkeySlot::command, "rightOption"},
          {HotkeySlot::dictation, "rightCommand"}},
         {{{{H::rightCommand}, {}}, dictation},
          {{{H::rightOption}, {}}, command},
          {{{H::rightOption}, 48}, next},
          {{{H::leftCommand}, 6}, undo}}},
        {"same text twice",
         {{HotkeySlot::dictation, "rightCommand"}, {HotkeySlot::command, "rightCommand"}},
         {{{{H::rightCommand}, {}}, dictation}}},
        {"same chord in another order",
         {{HotkeySlot::undo, "leftShift+leftCommand+key40"}, {HotkeySlot::dictation, "leftCommand+leftShift+key40"}},
         {{{{H::leftShift, H::leftCommand}, 40}, dictation}}},
        {"translation is never bound", {{HotkeySlot::translation, "rightShift"}}, {}},
        {"invalid, empty and non-text values bind nothing",
         {{HotkeySlot::dictation, "key49"},
          {HotkeySlot::command, ""},
          {HotkeySlot::undo, 5},
          {HotkeySlot::switchNext, "leftControl"}},
         {{{{H::leftControl}, {}}, next}}},
    };
    for (const auto &c : cases) {
        // Each case gets an empty settings file, so no slot stored by one case can show up in the
        // next.
        QTemporaryDir dir;
        Settings settings(dir.filePath("settings.json"));
        for (const auto &[slot, value] : c.stored)
            settings.setValue(HotkeySlots::settingsKey(slot), value);
        EXPECT_EQ(HotkeyMonitor::bindings(settings), c.expected) << c.name;
    }
}

TEST(KeyChordTest, StoredChordOfASlot)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    settings.setValue("hotkey.chord.translation", "rightShift");
    settings.setValue("hotkey.chord.dictation", "rightShift");
    settings.setValue("hotkey.chord.undo", "bogus");
    // The same text is valid for dictation below, so it is the slot and not the chord that gives
    // nothing here.
    EXPECT_EQ(HotkeyMonitor::chord(settings, HotkeySlot::translation), std::nullopt);
    EXPECT_EQ(HotkeyMonitor::chord(settings, HotkeySlot::dictation), (KeyChord{{H::rightShift}, {}}));
    // Unreadable text and a slot with nothing stored look the same to the caller.
    EXPECT_EQ(HotkeyMonitor::chord(settings, HotkeySlot::undo), std::nullopt);
    EXPECT_EQ(HotkeyMonitor::chord(settings, HotkeySlot::command), std::nullopt);
}
