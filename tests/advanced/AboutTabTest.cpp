#include "SettingsTabsFixture.h"

#include "support/AppInfo.h"
#include "ui/main-window/FeedbackSheet.h"
#include "ui/onboarding/PrivacyPoints.h"
#include "ui/settings/HelpTip.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// An update framework that takes the switch's writes without acting on them.
class IgnoringUpdateFramework final : public UpdateFramework {
public:
    void setDelegate(UpdateFrameworkDelegate *) override {}
    void startUpdater() override {}
    void checkForUpdates() override {}
    bool canCheckForUpdates() const override { return true; }
    bool hasFeed() const override { return true; }
    // Stays true whatever is written, so a switch that turned false could only be showing a copy
    // of its own.
    bool automaticallyChecksForUpdates() const override { return true; }
    void setAutomaticallyChecksForUpdates(bool on) override { writes.append(on); }

    QList<bool> writes;
};

class AboutTabTest : public ::testing::Test, public SettingsTabsFixture {
protected:
    // The version is global to the process. TearDown also runs after a failed assertion, so later
    // tests get the old value back in that case too.
    void TearDown() override { QCoreApplication::setApplicationVersion(m_version); }

    // Builds a new tab on each call and destroys the previous one, so pointers taken from button()
    // or label() before a second call are no longer valid.
    AboutTab &showTab()
    {
        tab = std::make_unique<AboutTab>(aboutServices());
        shown(tab.get(), {640, 1000});
        return *tab;
    }
    QAbstractButton *button(const QString &name)
    {
        return WidgetTestKit::requireChild<QAbstractButton>(tab.get(), name);
    }
    QLabel *label(const QString &name) { return WidgetTestKit::requireChild<QLabel>(tab.get(), name); }

    std::unique_ptr<AboutTab> tab;

private:
    // Read when the fixture is constructed, which is before a test body can change it.
    QString m_version = QCoreApplication::applicationVersion();
};

TEST_F(AboutTabTest, TheVersionAndTheFivePrivacyPointsInOrder)
{
    QCoreApplication::setApplicationVersion(QString());
    showTab();
    EXPECT_EQ(label("quillon.about.version")->text(), QStringLiteral("?"));
    EXPECT_EQ(label("quillon.about.copyright")->text(), appCopyrightString());

    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
    showTab();
    EXPECT_EQ(label("quillon.about.version")->text(), QStringLiteral("3.2.1"));

    const QList<PrivacyPoints::Point> &points = PrivacyPoints::aboutPoints();
    // An assertion that ends the test, because the loop below indexes the list up to 4.
    ASSERT_EQ(points.size(), 5);
    QStringList titles;
    for (int i = 0; i < 5; ++i) {
        auto *row = WidgetTestKit::requireChild<QWidget>(tab.get(), QStringLiteral("quillon.about.privacy.point.") +
                                                                        QString::number(i));
        ASSERT_NE(row, nullptr);
        // The rows use the same names for their inner labels, so title and detail are looked up
        // inside the row and not in the whole tab.
        titles.append(WidgetTestKit::requireChild<QLabel>(row, QStringLiteral("title"))->text());
        EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(row, QStringLiteral("detail"))->text(), points[i].detail);
    }
    EXPECT_EQ(titles, (QStringList{"不保存你的内容", "不拿去训练模型", "不上传你的记录", "不把你锁在我们这",
                                   "同账号同步数字统计"}));
    auto *privacy = WidgetTestKit::requireChild<QWidget>(tab.get(), QStringLiteral("quillon.about.section.privacy"));
    HelpTip *tip = privacy->findChild<HelpTip *>();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(
        tip->text().endsWith(QStringLiteral("自带 Key 时上下文只发给你自己的服务商。\n\n完整说明见「隐私政策」。")));
}

