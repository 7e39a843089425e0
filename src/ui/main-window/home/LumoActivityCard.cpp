/*
 * Shows a year of dictation as a calendar of squares with a tooltip for the day under the pointer.
 * New inputs, showing the card and a repeating tick run evaluate(), which rebuilds m_activity;
 * layoutContent() then derives the geometry, and showHover() hands weeks and pitch to the grid.
 * Pointer positions go from the grid through setHoverPoint() to showHover() again. The grid paints
 * from its own copy of the state, the month row from the card's members, so both are brought up to
 * date in one pass. Tick and application event filter run only while the card is shown.
 */
#include "ui/main-window/home/LumoActivityCard.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QtMath>

namespace {

const QString kActivityName = QStringLiteral("quillon.activity.");

void paintSquare(QPainter &painter, const QRectF &square, const QColor &fill)
{
    QPainterPath shape;
    shape.addRoundedRect(square, ActivityHeatMap::kSquareRadius, ActivityHeatMap::kSquareRadius);
    painter.fillPath(shape, fill);
}

// The slot of column c and row r of the grid.
QRectF slotRect(int column, int row, qreal pitch)
{
    // Slots touch one another and include the gap around the square. With a pitch of 14, column 3
    // covers x from 42 to 56.
    return {column * pitch, row * ActivityHeatMap::kRowPitch, pitch, ActivityHeatMap::kRowPitch};
}

// The square has a fixed size, so a wider pitch spreads the squares apart without enlarging them.
QRectF squareIn(const QRectF &slot)
{
    return {slot.center().x() - ActivityHeatMap::kSquare / 2, slot.center().y() - ActivityHeatMap::kSquare / 2,
            ActivityHeatMap::kSquare, ActivityHeatMap::kSquare};
}

// One legend swatch: the ink at a level's opacity.
class Swatch final : public QWidget {
public:
    Swatch(int level, QWidget *parent)
        : QWidget(parent)
        , m_level(level)
    {
        setFixedSize(int(ActivityHeatMap::kSwatch), int(ActivityHeatMap::kSwatch));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Uses the same shape and opacity functions as the grid, so the legend cannot drift from
        // the squares it explains.
        paintSquare(painter, QRectF(rect()), withOpacity(primaryColor(this), ActivityHeatMap::levelOpacity(m_level)));
    }

private:
    int m_level;
};

// One present day of the grid for assistive technology: its title and summary.
class DayAccessible final : public QAccessibleInterface {
public:
    // Keeps the index and not the day. Each query looks the day up again, so the interface follows
    // a rebuilt grid, and the same index may then stand for another date.
    DayAccessible(ActivityGrid *grid, int index)
        : m_grid(grid)
        , m_index(index)
    {}

    // Assistive technology may hold the interface longer than the grid lives; the QPointer turns
    // null then and the interface reports itself invalid.
    bool isValid() const override { return m_grid; }
    // No QObject stands behind a painted day. For that reason GridAccessible registers these
    // interfaces by hand and removes them by id.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation = QAccessible::AllRelations) const override
    {
        return {};
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_grid); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        const std::optional<ActivityGrid::Slot> slot = current();
        if (t != QAccessible::Name || !slot)
            return {};
        return ActivityHeatMap::accessibleName(slot->day, m_grid->zone());
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const std::optional<ActivityGrid::Slot> slot = current();
        if (!slot)
            return {};
        // Rounds outwards to whole pixels: a slot from 10.4 to 24.8 becomes 10 to 25.
        const QRect local = slot->rect.toAlignedRect();
        return {m_grid->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }

private:
    std::optional<ActivityGrid::Slot> current() const
    {
        if (!m_grid)
            return std::nullopt;
        const QList<ActivityGrid::Slot> days = m_grid->presentDays();
        // Fewer days may be present than when this interface was made; it then gives no text and
        // an empty rectangle. Negative indexes are refused by GridAccessible::child before one is
        // created.
        if (m_index >= days.size())
            return std::nullopt;
        return days[m_index];
    }

