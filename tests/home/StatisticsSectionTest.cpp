/*
 * Checks the home page's statistics: the pure functions that format counts, estimate saved time
 * and choose the source, then the section of five cards and the activity card that show the
 * results. Signed out, the values come from the local history; signed in, they come from the
 * account's snapshot, and the two are never mixed. The widget tests change the stores and read
 * back what is shown. Changes to the history reach the widgets on a later event turn, so these
 * tests drain events first, while signing in or out must show at once.
 */
#include "HomeFixture.h"

#include "ui/IconRegistry.h"
#include "ui/main-window/home/HomeStatCard.h"
#include "ui/main-window/home/StatisticsSection.h"

#include <QLabel>
#include <QTest>

#include <algorithm>

#include <cmath>
#include <limits>

namespace {

// Stands for a value that is not known, as opposed to a real 0.
const QString kDash = QStringLiteral("—");

// The figures differ from those of the local totals used below, so a value taken from the wrong
// source shows up in the comparison.
AccountStatistics snapshotWith(qint64 consumedMS)
{
    AccountStatistics s;
    s.count = 1234;
    s.characters = 98765;
    s.consumedMS = consumedMS;
    s.charactersPerMinute = 181;
    s.savedMinutes = 12345;
    return s;
}

} // namespace

// The sign does not count as a digit: -123 gets no comma after the minus. The smallest 64-bit
// number is included because it has no positive counterpart, so simply negating it before grouping
// would overflow.
TEST(HomeStatisticsTest, CountsAreGroupedByThrees)
{
    const struct {
        qint64 value;
        const char *text;
    } rows[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {98765, "98,765"},
        {1234567, "1,234,567"},
        {-1234, "-1,234"},
        {-123, "-123"},
        {std::numeric_limits<qint64>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(HomeStatistics::formatCount(row.value), QLatin1String(row.text)) << row.value;
}

// Typing is taken at 40 characters a minute. 4000 characters are 100 minutes, less 1800 s or 30
// minutes of dictating, which leaves 70.
TEST(HomeStatisticsTest, SavedTimeIsTypingMinusDictatingAndNeverBelowZero)
{
    const struct {
        qint64 characters;
        double seconds;
        std::optional<qint64> minutes;
    } rows[] = {
        {4000, 1800, 70},
        {120, 600, 0}, // 3 − 10
        {0, 0, 0},
        {79, 0, 1},                                                  // 1.975 truncated
        {std::numeric_limits<qint64>::max(), 0, 230584300921369408}, // in floating point, as the estimate is
        // Totals no stored history can give: nothing is cast that has no 64-bit value.
        {1, INFINITY, std::nullopt},
        {1, NAN, std::nullopt},
        {0, -1e300, std::nullopt},
    };
    // Infinite seconds must give no value instead of 0: the check for a usable number comes before
    // the floor at zero. With -1e300 seconds the difference is a huge positive number that no
    // 64-bit integer holds.
    for (const auto &row : rows)
        EXPECT_EQ(HomeStatistics::savedMinutesEstimate(row.characters, row.seconds), row.minutes)
            << row.characters << " " << row.seconds;
}

// Each row offers the function both sources where it can, and expects all five values and the
// heading from one of them. Signed in without a snapshot gives dashes even though local totals
// exist; signed out ignores a snapshot that is still there.
TEST(HomeStatisticsTest, ValuesComeFromOneSourceOnly)
{
    const HomeStatistics::LocalTotals empty;
    // Count, characters, seconds and characters per minute: 4000 in 1800 s is 133. The 70 saved
    // minutes expected below are not stored here but estimated from the characters and seconds.
    const HomeStatistics::LocalTotals local{3, 4000, 1800, 133};
    // Consumed time is a dash when signed out, as the local totals have no such figure. From the
    // account it is minutes with one decimal: 90000 ms is 1.5, and nothing consumed is 0.0, not a
    // dash. Impossible local totals turn just the saved time into a dash.
    const struct {
        const char *what;
        bool signedIn;
        std::optional<AccountStatistics> snapshot;
        HomeStatistics::LocalTotals totals;
        HomeStatistics::Values expected;
    } rows[] = {
        {"signed out, empty history", false, std::nullopt, empty, {"本机统计", {"0", "0", kDash, "0", "0"}}},
        {"signed out", false, snapshotWith(90000), local, {"本机统计", {"3", "4,000", kDash, "133", "70"}}},
        {"signed out, impossible totals",
         false,
         std::nullopt,
         {1, 1, INFINITY, 0},
         {"本机统计", {"1", "1", kDash, "0", kDash}}},
        {"signed in, no snapshot", true, std::nullopt, local, {"账号统计", {kDash, kDash, kDash, kDash, kDash}}},
        {"signed in", true, snapshotWith(90000), local, {"账号统计", {"1,234", "98,765", "1.5", "181", "12,345"}}},
        {"signed in, nothing consumed",
         true,
         snapshotWith(0),
         empty,
         {"账号统计", {"1,234", "98,765", "0.0", "181", "12,345"}}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(HomeStatistics::values(row.signedIn, row.snapshot, row.totals), row.expected) << row.what;
}

// Takes one section from an empty history through local records, sign-in, a synced snapshot and
// sign-out, then checks the fixed texts.
TEST_F(HomeFixture, StatisticsSectionFollowsSignInAndTheAccountsSnapshot)
{
    StatisticsSection section({account, statistics, history, controller->delivery()});
    section.resize(800, 140);
    section.show();
    auto *source = WidgetTestKit::requireChild<QLabel>(&section, "quillon.home.statSource");
    EXPECT_EQ(source->text(), QStringLiteral("本机统计"));
    EXPECT_EQ(section.shown().cards, (std::array<QString, 5>{"0", "0", kDash, "0", "0"}));

    // Three dictations of 2 s each: 12 characters in 6 s.
    for (int i = 0; i < 3; ++i)
        addRecord(QStringLiteral("今天天气很好"));
    // The section recounts on a later event turn, not inside the store's add, so the records are
    // not shown before this.
    drainEvents();
    // Each text has 6 characters, so three make 18 in 6 s, or 180 a minute. Saved time is 0.45
    // minutes of typing less 0.1 of dictating, cut to 0.
    EXPECT_EQ(section.shown().cards, (std::array<QString, 5>{"3", "18", kDash, "180", "0"}));

    signIn();
    EXPECT_EQ(section.shown(), (HomeStatistics::Values{"账号统计", {kDash, kDash, kDash, kDash, kDash}}))
        << "no snapshot yet";
    // The store and the flag are passed as parameters, not captured: captures live in the lambda
    // object, which is gone at the end of this statement while the coroutine may still be
    // suspended. The references stay valid because the test waits for the flag below.
    bool synced = false;
    [](AccountStatisticsStore &store, bool &done) -> QCoro::Task<void> {
        co_await store.sync();
        done = true;
    }(statistics, synced);
    ASSERT_TRUE(pumpUntil([&] { return synced; }));
    drainEvents();
    // The fake service's statistics: 3 dictations, 120 characters, 6000 ms consumed, 800 a minute, 2 saved.
    EXPECT_EQ(section.shown(), (HomeStatistics::Values{"账号统计", {"3", "120", "0.1", "800", "2"}}));

    // The local figures return without an event turn, and the account's snapshot no longer shows.
    signOut();
    EXPECT_EQ(section.shown(), (HomeStatistics::Values{"本机统计", {"3", "18", kDash, "180", "0"}}));

    // The cards' fixed texts and help tags.
    auto *consumed = WidgetTestKit::requireChild<HomeStatCard>(&section, "quillon.home.stat.consumed");
    EXPECT_EQ(consumed->toolTip(), QStringLiteral("账号累计消耗的托管语音分钟，由服务端计量；自带 Key 不扣平台额度。"));
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&section, "quillon.home.stat.consumed.label")->text(),
              QStringLiteral("消耗时长"));
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&section, "quillon.home.stat.speed.unit")->text(),
              QStringLiteral("字 / 分钟"));
    EXPECT_TRUE(WidgetTestKit::requireChild<HomeStatCard>(&section, "quillon.home.stat.count")->toolTip().isEmpty());
    EXPECT_EQ(WidgetTestKit::requireChild<HomeStatCard>(&section, "quillon.home.stat.saved")->toolTip(),
              QStringLiteral("按每分钟手打 40 字减去听写用时估算，各平台使用同一口径。"));
    for (const char *symbol : {"waveform", "keyboard", "clock", "bolt.fill", "hourglass"})
        EXPECT_TRUE(IconRegistry::hasSymbol(symbol)) << symbol;
}

