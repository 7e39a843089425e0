/*
 * Drives the home page through the fixture's fakes and checks which sections it shows, what they
 * say and what their buttons do. A test changes a setting, a fake or the history, then either
 * drains the event loop, for state the page observes, or calls refresh(), for state it reads only
 * then. Widgets are looked up by object name, mostly anew after each change, because a rebuilt
 * section has new widgets. Account refreshes are timed by advancing the test clock, and real
 * waiting is limited to pumping events until a reply has arrived.
 */
#include "HomeFixture.h"

#include "ui/main-window/components/KeyCap.h"
#include "ui/main-window/components/PixelText.h"
#include "ui/main-window/components/PlanBadge.h"
#include "ui/main-window/components/QuotaBar.h"
#include "ui/main-window/components/TailElidedLabel.h"
#include "ui/main-window/home/HomeBanners.h"
#include "ui/main-window/home/HomeHero.h"
#include "ui/main-window/home/RecentCard.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

const QString kMe = QStringLiteral("/v1/me");

// The texts of a row's labels and key caps, in the order they were added.
QStringList lineTexts(const QWidget *row)
{
    QStringList texts;
    // Only direct children count, so text nested deeper in a row is left out. Square brackets mark
    // a key cap and angle brackets a button, so an expected line also fixes the kind of each
    // piece: "[语音键]" is a cap, "<去检查>" a button. Empty labels add nothing.
    for (QWidget *child : row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (auto *label = qobject_cast<QLabel *>(child); label && !label->text().isEmpty())
            texts.append(label->text());
        else if (auto *cap = qobject_cast<KeyCap *>(child))
            texts.append(QStringLiteral("[") + cap->label() + QStringLiteral("]"));
        else if (auto *button = qobject_cast<QAbstractButton *>(child))
            texts.append(QStringLiteral("<") + button->text() + QStringLiteral(">"));
    }
    return texts;
}

} // namespace

TEST_F(HomeFixture, SectionsFollowSignInOwnKeysAndOnboarding)
{
    HomePage &home = makePage();
    EXPECT_EQ(home.visibleSectionNames(),
              QStringList({"hero", "onboardingCard", "permissionBanner", "loginBanner", "deviceCard", "speakerCard",
                           "statistics", "activity", "recent"}))
        << "a first-run user";

    struct Case {
        const char *what;
        bool useCustom;
        bool dismissed;
        bool ready;
        QStringList banners; // the sections between the hero and the device card, and the API-key banner
    };
    const Case signedOut[] = {
        {"the login banner cannot be dismissed", false, true, false, {"loginBanner"}},
        {"own keys: the hint instead, and the key is missing", true, false, false, {"loginHintBanner", "apiKeyBanner"}},
        {"own keys, hint dismissed", true, true, false, {"apiKeyBanner"}},
        {"own keys, key set, hint dismissed", true, true, true, {}},
    };
    const Case signedIn[] = {
        {"signed in", false, false, false, {"quotaCard"}},
        {"signed in, dismissed", false, true, false, {"quotaCard"}},
        {"signed in with own keys and no key", true, false, false, {"quotaCard", "apiKeyBanner"}},
        {"signed in with own keys and a key", true, true, true, {"quotaCard"}},
    };
    // Takes the permission banner and the onboarding card off the page for the tables below, so
    // their cases differ only by sign-in, own keys, the dismissed flag and readiness.
    permissions.setGrants(true, true);
    settings.setValue("onboarding.shown", true);
    // Sets the state of one case, refreshes, and builds the full section list in page order. The
    // API-key banner sits after the speaker card, apart from the others: own keys with no key
    // gives hero, loginHintBanner, deviceCard, speakerCard, apiKeyBanner, statistics, activity,
    // recent.
    auto check = [&](const Case &c) {
        settings.setValue("app.useCustom", c.useCustom);
        settings.setValue("account.loginBannerDismissed", c.dismissed);
        dictationReady = c.ready;
        home.refresh();
        QStringList expected{"hero"};
        for (const QString &banner : c.banners) {
            if (banner != "apiKeyBanner")
                expected.append(banner);
        }
        expected << "deviceCard"
                 << "speakerCard";
        if (c.banners.contains("apiKeyBanner"))
            expected << "apiKeyBanner";
        expected << "statistics"
                 << "activity"
                 << "recent";
        EXPECT_EQ(home.visibleSectionNames(), expected) << c.what;
    };
    for (const Case &c : signedOut)
        check(c);
    // Has to come between the two tables, since the cases share one page and one account and the
    // first table needs a signed-out user.
    signIn();
    for (const Case &c : signedIn)
        check(c);

    // Readiness and "app.useCustom" are read at each refresh, never observed by themselves.
    dictationReady = false;
    // The last case left own keys on with a key set, so the banner is absent at this point.
    // Clearing the plain bool sends no signal, and the page keeps its old answer until something
    // makes it refresh.
    EXPECT_FALSE(home.visibleSectionNames().contains("apiKeyBanner")) << "no refresh yet";
    Q_EMIT history.recordsChanged(); // any observed change
    drainEvents();
    EXPECT_TRUE(home.visibleSectionNames().contains("apiKeyBanner"));
    // Own keys are now off, so the banner no longer applies, yet it stays through the drain and
    // goes at the explicit refresh. Code that changes this setting cannot count on the page
    // following by itself.
    settings.setValue("app.useCustom", false);
    drainEvents();
    EXPECT_TRUE(home.visibleSectionNames().contains("apiKeyBanner")) << "the key is not observed";
    home.refresh();
    EXPECT_FALSE(home.visibleSectionNames().contains("apiKeyBanner"));

    // The two bound settings are observed.
    settings.setValue("onboarding.shown", false);
    drainEvents();
    EXPECT_TRUE(home.visibleSectionNames().contains("onboardingCard"));
}

