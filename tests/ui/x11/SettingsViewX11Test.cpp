#include "../../dictation/CoordinatorFixture.h"

#include "X11TestDesktop.h"
#include "ui/WidgetTestKit.h"
#include "ui/settings/DictationTab.h"
#include "ui/settings/MicTestLevel.h"
#include "ui/settings/SettingsView.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace WidgetTestKit;

namespace {

class SettingsViewX11Test : public ::testing::Test, public CoordinatorFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

} // namespace

TEST_F(SettingsViewX11Test, DictationTabIsDrawnWithRealGlyphs)
{
    useTestLook();
    permissions.setGrants(true, false);
    audioInput.deviceList = {{QStringLiteral("usb-1"), QStringLiteral("USB 麦克风"), 1}};
    settings.setValue(DictationTab::kSceneKey, QStringLiteral("code"));
    SettingsView view(*controller, [this](SettingsTab tab) -> QWidget * {
        if (tab != SettingsTab::dictation)
            return nullptr;
        return new DictationTab(DictationTab::Services{*controller, settings, audioInput, catalog, [](bool) {}});
    });
    view.resize(900, 820);
    view.show();
    auto *tab = qobject_cast<DictationTab *>(view.content(SettingsTab::dictation));
    ASSERT_NE(tab, nullptr);
    tab->findChild<QPushButton *>(QStringLiteral("quillon.dictation.microphone.test"))->click();
    ASSERT_TRUE(controller->micTesting());
    controller->signals().setLevel(0.42f);
    ASSERT_NE(tab->micTestLevel(), nullptr);
    EXPECT_TRUE(showAndShoot(&view, QStringLiteral("settings-dictation-tab")));
    controller->stopMicTest();
}