// Puts the longest positive 64-bit count into one card and checks that the font shrinks while the
// height and the columns stay as they were.
TEST_F(HomeFixture, ALongValueShrinksOnOneLineAndTheCardsStayEqual)
{
    StatisticsSection section({account, statistics, history, controller->delivery()});
    section.resize(700, 160);
    section.show();
    // The sizes read below depend on the layout, which is settled once the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    auto *label = WidgetTestKit::requireChild<QLabel>(&section, "quillon.home.stat.count.label");
    const int labelHeight = label->height();
    auto *value = WidgetTestKit::requireChild<FittingValueLabel>(&section, "quillon.home.stat.count.value");
    EXPECT_EQ(value->fittedPixelSize(), 30);
    EXPECT_EQ(value->height(), 36);

    // Set on the label directly, since no history could reach such a count. The new size is read
    // at once, so the fitting must not wait for an event turn.
    value->setText(QStringLiteral("9,223,372,036,854,775,807"));
    EXPECT_LT(value->fittedPixelSize(), 30);
    EXPECT_GE(value->fittedPixelSize(), 18);
    EXPECT_EQ(value->height(), 36) << "one line, whatever the length";
    EXPECT_EQ(label->height(), labelHeight);
    QList<int> widths;
    for (const char *name : {"count", "characters", "consumed", "speed", "saved"})
        widths.append(
            WidgetTestKit::requireChild<HomeStatCard>(&section, QStringLiteral("quillon.home.stat.") + name)->width());
    const auto [narrowest, widest] = std::minmax_element(widths.cbegin(), widths.cend());
    // A width that does not divide evenly leaves some columns one pixel wider.
    EXPECT_LE(*widest - *narrowest, 1) << "equal columns";
    // Four gaps of 12 leave 652 of the 700 pixels, about 130 for each of the five cards.
    EXPECT_NEAR(*narrowest, (700 - 4 * 12) / 5, 1);
}

