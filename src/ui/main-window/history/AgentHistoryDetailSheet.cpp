/*
 * Builds the detail dialog of one agent run in two stages. The constructor lays out what the row
 * already holds (status, goal, meta line, summary) and leaves the plan and entry containers
 * hidden. A non-spontaneous show then caps the scroll height and starts a read of the log on the
 * I/O queue. The result comes back to the application's thread as a queued call, where setEntries
 * fills both containers from m_entries and makes the dialog take its new height. Helpers at the
 * top measure and cut text by wrapped lines and size the scroll area to its content.
 */
#include "ui/main-window/history/AgentHistoryDetailSheet.h"

#include "platform/DesktopServices.h"
#include "stores/AgentSessionLog.h"
#include "stores/StoreIO.h"
#include "support/ChineseDates.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/SheetPlacement.h"
#include "ui/main-window/history/AgentHistoryRowView.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QTextLayout>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kDetailName = QStringLiteral("quillon.agentDetail");

// Joins the sheet's object name and a suffix with a dot: "goal" gives "quillon.agentDetail.goal".
QString childName(const char *suffix)
{
    return kDetailName + QLatin1Char('.') + QLatin1String(suffix);
}

// Sets the colour on two palette roles, so it holds whichever of them the label paints its text
// with.
void setTextColor(QWidget *widget, const QColor &color)
{
    setPaletteInk(widget, QPalette::WindowText, color);
    setPaletteInk(widget, QPalette::Text, color);
}

// Plain format is forced because goals, summaries and plan steps are data: QLabel's automatic
// detection could otherwise take text with tags in it for rich text.
QLabel *plainTextLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

void makeSelectable(QLabel *label)
{
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// The text as it fits in at most maxLines lines of the width: whole lines as they wrap, the last one cut with an
// ellipsis when more text follows (the rest of the text folded into it first).
QString limitedToLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    // Each newline starts a paragraph of its own, wrapped separately below; the line budget is
    // shared through shown. With maxLines 2 and "one\ntwo\nthree", all narrow, "one" is kept
    // whole, then "two" and "three" fold into the last line: "one\ntwo three".
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    QStringList shown;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs[p];
        // Offsets in the paragraph where each wrapped line begins; the lines are cut out of the
        // original string by these, so no character is lost at a wrap.
        QList<qsizetype> starts;
        QTextLayout layout(paragraph, font);
        QTextOption option;
        // Breaks inside a word only when the word alone is wider than the line, so a long path or
        // identifier still stays within the width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the next createLine call, since it decides where this
            // line ends and the next one starts.
            line.setLineWidth(width);
            starts.append(line.textStart());
        }
        layout.endLayout();
        // Guarantees one line for each paragraph, so a blank line in the text stays a blank line
        // and counts towards maxLines.
        if (starts.isEmpty())
            starts.append(0);
        for (qsizetype i = 0; i < starts.size(); ++i) {
            // Only the last permitted line is left: everything from here on goes into it. With
            // maxLines 0 this never matches, as the size is never -1, and the whole text comes
            // back.
            if (shown.size() == maxLines - 1) {
                QString rest = paragraph.mid(starts[i]);
                if (p + 1 < paragraphs.size())
                    rest += QLatin1Char(' ') + paragraphs.mid(p + 1).join(QLatin1Char(' '));
                // elidedText adds the ellipsis only when the rest is wider than the line; a rest
                // that fits is shown whole.
                shown.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
                return shown.join(QLatin1Char('\n'));
            }
            // A line runs up to the start of the next one, or to the paragraph's end for its last
            // line.
            const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : paragraph.size();
            shown.append(paragraph.mid(starts[i], end - starts[i]));
        }
    }
    return shown.join(QLatin1Char('\n'));
}

// A wrapping, selectable label that keeps to a number of lines (0: no limit), cutting by lines, not characters.
class LineLimitedLabel : public QLabel {
public:
    // Starts out with the whole text; the cut waits for resizeEvent, because it depends on the
    // width and on the font that the caller sets afterwards. The tooltip gives the whole text
    // where a limit may hide part of it.
    LineLimitedLabel(const QString &text, int maxLines, QWidget *parent)
        : QLabel(text, parent)
        , m_fullText(text)
        , m_maxLines(maxLines)
    {
        setTextFormat(Qt::PlainText);
        makeSelectable(this);
        setToolTip(maxLines > 0 ? text : QString());
    }

protected:
    // Measures again from m_fullText, not from the text on show, so a label that grows wider gets
    // back words that were cut before.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        if (m_maxLines <= 0)
            return;
        // A little narrower than the label, so the label's own wrapping never breaks a line measured here.
        const qreal width = qMax(1, contentsRect().width() - 4);
        const QString shown = limitedToLines(m_fullText, font(), width, m_maxLines);
        // setText can make the layout resize the label again; skipping it when the result is the
        // same lets that round come to an end.
        if (shown != text())
            setText(shown);
    }

