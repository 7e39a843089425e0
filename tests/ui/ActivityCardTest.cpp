/*
 * Tests the activity heat map in two layers. The ActivityHeatMapTest cases call its functions
 * directly with tables of values: levels, texts, column geometry, month labels, hit testing and
 * tooltip placement. The ActivityCardTest cases show a LumoActivityCard as a real window, send it
 * pointer and scroll input, and read back its state, its pixels and its accessible children. Time
 * comes from a TestClock and the zone is fixed at UTC+8, so the dates and grid columns written in
 * the tests hold on whatever day they run. Many expected numbers follow from a row pitch of 14 and
 * a smallest column pitch of 12.
 */
#include "ui/WidgetTestKit.h"
#include "ui/main-window/home/ActivityHeatMap.h"
#include "ui/main-window/home/LumoActivityCard.h"

#include "TestClock.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// 28800 seconds are 8 hours. A zone made from an offset needs no time zone database and has no
// daylight saving, so each day is exactly 24 hours long.
const QTimeZone kBeijing(28800);

// Midnight of a day at UTC+8.
QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0), kBeijing);
}

// A day with the figures given, on a fixed date, Friday 7 March 2025. The date shows only in the
// accessible name; levels and summaries depend on the figures alone.
LumoActivity::Day counted(qint64 count, double seconds, qint64 characters = 0)
{
    return {day(2025, 3, 7), count, seconds, characters};
}

// The month labels of a grid, by column.
QMap<int, QString> labels(const LumoActivity &model)
{
    // A column without a label gets no key, so the tests can tell "no label" by contains() and
    // check a label by value(), which gives an empty string for a missing key.
    QMap<int, QString> found;
    for (int w = 0; w < model.weeks.size(); ++w) {
        if (const auto date = ActivityHeatMap::monthLabelDate(model.weeks, w, kBeijing))
            found.insert(w, ActivityHeatMap::monthLabel(*date, kBeijing));
    }
    return found;
}

// Sets the default locale for one test.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale &locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_saved); }

private:
    // Holds the default locale from before the scope. Members are initialised before the
    // constructor's body runs, and a default-made QLocale is a copy of the current default, so
    // this is the old one although nothing assigns it. Setting it in the body after setDefault
    // would save the new locale instead.
    QLocale m_saved;
};

} // namespace

