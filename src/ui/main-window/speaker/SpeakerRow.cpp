/*
 * Builds the card for one speaker recording entirely in the constructor. The text column on the
 * left takes its strings from the three static formatters, and the controls on the right depend on
 * the busy flag. The row keeps no copy of the session and has no setters, so showing a changed
 * session or busy state takes a new row. Clicks leave through the callbacks in Actions, which the
 * button helper wraps. Children carry object names, so they can be looked up without accessors.
 */
#include "ui/main-window/speaker/SpeakerRow.h"

#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

namespace {

// A warning or error line: the symbol beside the text, both in the colour, 11 points.
QWidget *noteLine(const QString &name, const QString &symbol, const QString &text, const QColor &color, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(name);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(symbolLabel(symbol, color, 11, line));
    QLabel *label = styledLabel(text, textFont(11), color, line);
    label->setObjectName(QStringLiteral("text"));
    // The text may come from a stored error message. Left to detect the format itself, a QLabel
    // would render anything resembling HTML as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return line;
}

// Makes a flat icon button that runs the action on a click. The lambda holds its own copy of the
// action, so the caller's Actions may go away once the row is built. The tip doubles as the
// accessible name, because the button has no text to read out.
QToolButton *iconButton(const QString &name, const QString &symbol, const QString &tip, const QColor &color,
                        const std::function<void()> &action, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    setSymbolIcon(button, symbol, color);
    setSymbolIconSize(button, 18);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    QObject::connect(button, &QToolButton::clicked, parent, [action] {
        // Calling an empty std::function throws, so a callback left unset makes the button do
        // nothing.
        if (action)
            action();
    });
    return button;
}

} // namespace

SpeakerRow::SpeakerRow(const SpeakerSession &session, bool busy, Actions actions, QWidget *parent)
    : LumoCard(14, parent)
{
    setObjectName(QStringLiteral("quillon.speakerPage.row"));
    // A dynamic property, so a row can be matched to its session from outside the class.
    setProperty("sessionID", session.id);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);

    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    QLabel *time = styledLabel(startText(session.startedAt), textFont(14, QFont::DemiBold), primaryColor(this), this);
    time->setObjectName(QStringLiteral("time"));
    first->addWidget(time);
    QLabel *duration = styledLabel(durationText(session.durationSec), textFont(12), secondaryColor(this), this);
    duration->setObjectName(QStringLiteral("duration"));
    first->addWidget(duration);
    first->addStretch(1);
    column->addLayout(first);
    if (session.recordingError) {
        column->addWidget(noteLine(QStringLiteral("errorLine"), QStringLiteral("exclamationmark.triangle.fill"),
                                   *session.recordingError, errorColor(), this));
    }
    if (session.gapCount >= 1) {
        column->addWidget(noteLine(QStringLiteral("gapLine"), QStringLiteral("exclamationmark.triangle"),
                                   gapText(session.gapCount, session.gapSec), warningColor(), this));
    }
    // The stretch factor hands spare width to the text column, which keeps the controls at the
    // right edge.
    row->addLayout(column, 1);

    if (busy) {
        auto *progress = new QProgressBar(this);
        progress->setObjectName(QStringLiteral("busy"));
        // A range of 0 to 0 puts a QProgressBar into its indeterminate state; no progress value is
        // ever set here.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(36, 8);
        row->addWidget(progress);
    } else {
        row->addWidget(iconButton(QStringLiteral("play"), QStringLiteral("play.circle"), QStringLiteral("播放"),
                                  primaryColor(this), actions.onPlay, this));
        // The Linux desktop's file manager stands where the Mac names its own.
        row->addWidget(iconButton(QStringLiteral("reveal"), QStringLiteral("folder"),
                                  QStringLiteral("导出 WAV 并在文件管理器中显示"), primaryColor(this), actions.onReveal,
                                  this));
    }
    // Added outside the branch above, so deleting stays possible while busy.
    row->addWidget(iconButton(QStringLiteral("delete"), QStringLiteral("trash"), QStringLiteral("删除"),
                              secondaryColor(this), actions.onDelete, this));
}

QString SpeakerRow::startText(const QDateTime &startedAt)
{
    return startedAt.toLocalTime().toString(QStringLiteral("M月d日 HH:mm"));
}

QString SpeakerRow::durationText(double durationSec)
{
    // The split works on an integer so that both parts agree: 59 gives "59 秒", 60 gives "1 分 0 秒".
    // There is no hour unit, so 3725 gives "62 分 5 秒".
    const qint64 seconds = HistoryFormat::wholeSeconds(durationSec);
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" 秒");
    return QString::number(seconds / 60) + QStringLiteral(" 分 ") + QString::number(seconds % 60) +
           QStringLiteral(" 秒");
}

QString SpeakerRow::gapText(qint64 gapCount, double gapSec)
{
    // Also covers a negative count. The constructor makes the same test before adding the line, so
    // no blank warning appears.
    if (gapCount < 1)
        return {};
    return QStringLiteral("中间有 %1 处间隙，共 %2 秒")
        .arg(QString::number(gapCount), QString::number(HistoryFormat::wholeSeconds(gapSec)));
}

#include "moc_SpeakerRow.cpp"