    QPointer<ActivityGrid> m_grid;
    int m_index;
};

// The grid for assistive technology: one child per present day (the squares are painted, not widgets).
class GridAccessible final : public QAccessibleWidget {
public:
    explicit GridAccessible(ActivityGrid *grid)
        : QAccessibleWidget(grid, QAccessible::Table)
    {}

    ~GridAccessible() override
    {
        // The children belong to no QObject that would release them, so their ids are given back
        // here, which also deletes the interfaces.
        for (QAccessible::Id id : std::as_const(m_children))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(grid()->presentDays().size()); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Each child interface is made once and kept: assistive technology holds on to the ids it was given.
        auto it = m_children.constFind(index);
        // Filled on request, hence mutable in a const method. Entries are not removed when the
        // days become fewer; such a child answers with empty values until its index is present
        // again.
        if (it == m_children.cend())
            it = m_children.insert(index, QAccessible::registerAccessibleInterface(new DayAccessible(grid(), index)));
        return QAccessible::accessibleInterface(*it);
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Searching the cache is enough, since an interface that child() has not made cannot be
        // passed in. The comparison is by pointer.
        for (auto it = m_children.cbegin(); it != m_children.cend(); ++it) {
            if (QAccessible::accessibleInterface(*it) == child)
                return it.key();
        }
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The point arrives in screen coordinates. Mapping it to the grid also accounts for how
        // far the content is scrolled.
        const QPointF local = grid()->mapFromGlobal(QPointF(x, y));
        const QList<ActivityGrid::Slot> days = grid()->presentDays();
        for (int i = 0; i < days.size(); ++i) {
            if (days[i].rect.contains(local))
                return child(i);
        }
        return nullptr;
    }

private:
    ActivityGrid *grid() const { return static_cast<ActivityGrid *>(widget()); }

    mutable QHash<int, QAccessible::Id> m_children;
};

QAccessibleInterface *activityAccessibleFactory(const QString &className, QObject *object)
{
    // Qt asks the factories with the class name of the object's meta-object, and null leaves the
    // object to another factory. The string must match that name: renaming the class without it
    // would cost the grid its day children.
    if (className == QLatin1String("ActivityGrid") && object && object->isWidgetType())
        return new GridAccessible(static_cast<ActivityGrid *>(object));
    return nullptr;
}

} // namespace

ActivityGrid::ActivityGrid(QWidget *parent)
    : QWidget(parent)
{
    // The initializer of a local static runs once per process, so the factory is installed with
    // the first grid and not again with later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&activityAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(kActivityName + QStringLiteral("grid"));
    // Without tracking, move events come only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
}

// Takes everything the painting depends on in one call, so no paint can combine new weeks with an
// old pitch. The hovered date only draws an outline; the tooltip is the card's matter.
void ActivityGrid::setState(const QList<LumoActivity::Column> &weeks, qreal pitch, const QTimeZone &zone,
                            const std::optional<QDateTime> &hovered)
{
    m_weeks = weeks;
    m_pitch = pitch;
    m_zone = zone;
    m_hovered = hovered;
    update();
}

// Lists the days column by column, top to bottom, and skips slots without one. The position in
// this list is the index of the accessible child: if the first column starts with two empty slots,
// index 0 is its third row.
QList<ActivityGrid::Slot> ActivityGrid::presentDays() const
{
    QList<Slot> days;
    for (int c = 0; c < m_weeks.size(); ++c) {
        for (int r = 0; r < m_weeks[c].size(); ++r) {
            if (m_weeks[c][r])
                days.append({*m_weeks[c][r], slotRect(c, r, m_pitch)});
        }
    }
    return days;
}

