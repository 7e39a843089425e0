/*
 * Checks KeyboardShortcutRules: the message for colliding chords, the warning for hotkeys that
 * cannot work, and the split between slots that are visible and slots that can still be added. The
 * rules are called without an object and read the chords from the Settings they are given, so
 * store() first sets up those chords and the call then gets pending slots or system state as plain
 * arguments. Two of the tests run a table of cases this way and compare the whole text.
 */
#include "ui/settings/shortcuts/KeyboardShortcutRules.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using S = HotkeySlot;

class KeyboardShortcutRulesTest : public ::testing::Test {
protected:
    // Empties the settings before writing, so a case in a loop does not inherit chords from the
    // case before it.
    void store(const QList<std::pair<QString, QString>> &values)
    {
        for (const QString &key : settings.keys())
            settings.remove(key);
        for (const auto &[slot, text] : values)
            settings.setValue(QStringLiteral("hotkey.chord.") + slot, text);
    }

    // Settings keeps its file inside this directory, so dir has to be declared first: it is then
    // built before settings and destroyed after it.
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
};

const QString kAltSpace = QStringLiteral("leftOption+key49");

TEST_F(KeyboardShortcutRulesTest, OnlyTheFirstCollisionIsReportedNamingTheLaterSlot)
{
    struct Case {
        const char *name;
        QList<std::pair<QString, QString>> stored;
        std::optional<QString> message;
    };
    // With three slots on one chord, both command and undo collide with dictation, but the message
    // names command, the earlier of the two. Text that gives no chord cannot collide, even when
    // two slots hold the same text.
    const QList<Case> cases{
        {"nothing stored", {}, std::nullopt},
        {"different chords", {{"dictation", kAltSpace}, {"undo", "leftOption+key50"}}, std::nullopt},
        {"dictation and undo",
         {{"dictation", kAltSpace}, {"undo", kAltSpace}},
         QStringLiteral("「撤销上次注入」和「听写」用了同一个组合键，撤销上次注入将不生效")},
        {"three slots on one chord",
         {{"dictation", kAltSpace}, {"command", kAltSpace}, {"undo", kAltSpace}},
         QStringLiteral("「命令」和「听写」用了同一个组合键，命令将不生效")},
        {"modifier order does not matter",
         {{"command", "leftShift+leftControl+key0"}, {"switchNext", "leftControl+leftShift+key0"}},
         QStringLiteral("「切换编辑器」和「命令」用了同一个组合键，切换编辑器将不生效")},
        {"unparsable text is no chord",
         {{"dictation", "leftHyper+key49"}, {"command", "leftHyper+key49"}},
         std::nullopt},
        {"modifier-less text is no chord", {{"dictation", "key49"}, {"command", "key49"}}, std::nullopt},
        {"translation is ignored", {{"translation", kAltSpace}, {"dictation", kAltSpace}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store(c.stored);
        EXPECT_EQ(KeyboardShortcutRules::conflictMessage(settings), c.message);
    }
}

TEST_F(KeyboardShortcutRulesTest, WarningOnlyWithAChordAndSecureInputFirst)
{
    const QString secure = QStringLiteral("有 App 开着「安全输入」（如密码框），期间所有全局快捷键都收不到按键");
    const QString missing = QStringLiteral("缺少「辅助功能」权限，快捷键未生效");
    struct Case {
        const char *name;
        QList<std::pair<QString, QString>> stored;
        bool secureInput;
        bool installed;
        std::optional<QString> warning;
    };
    // Unparsable text and a translation chord count as having no chord, so they give no warning
    // even under secure input.
    const QList<Case> cases{
        {"no chord, tap missing", {}, false, false, std::nullopt},
        {"no chord, secure input", {}, true, false, std::nullopt},
        {"unparsable chord only", {{"dictation", "nonsense"}}, true, false, std::nullopt},
        {"translation chord only", {{"translation", kAltSpace}}, true, false, std::nullopt},
        {"chord, all well", {{"undo", kAltSpace}}, false, true, std::nullopt},
        {"chord, tap missing", {{"undo", kAltSpace}}, false, false, missing},
        {"chord, secure input", {{"undo", kAltSpace}}, true, true, secure},
        {"secure input wins over the missing tap", {{"undo", kAltSpace}}, true, false, secure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store(c.stored);
        EXPECT_EQ(KeyboardShortcutRules::hotkeyWarning(settings, c.secureInput, c.installed), c.warning);
    }
}

TEST_F(KeyboardShortcutRulesTest, VisibleAndAddableSlotsSplitTheFourInOrder)
{
    // Only undo counts as stored here: the garbled command stays addable and translation is in
    // neither list. switchNext is visible because it is passed as pending, and it comes before
    // undo by slot order.
    store({{"undo", kAltSpace}, {"command", "garbled"}, {"translation", kAltSpace}});
    EXPECT_EQ(KeyboardShortcutRules::visibleSlots(settings, {S::switchNext}), (QList<S>{S::switchNext, S::undo}));
    EXPECT_EQ(KeyboardShortcutRules::addableSlots(settings, {S::switchNext}), (QList<S>{S::dictation, S::command}));
    EXPECT_EQ(KeyboardShortcutRules::addableSlots(settings, {S::dictation, S::command, S::switchNext}), QList<S>{});
}

} // namespace