TEST_F(HomeFixture, OnboardingCardShowsLiveStepsUntilOnboardingIsFinished)
{
    HomePage &home = makePage();
    auto stepSymbols = [&] {
        return QStringList{
            WidgetTestKit::requireChild<QLabel>(&home, "quillon.home.stepDevice.symbol")->accessibleName(),
            WidgetTestKit::requireChild<QLabel>(&home, "quillon.home.stepAccount.symbol")->accessibleName(),
        };
    };
    EXPECT_EQ(stepSymbols(), QStringList({"circle", "circle"}));
    EXPECT_EQ(WidgetTestKit::requireChild<QWidget>(&home, "quillon.home.stepDevice")->accessibleName(),
              QStringLiteral("设备待连接"));

    // Setting the fake's field tells nobody; the signal after it is what makes the page look
    // again. The sign-in that follows drains the event loop, so both steps are up to date when
    // they are read.
    bleMic.isConnected = true;
    Q_EMIT bleMic.changed();
    signIn();
    // Finished steps do not remove the card. It stays until "onboarding.shown" is true, which this
    // test sets further down.
    EXPECT_EQ(stepSymbols(), QStringList({"checkmark.circle", "checkmark.circle"})) << "both done, card stays";
    EXPECT_EQ(WidgetTestKit::requireChild<QWidget>(&home, "quillon.home.stepAccount")->accessibleName(),
              QStringLiteral("账号已登录"));
    EXPECT_TRUE(home.visibleSectionNames().contains("onboardingCard"));

    auto *proceed = WidgetTestKit::requireChild<QPushButton>(&home, "quillon.home.continueOnboarding");
    // Padded as a prominent button is, not hugging its title.
    EXPECT_GE(proceed->width(), proceed->fontMetrics().horizontalAdvance(proceed->text()) + 36);
    EXPECT_GE(proceed->height(), proceed->fontMetrics().height() + 14);
    // The click asks the controller to show the onboarding and leaves the setting alone. Once the
    // setting is written and the events are drained, the card and its button are gone, so this
    // pointer must not be used after that.
    proceed->click();
    EXPECT_TRUE(controller->showOnboarding());
    settings.setValue("onboarding.shown", true);
    drainEvents();
    EXPECT_FALSE(home.visibleSectionNames().contains("onboardingCard"));
    EXPECT_FALSE(home.findChild<QWidget *>("quillon.home.continueOnboarding")) << "the old card is gone";
}

