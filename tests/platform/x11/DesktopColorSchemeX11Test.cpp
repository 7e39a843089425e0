// The desktop's dark look, followed live through the GTK theme its settings daemon names in XSETTINGS (Xfce's
// xfsettingsd; Cinnamon's and MATE's daemons too).
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "XSettingsManager.h"

#include "platform/linux/DesktopColorScheme.h"

#include <QDBusConnection>

// Xfce switched to Adwaita-dark while we run: panels and title bars turned dark and Quillon stayed light, since Qt
// reads the theme's name only at its start. The scheme follows each switch, and a daemon that comes after us.
TEST(DesktopColorSchemeX11Test, FollowsALiveSwitchOfTheXSettingsTheme)
{
    DesktopColorScheme scheme(QDBusConnection::sessionBus(), QStringLiteral("XFCE"));
    int changes = 0;
    QObject::connect(&scheme, &DesktopColorScheme::changed, [&] { ++changes; });
    // No settings daemon yet: nothing said.
    drainEvents();
    EXPECT_EQ(scheme.dark(), std::nullopt);

    const std::unique_ptr<XSettingsManager> daemon = XSettingsManager::take(96);
    ASSERT_TRUE(daemon) << "the test owns the screen's XSETTINGS selection";
    daemon->setThemeName("Greybird");
    EXPECT_TRUE(pumpUntil([&] { return scheme.dark() == false; })) << "a daemon that came after us";

    const struct {
        const char *theme;
        std::optional<bool> dark;
    } switches[] = {
        {"Adwaita-dark", true}, {"Adwaita", false}, {"BlackMATE", true}, {"", std::nullopt}, {"Adwaita-dark", true}};
    for (const auto &s : switches) {
        SCOPED_TRACE(s.theme);
        const int before = changes;
        daemon->setThemeName(s.theme);
        EXPECT_TRUE(pumpUntil([&] { return scheme.dark() == s.dark; }));
        EXPECT_EQ(changes, before + 1);
    }
}

// Plasma's colour schemes are Qt's own to follow: nothing is watched there.
TEST(DesktopColorSchemeX11Test, APlasmaSessionIsLeftToQt)
{
    const std::unique_ptr<XSettingsManager> daemon = XSettingsManager::take(96);
    ASSERT_TRUE(daemon);
    daemon->setThemeName("Adwaita-dark");
    DesktopColorScheme scheme(QDBusConnection::sessionBus(), QStringLiteral("KDE"));
    drainEvents();
    EXPECT_EQ(scheme.dark(), std::nullopt);
}
