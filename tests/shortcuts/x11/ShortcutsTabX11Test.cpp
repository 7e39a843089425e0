/*
 * Draws the shortcuts tab under a real X11 window manager and saves pictures of it and of the
 * gesture picker. Settings and the microphone state are prepared before the tab is built, so both
 * cards and the collision text are there for the first picture. The picker is then opened by
 * putting one action into editing.
 */
#include "../ShortcutsFixture.h"

#include "X11TestDesktop.h"
#include "ui/settings/shortcuts/DeviceKeysCard.h"
#include "ui/settings/shortcuts/GestureBindingRow.h"
#include "ui/settings/shortcuts/KeyboardShortcutsCard.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

class ShortcutsTabX11Test : public ::testing::Test, public ShortcutsFixture {
protected:
    // One window manager serves the whole suite; if it does not start, the assertion fails the
    // suite's setup.
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

} // namespace

TEST_F(ShortcutsTabX11Test, BothCardsAndACollisionAreDrawnWithRealGlyphs)
{
    bleMic.isConnected = true;
    settings.setValue(QStringLiteral("device.action.key2Hold"), QStringLiteral("approve"));
    settings.setValue(QStringLiteral("hotkey.chord.dictation"), QStringLiteral("rightCommand"));
    settings.setValue(QStringLiteral("hotkey.chord.command"), QStringLiteral("leftControl+leftOption+key49"));
    // The same chord as dictation, so the conflict label has something to show.
    settings.setValue(QStringLiteral("hotkey.chord.undo"), QStringLiteral("rightCommand"));
    ShortcutsTab tab(services());
    tab.resize(720, 1000);
    ASSERT_NE(tab.deviceCard(), nullptr);
    EXPECT_TRUE(tab.keyboardCard()->conflictLabel()->isVisibleTo(&tab));
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&tab, QStringLiteral("settings-shortcuts-tab")));

    // The gesture picker of a row, as it opens under its button.
    DeviceKeysCard *card = tab.deviceCard();
    card->setEditing(DeviceAction::dictation);
    ASSERT_NE(card->picker(), nullptr);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(card->picker(), QStringLiteral("settings-shortcuts-picker")));
    // Ends the editing while the tab and its card still exist.
    card->setEditing(std::nullopt);
}