TEST_F(AboutTabTest, TheUpdateRowsFollowTheChecker)
{
    framework.setCanCheck(false);
    showTab();
    QAbstractButton *check = button("quillon.about.checkForUpdates");
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(label("quillon.about.updateStatus")->text(), AppUpdateChecker::kInitialStatus);

    framework.setCanCheck(true);
    // The same button is asked again without rebuilding the tab, so it must have followed the
    // framework's change by itself.
    EXPECT_TRUE(check->isEnabled());
    // This function always allows the check, so the click reaches the framework and the count
    // becomes 1.
    updateChecker.start([] { return true; });
    WidgetTestKit::click(check);
    EXPECT_EQ(framework.userChecks, 1);

    // Busy: only the status line changes.
    updateChecker.start([] { return false; });
    QAbstractButton *automatic = button("quillon.about.automaticUpdates");
    const bool automaticBefore = automatic->isChecked();
    WidgetTestKit::click(check);
    EXPECT_EQ(framework.userChecks, 1);
    EXPECT_EQ(label("quillon.about.updateStatus")->text(), AppUpdateChecker::kBusyStatus);
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(automatic->isChecked(), automaticBefore);

    // The switch writes through the checker's updater and shows what the checker publishes.
    EXPECT_TRUE(automatic->isChecked());
    WidgetTestKit::click(automatic);
    EXPECT_FALSE(framework.automatic);
    EXPECT_FALSE(automatic->isChecked());
    // Written on the framework's side this time, without a click, and the switch still has to
    // follow.
    framework.setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(automatic->isChecked());
}

TEST_F(AboutTabTest, TheAutomaticCheckSwitchKeepsNoCopyOfItsOwn)
{
    IgnoringUpdateFramework ignoring;
    AppUpdateChecker checker(ignoring, clock, [] { return true; });
    tab = std::make_unique<AboutTab>(AboutTab::Services{*controller, checker, accountStore, client, desktop});
    shown(tab.get(), {640, 1000});
    QAbstractButton *automatic = button("quillon.about.automaticUpdates");
    WidgetTestKit::click(automatic);
    // The click asks for false and the framework only records it. Its answer is still true, so the
    // switch has to show true again.
    EXPECT_EQ(ignoring.writes, QList<bool>{false});
    EXPECT_TRUE(automatic->isChecked());
    // The tab was built over the local checker and framework, but as a fixture member it would
    // outlive them. It is destroyed here, while both still exist.
    tab.reset();
}

TEST_F(AboutTabTest, RunningTheOnboardingAgainRaisesTheCoordinatorsFlag)
{
    showTab();
    EXPECT_FALSE(controller->showOnboarding());
    WidgetTestKit::click(button("quillon.about.onboarding"));
    EXPECT_TRUE(controller->showOnboarding());
}

TEST_F(AboutTabTest, TheLinksOpenTheServicesPagesAndFallBackToTheBuiltInEndpoint)
{
    struct Case {
        QVariant serverURL;
        QString base;
    };
    const QString builtIn = AccountAPIClient::kBuiltInEndpoint;
    const Case cases[] = {
        {QVariant(), service.baseURL()},
        {QStringLiteral("https://svc.example.com/"), QStringLiteral("https://svc.example.com")},
        {QStringLiteral("not a server"), builtIn},
        {QStringLiteral("https://"), builtIn},
        {QStringLiteral("http://exa mple.com"), builtIn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serverURL.toString().toStdString());
        settings.setValue(AccountAPIClient::kServerURLKey, c.serverURL);
        showTab();
        // The desktop collects addresses across the cases, so the list is emptied to compare just
        // this round's three.
        desktop.opened.clear();
        WidgetTestKit::click(button("quillon.about.privacyPolicy"));
        WidgetTestKit::click(button("quillon.about.terms"));
        QAbstractButton *website = button("quillon.about.website");
        WidgetTestKit::click(website);
        EXPECT_EQ(desktop.opened,
                  (QList<QUrl>{QUrl(c.base + "/privacy"), QUrl(c.base + "/terms"), QUrl(c.base + "/")}));
        EXPECT_EQ(website->text(), QUrl(c.base).host());
    }
    // The loop ended on a case that falls back, so the button now shows the built-in endpoint's
    // host.
    EXPECT_EQ(button("quillon.about.website")->text(), QStringLiteral("quillon.torvek.cn"));
}