private:
    QString m_fullText;
    int m_maxLines;
};

// The summary's rounded background: the text colour at 4 % opacity.
class SummaryBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Takes the colour from the palette at each paint, so the tint follows the widget's current
    // text colour.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, withOpacity(primaryColor(this), 0.04));
    }
};

// A scroll view as tall as its content, up to its maximum height.
class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Offers the maximum width and the height the content needs at that width, capped by the
    // maximum height. It relies on the owner having set both: the sheet fixes the width to kWidth
    // and lowers the height in showEvent. Content of 300 under a limit of 700 asks for 300;
    // content of 900 asks for 700 and scrolls.
    QSize sizeHint() const override
    {
        const QWidget *content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        // Wrapped labels have no single natural height, so content with height-for-width is asked
        // what it needs at this very width.
        const int height =
            content->hasHeightForWidth() ? content->heightForWidth(maximumWidth()) : content->sizeHint().height();
        return {maximumWidth(), qMin(height, maximumHeight())};
    }
};

// Empties a layout along with its widgets. takeAt hands the item over, so it is deleted here too.
// A nested layout's item has no widget and the widgets in it would stay, which is why callers add
// widgets to these layouts directly.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Runs on the I/O queue and touches no widget. A log that cannot be loaded gives an empty list,
// the same as a log without entries.
QList<AgentEntry> readEntries(const QUrl &url)
{
    const std::unique_ptr<AgentSessionLog> log = AgentSessionLog::load(url);
    return log ? log->entries() : QList<AgentEntry>();
}

} // namespace

