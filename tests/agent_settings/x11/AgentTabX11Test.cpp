/*
 * Renders the agent settings tab on an X11 desktop under a window manager shared by the suite.
 * Each test fills the fixture's settings, memory, step and browser objects, builds the tab from
 * them, then shows and captures it.
 */
#include "../AgentTabFixture.h"

#include "X11TestDesktop.h"
#include "ui/settings/agent/AgentCapabilitiesSection.h"
#include "ui/settings/agent/AgentMemorySection.h"

#include <gtest/gtest.h>

namespace {

class AgentTabX11Test : public AgentTabFixture {
protected:
    // A failed assertion here marks the whole suite as failed, with the message naming the window
    // manager.
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

} // namespace

TEST_F(AgentTabX11Test, TheWholeTabIsDrawnWithRealGlyphs)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    settings.setValue(AgentCapabilitiesSection::kAllowBrowserUseKey, true);
    settings.setValue(AgentCapabilitiesSection::kDebugVerboseKey, true);
    settings.setValue(QStringLiteral("agent.appendix"), QStringLiteral("不要动我的下载目录"));
    memory.remember(QStringLiteral("周报在 ~/Documents/周报"));
    steps.released = QStringLiteral("1.0");
    browser.publish(2, QStringLiteral("1.2"), QStringLiteral("浏览器本机通道启动失败：地址已被占用"));
    // The tab is built last, so its services already hold the Chinese text and the browser error
    // when it is first drawn.
    tab = std::make_unique<AgentTab>(services());
    tab->resize(760, 980);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(tab.get(), QStringLiteral("settings-agent-tab")));
    // The rest of the page, scrolled to its end.
    tab->ensureWidgetVisible(tab->memory());
    EXPECT_TRUE(WidgetTestKit::showAndShoot(tab.get(), QStringLiteral("settings-agent-tab-end")));
}