TEST_F(HomeFixture, HowToLineNamesWhatTheUserHas)
{
    struct Case {
        bool connected;
        const char *chord; // stored text, nullptr for none
        QStringList line;
    };
    // A connected device wins over a stored chord, as the first case shows. Without a device the
    // chord is spelled out in key caps, and a chord that cannot be read, such as
    // "leftCommand+banana", gives the same line as no chord at all.
    const Case cases[] = {
        {true, "leftCommand+key49", {"点按", "[语音键]", "说话，再点一下结束，", "[星芒键]", "一键发送。"}},
        {false, "leftCommand+key49", {"连上设备拿起就说，也可按", "[左 Super+空格]", "开始听写，再按一下结束。"}},
        {false, "leftControl+leftOption", {"连上设备拿起就说，也可按", "[左 Ctrl+左 Alt]", "开始听写，再按一下结束。"}},
        // A letter by what it types in the keyboard layout.
        {false,
         "leftControl+leftOption+key2",
         {"连上设备拿起就说，也可按", "[左 Ctrl+左 Alt+D]", "开始听写，再按一下结束。"}},
        {false, "leftCommand+banana", {"连接 Quillon，点按语音键开始说话，再点一下结束。"}},
        {false, nullptr, {"连接 Quillon，点按语音键开始说话，再点一下结束。"}},
    };
    HomePage &home = makePage();
    for (const Case &c : cases) {
        bleMic.isConnected = c.connected;
        if (c.chord)
            settings.setValue("hotkey.chord.dictation", QString::fromUtf8(c.chord));
        else
            settings.remove("hotkey.chord.dictation");
        // The connection flag was changed without its signal, so the page has to be told to read
        // it again. The row is then looked up anew, as the refresh may have replaced it.
        home.refresh();
        EXPECT_EQ(lineTexts(WidgetTestKit::requireChild<QWidget>(&home, "quillon.home.howTo")), c.line)
            << c.connected << " " << (c.chord ? c.chord : "none");
    }
}

TEST_F(HomeFixture, RecentCardShowsTheFourNewestOrTheRightHint)
{
    HomePage &home = makePage();
    // Searches again at each call, because the card's rows are replaced when the history changes
    // and a kept list would go stale.
    auto rows = [&] { return home.findChildren<RecentRow *>(); };

    struct Hint {
        bool connected;
        const char *chord;
        QString text;
    };
    const QString keyHint = QStringLiteral("还没有听写记录，按一下已设置的快捷键，说点什么试试。");
    const QString deviceHint = QStringLiteral("还没有听写记录，点按设备语音键，说点什么试试。");
    // The shortcut is suggested only when no device is connected and the stored chord can be read.
    // The other three cases fall back to the device's voice key, even the one with a valid chord
    // and a connected device.
    const Hint hints[] = {
        {false, "leftCommand+key49", keyHint},
        {true, "leftCommand+key49", deviceHint},
        {false, "leftCommand+banana", deviceHint},
        {false, nullptr, deviceHint},
    };
    for (const Hint &h : hints) {
        bleMic.isConnected = h.connected;
        if (h.chord)
            settings.setValue("hotkey.chord.dictation", QString::fromUtf8(h.chord));
        else
            settings.remove("hotkey.chord.dictation");
        home.refresh();
        EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&home, "quillon.home.recentEmpty")->text(), h.text);
        EXPECT_FALSE(home.findChild<QWidget *>("quillon.home.showAllHistory"));
        EXPECT_TRUE(rows().isEmpty());
    }

    // Two rules in one record: a row shows the text up to its first line break, and the
    // application name in capitals, so "wechat" becomes "WECHAT".
    addRecord(QStringLiteral("第一条\n第二行不显示"), QStringLiteral("wechat"));
    drainEvents();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_FALSE(home.findChild<QWidget *>("quillon.home.recentEmpty"));
    EXPECT_EQ(rows()[0]->findChild<TailElidedLabel *>("quillon.home.recentText")->fullText(), QStringLiteral("第一条"));
    EXPECT_EQ(rows()[0]->findChild<QLabel *>("quillon.home.recentApp")->text(), QStringLiteral("WECHAT"));
    EXPECT_EQ(home.findChildren<QWidget *>("quillon.home.recentDivider").size(), 1) << "a divider above every row";

    // One record has an application name that is present but empty, the next has none, and the row
    // must omit the label for both. The third has an empty text and still gets a row.
    addRecord(QStringLiteral("二"), QString());
    addRecord(QStringLiteral("三"));
    addRecord(QString(), QStringLiteral("Code"));
    drainEvents();
    ASSERT_EQ(rows().size(), 4);
    // Rows run newest first: index 0 is the record from "Code", 1 is "三" with no application, 2 is
    // "二" with the empty name, and 3 is the first record.
    EXPECT_FALSE(rows()[1]->findChild<QLabel *>("quillon.home.recentApp")) << "no application";
    EXPECT_FALSE(rows()[2]->findChild<QLabel *>("quillon.home.recentApp")) << "an empty application name";

    // The fifth record pushes the oldest, "第一条", off the card, while the count stays at four.
    addRecord(QStringLiteral("五"));
    drainEvents();
    ASSERT_EQ(rows().size(), 4);
    QStringList shown;
    for (RecentRow *row : rows())
        shown.append(row->findChild<TailElidedLabel *>("quillon.home.recentText")->fullText());
    EXPECT_EQ(shown, QStringList({"五", "", "三", "二"})) << "the four newest, newest first";

    WidgetTestKit::requireChild<QAbstractButton>(&home, "quillon.home.showAllHistory")->click();
    EXPECT_EQ(controller->mainPage(), MainPage::history);
}