TEST(ActivityHeatMapTest, LevelsFollowTheDaysSeconds)
{
    // The rows stand on both sides of the thresholds 30, 90 and 240 seconds, and a day exactly on
    // one belongs to the higher level: 29.9 is level 1 and 30 is level 2. Without a positive count
    // the level is 0, however many seconds the day has.
    const struct {
        qint64 count;
        double seconds;
        int level;
    } rows[] = {
        {1, 0, 1},     {1, 29.9, 1}, {1, 30, 2},    {1, 89.9, 2}, {1, 90, 3},
        {1, 239.9, 3}, {1, 240, 4},  {7, 10000, 4}, {0, 500, 0},  {-1, 40, 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ActivityHeatMap::level(counted(row.count, row.seconds)), row.level)
            << row.count << " / " << row.seconds;
    EXPECT_EQ(ActivityHeatMap::levelOpacity(0), 0.06);
    EXPECT_EQ(ActivityHeatMap::levelOpacity(4), 0.90);
}

TEST(ActivityHeatMapTest, DaySummariesRoundSecondsHalfAwayFromZero)
{
    // Rounding comes before the split into minutes: 59.5 becomes 60 and reads 1 minute 0 seconds,
    // not 60 seconds. Minutes never turn into hours, so 3600 reads 60 minutes. The infinite row is
    // held at 9.2e18 seconds, just under the largest qint64, and 153333333333333333 × 60 + 20 is
    // that number.
    const struct {
        qint64 count;
        double seconds;
        qint64 characters;
        const char *summary;
    } rows[] = {
        {3, 125.4, 120, "3 次听写 · 2 分 5 秒 · 120 字"},
        {1, 59.4, 12345, "1 次听写 · 59 秒 · 12345 字"},
        {1, 59.5, 0, "1 次听写 · 1 分 0 秒 · 0 字"},
        {2, 3600, 8, "2 次听写 · 60 分 0 秒 · 8 字"},
        {1, 0.4, 1, "1 次听写 · 0 秒 · 1 字"},
        {0, 500, 9, "暂无听写记录"},
        // Values a day cannot hold after the grid is built are clamped instead of overflowing the rounding.
        {1, INFINITY, 1, "1 次听写 · 153333333333333333 分 20 秒 · 1 字"},
        {1, NAN, 1, "1 次听写 · 0 秒 · 1 字"},
        {1, -5, 1, "1 次听写 · 0 秒 · 1 字"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ActivityHeatMap::daySummary(counted(row.count, row.seconds, row.characters)),
                  QString::fromUtf8(row.summary))
            << row.seconds;
}

TEST(ActivityHeatMapTest, TitlesUseTheCalendarsZoneAndChineseWeekdaysUnderAnyLocale)
{
    for (const QLocale &locale :
         {QLocale(QLocale::Chinese, QLocale::China), QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        // Lives for one pass of the loop, so each locale is undone before the next is set, also
        // when an expectation fails.
        LocaleScope scope(locale);
        const std::string name = locale.name().toStdString();
        EXPECT_EQ(ActivityHeatMap::dayTitle(day(2025, 3, 7), kBeijing), QStringLiteral("2025年3月7日 星期五")) << name;
        // The same instant is still the evening before in UTC.
        EXPECT_EQ(ActivityHeatMap::dayTitle(day(2025, 3, 7), QTimeZone::utc()), QStringLiteral("2025年3月6日 星期四"))
            << name;
        EXPECT_EQ(ActivityHeatMap::accessibleName(counted(0, 0), kBeijing),
                  QStringLiteral("2025年3月7日 星期五，暂无听写记录"))
            << name;
    }
}

TEST(ActivityHeatMapTest, GeometryFillsTheWidthButNeverNarrowsColumnsBelowTwelve)
{
    // Each expected geometry is the full width, the width of the grid, and the pitch of a column.
    // 32 of the full width lie beside the grid: 792 leaves 760, or about 14.34 for each of 53
    // columns. At 668 the grid is 636, which is 53 × 12; narrower widths keep those figures.
    const struct {
        qreal width;
        ActivityHeatMap::Geometry expected;
    } rows[] = {
        {668, {668, 636, 12}},
        {667, {668, 636, 12}}, // scrolls: the content is wider than the 635 shown
        {300, {668, 636, 12}},
        {792, {792, 760, 760.0 / 53}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ActivityHeatMap::geometry(row.width, 53), row.expected) << row.width;
}

TEST(ActivityHeatMapTest, MonthLabelsMarkTheFirstColumnOfEachMonth)
{
    // 2024-03-06 to 2025-03-05: the grid starts on Monday 4 March, and the second column is still March.
    const LumoActivity march = LumoActivity::build({}, day(2025, 3, 5).addSecs(3600), kBeijing);
    // A label goes to the first column whose Monday lies in the new month. Column 8 starts on 29
    // April and holds 1 May, yet May is written over column 9, which starts on 6 May. Column 39
    // starts on 2 December.
    const QMap<int, QString> marchLabels = labels(march);
    EXPECT_EQ(marchLabels.value(0), QStringLiteral("3月")) << "the first column when the second starts no new month";
    EXPECT_FALSE(marchLabels.contains(1));
    EXPECT_EQ(marchLabels.value(4), QStringLiteral("4月")) << "Monday 1 April";
    EXPECT_EQ(marchLabels.value(9), QStringLiteral("5月")) << "the column of 1 May starts in April";
    EXPECT_EQ(marchLabels.value(39), QStringLiteral("12月"));
    EXPECT_FALSE(marchLabels.contains(52)) << "never the last column, though it starts in March";

    // 2024-03-29 to 2025-03-28: the second column starts April, so the first has no label.
    const QMap<int, QString> lateMarch = labels(LumoActivity::build({}, day(2025, 3, 28), kBeijing));
    // The grid starts on Monday 25 March and column 1 on 1 April. A label over column 0 would
    // stand right beside April's.
    EXPECT_FALSE(lateMarch.contains(0));
    EXPECT_EQ(lateMarch.value(1), QStringLiteral("4月"));

    // The calendar year 2025: every month once, in order, from the first column.
    const QMap<int, QString> year = labels(LumoActivity::build({}, day(2025, 12, 31), kBeijing));
    QStringList months;
    for (int m = 1; m <= 12; ++m)
        months.append(QString::number(m) + QStringLiteral("月"));
    // QMap gives its values in key order, so this one comparison checks that no month is missing
    // or doubled and that they run from left to right.
    EXPECT_EQ(year.values(), months);
    EXPECT_EQ(year.firstKey(), 0);

    // Short grids: three columns label the first (the last never), two columns label nothing.
    const QList<LumoActivity::Column> three = march.weeks.mid(0, 3);
    // The date is the first day present in the column, 6 March, not its Monday, which lies before
    // the first day.
    EXPECT_EQ(ActivityHeatMap::monthLabelDate(three, 0, kBeijing), day(2024, 3, 6));
    EXPECT_EQ(ActivityHeatMap::monthLabelDate(three, 2, kBeijing), std::nullopt);
    EXPECT_EQ(ActivityHeatMap::monthLabelDate(march.weeks.mid(0, 2), 0, kBeijing), std::nullopt);
}

TEST(ActivityHeatMapTest, HoverMapsPointsToPresentDaysOnly)
{
    // 2024-03-06 (a Wednesday) to 2025-03-05: column 0 has no Monday and Tuesday, column 52 nothing after Wednesday.
    const LumoActivity model = LumoActivity::build({}, day(2025, 3, 5), kBeijing);
    // The grid here is 636 wide with a column pitch of 12, and seven rows of 14 make it 98 high.
    // Left and top edges belong to a cell and right and bottom ones do not: y = 28 is already
    // Wednesday, and x = 636 is outside. The points at -0.1 matter because cutting off the
    // fraction would turn them into column or row 0.
    const struct {
        const char *what;
        std::optional<QPointF> point;
        std::optional<QDateTime> date;
    } rows[] = {
        {"none", std::nullopt, std::nullopt},
        {"left of the grid", QPointF(-0.1, 20), std::nullopt},
        {"above the grid", QPointF(20, -0.1), std::nullopt},
        {"x at the content width", QPointF(636, 20), std::nullopt},
        {"below the seventh row", QPointF(20, 98), std::nullopt},
        {"bottom of the seventh row", QPointF(5, 97.9), day(2024, 3, 10)},
        {"before the first day", QPointF(5, 5), std::nullopt},
        {"after today", QPointF(52 * 12 + 5, 3 * 14 + 5), std::nullopt},
        {"today", QPointF(52 * 12 + 5, 2 * 14 + 5), day(2025, 3, 5)},
        {"column 1, Wednesday", QPointF(12 + 0.1, 2 * 14), day(2024, 3, 13)},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ActivityHeatMap::hoverDate(row.point, model.weeks, 636, 12), row.date) << row.what;
    // The way back from a date to its cell, column first and then row, counted from Monday as 0. A
    // day after today has no cell.
    EXPECT_EQ(ActivityHeatMap::findDay(model.weeks, day(2024, 3, 13)), (ActivityHeatMap::Cell{1, 2}));
    EXPECT_EQ(ActivityHeatMap::findDay(model.weeks, day(2025, 3, 6)), std::nullopt);
}

TEST(ActivityHeatMapTest, TooltipStaysInsideTheContentAndAvoidsItsRow)
{
    // The tooltip is 224 wide and is centred on its column, then kept inside the content: column
    // 20 gives 20.5 × 12 - 112 = 134, column 52 is held at 636 - 224 = 412, and column 0 at 0.
    // Where the content is narrower than the tooltip, the left edge wins. Rows 0 to 2 have it
    // below, at 34 + 14 × row; from row 3 on it hangs above, at 18 + 14 × row - 64.
    const struct {
        ActivityHeatMap::Cell cell;
        qreal pitch;
        qreal contentWidth;
        QPointF expected;
    } rows[] = {
        {{0, 0}, 12, 636, {0, 34}},          {{20, 1}, 12, 636, {20.5 * 12 - 112, 48}},
        {{52, 2}, 12, 636, {636 - 224, 62}}, {{52, 3}, 12, 636, {412, -4}},
        {{52, 6}, 12, 636, {412, 38}},       {{10, 0}, 3, 200, {0, 34}}, // content narrower than the tooltip
    };
    for (const auto &row : rows)
        EXPECT_EQ(ActivityHeatMap::tooltipPosition(row.cell, row.pitch, row.contentWidth), row.expected)
            << row.cell.column << "," << row.cell.row;
}

// The card on TestClock at 14:00 on 5 March 2025 in Beijing, as a top-level window of the inner width given.
class ActivityCardTest : public ::testing::Test {
protected:
    void SetUp() override { WidgetTestKit::useTestLook(); }
    // The look belongs to the whole application, so a test that ends in the dark one has to put
    // the light one back for those after it.
    void TearDown() override { WidgetTestKit::useTestLook(); }

    LumoActivityCard &makeCard(int innerWidth, LumoActivityCard::Inputs inputs = {})
    {
        // Replaces the zone the caller passed, so inputs given to makeCard need not set one.
        // Inputs handed to setInputs directly do.
        inputs.zone = kBeijing;
        card = std::make_unique<LumoActivityCard>(clock, inputs);
        // 28 is what the card takes beside its inner width, so makeCard(668) opens a window 696
        // wide whose geometry() reports 668.
        card->resize(innerWidth + 28, 240);
        card->show();
        // Pointer input goes through the window handle, so the window must be on screen before a
        // test moves the mouse. It is an EXPECT because the ASSERT macros return without a value,
        // which a function returning a reference cannot do.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(card.get()));
        return *card;
    }

    ActivityGrid *grid() { return WidgetTestKit::requireChild<ActivityGrid>(card.get(), "quillon.activity.grid"); }
    ActivityTooltip *tooltip()
    {
        return WidgetTestKit::requireChild<ActivityTooltip>(card.get(), "quillon.activity.tooltip");
    }

    // The pointer moves through the window, as the desktop delivers it, to a point of the grid.
    void moveOverGrid(QPointF point)
    {
        // Sent to the window rather than to the grid, so that Qt itself finds the widget under the
        // point. Only this way does a test notice a tooltip that catches the pointer meant for the
        // grid.
        QTest::mouseMove(card->windowHandle(), grid()->mapTo(card.get(), point.toPoint()));
    }

    // The centre of a cell in grid coordinates.
    QPointF cellCentre(int column, int row) const
    {
        // The column pitch is read from the card, as it grows with the width; the row pitch is a
        // constant. At pitch 12, column 1 and row 2 give (18, 35).
        const qreal pitch = card->geometry().pitch;
        return {(column + 0.5) * pitch, (row + 0.5) * ActivityHeatMap::kRowPitch};
    }

    // The centre of a cell in card coordinates.
    QPoint cellInCard(int column, int row) { return grid()->mapTo(card.get(), cellCentre(column, row).toPoint()); }

    // 06:00 UTC is 14:00 in Beijing. Declared before the card, which is built on it: members are
    // destroyed in reverse order, so the clock outlives the card.
    TestClock clock{QDateTime(QDate(2025, 3, 5), QTime(6, 0), Qt::UTC)};
    std::unique_ptr<LumoActivityCard> card;
};

TEST_F(ActivityCardTest, HoveringADayOutlinesItAndShowsItsTooltip)
{
    LocaleScope chinese(QLocale(QLocale::Chinese, QLocale::China));
    LumoActivityCard::Inputs inputs;
    // An entry lists its start, seconds, characters and count, an order other than that of
    // counted(). This one starts at 01:00 on the day in column 1, row 2.
    inputs.entries = {{day(2024, 3, 13).addSecs(3600), 125.4, 120, 3}};
    LumoActivityCard &c = makeCard(668, inputs);
    ASSERT_EQ(c.geometry(), (ActivityHeatMap::Geometry{668, 636, 12}));
    const QImage before = WidgetTestKit::grabImage(&c);

    moveOverGrid(cellCentre(1, 2));
    EXPECT_EQ(c.hoveredDate(), day(2024, 3, 13));
    ASSERT_TRUE(tooltip()->isVisible());
    EXPECT_EQ(tooltip()->title(), QStringLiteral("2024年3月13日 星期三"));
    EXPECT_EQ(tooltip()->summary(), QStringLiteral("3 次听写 · 2 分 5 秒 · 120 字"));
    // Column 1 would centre the tooltip at 18 - 112, left of the content, so it is held at 0; row
    // 2 puts it at 34 + 28 = 62.
    EXPECT_EQ(tooltip()->pos(), QPoint(0, 62));
    EXPECT_EQ(tooltip()->size(), QSize(224, 62));

    // Only that day's square changes (besides the tooltip itself and its shadow).
    const QImage after = WidgetTestKit::grabImage(&c);
    const QRect square =
        QRectF(grid()->mapTo(&c, QPointF(cellCentre(1, 2) - QPointF(6, 6))), QSizeF(12, 12)).toAlignedRect();
    // Widened by 8, and by 10 at the bottom, to take in the shadow. It also covers the lower part
    // of the hovered square, so the count below comes from the square's upper part, where the top
    // of the outline alone gives more than 8 pixels.
    const QRect tip = QRect(tooltip()->mapTo(&c, QPoint(0, 0)), tooltip()->size()).adjusted(-8, -8, 8, 10);
    int changedOnSquare = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (before.pixel(x, y) == after.pixel(x, y) || tip.contains(x, y))
                continue;
            ASSERT_TRUE(square.contains(x, y)) << "changed at " << x << "," << y;
            ++changedOnSquare;
        }
    }
    EXPECT_GT(changedOnSquare, 8) << "the outline";
    // The outline is the ink at 65 % on the square's edge, half of it outside.
    const QPoint edge = grid()->mapTo(&c, QPointF(cellCentre(1, 2) - QPointF(6, 0)).toPoint());
    EXPECT_GT(WidgetTestKit::colorDistance(after.pixelColor(edge), before.pixelColor(edge)), 40);

    // Under the tooltip the pointer still reaches the grid: row 3 of column 2 lies beneath it.
    const QPoint underTooltip = grid()->mapFromParent(tooltip()->mapToParent(QPoint(30, 2)));
    // Makes sure that the point is where the next lines need it. The tooltip's top is at 62, so
    // the point is at 64 in the content, 46 in the grid, and 46 / 14 is row 3. At x = 30 the
    // column is 2, whose Monday is 18 March, hence the 21st.
    ASSERT_EQ(int(underTooltip.y() / ActivityHeatMap::kRowPitch), 3);
    moveOverGrid(underTooltip);
    EXPECT_EQ(c.hoveredDate(), day(2024, 3, 21));
    EXPECT_EQ(tooltip()->summary(), QStringLiteral("暂无听写记录"));
    EXPECT_EQ(tooltip()->pos(), QPoint(0, 18 + 42 - 64)) << "rows from Thursday hang above";

    moveOverGrid(cellCentre(0, 0));
    EXPECT_EQ(c.hoveredDate(), std::nullopt) << "an empty slot before the first day";
    EXPECT_FALSE(tooltip()->isVisible());
}

TEST_F(ActivityCardTest, WheelPressElsewhereAndScrollingDropTheHover)
{
    LumoActivityCard &c = makeCard(500);
    auto *scroll = WidgetTestKit::requireChild<QScrollArea>(&c, "quillon.activity.scroll");
    QScrollBar *bar = scroll->horizontalScrollBar();
    EXPECT_EQ(c.geometry(), (ActivityHeatMap::Geometry{668, 636, 12}));
    // An inner width of 500 less the 32 beside the grid shows 468 of the 636.
    EXPECT_EQ(bar->maximum(), 636 - 468);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest weeks in view first";

    auto *legend = WidgetTestKit::requireChild<QWidget>(&c, "quillon.activity.legend");
    auto *weekdays = WidgetTestKit::requireChild<QWidget>(&c, "quillon.activity.weekdays");
    const struct {
        const char *what;
        std::function<void()> act;
    } actions[] = {
        {"a wheel turn over the legend", [&] { WidgetTestKit::wheel(legend, -120); }},
        {"a press elsewhere in the window",
         [&] { QTest::mousePress(c.windowHandle(), Qt::LeftButton, {}, weekdays->mapTo(&c, QPoint(5, 5))); }},
        {"a move elsewhere in the window",
         [&] { QTest::mouseMove(c.windowHandle(), legend->mapTo(&c, QPoint(5, 5))); }},
        {"a scroll offset change", [&] { bar->setValue(bar->value() - 12); }},
    };
    for (const auto &action : actions) {
        // Set before the pointer moves: column 50 must be in view to be hovered, and a later
        // change of the offset would drop the hover that the row is to start from.
        bar->setValue(bar->maximum());
        moveOverGrid(cellCentre(50, 4));
        // Column 52 starts on 3 March, so column 50 starts on 17 February and its row 4 is Friday
        // the 21st.
        ASSERT_EQ(c.hoveredDate(), day(2025, 2, 21)) << action.what;
        ASSERT_TRUE(tooltip()->isVisible());
        action.act();
        EXPECT_EQ(c.hoveredDate(), std::nullopt) << action.what;
        EXPECT_FALSE(tooltip()->isVisible()) << action.what;
        // Ends the press of the second row, so that the button is not still down when the next row
        // moves the pointer.
        QTest::mouseRelease(c.windowHandle(), Qt::LeftButton, {}, QPoint(1, 1));
    }

    moveOverGrid(cellCentre(50, 4));
    c.hide();
    EXPECT_EQ(c.hoveredDate(), std::nullopt) << "hiding drops the hover";
}

// The card is laid out again, narrower, after it was first shown (a larger desktop font widens what stands beside it):
// the newest weeks and their months stay in view (they were left past the card's edge, 11月 and 12月 missing); once
// the user has scrolled back to older weeks, a new width leaves the scroll where the user put it.
TEST_F(ActivityCardTest, TheNewestWeeksStayInViewWhenTheCardIsLaidOutNarrower)
{
    LumoActivityCard &c = makeCard(600);
    auto *scroll = WidgetTestKit::requireChild<QScrollArea>(&c, "quillon.activity.scroll");
    QScrollBar *bar = scroll->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), bar->maximum());
    for (const int inner : {520, 440, 360}) {
        SCOPED_TRACE(inner);
        c.resize(inner + 28, c.height());
        // Lets pending layout work run first, since the scroll range is only right once the new
        // width has reached the scroll area.
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->value(), bar->maximum()) << "the newest weeks left the view";
        // At an inner width of 520 the view shows 488, so the range ends at 148; at 360 it ends at
        // 308. The end moves on each pass, and the value has to move with it.
        EXPECT_EQ(bar->maximum(), 636 - (inner - 32));
    }

    // An offset away from the end stands for a user who scrolled back. At 300 the range ends at
    // 368, so 12 remains a valid offset and nothing but the card itself could move it.
    bar->setValue(12);
    c.resize(300 + 28, c.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 12) << "the user's scroll is the user's";
}