// Lays out all the parts once; load later fills only m_plan and m_entryList. The io and desktop
// services are kept as references, so both must outlive the sheet.
AgentHistoryDetailSheet::AgentHistoryDetailSheet(const AgentHistoryRow &row, bool debugVerbose, Services services,
                                                 QWidget *parent)
    : QDialog(parent)
    , m_row(row)
    , m_debugVerbose(debugVerbose)
    , m_services(std::move(services))
{
    // Checks the member, because the parameter has been moved from by now. An empty function is
    // refused here instead of failing later, when the entries are built.
    if (!m_services.describeCall)
        throw std::invalid_argument("AgentHistoryDetailSheet needs describeCall");
    setObjectName(kDetailName);
    setWindowTitle(QStringLiteral("任务详情"));
    setWindowModality(Qt::WindowModal);
    m_placement = new SheetPlacement(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Ties the dialog to its layout's size hint: it cannot be resized by hand, and it grows by
    // itself once the loaded entries make the scroll area's hint taller.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto *scroll = new FittingScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(childName("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(kWidth);
    scroll->setMaximumHeight(kMaxHeight);
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    stack->setAlignment(Qt::AlignTop);
    scroll->setWidget(content);

    const QColor tertiary = agentTertiaryColor(this);

    // The window's title bar carries the title and its close button, and 完成 (or Escape) closes: a heading and a
    // second close button inside would only repeat them.

    auto *goalLine = new QHBoxLayout();
    goalLine->setSpacing(6);
    const AgentStatusIcon icon = AgentRunLog::statusIcon(row.status);
    auto *status = drawnSymbolLabel(icon.symbol, agentStatusColor(icon.tint, this), 14, content);
    status->setObjectName(childName("status"));
    goalLine->addWidget(status, 0, Qt::AlignTop);
    auto *goal = plainTextLabel(row.goal, textFont(14, QFont::DemiBold), primaryColor(this), content);
    goal->setObjectName(childName("goal"));
    makeSelectable(goal);
    goalLine->addWidget(goal, 1, Qt::AlignTop);
    stack->addLayout(goalLine);

    auto *meta = plainTextLabel(metaText(row, debugVerbose), textFont(11), tertiary, content);
    meta->setObjectName(childName("meta"));
    stack->addWidget(meta);

    if (!row.summary.isEmpty()) {
        auto *box = new SummaryBox(content);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(10, 10, 10, 10);
        auto *summary = plainTextLabel(row.summary, textFont(13), primaryColor(this), box);
        summary->setObjectName(childName("summary"));
        makeSelectable(summary);
        boxLayout->addWidget(summary);
        stack->addWidget(box);
    }

    m_plan = new QWidget(content);
    m_plan->setObjectName(childName("plan"));
    auto *planLayout = new QVBoxLayout(m_plan);
    planLayout->setContentsMargins(0, 0, 0, 0);
    planLayout->setSpacing(4);
    // Hidden until a read has delivered something to show, so the empty container takes no room or
    // spacing in the stack.
    m_plan->hide();
    stack->addWidget(m_plan);

    m_entryList = new QWidget(content);
    m_entryList->setObjectName(childName("entries"));
    // Two columns: the labels as wide as the widest of them, the texts beside them.
    auto *entriesLayout = new QGridLayout(m_entryList);
    entriesLayout->setContentsMargins(0, 0, 0, 0);
    entriesLayout->setHorizontalSpacing(8);
    entriesLayout->setVerticalSpacing(8);
    entriesLayout->setColumnStretch(1, 1);
    m_entryList->hide();
    stack->addWidget(m_entryList);

    // Child of the dialog and not of the scroll area's content; showEvent subtracts its height
    // from the room left for scrolling.
    m_footer = new QWidget(this);
    m_footer->setFixedWidth(kWidth);
    auto *footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(20, 0, 20, 20);
    auto *reveal = new QPushButton(QStringLiteral("在文件管理器中显示日志"), m_footer);
    reveal->setObjectName(childName("reveal"));
    // Buttons in a dialog are auto-default, so with focus here Enter would press this one;
    // switched off, Enter goes to 完成.
    reveal->setAutoDefault(false);
    // The style's margins hug a long title: room on either side, as the other buttons have.
    reveal->setMinimumWidth(reveal->sizeHint().width() + 24);
    connect(reveal, &QPushButton::clicked, this, [this] { m_services.desktop.reveal(m_row.url.toLocalFile()); });
    footer->addWidget(reveal);
    footer->addStretch();
    auto *done = new QPushButton(QStringLiteral("完成"), m_footer);
    done->setObjectName(childName("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    outer->addWidget(m_footer);
}

// Without debug mode it is the date alone; with it the duration and steps follow, as in "… · 用时 12
// 秒 · 3 步".
QString AgentHistoryDetailSheet::metaText(const AgentHistoryRow &row, bool debugVerbose)
{
    QString text = ChineseDates::shortDateTime(row.date);
    if (debugVerbose) {
        text += QStringLiteral(" · 用时 ") + AgentRunLog::wholeSeconds(row.durationSec) + QStringLiteral(" 秒 · ") +
                QString::number(row.steps) + QStringLiteral(" 步");
    }
    return text;
}

void AgentHistoryDetailSheet::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, such as on restoring a minimised
    // window; they neither measure again nor read the log again.
    if (!event->spontaneous()) {
        // No taller than the limit or the screen's work area with the title bar: a long run scrolls inside the
        // sheet, above the buttons.
        const QMargins frame = m_placement->frameMargins();
        // With a work area 700 high and a frame of 30 above and 8 below, 662 fits; a footer of 50
        // then leaves 612 to the scroll area. When nothing fits, kMaxHeight is used instead.
        const int fits = m_placement->availableGeometry().height() - frame.top() - frame.bottom();
        const int height = fits > 0 ? qMin(kMaxHeight, fits) : kMaxHeight;
        m_scroll->setMaximumHeight(qMax(0, height - m_footer->sizeHint().height()));
    }
    QDialog::showEvent(event);
    if (!event->spontaneous())
        load();
}

void AgentHistoryDetailSheet::load()
{
    // Only the newest read of this sheet is shown; an older one that arrives late is dropped.
    const quint64 generation = ++m_generation;
    // Runs on the application's thread. The QPointer is tested first, as the sheet may have been
    // deleted during the read; the generation is then compared with the sheet's current one.
    auto deliver = [sheet = QPointer(this), generation](QList<AgentEntry> entries) {
        if (sheet && sheet->m_generation == generation)
            sheet->setEntries(std::move(entries));
    };
    // The job captures copies of the URL and of deliver, not the sheet itself, so it can run on
    // after the sheet is gone.
    m_services.io.submit([url = m_row.url, deliver]() {
        QList<AgentEntry> entries = readEntries(url);
        // Posted to the application object, which does not depend on the sheet's lifetime; the
        // queued connection moves the call off the I/O queue, so widgets are touched only on the
        // application's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [deliver, entries = std::move(entries)]() mutable { deliver(std::move(entries)); }, Qt::QueuedConnection);
    });
}

// The order matters: both containers are rebuilt from the new m_entries first, then the scroll
// area announces its changed size hint, and listeners are told last, when the content is in place.
void AgentHistoryDetailSheet::setEntries(QList<AgentEntry> entries)
{
    m_entries = std::move(entries);
    rebuildPlan();
    rebuildEntries();
    m_scroll->updateGeometry();
    Q_EMIT entriesLoaded();
}

void AgentHistoryDetailSheet::rebuildPlan()
{
    auto *layout = qobject_cast<QVBoxLayout *>(m_plan->layout());
    clearLayout(layout);
    // Debug mode shows no plan section, so the value is empty there and the container, already
    // cleared, stays hidden.
    const std::optional<QList<PlanStep>> plan = m_debugVerbose ? std::nullopt : AgentRunLog::latestPlan(m_entries);
    m_plan->setVisible(plan && !plan->isEmpty());
    if (!plan)
        return;
    const QColor dimmed = textInk(this, 0.43);
    for (const PlanStep &step : *plan) {
        // A status other than these two, known or not, is drawn as an open step: empty circle,
        // primary text, no strike.
        const bool done = step.status == QLatin1String("done");
        const bool skipped = step.status == QLatin1String("skipped");
        // One widget holds the whole step, so clearLayout removes icon and text with it on the
        // next rebuild.
        auto *row = new QWidget(m_plan);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        const QString symbol = done      ? QStringLiteral("checkmark.circle.fill")
                               : skipped ? QStringLiteral("slash.circle")
                                         : QStringLiteral("circle");
        rowLayout->addWidget(
            drawnSymbolLabel(symbol, done ? agentStatusColor(AgentStatusTint::green, this) : dimmed, 10, row), 0,
            Qt::AlignVCenter);
        QFont font = textFont(12);
        font.setStrikeOut(skipped);
        auto *text = plainTextLabel(step.text, font, done ? secondaryColor(this) : primaryColor(this), row);
        text->setObjectName(childName("planStep"));
        text->setWordWrap(true);
        rowLayout->addWidget(text, 1, Qt::AlignVCenter);
        layout->addWidget(row);
    }
}

// Replaces all the lines with those sheetLines makes of m_entries, one grid row for each: the
// label in column 0, the text in column 1. Without lines the list is hidden.
void AgentHistoryDetailSheet::rebuildEntries()
{
    auto *layout = qobject_cast<QGridLayout *>(m_entryList->layout());
    clearLayout(layout);
    const QColor tertiary = agentTertiaryColor(this);
    const QColor secondary = secondaryColor(this);
    const QList<AgentEntryLine> lines =
        AgentRunLog::sheetLines(m_entries, m_debugVerbose, m_services.describeCall, m_row.summary);
    int row = 0;
    for (const AgentEntryLine &line : lines) {
        auto *label = plainTextLabel(line.label.isEmpty() ? QStringLiteral("·") : line.label,
                                  textFont(10, QFont::DemiBold), tertiary, m_entryList);
        label->setObjectName(childName("entryLabel"));
        // Level with the first line of the text beside it, whose font is larger.
        label->setContentsMargins(0, 2, 0, 0);
        layout->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
        // Two lines at most in the normal view; 0 lifts the limit in debug mode, where the detail
        // is shown in full.
        auto *text = new LineLimitedLabel(line.text, m_debugVerbose ? 0 : 2, m_entryList);
        text->setObjectName(childName("entryText"));
        text->setFont(line.monospaced ? monospacedFont(12) : textFont(12));
        setTextColor(text, secondary);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // A row taller than one line (its neighbour wraps) keeps the text at the top, level with its label.
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(text, row, 1);
        ++row;
    }
    m_entryList->setVisible(row > 0);
}

#include "moc_AgentHistoryDetailSheet.cpp"
