/*
 * Exercises the advanced settings tab: the review mode and its countdown, the beta switches, the
 * provider rows, the keyring notice and the start at login. Most tests check both directions: a
 * click has to reach the settings or the login item, and a value changed there has to show in the
 * widgets. Stored values are usually set before the tab is built, since part of what is tested is
 * how a new tab reads them. Building and showing are kept apart, because only a showing reads the
 * login item and refreshes the catalogue. Work that is queued or asynchronous is awaited with
 * drainEvents or pumpUntil before its result is read.
 */
#include "SettingsTabsFixture.h"

#include "LogCapture.h"
#include "app/LaunchOptions.h"
#include "delivery/InjectionReviewMode.h"
#include "llm/ModelCatalog.h"
#include "platform/linux/LoadedSecretStore.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "ui/settings/providers/AddProviderSheet.h"
#include "ui/settings/providers/ProviderCatalogSheet.h"
#include "ui/settings/providers/SlotAssignRow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using S = LoginItemStatus;

namespace {

// Adds one tab and lookups by object name to the shared settings fixture. The lookups go through
// the tab pointer, so makeTab or showTab has to come first.
class AdvancedTabTest : public ::testing::Test, public SettingsTabsFixture {
protected:
    // Builds a tab without showing it and replaces any earlier one. Tests that store new values in
    // a loop use it to have them read afresh.
    AdvancedTab &makeTab()
    {
        tab = std::make_unique<AdvancedTab>(advancedServices());
        return *tab;
    }
    // Keeps an existing tab, unlike makeTab. A test that wants another starting state has to reset
    // the tab first, or it goes on with the old one.
    AdvancedTab &showTab()
    {
        if (!tab)
            makeTab();
        shown(tab.get(), {640, 1100});
        return *tab;
    }

    QAbstractButton *button(const QString &name)
    {
        return WidgetTestKit::requireChild<QAbstractButton>(tab.get(), name);
    }
    QLabel *label(const QString &name) { return WidgetTestKit::requireChild<QLabel>(tab.get(), name); }
    QComboBox *countdown()
    {
        return WidgetTestKit::requireChild<QComboBox>(tab.get(), QStringLiteral("quillon.advanced.reviewTimeout"));
    }
    // Collects every checked mode and not just the first, so two checked at once, or none, show up
    // in the comparison. The order is that of the list here, whatever was clicked last.
    QStringList checkedModes()
    {
        QStringList checked;
        for (const char *mode : {"off", "longText", "always"}) {
            if (button(QStringLiteral("quillon.advanced.reviewMode.") + QLatin1String(mode))->isChecked())
                checked.append(QLatin1String(mode));
        }
        return checked;
    }
    // Asks whether the widget would be visible if the tab were, so it also works on a tab that was
    // built but never shown.
    bool visible(const QString &name)
    {
        return WidgetTestKit::requireChild<QWidget>(tab.get(), name)->isVisibleTo(tab.get());
    }
    // Counts requests that reached the test service, so a catalogue taken from the cache does not
    // add to it.
    int catalogueFetches() const { return service.requestCount(RemoteCatalog::kPath); }

