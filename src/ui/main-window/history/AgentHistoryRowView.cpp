/*
 * Draws one past agent run as a single clickable line and calls back when it is opened. The
 * constructor builds the children and makes them transparent to the mouse, so press, release and
 * double click all reach the row itself. A left click opens on release, a double click opens only
 * if its first click has not, and both go through open, which records the time that the
 * double-click check compares with. The two colour functions at the top are shared with the detail
 * sheet.
 */
#include "ui/main-window/history/AgentHistoryRowView.h"

#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/TailElidedLabel.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>

namespace {

QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    setPaletteInk(label, QPalette::WindowText, color);
    return label;
}

} // namespace

// The widget matters only for the secondary tint, which follows its palette; the other tints are
// fixed colours. That case leaves the switch by break and shares the return below it.
QColor agentStatusColor(AgentStatusTint tint, const QWidget *widget)
{
    switch (tint) {
    case AgentStatusTint::green:
        return QColor(52, 199, 89);
    case AgentStatusTint::red:
        return QColor(255, 59, 48);
    case AgentStatusTint::gray:
        return QColor(142, 142, 147);
    case AgentStatusTint::secondary:
        break;
    }
    return secondaryColor(widget);
}

// The widget's own ink at 43 % strength, so it keeps step with the palette.
QColor agentTertiaryColor(const QWidget *widget)
{
    return textInk(widget, 0.43);
}

// Takes its text from the row once, at construction; a changed run needs a new view. The date
// wording is also worked out against the time of construction and does not move on by itself.
AgentHistoryRowView::AgentHistoryRowView(const AgentHistoryRow &row, bool debugVerbose, std::function<void()> onOpen,
                                         QWidget *parent)
    : QWidget(parent)
    , m_row(row)
    , m_onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("quillon.history.agentRow"));
    // The summary tells more than the visible goal; without one, the tooltip still gives the goal
    // in full when the label has cut it.
    setToolTip(row.summary.isEmpty() ? row.goal : row.summary);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignVCenter);

    const AgentStatusIcon icon = AgentRunLog::statusIcon(row.status);
    auto *status = drawnSymbolLabel(icon.symbol, agentStatusColor(icon.tint, this), 11, this);
    status->setObjectName(QStringLiteral("quillon.history.agentRow.status"));
    layout->addWidget(status);

    auto *goal = new TailElidedLabel(row.goal, this);
    // The goal has the only stretch, so it takes the spare width and the columns after it sit at
    // the right edge.
    goal->setObjectName(QStringLiteral("quillon.history.agentRow.goal"));
    goal->setFont(textFont(TextStyle::body));
    layout->addWidget(goal, 1);
    layout->addSpacing(8);

    const QColor tertiary = agentTertiaryColor(this);
    const QFont digits = monospacedFont(textStyleSize(TextStyle::caption));
    if (debugVerbose) {
        const QString counts = QString::number(row.steps) + QStringLiteral(" 步 · ") +
                               AgentRunLog::wholeSeconds(row.durationSec) + QLatin1Char('s');
        auto *label = textLabel(counts, digits, tertiary, this);
        label->setObjectName(QStringLiteral("quillon.history.agentRow.counts"));
        layout->addWidget(label);
    }
    auto *date = textLabel(AgentRunLog::dateText(row.date, QDateTime::currentDateTime()), digits, tertiary, this);
    date->setObjectName(QStringLiteral("quillon.history.agentRow.date"));
    layout->addWidget(date);

    // Children must be created before the loop below: one added after it would take mouse events
    // for itself and leave a dead spot in the row.
    layout->addWidget(drawnSymbolLabel(QStringLiteral("chevron.right"), tertiary, 9, this));

    // The row is one hit area: the gaps and the labels alike.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Another button pressed during a left press clears m_pressed, which cancels the click.
void AgentHistoryRowView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void AgentHistoryRowView::mouseReleaseEvent(QMouseEvent *event)
{
    // A click counts only when press and release are both left and the release is still over the
    // row; dragging off before letting go cancels it. The result is taken before m_pressed is
    // reset for the next click.
    const bool inside = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (inside)
        open(event->timestamp());
}

void AgentHistoryRowView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click is a click followed by a second press: when its first click has opened the run already, the
    // second must not open it again; the press that follows the double-click event is no new click either.
    m_pressed = false;
    event->accept();
    // With an interval of 400 ms, a first click that opened at 1000 and a double click at 1180 are
    // 180 apart, so nothing more opens. If the row has not opened before, or did so longer ago,
    // the double click opens it.
    const bool firstClickOpened =
        m_lastOpen && event->timestamp() - *m_lastOpen <= quint64(QApplication::doubleClickInterval());
    if (event->button() == Qt::LeftButton && !firstClickOpened)
        open(event->timestamp());
}

// Stores the time before the callback runs, so a double click handled while the callback is still
// busy already finds it. An empty callback makes the row do nothing.
void AgentHistoryRowView::open(quint64 timestamp)
{
    m_lastOpen = timestamp;
    if (m_onOpen)
        m_onOpen();
}

#include "moc_AgentHistoryRowView.cpp"