void ActivityGrid::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = primaryColor(this);
    for (const Slot &slot : presentDays()) {
        const QRectF square = squareIn(slot.rect);
        // fillPath uses no pen, so the outline pen set for a hovered day does not show on the
        // squares painted after it.
        paintSquare(painter, square, withOpacity(ink, ActivityHeatMap::levelOpacity(ActivityHeatMap::level(slot.day))));
        if (m_hovered && slot.day.date == *m_hovered) {
            // The 1-px line centred on the square's edge, as the outline of the same shape.
            QPainterPath shape;
            shape.addRoundedRect(square, ActivityHeatMap::kSquareRadius, ActivityHeatMap::kSquareRadius);
            painter.setPen(QPen(withOpacity(ink, ActivityHeatMap::kHoverOpacity), 1.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shape);
        }
    }
}

// Passes on a point in the grid's own coordinates, or nothing once the pointer has left. Without a
// receiver the movement is dropped.
void ActivityGrid::report(std::optional<QPointF> point)
{
    if (m_onMove)
        m_onMove(point);
}

// The base class is not called here or for a press: it would ignore the event, which then goes on
// to the parent widget.
void ActivityGrid::mouseMoveEvent(QMouseEvent *event)
{
    report(event->position());
}

// A press that no move came before, such as a tap, selects its day as well.
void ActivityGrid::mousePressEvent(QMouseEvent *event)
{
    report(event->position());
}

void ActivityGrid::enterEvent(QEnterEvent *event)
{
    report(event->position());
}

void ActivityGrid::leaveEvent(QEvent *)
{
    report(std::nullopt);
}

ActivityTooltip::ActivityTooltip(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kActivityName + QStringLiteral("tooltip"));
    setFixedSize(int(ActivityHeatMap::kTooltipWidth), int(ActivityHeatMap::kTooltipHeight));
    // The pointer reaches the grid beneath; the day it describes is already named by the grid's accessible children.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    // The colour wants its alpha from 0 to 255: 0.14 * 255 is 35.7, rounded to 36.
    shadow->setColor(QColor(0, 0, 0, qRound(0.14 * 255)));
    shadow->setBlurRadius(5);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
}

void ActivityTooltip::setTexts(const QString &title, const QString &summary)
{
    m_title = title;
    m_summary = summary;
    update();
}

void ActivityTooltip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = primaryColor(this);
    QPainterPath box;
    // Inset by half a pixel, because a 1-px line is centred on its path. On whole coordinates
    // antialiasing would spread it over two pixels.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    box.addRoundedRect(outline, 7, 7);
    painter.fillPath(box, palette().color(QPalette::Window));
    painter.setPen(QPen(withOpacity(ink, 0.12), 1.0));
    painter.drawPath(box);

    // The text has 10 px of room on each side and the summary begins 5 px below the title: with a
    // title 13 px high, at y = 28. Heights come from the fonts, so a larger title moves the
    // summary down.
    const QRectF inner = QRectF(rect()).adjusted(10, 10, -10, -10);
    const QFont titleFont = textFont(11, QFont::DemiBold);
    const QFont summaryFont = textFont(11);
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    painter.setPen(ink);
    painter.setFont(titleFont);
    painter.drawText(QRectF(inner.left(), inner.top(), inner.width(), titleHeight),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_title);
    painter.setFont(summaryFont);
    painter.drawText(
        QRectF(inner.left(), inner.top() + titleHeight + 5, inner.width(), QFontMetricsF(summaryFont).height()),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_summary);
}

// The scrolling content: the month row above the grid.
class LumoActivityCard::Content final : public QWidget {
public:
    // The plain pointer holds because the content sits inside the card's scroll area and is
    // destroyed with it.
    explicit Content(LumoActivityCard *card)
        : m_card(card)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(textFont(10));
        painter.setPen(secondaryColor(this));
        const QList<LumoActivity::Column> &weeks = m_card->m_activity.weeks;
        const QTimeZone &zone = m_card->m_inputs.zone;
        // The names are painted in content coordinates with the grid's pitch, so they scroll with
        // their weeks: at a pitch of 14, week 10 starts at x = 140.
        const qreal pitch = m_card->m_geometry.pitch;
        for (int w = 0; w < weeks.size(); ++w) {
            if (const std::optional<QDateTime> date = ActivityHeatMap::monthLabelDate(weeks, w, zone)) {
                // A label keeps its natural width and may run over the following slots.
                painter.drawText(QRectF(w * pitch, 0, 200, ActivityHeatMap::kMonthRowHeight),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 ActivityHeatMap::monthLabel(*date, zone));
            }
        }
    }