TEST_F(ActivityCardTest, TheGridMovesOnAfterMidnightOnlyWithoutAReference)
{
    // 23:59:30 in Beijing.
    clock.setNow(QDateTime(QDate(2025, 3, 5), QTime(15, 59, 30), Qt::UTC));
    LumoActivityCard &c = makeCard(668);
    EXPECT_EQ(c.activity().today, day(2025, 3, 5));
    // Takes the clock from 23:59:30 to 00:00:30. Nothing else touches the card in between, so it
    // has to notice the new day by the clock alone.
    clock.advance(60s);
    EXPECT_EQ(c.activity().today, day(2025, 3, 6)) << "within 60 s after midnight";
    // The last column starts on Monday 3 March, so index 3 is Thursday the 6th, a slot that was
    // empty until the day changed.
    EXPECT_TRUE(c.activity().weeks.last()[3].has_value()) << "Thursday is today";

    LumoActivityCard::Inputs fixed;
    fixed.zone = kBeijing;
    // With a reference date, today is that date whatever the clock says, so advancing the clock
    // must leave the grid as it is.
    fixed.referenceDate = day(2025, 1, 2);
    c.setInputs(fixed);
    clock.advance(10min);
    EXPECT_EQ(c.activity().today, day(2025, 1, 2));

    c.hide();
    EXPECT_EQ(clock.pendingCount(), 0) << "no timer while hidden";
}