    std::unique_ptr<AdvancedTab> tab;
};

TEST_F(AdvancedTabTest, EmptySettingsShowTheDefaultsOfTheKeysOwnersAndWriteNothing)
{
    showTab();
    EXPECT_EQ(checkedModes(), QStringList{"off"});
    EXPECT_FALSE(countdown()->isEnabled());
    EXPECT_EQ(countdown()->currentText(), QStringLiteral("2 秒"));
    // The ten entries run from 1 to 10 seconds, so the entry at index i stands for i + 1 seconds.
    EXPECT_EQ(countdown()->count(), 10);
    EXPECT_EQ(countdown()->itemText(9), QStringLiteral("10 秒"));
    EXPECT_FALSE(button("quillon.advanced.terminalScope")->isChecked());
    EXPECT_EQ(label("quillon.advanced.terminalScope.caption")->text(), AdvancedTab::terminalCaption(false));
    EXPECT_TRUE(button("quillon.advanced.asrCleanup")->isChecked());
    EXPECT_TRUE(label("quillon.advanced.asrCleanup.caption")->text().startsWith(QStringLiteral("已开启：")));
    EXPECT_FALSE(button("quillon.advanced.debug")->isChecked());
    EXPECT_TRUE(label("quillon.advanced.debug.caption")->text().startsWith(QStringLiteral("默认只显示结论：")));
    EXPECT_FALSE(button("quillon.advanced.customProviders")->isChecked());
    // Signed out, own providers off: the sign-in notice alone.
    ASSERT_EQ(tab->providerRows().size(), 1);
    EXPECT_EQ(tab->providerRows().first()->objectName(), QStringLiteral("quillon.advanced.signInNotice"));
    EXPECT_EQ(label("quillon.advanced.signInNotice.text")->text(),
              QStringLiteral("登录后即可开始使用（含每月免费额度），无需配置。"));
    // Showing a default must not store it. Once written, it could no longer be told from a choice
    // the user made.
    for (const QString &key :
         {InjectionReview::modeKey, InjectionReview::timeoutKey, AdvancedTab::kForceAgentScopeKey,
          AdvancedTab::kServerCleanupKey, AdvancedTab::kDebugVerboseKey, ModelCatalog::kUseCustomKey})
        EXPECT_FALSE(settings.contains(key)) << key.toStdString();
}

TEST_F(AdvancedTabTest, StoredValuesThatMatchNoChoiceSelectNothingAndAreNeverRewritten)
{
    struct Case {
        QVariant mode;
        QVariant seconds;
        QStringList checked;
        bool countdownEnabled;
        // The countdown's expected index, where -1 means that no entry is selected.
        int index;
    };
    // Seconds from 1 to 10 select the index one below them: 10 gives 9 and 3 gives 2. The values
    // 0, 11 and -4 have no entry and give -1. In the last row both values have the wrong type, so
    // the mode falls back to off and the countdown to 2 seconds, which is index 1.
    const Case cases[] = {
        {QStringLiteral("always"), 0, {"always"}, true, -1},
        {QStringLiteral("longText"), 11, {"longText"}, true, -1},
        {QStringLiteral("longText"), 10, {"longText"}, true, 9},
        // Not exactly "off": the countdown stays usable although the reader treats the mode as off.
        {QStringLiteral("sometimes"), 3, {}, true, 2},
        {QStringLiteral("off"), -4, {"off"}, false, -1},
        // Another type counts as absent: the defaults.
        {7, QStringLiteral("5"), {"off"}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode.toString().toStdString() + " / " + c.seconds.toString().toStdString());
        settings.setValue(InjectionReview::modeKey, c.mode);
        settings.setValue(InjectionReview::timeoutKey, c.seconds);
        makeTab();
        EXPECT_EQ(checkedModes(), c.checked);
        EXPECT_EQ(countdown()->isEnabled(), c.countdownEnabled);
        EXPECT_EQ(countdown()->currentIndex(), c.index);
        // Reading the raw values back shows that the tab did not replace an unknown one with a
        // default or with the nearest entry.
        EXPECT_EQ(settings.value(InjectionReview::modeKey), c.mode);
        EXPECT_EQ(settings.value(InjectionReview::timeoutKey), c.seconds);
    }
    // A choice of the user's is written as a number.
    settings.setValue(InjectionReview::modeKey, QStringLiteral("always"));
    settings.setValue(InjectionReview::timeoutKey, 11);
    makeTab();
    // Emits the signal that a user's pick sends, since setting the index in code would not send
    // it. Index 3 stands for 4 seconds. Emitting does not move the selection, so the text checked
    // below changes only if the tab handles the pick.
    countdown()->activated(3);
    EXPECT_EQ(settings.intValue(InjectionReview::timeoutKey), 4);
    EXPECT_EQ(countdown()->currentText(), QStringLiteral("4 秒"));
}

TEST_F(AdvancedTabTest, ChoosingOffTurnsTheCountdownOffWithoutChangingIt)
{
    settings.setValue(InjectionReview::modeKey, QStringLiteral("always"));
    settings.setValue(InjectionReview::timeoutKey, 5);
    showTab();
    EXPECT_TRUE(countdown()->isEnabled());

    WidgetTestKit::click(button("quillon.advanced.reviewMode.off"));
    EXPECT_EQ(settings.stringValue(InjectionReview::modeKey), QStringLiteral("off"));
    EXPECT_EQ(checkedModes(), QStringList{"off"});
    EXPECT_FALSE(countdown()->isEnabled());
    // Off only disables the countdown. The 5 seconds stay stored and displayed, and are there
    // again when another mode is chosen.
    EXPECT_EQ(settings.intValue(InjectionReview::timeoutKey), 5);
    EXPECT_EQ(countdown()->currentText(), QStringLiteral("5 秒"));

    WidgetTestKit::click(button("quillon.advanced.reviewMode.longText"));
    EXPECT_EQ(settings.stringValue(InjectionReview::modeKey), QStringLiteral("longText"));
    EXPECT_TRUE(countdown()->isEnabled());
    // A value written elsewhere shows at once.
    settings.setValue(InjectionReview::modeKey, QStringLiteral("bogus"));
    // The unknown mode matches none of the three buttons, so the one chosen before has to be
    // unchecked as well.
    EXPECT_EQ(checkedModes(), QStringList{});
}

// The chosen mode was a sunken segment of all but the same grey as the others in a dark theme. In every look, and after
// each live switch between them, it stands at least 3:1 against the others with its name 4.5:1 on its fill.
TEST_F(AdvancedTabTest, TheChosenReviewModeStandsOutInLightAndDark)
{
    showTab();
    WidgetTestKit::click(button("quillon.advanced.reviewMode.longText"));
    // Only direct children are taken, so the list holds the segments themselves and no button
    // nested deeper.
    const QList<QToolButton *> modes =
        WidgetTestKit::requireChild<QWidget>(tab.get(), QStringLiteral("quillon.advanced.reviewMode"))
            ->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(modes.size(), 3);
    // The helper returns a list of the segments that fail, so an empty list means that each look
    // passed.
    EXPECT_EQ(WidgetTestKit::faintChosenSegmentsInEachLook(modes), QStringList());
}

TEST_F(AdvancedTabTest, EachBetaSwitchWritesItsKeyAndItsCaptionFollows)
{
    // The name is the switch's object name, and with ".caption" added it is the label's. The
    // fallback is what the switch shows while the key is absent, and the function gives the
    // wording for on and off.
    struct Case {
        const char *name;
        QString key;
        bool fallback;
        QString (*caption)(bool);
    };
    const Case cases[] = {
        {"quillon.advanced.terminalScope", AdvancedTab::kForceAgentScopeKey, false, &AdvancedTab::terminalCaption},
        {"quillon.advanced.asrCleanup", AdvancedTab::kServerCleanupKey, true, &AdvancedTab::cleanupCaption},
        {"quillon.advanced.debug", AdvancedTab::kDebugVerboseKey, false, &AdvancedTab::debugCaption},
    };
    showTab();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        QAbstractButton *toggle = button(name);
        QLabel *caption = label(name + QStringLiteral(".caption"));
        // If both wordings were the same, the caption checks below could not tell whether the
        // label followed.
        EXPECT_NE(c.caption(true), c.caption(false));
        // Nothing is stored yet, so the first click writes the opposite of the fallback. The
        // cleanup switch starts on and stores false, while the other two start off and store true.
        WidgetTestKit::click(toggle);
        EXPECT_EQ(settings.boolValue(c.key), !c.fallback);
        EXPECT_EQ(toggle->isChecked(), !c.fallback);
        EXPECT_EQ(caption->text(), c.caption(!c.fallback));
        // Written past the switch, directly into the settings. Both the switch and its caption
        // have to follow without a click.
        settings.setValue(c.key, c.fallback);
        EXPECT_EQ(toggle->isChecked(), c.fallback);
        EXPECT_EQ(caption->text(), c.caption(c.fallback));
    }
    EXPECT_TRUE(AdvancedTab::cleanupCaption(false).startsWith(QStringLiteral("已关闭：")));
    EXPECT_TRUE(AdvancedTab::debugCaption(true).startsWith(QStringLiteral("已开启：")));
}