private:
    LumoActivityCard *m_card;
};

LumoActivityCard::LumoActivityCard(Clock &clock, Inputs inputs, QWidget *parent)
    : LumoCard(14, parent)
    , m_clock(clock)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("quillon.home.activity"));
    setMaximumWidth(ActivityHeatMap::kMaximumWidth);
    // As tall as its content: spare height of the page stays below the cards.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const QColor primary = primaryColor(this);
    const QColor secondary = secondaryColor(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(styledLabel(QStringLiteral("听写日历"), textFont(14, QFont::DemiBold), primary, this));
    header->addStretch();
    header->addWidget(styledLabel(QStringLiteral("过去一年"), textFont(11), secondary, this));
    column->addLayout(header);

    auto *area = new QWidget(this);
    area->setFixedHeight(int(ActivityHeatMap::kAreaHeight));
    auto *areaRow = new QHBoxLayout(area);
    areaRow->setContentsMargins(0, 0, 0, 0);
    areaRow->setSpacing(0);
    // Placed beside the scroll area and not in it, so the weekday names stay in view while the
    // weeks scroll.
    auto *weekdays = new QWidget(area);
    weekdays->setObjectName(kActivityName + QStringLiteral("weekdays"));
    weekdays->setFixedSize(int(ActivityHeatMap::kLabelWidth), int(ActivityHeatMap::kAreaHeight));
    // Every other row is named, each name centred on its row. A name may be taller than a row (a larger desktop
    // font): it has the unnamed rows above and below to spread into.
    const QList<std::pair<int, const char *>> names{{0, "周一"}, {2, "周三"}, {4, "周五"}, {6, "周日"}};
    for (const auto &[row, name] : names) {
        QLabel *label = styledLabel(QString::fromUtf8(name), textFont(10), secondary, weekdays);
        // The label is two rows high and starts half a row above its own. For row 2 it runs from
        // 1.5 to 3.5 row pitches below the grid's top, with its middle at 2.5, the centre of that
        // row.
        label->setGeometry(0, int(ActivityHeatMap::kGridTop + (row - 0.5) * ActivityHeatMap::kRowPitch),
                           int(ActivityHeatMap::kLabelWidth), int(2 * ActivityHeatMap::kRowPitch));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    areaRow->addWidget(weekdays, 0, Qt::AlignTop);

    m_scroll = new QScrollArea(area);
    m_scroll->setObjectName(kActivityName + QStringLiteral("scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Hiding the bars does not stop the scrolling: the horizontal bar still keeps range and value,
    // which the connections below work with.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layoutContent() sets the content's size itself; a resizable widget would be stretched or
    // squeezed to the viewport.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFixedHeight(int(ActivityHeatMap::kAreaHeight));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new Content(this);
    m_grid = new ActivityGrid(m_content);
    m_grid->setOnMove([this](std::optional<QPointF> point) { setHoverPoint(point); });
    // A child of the content like the grid, so the tooltip uses the same coordinates and moves
    // along when the weeks scroll.
    m_tooltip = new ActivityTooltip(m_content);
    m_tooltip->hide();
    m_scroll->setWidget(m_content);
    // setWidget turns the fill on; the squares' opacities are meant over the card's own colour.
    m_content->setAutoFillBackground(false);
    areaRow->addWidget(m_scroll, 1);
    column->addWidget(area);

    QScrollBar *bar = m_scroll->horizontalScrollBar();
    // The newest weeks first: the range is only known after the first layout, and it grows again whenever the card
    // is laid out narrower (a larger desktop font widens what stands beside it, after the window was first shown:
    // the last weeks, and their months' names, were left past the card's edge).
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_followNewest)
            bar->setValue(maximum);
    });
    // Standing at the end means following the newest weeks. If the maximum grows from 100 to 160
    // while the value is 100, the handler above moves on to 160; after scrolling back to 40 the
    // view stays there. The hover goes because the content has moved under a resting pointer.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        m_followNewest = value == bar->maximum();
        clearHover();
    });

    auto *legend = new QWidget(this);
    legend->setObjectName(kActivityName + QStringLiteral("legend"));
    legend->setToolTip(QStringLiteral("颜色表示当天的听写时长。"));
    auto *legendRow = new QHBoxLayout(legend);
    legendRow->setContentsMargins(0, 0, 0, 0);
    legendRow->setSpacing(4);
    m_dayLegend = styledLabel(QStringLiteral("每天一格"), textFont(11), secondary, legend);
    m_dayLegend->setObjectName(kActivityName + QStringLiteral("dayLegend"));
    legendRow->addWidget(m_dayLegend);
    legendRow->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    legendRow->addWidget(styledLabel(QStringLiteral("少"), textFont(11), secondary, legend));
    for (int level = 0; level <= 4; ++level) {
        auto *swatch = new Swatch(level, legend);
        swatch->setObjectName(kActivityName + QStringLiteral("swatch") + QString::number(level));
        legendRow->addWidget(swatch);
    }
    legendRow->addWidget(styledLabel(QStringLiteral("多"), textFont(11), secondary, legend));
    column->addWidget(legend);

    // Runs last, as it needs grid, tooltip and legend. It passes a copy, because setInputs takes
    // its argument by value and moves it back into the same member.
    setInputs(m_inputs);
}