// The time column is Chinese hours and minutes whatever the process locale (LANG=C gave "14:13:2", cut at 48 px).
TEST_F(HomeFixture, RecentTimeIsChineseHoursAndMinutesUnderAnyLocale)
{
    // A default-constructed QLocale is the current default, so this keeps what the loop
    // overwrites. It is put back at the end because the default is process-wide and would carry
    // over into later tests.
    const QLocale before;
    DictationRecord record;
    record.id = QUuid::createUuid();
    record.date = QDateTime(QDate(2026, 12, 13), QTime(14, 13, 22));
    record.renderText = QStringLiteral("下午的会改到三点");
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Chinese)}) {
        QLocale::setDefault(locale);
        const std::string name = locale.name().toStdString();
        EXPECT_EQ(RecentRow::timeText(QDateTime(QDate(2026, 3, 4), QTime(14, 5))), QStringLiteral("14:05")) << name;
        // Seconds are dropped, not rounded: 9:05:59 stays "09:05". The hour keeps its leading
        // zero, so each time is five characters wide.
        EXPECT_EQ(RecentRow::timeText(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 59))), QStringLiteral("09:05")) << name;
        // Built inside the loop, after the default locale has been switched, so that the row
        // formats its time under the locale being tested.
        RecentRow row(record);
        row.resize(560, 44);
        row.show();
        const auto *time = WidgetTestKit::requireChild<QLabel>(&row, "quillon.home.recentTime");
        EXPECT_EQ(time->text(), QStringLiteral("14:13")) << name;
        // Measured with the label's own font, after the row has been given a size and shown, so
        // the width compared is the one the layout assigned.
        EXPECT_LE(QFontMetrics(time->font()).horizontalAdvance(time->text()), time->width()) << name << ": not cut";
        if (locale == QLocale::c())
            WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(&row), QStringLiteral("home-recent-row-c-locale"));
    }
    QLocale::setDefault(before);
}

