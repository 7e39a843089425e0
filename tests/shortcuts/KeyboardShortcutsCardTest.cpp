/*
 * Drives a real KeyboardShortcutsCard over the fixture's controller, settings and secure-input
 * fake, and checks what the user would see. Rows come from two sources: chords stored in settings,
 * and slots added in this card but still pending. The add menu offers the remaining slots, and
 * labels under the rows show a collision or a warning. Tests change settings or fakes, let queued
 * events run where the card needs them, and then read the rows, labels and menu back.
 */
#include "ShortcutsFixture.h"

#include "ui/Palette.h"
#include "ui/settings/shortcuts/ChordCaptureControl.h"
#include "ui/settings/shortcuts/KeyboardShortcutsCard.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using S = HotkeySlot;
const QString kCardAltSpace = QStringLiteral("leftOption+key49");

class KeyboardShortcutsCardTest : public ::testing::Test, public ShortcutsFixture {
protected:
    KeyboardShortcutsCard *showCard()
    {
        m_card = std::make_unique<KeyboardShortcutsCard>(*controller, settings, secureInput);
        return shown(m_card.get(), {560, 400});
    }
    QStringList menuTitles()
    {
        // The menu is never opened here, so its actions are brought up to date by hand before they
        // are read.
        m_card->fillMenu();
        QStringList titles;
        for (const QAction *action : m_card->addMenu()->actions())
            titles.append(action->text());
        return titles;
    }
    QAction *menuItem(S slot)
    {
        // Filling comes first so that the action found belongs to the current state. The lookup
        // goes by object name, a fixed prefix plus the slot's own name, and gives null for a slot
        // the menu does not offer.
        m_card->fillMenu();
        return m_card->addMenu()->findChild<QAction *>(QStringLiteral("quillon.shortcuts.keyboard.add.") +
                                                       toString(slot));
    }
    QList<S> rowSlots() const
    {
        QList<S> slots;
        for (const HotkeyRow *row : m_card->rows())
            slots.append(row->slot());
        return slots;
    }
    // Asks whether the widget would show inside the card, so the answer depends on what the card
    // hides and not on the state of the window.
    bool visible(QWidget *w) const { return w->isVisibleTo(m_card.get()); }

    // As a member of the derived class the card is destroyed before the ShortcutsFixture base,
    // which owns the controller, settings and probe passed to it.
    std::unique_ptr<KeyboardShortcutsCard> m_card;
};

TEST_F(KeyboardShortcutsCardTest, NothingStoredShowsOnlyTheEmptyTextEvenWithoutTheTap)
{
    // The monitor is taken down before the card exists. With no chord stored, the missing tap must
    // not bring up the warning label.
    hotkeys.uninstall();
    ASSERT_FALSE(hotkeys.installed());
    showCard();
    EXPECT_EQ(m_card->titleLabel()->text(), QStringLiteral("键盘快捷键"));
    EXPECT_TRUE(visible(m_card->emptyText()));
    EXPECT_EQ(m_card->emptyText()->text(),
              QStringLiteral("直接使用设备按键即可。需要电脑键盘操作时，可自行添加快捷键。"));
    EXPECT_TRUE(m_card->rows().isEmpty());
    EXPECT_FALSE(visible(m_card->conflictLabel()));
    EXPECT_FALSE(visible(m_card->warningLabel()));
    EXPECT_TRUE(m_card->addButton()->isEnabled());
    EXPECT_EQ(m_card->addButton()->text(), QStringLiteral("添加快捷键"));
    EXPECT_EQ(menuTitles(), (QStringList{"听写", "命令", "切换编辑器", "撤销上次注入"}));
}

TEST_F(KeyboardShortcutsCardTest, AnAddedSlotRecordsAtOnceAndStaysWhilePending)
{
    settings.setValue(QStringLiteral("hotkey.chord.undo"), kCardAltSpace);
    showCard();
    EXPECT_EQ(rowSlots(), QList<S>{S::undo});
    EXPECT_FALSE(m_card->row(S::undo)->capture()->recording());

    // Undo has a stored chord and its row came up idle; a slot added from the menu must start
    // recording without a further click. It is also placed by slot order, so command goes above
    // the undo row that was there before it.
    menuItem(S::command)->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowSlots(), (QList<S>{S::command, S::undo}));
    EXPECT_TRUE(m_card->row(S::command)->capture()->recording());
    EXPECT_TRUE(hotkeys.capturing());
    EXPECT_FALSE(visible(m_card->emptyText()));
    // Command is pending and undo has a chord, so two of the four slots are left in the menu.
    EXPECT_EQ(menuTitles(), (QStringList{"听写", "切换编辑器"}));

    // Escape: no chord, but the pending row stays.
    keyboard.keyDown(53);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowSlots(), (QList<S>{S::command, S::undo}));

    // A row that is not pending goes away with its chord.
    m_card->row(S::undo)->capture()->clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowSlots(), QList<S>{S::command});
    // Undo lost both its chord and its row, so the menu offers it again, while the pending command
    // stays out.
    EXPECT_EQ(menuTitles(), (QStringList{"听写", "切换编辑器", "撤销上次注入"}));
}

