#pragma once

#include "stores/LumoActivity.h"
#include "support/Clock.h"
#include "ui/main-window/components/LumoCard.h"
#include "ui/main-window/home/ActivityHeatMap.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;

// The squares of the heat map, one per present day, in week columns; it follows the pointer (moves, drags, presses,
// entering) and reports points in its own coordinates, or none when the pointer leaves.
class ActivityGrid final : public QWidget {
    Q_OBJECT
public:
    explicit ActivityGrid(QWidget *parent = nullptr);

    void setState(const QList<LumoActivity::Column> &weeks, qreal pitch, const QTimeZone &zone,
                  const std::optional<QDateTime> &hovered);
    void setOnMove(std::function<void(std::optional<QPointF>)> onMove) { m_onMove = std::move(onMove); }

    // The present days, columns from the left and rows from the top, with their slots' rectangles.
    struct Slot {
        LumoActivity::Day day;
        QRectF rect;
    };
    QList<Slot> presentDays() const;
    const QTimeZone &zone() const { return m_zone; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void report(std::optional<QPointF> point);

    QList<LumoActivity::Column> m_weeks;
    qreal m_pitch = ActivityHeatMap::kMinimumPitch;
    QTimeZone m_zone;
    std::optional<QDateTime> m_hovered;
    std::function<void(std::optional<QPointF>)> m_onMove;
};

// The hovered day's title and summary in a small box with a shadow, drawn over the content; the pointer passes
// through it to the grid.
class ActivityTooltip final : public QWidget {
    Q_OBJECT
public:
    explicit ActivityTooltip(QWidget *parent = nullptr);

    void setTexts(const QString &title, const QString &summary);
    QString title() const { return m_title; }
    QString summary() const { return m_summary; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_summary;
};

// "听写日历": the last 365 days as a heat map of week columns with month labels, weekday labels, a legend and a
// tooltip for the day under the pointer. The grid is built from the inputs and the moment that counts as now (the
// reference date, else the clock's time, re-read every 60 s while the card is shown). Main thread.
class LumoActivityCard final : public LumoCard {
    Q_OBJECT
public:
    struct Inputs {
        QList<LumoActivity::Entry> entries;
        QTimeZone zone = QTimeZone::systemTimeZone(); // the Gregorian calendar's zone that splits the days
        std::optional<QDateTime> referenceDate;       // none: now
        QString helpText;                             // the help of "每天一格"
    };

    LumoActivityCard(Clock &clock, Inputs inputs, QWidget *parent = nullptr);
    ~LumoActivityCard() override;

    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }

    // The grid as last evaluated, its geometry and the hovered day.
    const LumoActivity &activity() const { return m_activity; }
    ActivityHeatMap::Geometry geometry() const { return m_geometry; }
    std::optional<QDateTime> hoveredDate() const { return m_hovered; }

    // The hover mapping for a point of the grid; none clears it.
    void setHoverPoint(const std::optional<QPointF> &point);
    void clearHover() { setHoverPoint(std::nullopt); }

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Content;

    void evaluate();
    void layoutContent();
    void showHover();
    void scheduleTick();
    void stopWatching();

    Clock &m_clock;
    Inputs m_inputs;
    LumoActivity m_activity;
    ActivityHeatMap::Geometry m_geometry;
    std::optional<QDateTime> m_hovered;
    TimerHandle m_tick;
    bool m_filtering = false;
    // The newest weeks stay in view, whatever the layout does to the card's width, until the user scrolls away from
    // them.
    bool m_followNewest = true;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    ActivityGrid *m_grid = nullptr;
    ActivityTooltip *m_tooltip = nullptr;
    QLabel *m_dayLegend = nullptr;
};