// Tests the function that prepares the activity card's inputs first, then a real card that takes
// them from the stores.
TEST_F(HomeFixture, ActivityInputsFollowTheSource)
{
    addRecord(QStringLiteral("五个字符啊"));
    // Five hours behind UTC, far from the eight hours ahead used for an account, so days divided
    // in the wrong zone are noticed.
    const QTimeZone local(-18000);
    LumoActivityCard::Inputs out = HomeStatistics::activityInputs(false, std::nullopt, history.records(), local);
    ASSERT_EQ(out.entries.size(), 1);
    EXPECT_EQ(out.entries[0].date, history.records()[0].date);
    EXPECT_EQ(out.entries[0].seconds, 2);
    EXPECT_EQ(out.entries[0].characters, 5);
    EXPECT_EQ(out.entries[0].count, 1);
    EXPECT_EQ(out.zone, local);
    EXPECT_EQ(out.referenceDate, std::nullopt);
    EXPECT_EQ(out.helpText, QStringLiteral("仅统计本机仍保留的听写记录。"));

    const LumoActivityCard::Inputs none = HomeStatistics::activityInputs(true, std::nullopt, history.records(), local);
    EXPECT_TRUE(none.entries.isEmpty()) << "never the local history while signed in";
    EXPECT_EQ(none.zone, QTimeZone(28800));
    EXPECT_EQ(none.referenceDate, std::nullopt);
    EXPECT_EQ(none.helpText, QStringLiteral("同一账号在各电脑的听写统计，按北京时间分日；历史正文和录音只留本机。"));

    AccountStatistics snapshot;
    snapshot.today = QStringLiteral("2026-01-01");
    // The third figure is milliseconds, so 4000 becomes 4 seconds. The second day has a date that
    // cannot be parsed and must be left out without losing the first.
    snapshot.days = {{"2025-12-31", 2, 4000, 30}, {"bad", 1, 1, 1}};
    const LumoActivityCard::Inputs fromAccount =
        HomeStatistics::activityInputs(true, snapshot, history.records(), local);
    ASSERT_EQ(fromAccount.entries.size(), 1);
    EXPECT_EQ(fromAccount.entries[0].seconds, 4);
    // The account's own "today" is the reference, as midnight at UTC+8, whatever the clock or zone
    // of this computer says.
    EXPECT_EQ(fromAccount.referenceDate, QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone(28800)));

    // The page's card takes its inputs from the stores and keeps them current.
    std::unique_ptr<LumoActivityCard> card(
        makeActivityCard({account, statistics, history, controller->delivery()}, clock, nullptr, local));
    card->show();
    EXPECT_EQ(card->inputs().entries.size(), 1);
    EXPECT_EQ(card->inputs().zone, local);
    addRecord(QStringLiteral("再一条"));
    drainEvents();
    EXPECT_EQ(card->inputs().entries.size(), 2);
    signIn();
    // The account has no snapshot yet, so the card empties at once instead of keeping the local
    // entries under an account's heading.
    EXPECT_TRUE(card->inputs().entries.isEmpty());
    EXPECT_EQ(card->inputs().zone, QTimeZone(28800));
}

// The history changes with every delivered dictation: the cards count it again after the delivery, and a hidden
// section only when it is shown.
TEST_F(HomeFixture, StatisticsAreCountedAfterTheDeliveryAndOnlyWhenSeen)
{
    StatisticsSection section({account, statistics, history, controller->delivery()});
    section.resize(800, 140);
    section.show();
    // The zone is left empty because this test looks only at the number of entries.
    std::unique_ptr<LumoActivityCard> card(
        makeActivityCard({account, statistics, history, controller->delivery()}, clock, nullptr, {}));
    card->show();
    addRecord(QStringLiteral("一二三"));
    EXPECT_EQ(section.shown().cards[0], "0") << "not inside the store's add";
    EXPECT_TRUE(card->inputs().entries.isEmpty());
    drainEvents();
    EXPECT_EQ(section.shown().cards[0], "1");
    EXPECT_EQ(card->inputs().entries.size(), 1);

    section.hide();
    card->hide();
    addRecord(QStringLiteral("四五六"));
    drainEvents();
    // Draining events is not enough while both are hidden: the recount stays pending and the old
    // figures remain.
    EXPECT_EQ(section.shown().cards[0], "1");
    EXPECT_EQ(card->inputs().entries.size(), 1);
    section.show();
    card->show();
    // No events are drained after showing, so the pending recount has to run as part of the show
    // itself, before old figures can be seen.
    EXPECT_EQ(section.shown().cards[0], "2");
    EXPECT_EQ(card->inputs().entries.size(), 2);
}
