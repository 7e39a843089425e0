/*
 * Checks the login-start switch from two sides. A fake login item with call counters first shows
 * which calls LaunchAtLogin makes for a given status and when its error message comes and goes.
 * The XDG login item then runs against an autostart folder under ConfigHome, where the entry file
 * itself is compared. Settings carries the initialized key between LaunchAtLogin objects, and that
 * key decides whether the first-run default still applies.
 */
#include "FakeLoginItem.h"
#include "TestUtil.h"

#include "app/LaunchOptions.h"
#include "platform/LaunchAtLogin.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(LaunchAtLoginTest, TheSwitchActsOnlyWhereTheStatusCallsForIt)
{
    using S = LoginItemStatus;
    struct Case {
        S before;
        bool enable;
        int registers, unregisters, pageOpens;
        S after;
    };
    // Switching on registers from notRegistered and notFound alike. With requiresApproval it opens
    // the page once instead and the status stays as it was, while switching off from there
    // unregisters just as from enabled.
    const Case cases[] = {
        {S::notRegistered, true, 1, 0, 0, S::enabled},
        {S::notFound, true, 1, 0, 0, S::enabled},
        {S::enabled, true, 0, 0, 0, S::enabled},
        {S::requiresApproval, true, 0, 0, 1, S::requiresApproval},
        {S::enabled, false, 0, 1, 0, S::notRegistered},
        {S::requiresApproval, false, 0, 1, 0, S::notRegistered},
        {S::notRegistered, false, 0, 0, 0, S::notRegistered},
    };
    for (const Case &c : cases) {
        // Settings and item are new for each row, so neither the counters nor the initialized key
        // can carry over from the row before.
        QTemporaryDir dir;
        Settings settings(dir.filePath("settings.json"));
        FakeLoginItem item;
        item.current = c.before;
        LaunchAtLogin login(settings, item);
        login.setEnabled(c.enable);
        const std::string label = std::to_string(int(c.before)) + (c.enable ? " on" : " off");
        EXPECT_EQ(item.registers, c.registers) << label;
        EXPECT_EQ(item.unregisters, c.unregisters) << label;
        EXPECT_EQ(item.pageOpens, c.pageOpens) << label;
        EXPECT_EQ(login.status(), c.after) << label;
        EXPECT_EQ(login.errorMessage(), std::nullopt) << label;
        // The key is set even where nothing had to be done, such as enabled with the switch on:
        // any explicit choice uses up the first-run default.
        EXPECT_EQ(settings.boolValue(LaunchAtLogin::kInitializedKey), true) << label;
    }
}

TEST(LaunchAtLoginTest, FailuresAreShownUntilTheStatusChanges)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    FakeLoginItem item;
    item.failure = "Permission denied";
    LaunchAtLogin login(settings, item);
    login.setEnabled(true);
    EXPECT_EQ(login.errorMessage(), QString("无法开启登录时自动启动：Permission denied"));
    login.refresh();
    EXPECT_TRUE(login.errorMessage().has_value()) << "an unchanged status keeps the message";

    // The status is set on the item directly, so that switching off has something to unregister;
    // the failure text is still in place, and the message now names the other action.
    item.current = LoginItemStatus::enabled;
    login.setEnabled(false);
    EXPECT_EQ(login.errorMessage(), QString("无法关闭登录时自动启动：Permission denied"));
    // A status changed outside LaunchAtLogin is noticed by refresh(), which then drops the
    // message.
    item.current = LoginItemStatus::notRegistered;
    login.refresh();
    EXPECT_EQ(login.errorMessage(), std::nullopt);

    // A location that may not start at login only explains itself and keeps the first-run default for later.
    FakeLoginItem other;
    QTemporaryDir otherDir;
    Settings fresh(otherDir.filePath("settings.json"));
    // With false as the third argument, neither call registers anything or writes the key, so the
    // default is still due at a later start.
    LaunchAtLogin fixed(fresh, other, false);
    fixed.enableOnFirstRun();
    fixed.setEnabled(true);
    EXPECT_EQ(fixed.errorMessage(), QString("请先将 Quillon 移到「应用程序」文件夹，再设置登录时自动启动。"));
    EXPECT_EQ(other.registers, 0);
    EXPECT_FALSE(fresh.contains(LaunchAtLogin::kInitializedKey));
}

TEST(LaunchAtLoginTest, FirstRunWritesAQuotedAutostartEntryOnce)
{
    ConfigHome home;
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    // The space calls for quotes and the $ for a backslash, which is itself doubled in the file:
    // the entry holds \\$HOME, written with four backslashes in the literal below.
    const QString program = "/opt/my apps/$HOME/Quillon3";
    XdgAutostartLoginItem item(LaunchOptions::loginItemCommand(program));
    const QString path = home.path() + "/autostart/quillon.desktop";
    EXPECT_EQ(XdgAutostartLoginItem::entryPath(), path);

    LaunchAtLogin login(settings, item);
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    login.enableOnFirstRun();
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    EXPECT_EQ(settings.boolValue(LaunchAtLogin::kInitializedKey), true);
    EXPECT_EQ(QString::fromUtf8(readFileBytes(path)), "[Desktop Entry]\n"
                                                      "Type=Application\n"
                                                      "Name=Quillon\n"
                                                      "Exec=\"/opt/my apps/\\\\$HOME/Quillon3\" --login-item\n"
                                                      "X-GNOME-Autostart-enabled=true\n");

    // The user switched it off with the desktop's tools: a later first-run default leaves that alone.
    writeFileBytes(path, "[Desktop Entry]\nType=Application\nHidden=true\n");
    // A second object on the same settings acts as the next start. Hidden=true reads as
    // notRegistered, yet the key is already set, so nothing is written.
    LaunchAtLogin again(settings, item);
    EXPECT_EQ(again.status(), LoginItemStatus::notRegistered);
    again.enableOnFirstRun();
    EXPECT_EQ(readFileBytes(path), "[Desktop Entry]\nType=Application\nHidden=true\n");

    // An enabled entry is put back first, because switching off acts only on a registered item; it
    // then deletes the file.
    writeFileBytes(path, XdgAutostartLoginItem::entryText(LaunchOptions::loginItemCommand(program)).toUtf8());
    again.setEnabled(false);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(again.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(again.errorMessage(), std::nullopt);
}

TEST(LaunchAtLoginTest, AnUnwritableAutostartFolderIsReported)
{
    ConfigHome home;
    // A plain file where the folder belongs: no write succeeds, whoever runs the test.
    writeFileBytes(home.path() + "/autostart", "not a folder");
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    XdgAutostartLoginItem item(LaunchOptions::loginItemCommand("/usr/bin/Quillon3"));
    LaunchAtLogin login(settings, item);
    login.setEnabled(true);
    // Must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(login.errorMessage().has_value());
    EXPECT_TRUE(login.errorMessage()->startsWith("无法开启登录时自动启动：")) << login.errorMessage()->toStdString();
    // Some reason has to follow the prefix; its wording is left open.
    EXPECT_GT(login.errorMessage()->size(), QString("无法开启登录时自动启动：").size());
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
}