TEST_F(AdvancedTabTest, OwnProvidersShowTheThreeSlotsAndTheManageButtonWhateverTheSignIn)
{
    settings.setValue(ModelCatalog::kUseCustomKey, true);
    showTab();
    const QList<QWidget *> rows = tab->providerRows();
    // Three slot rows and the manage button. The test ends here on another count, because the rows
    // are indexed below.
    ASSERT_EQ(rows.size(), 4);
    const ModelSlot slots[] = {ModelSlot::dictation, ModelSlot::command, ModelSlot::polish};
    for (int i = 0; i < 3; ++i) {
        auto *row = qobject_cast<SlotAssignRow *>(rows[i]);
        ASSERT_NE(row, nullptr);
        // The rows have to come in this order of slots, and each picker's object name is built
        // from its own slot.
        EXPECT_EQ(row->slot(), slots[i]);
        EXPECT_EQ(row->picker()->objectName(), QStringLiteral("quillon.models.slot.") + toString(slots[i]));
    }
    EXPECT_EQ(rows[3], tab->manageProviders());
    EXPECT_EQ(tab->findChild<QWidget *>(QStringLiteral("quillon.advanced.signInNotice")), nullptr);
    // The button presents the catalogue sheet over the tab's window.
    WidgetTestKit::click(tab->manageProviders()->button());
    ASSERT_TRUE(tab->manageProviders()->isPresented());
    tab->manageProviders()->sheet()->reject();
    EXPECT_FALSE(tab->manageProviders()->isPresented());

    // Signing in changes nothing here: the same rows live on.
    signIn();
    EXPECT_EQ(tab->providerRows(), rows);

    // Off while signed in: the signed-in note.
    WidgetTestKit::click(button("quillon.advanced.customProviders"));
    // The switch was on from the stored value, so this click turns it off and the slot rows give
    // way to a single note.
    EXPECT_EQ(settings.boolValue(ModelCatalog::kUseCustomKey), false);
    ASSERT_EQ(tab->providerRows().size(), 1);
    EXPECT_EQ(tab->providerRows().first()->objectName(), QStringLiteral("quillon.advanced.signedIn"));
    EXPECT_EQ(label("quillon.advanced.signedIn.text")->text(),
              QStringLiteral("已登录，转写与润色开箱即用，无需任何配置。"));

    // Signing out brings the notice back.
    accountStore.logout();
    drainEvents();
    EXPECT_EQ(tab->providerRows().first()->objectName(), QStringLiteral("quillon.advanced.signInNotice"));
}