LumoActivityCard::~LumoActivityCard()
{
    // The tick's callback captures this card and the application holds it as a filter, so both
    // must end before it is gone. A destroyed card does not get here through its own hideEvent.
    stopWatching();
}

void LumoActivityCard::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    m_dayLegend->setToolTip(m_inputs.helpText);
    // Entries, zone and reference date all affect the calendar, so it is rebuilt whichever of them
    // changed.
    evaluate();
}

void LumoActivityCard::evaluate()
{
    // A given reference date takes the place of the clock and holds the calendar at that day, also
    // across ticks.
    const QDateTime now = m_inputs.referenceDate ? *m_inputs.referenceDate : m_clock.now();
    m_activity = LumoActivity::build(m_inputs.entries, now, m_inputs.zone);
    // The number of weeks may differ from the last build, and pitch and content width depend on
    // it.
    layoutContent();
}

// Takes the two 14 px margins off the card's width: 728 leaves 700, and a card narrower than 28
// counts as 0, not as negative. It uses m_activity as last built, so evaluate() sets that before
// calling.
void LumoActivityCard::layoutContent()
{
    // The area's width is the card's inner width.
    const qreal width = std::max(0, this->width() - 28);
    m_geometry = ActivityHeatMap::geometry(width, int(m_activity.weeks.size()));
    // Rounded up, so that a fraction of a pixel does not cut the last column.
    const int contentWidth = qCeil(m_geometry.contentWidth);
    m_content->resize(contentWidth, int(ActivityHeatMap::kAreaHeight));
    m_grid->setGeometry(0, int(ActivityHeatMap::kGridTop), contentWidth, int(ActivityHeatMap::kGridHeight));
    m_content->update();
    // Needed without a hover too, since this call gives the grid its new weeks and pitch. With
    // one, it puts the tooltip at the day's new place.
    showHover();
}

void LumoActivityCard::setHoverPoint(const std::optional<QPointF> &point)
{
    // Remembers the date and not the cell, because a rebuild can move the same day to another
    // column.
    m_hovered = ActivityHeatMap::hoverDate(point, m_activity.weeks, m_geometry.contentWidth, m_geometry.pitch);
    showHover();
}