TEST_F(AboutTabTest, FeedbackOpensAFreshSheetEachTime)
{
    showTab();
    QAbstractButton *write = button("quillon.about.feedback");
    WidgetTestKit::click(write);
    // A QPointer turns null when the sheet is deleted, which is how the test sees below that
    // closing destroys it.
    QPointer<FeedbackSheet> first = tab->feedbackSheet();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    // Moves the sheet away from its initial kind. Finding bug again in the next sheet then shows
    // that it is a new one and not this one reused.
    first->setKind(FeedbackSheet::Kind::other);
    // While one is open, no second one.
    tab->showFeedback();
    EXPECT_EQ(tab->feedbackSheet(), first);

    first->reject();
    // Rejecting does not have to delete the sheet at once, so events are run until the pointer is
    // null.
    ASSERT_TRUE(pumpUntil([&] { return !first; }));
    EXPECT_EQ(tab->feedbackSheet(), nullptr);
    WidgetTestKit::click(write);
    ASSERT_NE(tab->feedbackSheet(), nullptr);
    EXPECT_EQ(tab->feedbackSheet()->kind(), FeedbackSheet::Kind::bug);
    tab->feedbackSheet()->reject();
}

} // namespace

TEST_F(AboutTabTest, ABuildWithoutAFeedSaysWhereUpdatesComeFromAndOffersNothingThatCannotAct)
{
    FakeUpdateFramework noFeed;
    noFeed.feed = false;
    noFeed.canCheck = false;
    AppUpdateChecker checker{noFeed, clock, [] { return true; }};
    // This tab refers to two locals of the test. The showTab call further down replaces it before
    // they go out of scope.
    tab = std::make_unique<AboutTab>(AboutTab::Services{*controller, checker, accountStore, client, desktop});
    shown(tab.get(), {640, 1000});

    const QString status = label("quillon.about.updateStatus")->text();
    EXPECT_EQ(status, AppUpdateChecker::kPackageManagerStatus);
    EXPECT_TRUE(status.contains(QStringLiteral("软件包管理器")));
    // Uses findChild and not button(), because here the widget is expected to be absent.
    EXPECT_FALSE(tab->findChild<QWidget *>(QStringLiteral("quillon.about.checkForUpdates")));
    EXPECT_FALSE(tab->findChild<QWidget *>(QStringLiteral("quillon.about.automaticUpdates")));
    QStringList shownTexts;
    for (const QLabel *l : tab->findChildren<QLabel *>())
        shownTexts.append(l->text());
    // QStringList::contains compares whole texts, so each entry is the complete wording of a
    // label.
    for (const char *untrue : {"自动检查新版本，安装前由你确认。", "自动检查更新", "安装更新前会征求你的确认"})
        EXPECT_FALSE(shownTexts.contains(QString::fromUtf8(untrue))) << untrue;
    WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(tab.get()), QStringLiteral("about-tab-without-feed"));

    // With a feed, as before: the status, the button and the switch.
    showTab();
    EXPECT_EQ(label("quillon.about.updateStatus")->text(), AppUpdateChecker::kInitialStatus);
    EXPECT_TRUE(button("quillon.about.checkForUpdates"));
    EXPECT_TRUE(button("quillon.about.automaticUpdates"));
}

TEST_F(AboutTabTest, TheCopyrightLineComesFromTheApplicationsMetadata)
{
    const QVariant saved = qApp->property(kAppCopyrightProperty);
    qApp->setProperty(kAppCopyrightProperty, QStringLiteral("© 2026 Quillon"));
    showTab();
    EXPECT_EQ(label("quillon.about.copyright")->text(), QStringLiteral("© 2026 Quillon"));
    EXPECT_FALSE(label("quillon.about.copyright")->text().isEmpty());
    WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(tab.get()), QStringLiteral("about-tab"));
    // TearDown restores only the version, so the property is put back here. If it was not set
    // before, saved is an invalid QVariant, and setting that removes the dynamic property again.
    qApp->setProperty(kAppCopyrightProperty, saved);
}