// Without the keyring module (or libsecret, which it brings) the keys go to the private file: the tab where keys are
// set says so and names the package, where a keyring that answers gets no such line; the log says why the module did
// not load.
TEST_F(AdvancedTabTest, WithoutTheKeyringModuleTheTabSaysWhereKeysGoAndWhichPackage)
{
    makeTab();
    // The credential store starts asynchronously. Only after that is it known whether the keyring
    // answers, so the notice is not read earlier.
    ASSERT_TRUE(pumpUntil([&] { return credentials.hasStarted(); }));
    drainEvents();
    EXPECT_FALSE(visible(QStringLiteral("quillon.advanced.keyringMissing"))) << "a keyring that answers";

    // A new temporary directory is empty, so the module cannot be found there and loading it fails
    // in a predictable way.
    QTemporaryDir modules;
    // Set up before the store is built, so no message about the failed load can come too early to
    // be caught.
    LogCapture log;
    LoadedSecretStore missing(modules.path());
    CredentialStore keys(dir.filePath(QStringLiteral("keys")), settings, missing, clock);
    tab = std::make_unique<AdvancedTab>(
        AdvancedTab::Services{settings, launch(), loginItem, accountStore, {store, keys, remote, desktop}});
    ASSERT_TRUE(pumpUntil([&] { return keys.hasStarted(); }));
    drainEvents();
    EXPECT_FALSE(keys.usesKeyring());
    EXPECT_TRUE(visible(QStringLiteral("quillon.advanced.keyringMissing")));
    EXPECT_EQ(label(QStringLiteral("quillon.advanced.keyringMissing"))->text(),
              QStringLiteral("API Key 与登录信息保存在本机的私有文件中，未用系统钥匙环：无法加载系统钥匙环模块 "
                             "libquillon-secrets.so（需要 Debian 软件包 libsecret-1-0）"));
    // The whole filtered list is compared, so the failure has to be logged exactly once and with
    // the full path that was tried.
    EXPECT_EQ(log.lines().filter(QStringLiteral("[Module]")),
              QStringList{QStringLiteral("[Module] ") + modules.filePath(QStringLiteral("libquillon-secrets.so")) +
                          QStringLiteral(" cannot be loaded: The shared library was not found.")});
}