TEST_F(HomeFixture, BannersCallTheirOwners)
{
    HomePage &home = makePage();
    auto permissionLine = [&] {
        return lineTexts(WidgetTestKit::requireChild<QWidget>(&home, "quillon.home.permissionBanner"));
    };
    EXPECT_EQ(permissionLine(),
              QStringList({"未找到可用的麦克风", "<去检查>", "未授权辅助功能（快捷键与自动输入需要）", "<去授权>"}))
        << "microphone first";
    // Clicked in the reverse of the display order, so the recorded requests show that each button
    // asks for its own permission.
    WidgetTestKit::requireChild<QPushButton>(&home, "quillon.home.requestAccessibility")->click();
    WidgetTestKit::requireChild<QPushButton>(&home, "quillon.home.requestMicrophone")->click();
    EXPECT_EQ(permissions.requests,
              QStringList({FakePermissionManager::kAccessibilityPane, FakePermissionManager::kMicrophonePane}));
    // The microphone is now granted and accessibility is not. The banner keeps its second line and
    // drops the first together with its button.
    permissions.setGrants(true, false);
    drainEvents();
    EXPECT_EQ(permissionLine(), QStringList({"未授权辅助功能（快捷键与自动输入需要）", "<去授权>"}));
    EXPECT_FALSE(home.findChild<QWidget *>("quillon.home.requestMicrophone"));

    // The login button is disabled while the browser sign-in is pending.
    auto *login = WidgetTestKit::requireChild<QPushButton>(&home, "quillon.home.login");
    EXPECT_EQ(login->text(), QStringLiteral("去登录"));
    login->click();
    EXPECT_EQ(desktop.opened.size(), 1);
    drainEvents();
    // Looked up again after the drain, since the pending state may have rebuilt the banner and
    // left the earlier pointer dangling.
    login = WidgetTestKit::requireChild<QPushButton>(&home, "quillon.home.login");
    EXPECT_EQ(login->text(), QStringLiteral("登录中…"));
    EXPECT_FALSE(login->isEnabled());
    EXPECT_FALSE(home.findChild<QWidget *>("quillon.home.dismissLoginHint")) << "the login banner has no close button";
    account.cancelPendingLogin();

    // The own-key user's hint is closed for good by its close button.
    settings.setValue("app.useCustom", true);
    // Needed because "app.useCustom" is not observed. With no key ready, this refresh also brings
    // up the API-key banner, whose two buttons are used further down.
    home.refresh();
    ASSERT_TRUE(home.visibleSectionNames().contains("loginHintBanner"));
    WidgetTestKit::requireChild<QAbstractButton>(&home, "quillon.home.dismissLoginHint")->click();
    // The click writes the setting at once, while the banner disappears only after the drain, when
    // the page has reacted to the change.
    EXPECT_EQ(settings.boolValue("account.loginBannerDismissed"), true);
    drainEvents();
    EXPECT_FALSE(home.visibleSectionNames().contains("loginHintBanner"));

    // "去配置" selects the advanced tab before it switches to the settings page.
    QStringList order;
    QObject::connect(controller.get(), &AppController::settingsTabChanged, [&] { order.append("tab"); });
    QObject::connect(controller.get(), &AppController::mainPageChanged, [&] { order.append("page"); });
    WidgetTestKit::requireChild<QPushButton>(&home, "quillon.home.configureKey")->click();
    EXPECT_EQ(order, QStringList({"tab", "page"}));
    EXPECT_EQ(controller->settingsTab(), SettingsTab::advanced);
    EXPECT_EQ(controller->mainPage(), MainPage::settings);

    WidgetTestKit::requireChild<QAbstractButton>(&home, "quillon.home.keyHelp")->click();
    // The first address was opened by the login button, so the help link is the second and last
    // one.
    ASSERT_EQ(desktop.opened.size(), 2);
    const QUrl link = desktop.opened.last();
    EXPECT_TRUE(link.isValid());
    EXPECT_FALSE(link.host().isEmpty());
    EXPECT_EQ(link.path(), QStringLiteral("/"));
    EXPECT_EQ(link.query(), QStringLiteral("apiKey=1"));
}