void LumoActivityCard::showHover()
{
    // A hovered day that has left the grid (after midnight) shows nothing until the pointer moves.
    const std::optional<ActivityHeatMap::Cell> cell =
        m_hovered ? ActivityHeatMap::findDay(m_activity.weeks, *m_hovered) : std::nullopt;
    // Comes before the early return, so the grid is updated when nothing is hovered. A remembered
    // day that is not found is passed as no hover, and no outline is drawn.
    m_grid->setState(m_activity.weeks, m_geometry.pitch, m_inputs.zone, cell ? m_hovered : std::nullopt);
    if (!cell) {
        m_tooltip->hide();
        return;
    }
    // The slot is dereferenced without a test, which rests on findDay giving only cells that hold
    // a day.
    const LumoActivity::Day &day = *m_activity.weeks[cell->column][cell->row];
    m_tooltip->setTexts(ActivityHeatMap::dayTitle(day.date, m_inputs.zone), ActivityHeatMap::daySummary(day));
    m_tooltip->move(ActivityHeatMap::tooltipPosition(*cell, m_geometry.pitch, m_geometry.contentWidth).toPoint());
    // Grid and tooltip are siblings, and the later one in the stacking order is painted on top.
    m_tooltip->raise();
    m_tooltip->show();
}

bool LumoActivityCard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // As a filter on the application, this sees the events of all its objects, so the kinds of no
    // interest are sorted out first. No branch consumes an event: each one goes on to its
    // receiver.
    if (type != QEvent::Wheel && type != QEvent::MouseMove && type != QEvent::MouseButtonPress)
        return QObject::eventFilter(watched, event);
    // Events of other windows say nothing about the pointer over this card and leave the hover as
    // it is.
    if (!watched->isWidgetType() || static_cast<QWidget *>(watched)->window() != window())
        return false;
    if (type == QEvent::Wheel) {
        // Any scrolling in the window moves the content or the page under the pointer.
        clearHover();
        return false;
    }
    // The watched widget can be any in the window, so the position is taken on the screen and
    // mapped to the grid. The visible region is tested below because the grid is wider than the
    // viewport when weeks are scrolled out of sight.
    const QPointF global = static_cast<QMouseEvent *>(event)->globalPosition();
    const QPoint local = m_grid->mapFromGlobal(global).toPoint();
    // Over the grid the grid itself follows the pointer; anywhere else in the window the hover goes.
    if (!m_grid->visibleRegion().contains(local))
        clearHover();
    return false;
}

void LumoActivityCard::showEvent(QShowEvent *event)
{
    LumoCard::showEvent(event);
    // The flag pairs installing with removing, so a repeated show event does not install the
    // filter again.
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    // No tick runs while the card is hidden, so the day may have changed since the last build.
    evaluate();
    scheduleTick();
}

void LumoActivityCard::hideEvent(QHideEvent *event)
{
    LumoCard::hideEvent(event);
    stopWatching();
    // Drops the remembered day, so the card does not come back with the tooltip of an earlier
    // visit.
    clearHover();
}

void LumoActivityCard::resizeEvent(QResizeEvent *event)
{
    LumoCard::resizeEvent(event);
    // A new width changes the geometry and not the days, so the entries are not evaluated again.
    layoutContent();
}

// Each tick evaluates first and then schedules the next one, so the interval counts from the end
// of the work. Cancelling beforehand keeps a single tick pending when a show event comes again.
void LumoActivityCard::scheduleTick()
{
    m_tick.cancel();
    m_tick = m_clock.schedule(std::chrono::duration_cast<Clock::Duration>(ActivityHeatMap::kRefreshInterval), [this] {
        evaluate();
        scheduleTick();
    });
}

// Can be called with nothing running, as when a hidden card is destroyed after hideEvent has
// already stopped everything.
void LumoActivityCard::stopWatching()
{
    m_tick.cancel();
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
}

#include "moc_LumoActivityCard.cpp"