TEST_F(ActivityCardTest, SquaresAndSwatchesUseTheLevelInkInLightAndDark)
{
    for (bool dark : {false, true}) {
        // Set before the card of this pass is made and drawn, so its pixels and the palette they
        // are compared with are of the same look.
        WidgetTestKit::useTestLook(dark);
        const QPalette palette = WidgetTestKit::testPalette(dark);
        LumoActivityCard::Inputs inputs;
        // Monday to Friday of the week of 24 February 2025 (column 51): levels 0 to 4.
        const double seconds[] = {0, 10, 45, 120, 300};
        // Monday gets a count of 0 and so level 0; 10, 45, 120 and 300 seconds fall into levels 1
        // to 4. Row and level are then the same number, which lets the loop below use lvl for
        // both.
        for (int i = 0; i < 5; ++i)
            inputs.entries.append({day(2025, 2, 24 + i).addSecs(600), seconds[i], 10, i == 0 ? 0 : 1});
        LumoActivityCard &c = makeCard(668, inputs);
        const QImage image = WidgetTestKit::grabImage(&c);
        for (int lvl = 0; lvl <= 4; ++lvl) {
            // A level is the text colour laid over the card's fill at that level's opacity. The
            // tolerance of 2 leaves room for the rounding of the blend.
            const QColor expected = WidgetTestKit::blend(
                palette.color(QPalette::Base), palette.color(QPalette::WindowText), ActivityHeatMap::levelOpacity(lvl));
            EXPECT_PIXEL(image, cellInCard(51, lvl), expected, 2);
            auto *swatch = WidgetTestKit::requireChild<QWidget>(&c, "quillon.activity.swatch" + QString::number(lvl));
            EXPECT_PIXEL(image, swatch->mapTo(&c, swatch->rect().center()), expected, 2);
        }
    }
}

