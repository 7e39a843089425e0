/*
 * Checks how the shortcuts tab puts its cards together as the microphone comes and goes. The
 * device card exists only while the microphone is connected and sits above the keyboard card,
 * which is kept throughout with its pending slots. The tab learns of a connection from the
 * microphone's change signal or by looking when it is built or shown. A second test checks that
 * switching the device card's view leaves the speaker mode alone.
 */
#include "ShortcutsFixture.h"

#include "ui/settings/shortcuts/DeviceKeysCard.h"
#include "ui/settings/shortcuts/KeyboardShortcutsCard.h"
#include "ui/settings/shortcuts/ShortcutsTab.h"
#include "ui/settings/shortcuts/SpeakerModeTable.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace {

class ShortcutsTabTest : public ::testing::Test, public ShortcutsFixture {
protected:
    void setConnected(bool connected)
    {
        // The flag is set before the signal, because a listener reads the new state while the
        // signal is being delivered.
        bleMic.isConnected = connected;
        Q_EMIT bleMic.changed();
    }
};

TEST_F(ShortcutsTabTest, TheDeviceCardIsThereOnlyWhileTheMicrophoneIsConnected)
{
    ShortcutsTab tab(services());
    shown(&tab, {700, 900});
    EXPECT_EQ(tab.deviceCard(), nullptr);
    EXPECT_EQ(tab.cards(), QList<QWidget *>{tab.keyboardCard()});
    const int keyboardTopAlone = tab.keyboardCard()->y();
    EXPECT_EQ(keyboardTopAlone, 20);

    KeyboardShortcutsCard *keyboard = tab.keyboardCard();
    keyboard->addSlot(HotkeySlot::undo);
    // Adding a slot starts a recording; this ends it without a chord, so undo stays pending and
    // can show later that the card was not rebuilt.
    hotkeys.endCapture(std::nullopt);

    setConnected(true);
    ASSERT_NE(tab.deviceCard(), nullptr);
    EXPECT_EQ(tab.cards(), (QList<QWidget *>{tab.deviceCard(), keyboard}));
    QCoreApplication::processEvents();
    // QRect::bottom() is top + height - 1, so the 1 gives the true lower edge and 16 is the gap
    // between the cards.
    EXPECT_EQ(keyboard->y(), tab.deviceCard()->geometry().bottom() + 1 + 16);
    // The keyboard card lived on: what was added is still there.
    EXPECT_EQ(keyboard->pending(), QList<HotkeySlot>{HotkeySlot::undo});

    setConnected(false);
    EXPECT_EQ(tab.deviceCard(), nullptr);
    EXPECT_EQ(tab.cards(), QList<QWidget *>{keyboard});

    // Shown again, the tab looks again.
    tab.hide();
    // No signal is sent this time, so only showing the tab again can reveal the connection.
    bleMic.isConnected = true;
    tab.show();
    EXPECT_NE(tab.deviceCard(), nullptr);
}

TEST_F(ShortcutsTabTest, SpeakerModeOpensOnTheLegendAndTheStandardViewCallsNothing)
{
    bleMic.isConnected = true;
    speaker.setPhase(SpeakerMode::Phase::recording);
    ShortcutsTab tab(services());
    shown(&tab, {700, 900});
    DeviceKeysCard *card = tab.deviceCard();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->speakerMode());
    EXPECT_TRUE(
        WidgetTestKit::requireChild<QAbstractButton>(card, "quillon.shortcuts.deviceModePreview.speaker")->isChecked());
    EXPECT_TRUE(card->speakerTable()->isVisibleTo(card));

    WidgetTestKit::click(
        WidgetTestKit::requireChild<QAbstractButton>(card, "quillon.shortcuts.deviceModePreview.standard"));
    EXPECT_TRUE(card->bindingTable()->isVisibleTo(card));
    // The click changed which table is shown, but no call reached the speaker mode and its
    // recording goes on.
    EXPECT_TRUE(speaker.calls.isEmpty());
    EXPECT_EQ(speaker.phase(), SpeakerMode::Phase::recording);
}

} // namespace