TEST(HomeQuotaTest, FiguresAndMessages)
{
    using HomeBanners::QuotaView;
    struct Case {
        qint64 used, limit, remaining;
        const char *planCode;
        QuotaView view;
    };
    const QString freeDone = QStringLiteral("本月免费时长用完了。开通月订阅后可继续使用。");
    const QString planDone = QStringLiteral("本月套餐时长用完了。如需加时，可联系支持。");
    // Minutes are whole seconds divided by 60 with the fraction cut: 750 s used is 12, 119 s left
    // is 1. The remaining figure comes from its own argument, not from limit minus used, and does
    // not go below "0", though used may exceed the limit (66 / 60) or be negative. A limit of zero
    // or less gives the syncing view without figures, whatever was used.
    const Case cases[] = {
        {0, 0, 0, "free", {true, {}, {}, {}}},
        {120, -5, 0, "free", {true, {}, {}, {}}},
        {750, 36000, 119, "free", {false, "1", "已用 12 / 600 分钟", {}}},
        {3541, 3600, 59, "free", {false, "0", "已用 59 / 60 分钟", {}}},
        {3600, 3600, 0, "free", {false, "0", "已用 60 / 60 分钟", freeDone}},
        {4000, 3600, -400, "free", {false, "0", "已用 66 / 60 分钟", freeDone}},
        {3600, 3600, 0, "Free", {false, "0", "已用 60 / 60 分钟", planDone}},
        {3600, 3600, 0, "pro", {false, "0", "已用 60 / 60 分钟", planDone}},
        {-60, 600, 660, "free", {false, "11", "已用 -1 / 10 分钟", {}}},
    };
    for (const Case &c : cases) {
        // The exhausted message depends on the remaining seconds, not on the minutes shown: 59 s
        // left reads "0" without a message, and 0 s or less brings one. The plan code is compared
        // with its case, so "Free" gets the paid plan's message.
        EXPECT_EQ(HomeBanners::quotaView(c.used, c.limit, c.remaining, QString::fromUtf8(c.planCode)), c.view)
            << c.used << "/" << c.limit << " remaining " << c.remaining << " " << c.planCode;
    }
    // A missing plan name falls back to "FREE". Others are put in capitals, which leaves Chinese
    // names as they are.
    EXPECT_EQ(PlanBadge::badgeText(QString()), QStringLiteral("FREE"));
    EXPECT_EQ(PlanBadge::badgeText(QStringLiteral("pro monthly")), QStringLiteral("PRO MONTHLY"));
    EXPECT_EQ(PlanBadge::badgeText(QStringLiteral("免费版")), QStringLiteral("免费版"));
}

TEST_F(HomeFixture, QuotaCardShowsTheSignedInAccount)
{
    HomePage &home = makePage();
    signIn();
    // A limit of zero means the figures are not known yet, so the card shows the syncing label in
    // place of the bar. The empty plan name also makes the badge fall back to "FREE".
    setUsage(0, 0, 0, QStringLiteral("free"), QString());
    EXPECT_TRUE(home.findChild<QLabel *>("quillon.home.quotaSyncing"));
    EXPECT_FALSE(home.findChild<QuotaBar *>("quillon.home.quotaBar")) << "syncing: no bar, no figures";
    EXPECT_EQ(WidgetTestKit::requireChild<PlanBadge>(&home, "quillon.home.planBadge")->text(), QStringLiteral("FREE"));
    EXPECT_TRUE(WidgetTestKit::requireChild<PlanBadge>(&home, "quillon.home.planBadge")->emphasized());

    // The plan code and the plan name go separate ways: "free" picks the exhausted message, while
    // "basic" is what the badge shows. With 3600 of 3600 seconds used, the bar's fraction is
    // exactly 1.
    setUsage(3600, 3600, 0, QStringLiteral("free"), QStringLiteral("basic"));
    EXPECT_FALSE(home.findChild<QLabel *>("quillon.home.quotaSyncing"));
    EXPECT_EQ(WidgetTestKit::requireChild<PixelText>(&home, "quillon.home.quotaRemaining")->text(),
              QStringLiteral("0"));
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&home, "quillon.home.quotaUsage")->text(),
              QStringLiteral("已用 60 / 60 分钟"));
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&home, "quillon.home.quotaExhausted")->text(),
              QStringLiteral("本月免费时长用完了。开通月订阅后可继续使用。"));
    EXPECT_EQ(WidgetTestKit::requireChild<PlanBadge>(&home, "quillon.home.planBadge")->text(), QStringLiteral("BASIC"));
    EXPECT_DOUBLE_EQ(WidgetTestKit::requireChild<QuotaBar>(&home, "quillon.home.quotaBar")->fraction(), 1.0);
}