TEST_F(AdvancedTabTest, LaunchRowsFollowTheStatusAndWhetherTheEntryMayBeConfigured)
{
    struct Case {
        bool canConfigure;
        S status;
        bool on;
        bool enabled;
        bool moveCaption;
        bool approval;
    };
    // The switch is on only for the enabled status and can be used only where the entry may be
    // configured. The approval hint needs both that permission and a pending approval: the same
    // requiresApproval status shows the hint in the first group and only the move caption in the
    // second.
    const Case cases[] = {
        {true, S::enabled, true, true, false, false},         {true, S::requiresApproval, false, true, false, true},
        {true, S::notRegistered, false, true, false, false},  {true, S::notFound, false, true, false, false},
        {false, S::enabled, true, false, true, false},        {false, S::requiresApproval, false, false, true, false},
        {false, S::notRegistered, false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.canConfigure << " / " << int(c.status));
        loginItem.current = c.status;
        // showTab would keep the old tab, so it is dropped to have a new one built on this row's
        // status.
        tab.reset();
        launch(c.canConfigure);
        showTab();
        QAbstractButton *toggle = button("quillon.advanced.launchAtLogin");
        EXPECT_EQ(toggle->isChecked(), c.on);
        EXPECT_EQ(toggle->isEnabled(), c.enabled);
        EXPECT_EQ(visible("quillon.advanced.launchAtLogin.move"), c.moveCaption);
        EXPECT_EQ(visible("quillon.advanced.launchAtLogin.approval"), c.approval);
        EXPECT_FALSE(visible("quillon.advanced.launchAtLogin.error"));
        EXPECT_EQ(toggle->accessibleName(), QStringLiteral("登录时自动启动"));
    }

    // Approval pending: switching on opens the desktop's page, and the switch shows the status, still off.
    loginItem.current = S::requiresApproval;
    tab.reset();
    launch();
    showTab();
    WidgetTestKit::click(button("quillon.advanced.launchAtLogin"));
    // The switch and the button below lead to the same page, so the count goes from 1 to 2.
    EXPECT_EQ(loginItem.pageOpens, 1);
    EXPECT_FALSE(button("quillon.advanced.launchAtLogin")->isChecked());
    WidgetTestKit::click(button("quillon.advanced.launchAtLogin.systemSettings"));
    EXPECT_EQ(loginItem.pageOpens, 2);
    // Read with false as the fallback, so an absent key fails here just like a stored false.
    EXPECT_TRUE(settings.boolOr(LaunchAtLogin::kInitializedKey, false));
    // Approved elsewhere: the next refresh shows it.
    loginItem.current = S::enabled;
    // Changing the fake's status tells nobody. The switch moves only after the refresh has read it
    // again.
    launchAtLogin->refresh();
    EXPECT_TRUE(button("quillon.advanced.launchAtLogin")->isChecked());
    EXPECT_FALSE(visible("quillon.advanced.launchAtLogin.approval"));
}