TEST_F(ActivityCardTest, AnEmptyYearIsAllLevelZeroAndReadsNoDictations)
{
    LocaleScope chinese(QLocale(QLocale::Chinese, QLocale::China));
    LumoActivityCard &c = makeCard(792);
    const QList<ActivityGrid::Slot> days = grid()->presentDays();
    ASSERT_EQ(days.size(), 365);
    const QImage image = WidgetTestKit::grabImage(&c);
    const QColor level0 = WidgetTestKit::blend(WidgetTestKit::testPalette(false).color(QPalette::Base),
                                               WidgetTestKit::testPalette(false).color(QPalette::WindowText),
                                               ActivityHeatMap::levelOpacity(0));
    // An ASSERT in the loop stops at the first wrong day, where an EXPECT could report the same
    // fault 365 times.
    for (const ActivityGrid::Slot &slot : days) {
        ASSERT_EQ(ActivityHeatMap::level(slot.day), 0);
        ASSERT_TRUE(WidgetTestKit::pixelNear(image, grid()->mapTo(&c, slot.rect.center().toPoint()), level0, 2));
    }
    // The slot of Monday 4 March 2024 (before the first day) is empty: the card's fill shows.
    EXPECT_PIXEL(image, cellInCard(0, 0), WidgetTestKit::testPalette(false).color(QPalette::Base), 0);

    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(grid());
    ASSERT_NE(a11y, nullptr);
    // Only present days are children; the empty slots of the first and last columns are not
    // counted. Child 0 is therefore 6 March 2024, though it stands in row 2, and child 364 is
    // today.
    ASSERT_EQ(a11y->childCount(), 365);
    EXPECT_EQ(a11y->child(0)->text(QAccessible::Name), QStringLiteral("2024年3月6日 星期三，暂无听写记录"));
    EXPECT_EQ(a11y->child(364)->text(QAccessible::Name), QStringLiteral("2025年3月5日 星期三，暂无听写记录"));
    for (int i = 0; i < 365; ++i)
        ASSERT_TRUE(a11y->child(i)->text(QAccessible::Name).endsWith(QStringLiteral("，暂无听写记录"))) << i;
    EXPECT_EQ(a11y->indexOfChild(a11y->child(7)), 7);
    // The tooltip has no name of its own, as the day's child already carries both the date and the
    // summary.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(tooltip())->text(QAccessible::Name).isEmpty());
}