TEST_F(HomeFixture, AccountIsRefreshedWhileThePageIsShownAndThirtySecondsAfterEachRefresh)
{
    signIn();
    // Taken after the sign-in, which loads the profile itself, so the counts below hold only
    // requests made from here on.
    const int base = service.requestCount(kMe);
    auto requests = [&] { return service.requestCount(kMe) - base; };
    // Several drains give an unwanted request time to reach the service before the test claims
    // that none was sent.
    auto settle = [] {
        for (int i = 0; i < 5; ++i)
            drainEvents();
    };
    // Each profile reply carries a new usage figure, so the test sees when a refresh has completed.
    qint64 marker = 1000;
    // Has to be called before the step that triggers a refresh. completed() waits for the newest
    // marker, so a reply that still carried the old figure would leave it waiting.
    auto nextReply = [&] { service.usage["used_seconds"] = ++marker; };
    auto completed = [&] { return pumpUntil([&] { return account.usedSeconds() == marker; }); };

    HomePage &home = makePage(false);
    EXPECT_EQ(requests(), 0) << "not before it is on screen";
    nextReply();
    home.show();
    ASSERT_TRUE(completed());
    EXPECT_EQ(requests(), 1);
    nextReply();
    // Stops 100 ms short of the interval and then crosses it, which pins the delay at 30 s from
    // both sides.
    clock.advance(29900ms);
    settle();
    EXPECT_EQ(requests(), 1);
    clock.advance(100ms);
    ASSERT_TRUE(completed());
    EXPECT_EQ(requests(), 2);

    // A refresh held for 10 s: the next one comes 30 s after it has completed.
    service.script("GET", kMe, FakeHttpServer::Reply::delayedServiceAnswer(10s));
    nextReply();
    clock.advance(30s);
    // Waits for the request to arrive, not for completion: the reply is held on the test clock and
    // cannot come before the clock moves another 10 s.
    ASSERT_TRUE(pumpUntil([&] { return requests() == 3; }));
    clock.advance(10s);
    ASSERT_TRUE(completed());
    nextReply();
    // Tells the two ways of counting apart. By now 39.9 s have passed since the held refresh was
    // sent but 29.9 s since it completed, so an interval counted from the start would already have
    // sent a fourth request.
    clock.advance(29900ms);
    settle();
    EXPECT_EQ(requests(), 3);
    clock.advance(100ms);
    ASSERT_TRUE(completed());
    EXPECT_EQ(requests(), 4);

    // Hidden during the sleep: no more; shown again: at once.
    home.hide();
    // Three full intervals pass while the page is hidden. The next request has to come from
    // showing it again, with no further advance of the clock.
    clock.advance(90s);
    settle();
    EXPECT_EQ(requests(), 4);
    nextReply();
    home.show();
    ASSERT_TRUE(completed());
    EXPECT_EQ(requests(), 5);

    // The window deletes the page on a switch, also while a refresh is held.
    service.script("GET", kMe, FakeHttpServer::Reply::delayedServiceAnswer(5s));
    nextReply();
    clock.advance(30s);
    ASSERT_TRUE(pumpUntil([&] { return requests() == 6; }));
    // Destroys the page while its request is still open. The account store outlives it and takes
    // in the late reply, which completed() confirms, and two more intervals then bring no seventh
    // request.
    page.reset();
    clock.advance(5s);
    ASSERT_TRUE(completed());
    clock.advance(60s);
    settle();
    EXPECT_EQ(requests(), 6);
}