TEST_F(AdvancedTabTest, ARefusedRegistrationLeavesTheSwitchOffUnderARedCaption)
{
    // Makes the fake login item refuse, with this text as the reason that the caption has to
    // repeat.
    loginItem.failure = QStringLiteral("没有写入权限");
    showTab();
    QAbstractButton *toggle = button("quillon.advanced.launchAtLogin");
    WidgetTestKit::click(toggle);
    // The registration was really tried, so the switch is off because of the refusal and not
    // because the click was ignored.
    EXPECT_EQ(loginItem.registers, 1);
    EXPECT_FALSE(toggle->isChecked());
    QLabel *error = label("quillon.advanced.launchAtLogin.error");
    EXPECT_TRUE(error->isVisibleTo(tab.get()));
    EXPECT_EQ(error->text(), QStringLiteral("无法开启登录时自动启动：没有写入权限"));
    EXPECT_EQ(error->palette().color(QPalette::WindowText), errorColor());

    // The next change of the switch clears it.
    loginItem.failure.clear();
    // The refused click left the switch off, so this one asks for registration again and not for
    // removal.
    WidgetTestKit::click(toggle);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(error->isVisibleTo(tab.get()));
}

TEST_F(AdvancedTabTest, TheSwitchCreatesAndRemovesTheAutostartEntry)
{
    // Comes first, so that the autostart path already resolves below this directory when the login
    // item is used.
    ConfigHome home;
    XdgAutostartLoginItem entry(LaunchOptions::loginItemCommand(QStringLiteral("/usr/bin/quillon")));
    // The real login item stands in for the fixture's fake here, so the clicks create and delete
    // an actual file.
    LaunchAtLogin realLaunch(settings, entry);
    tab = std::make_unique<AdvancedTab>(
        AdvancedTab::Services{settings, realLaunch, entry, accountStore, {store, credentials, remote, desktop}});
    showTab();
    const QString path = home.path() + QStringLiteral("/autostart/quillon.desktop");
    // Ends the test before the first click if the entry would land outside the test's own
    // directory.
    ASSERT_EQ(XdgAutostartLoginItem::entryPath(), path);
    QAbstractButton *toggle = button("quillon.advanced.launchAtLogin");
    EXPECT_FALSE(toggle->isChecked());

    WidgetTestKit::click(toggle);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(toggle->isChecked());
    WidgetTestKit::click(toggle);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(visible("quillon.advanced.launchAtLogin.error"));
    // The tab was built over the local login item and launch object, but it is a fixture member.
    // It is destroyed here, before they are.
    tab.reset();
}

TEST_F(AdvancedTabTest, EachShowingReadsTheLoginItemAndRefreshesTheCatalogueOnce)
{
    makeTab();
    // Built but never shown: nothing is read or fetched.
    loginItem.current = S::enabled;
    drainEvents();
    EXPECT_EQ(catalogueFetches(), 0);
    // The status is already enabled, but the switch still shows off, because a tab that was never
    // shown has not read it.
    EXPECT_FALSE(button("quillon.advanced.launchAtLogin")->isChecked());

    showTab();
    EXPECT_TRUE(button("quillon.advanced.launchAtLogin")->isChecked());
    // The refresh runs asynchronously, so the requests are counted only after it has ended.
    ASSERT_TRUE(pumpUntil([&] { return !tab->catalogRefresh().isRunning(); }));
    EXPECT_EQ(catalogueFetches(), 1);

    tab->hide();
    loginItem.current = S::notRegistered;
    // A cached catalogue older than six hours is fetched again at the next showing.
    clock.advance(std::chrono::seconds(qint64(RemoteCatalog::kFreshSeconds) + 60));
    tab->show();
    // Hiding and showing the same tab is enough to read the status again, and no new tab is
    // needed.
    EXPECT_FALSE(button("quillon.advanced.launchAtLogin")->isChecked());
    ASSERT_TRUE(pumpUntil([&] { return !tab->catalogRefresh().isRunning(); }));
    EXPECT_EQ(catalogueFetches(), 2);

    // A showing that ends before its refresh starts fetches nothing.
    tab->hide();
    // The cached catalogue is made too old once more, so a fetch would be due and its absence
    // means something.
    clock.advance(std::chrono::seconds(qint64(RemoteCatalog::kFreshSeconds) + 60));
    tab->show();
    // No events run between show and hide, so the refresh has not started yet. When the queue is
    // drained the tab is hidden again, and the count has to stay at 2.
    tab->hide();
    drainEvents();
    EXPECT_EQ(catalogueFetches(), 2);
}

} // namespace