TEST_F(KeyboardShortcutsCardTest, TheMenuIsDisabledOnceEverySlotHasAChordOrIsPending)
{
    // A lone modifier such as rightCommand counts as a chord. Two stored slots and the pending
    // command leave switchNext free, so the button stays enabled until that one is added too.
    settings.setValue(QStringLiteral("hotkey.chord.dictation"), QStringLiteral("rightCommand"));
    settings.setValue(QStringLiteral("hotkey.chord.undo"), kCardAltSpace);
    showCard();
    m_card->addSlot(S::command);
    EXPECT_TRUE(m_card->addButton()->isEnabled());
    m_card->addSlot(S::switchNext);
    EXPECT_FALSE(m_card->addButton()->isEnabled());
    EXPECT_EQ(rowSlots(), (QList<S>{S::dictation, S::command, S::switchNext, S::undo}));

    // A card made anew has forgotten what was added.
    m_card.reset();
    showCard();
    EXPECT_TRUE(m_card->pending().isEmpty());
    EXPECT_EQ(rowSlots(), (QList<S>{S::dictation, S::undo}));
    EXPECT_TRUE(m_card->addButton()->isEnabled());
}

TEST_F(KeyboardShortcutsCardTest, CollisionAndWarningShowUnderTheRows)
{
    showCard();
    // The card is already on screen when the chords are written, and refresh() is not called: the
    // labels have to follow the settings change by themselves.
    settings.setValue(QStringLiteral("hotkey.chord.dictation"), kCardAltSpace);
    settings.setValue(QStringLiteral("hotkey.chord.undo"), kCardAltSpace);
    EXPECT_TRUE(visible(m_card->conflictLabel()));
    EXPECT_EQ(m_card->conflictLabel()->text(),
              QStringLiteral("「撤销上次注入」和「听写」用了同一个组合键，撤销上次注入将不生效"));
    EXPECT_EQ(m_card->conflictLabel()->palette().color(QPalette::WindowText), errorColor());
    EXPECT_FALSE(visible(m_card->warningLabel()));

    // The monitor losing its tap is announced through the controller.
    keyboard.startSucceeds = false;
    // The uninstall alone is not what the test relies on: the grant change comes after it, and the
    // warning is checked with no refresh() in between.
    hotkeys.uninstall();
    permissions.setGrants(true, false);
    EXPECT_TRUE(visible(m_card->warningLabel()));
    EXPECT_EQ(m_card->warningLabel()->text(), QStringLiteral("缺少「辅助功能」权限，快捷键未生效"));
    // Setting this flag announces nothing, so the card has to be told to look again. The tap is
    // still missing at this point, which shows that the secure-input text takes precedence.
    secureInput.enabled = true;
    m_card->refresh();
    EXPECT_EQ(m_card->warningLabel()->text(),
              QStringLiteral("有 App 开着「安全输入」（如密码框），期间所有全局快捷键都收不到按键"));
}

} // namespace

TEST_F(KeyboardShortcutsCardTest, AStoredChordShowsEveryKeyCapWhole)
{
    // Four modifiers and a named key need more than the row's usual 200 pixels: the capture control grows, no cap is
    // cut, and a short chord keeps the usual width so the rows line up.
    settings.setValue("hotkey.chord.dictation", "leftControl+leftOption+leftShift+leftCommand+key117");
    settings.setValue("hotkey.chord.command", kCardAltSpace);
    showCard();
    m_card->resize(760, 300); // as wide as the settings page's cards
    // Widths are settled by layout work that waits in the event queue, so measuring before this
    // would read old geometry.
    drainEvents();
    ASSERT_EQ(rowSlots(), (QList<S>{S::dictation, S::command}));
    ChordCaptureControl *longChord = m_card->rows()[0]->capture();
    const QList<KeyCapsule *> caps = longChord->findChildren<KeyCapsule *>();
    // Four modifiers plus one key make five caps.
    ASSERT_EQ(caps.size(), 5);
    for (const KeyCapsule *cap : caps) {
        EXPECT_GE(cap->width(), cap->sizeHint().width()) << cap->text().toStdString();
        // A cap can have its full width and still be pushed out past the left edge of the control,
        // so its position is checked as well.
        EXPECT_GE(cap->mapTo(longChord, QPoint(0, 0)).x(), 0) << cap->text().toStdString();
    }
    EXPECT_GT(longChord->width(), 200);
    EXPECT_EQ(m_card->rows()[1]->capture()->width(), 200);
    WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(m_card.get()), QStringLiteral("shortcuts-card-long-chord"));

    // A chord recorded later widens its row at once.
    settings.setValue("hotkey.chord.command", "leftControl+leftOption+leftShift+leftCommand+key116");
    // The caps are looked up again after the events have run, since those found for the short
    // chord say nothing about the new one.
    drainEvents();
    ChordCaptureControl *recorded = m_card->rows()[1]->capture();
    for (const KeyCapsule *cap : recorded->findChildren<KeyCapsule *>())
        EXPECT_GE(cap->width(), cap->sizeHint().width()) << cap->text().toStdString();
}