TEST_F(HomeFixture, BannerTextsUseTheBannersWidth)
{
    // The login banner of a signed-out user and the API-key banner of an own-key user without a key: each text takes
    // the width beside its buttons and stays on one line in the main window's detail column.
    for (const bool ownKeys : {false, true}) {
        SCOPED_TRACE(ownKeys);
        // Written before the page is built, as the page does not observe this setting. Each pass
        // makes a new page, which replaces the one from the pass before.
        settings.setValue("app.useCustom", ownKeys);
        dictationReady = false;
        HomePage &home = makePage();
        home.resize(868, 1400);
        home.show();
        drainEvents();
        const QString section =
            ownKeys ? QStringLiteral("quillon.home.apiKeyBanner") : QStringLiteral("quillon.home.loginBanner");
        QWidget *banner = WidgetTestKit::requireChild<QWidget>(&home, section);
        QLabel *text = nullptr;
        // The banner's message is the label with word wrap on. If several had it, the last one
        // found would be measured.
        for (QLabel *label : banner->findChildren<QLabel *>())
            if (label->wordWrap())
                text = label;
        ASSERT_TRUE(text);
        // The width the whole text needs without a break. A label at least this wide has room for
        // one line, and the height check confirms that it did not wrap anyway.
        const int oneLine = text->fontMetrics().horizontalAdvance(text->text());
        EXPECT_GE(text->width(), oneLine) << "the text is cut into a column " << text->width() << " px wide";
        EXPECT_LT(text->height(), 2 * text->fontMetrics().lineSpacing()) << "one line";
        WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(banner), ownKeys ? QStringLiteral("home-api-key-banner")
                                                                              : QStringLiteral("home-login-banner"));
    }
}

// A dictation reports each of its steps and adds its record before its text is pasted: the page rebuilds nothing
// inside those calls, rebuilds only what changed after them, and nothing at all while it is hidden.
TEST_F(HomeFixture, ADictationNeverWaitsForThePage)
{
    permissions.setGrants(true, true);
    HomePage &home = makePage();
    addRecord(QStringLiteral("第一条"));
    drainEvents();
    auto rows = [&] { return home.findChildren<RecentRow *>(); };
    ASSERT_EQ(rows().size(), 1);
    // The addresses of this row and of the record rows serve as proof that nothing was rebuilt, as
    // a rebuild would create new widgets. The saved row pointers are compared and not
    // dereferenced, since the rows may be deleted later.
    QWidget *howTo = WidgetTestKit::requireChild<QWidget>(&home, "quillon.home.howTo");
    const QList<RecentRow *> before = rows();

    for (int i = 0; i < 5; ++i)
        Q_EMIT controller->changed();
    drainEvents();
    EXPECT_EQ(home.findChild<QWidget *>("quillon.home.howTo"), howTo) << "the coordinator's steps change no section";
    EXPECT_EQ(rows(), before);

    addRecord(QStringLiteral("第二条"));
    // Checked before the drain: the store's add has returned, but the page has only noted the
    // change. The second row appears once the event loop runs.
    EXPECT_EQ(rows(), before) << "nothing is rebuilt inside the store's add";
    drainEvents();
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(home.findChild<QWidget *>("quillon.home.howTo"), howTo) << "only the recent card changed";

    home.hide();
    // Both kinds of change are made while the page is hidden, and draining the events must still
    // leave the same row widgets in place.
    const QList<RecentRow *> hidden = rows();
    for (int i = 0; i < 3; ++i) {
        addRecord(QStringLiteral("隐藏时") + QString::number(i));
        Q_EMIT controller->changed();
    }
    drainEvents();
    EXPECT_EQ(rows(), hidden) << "a hidden page waits until it is shown";
    home.show();
    // No drain comes between showing the page and this check, so the refresh has to happen within
    // show(). Five records exist by now, and the card holds the three added while hidden plus
    // "第二条".
    ASSERT_EQ(rows().size(), 4) << "shown: current before its first frame";
    EXPECT_EQ(rows()[0]->findChild<TailElidedLabel *>("quillon.home.recentText")->fullText(), QStringLiteral("隐藏时2"));
}
