/*
 * Lays out one dictation row once, in the constructor, and afterwards only reacts to events.
 * Playback goes in a circle: a click on the play button asks the shared player to toggle, and the
 * player's change signal leads back to followPlayer, which redraws the button. Presses and
 * releases on the selectable labels take a second path, through an event filter that sends a copy
 * to the viewport of the surrounding item view. Only the record's id is kept, so a changed record
 * needs a new row.
 */
#include "ui/main-window/history/HistoryRow.h"

#include "support/Text.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/history/HistoryAudioPlayer.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds one line of the verbose view: a title column, the stage's text and, if the stage altered
// it, a "changed" mark. The line belongs to the given parent.
QWidget *stageLine(const TextStageField &field, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("stage.") + field.id);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->setAlignment(Qt::AlignTop);

    auto *title = new QLabel(field.title, line);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(monospacedFont(10, QFont::DemiBold));
    // The fixed width makes the values of all stage lines start at the same x, whatever the length
    // of their titles.
    title->setFixedWidth(132);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    HistoryFormat::setInk(title, HistoryFormat::tertiaryColor(line));
    layout->addWidget(title, 0, Qt::AlignTop);

    // A missing text and an empty one both show the placeholder, but the ink tells them apart: a
    // stage with an empty text gets the secondary colour, a stage without any text the fainter
    // tertiary one.
    const bool present = field.text.has_value();
    const QString shown = present && !field.text->isEmpty() ? *field.text : field.placeholder;
    auto *value = HistoryFormat::selectableLabel(QString(), textFont(12), line);
    value->setObjectName(QStringLiteral("value"));
    HistoryFormat::setLimitedText(value, shown, 2);
    HistoryFormat::setInk(value, present ? secondaryColor(line) : HistoryFormat::tertiaryColor(line));
    layout->addWidget(value, 1, Qt::AlignTop);

    if (field.changedFromPrevious) {
        auto *changed = new QLabel(QStringLiteral("changed"), line);
        changed->setObjectName(QStringLiteral("changed"));
        changed->setFont(monospacedFont(9, QFont::DemiBold));
        HistoryFormat::setInk(changed, HistoryFormat::tertiaryColor(line));
        layout->addWidget(changed, 0, Qt::AlignTop);
    }
    return line;
}

} // namespace

// The player is held by reference and must outlive the row. Without an audio URL no play button is
// made and m_play stays null.
HistoryRow::HistoryRow(const DictationRecord &record, std::optional<QUrl> audioURL, HistoryAudioPlayer &player,
                       bool debugVerbose, std::function<void()> onOpen, QWidget *parent)
    : QWidget(parent)
    , m_id(record.id)
    , m_player(player)
{
    setObjectName(QStringLiteral("quillon.history.row"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto *text = HistoryFormat::selectableLabel(QString(), textFont(TextStyle::body), this);
    text->setObjectName(QStringLiteral("text"));
    // Only a text without any character gets the placeholder; blanks are shown as they are.
    HistoryFormat::setLimitedText(text, record.renderText.isEmpty() ? QStringLiteral("（空）") : record.renderText, 3);
    layout->addWidget(text);

    if (debugVerbose) {
        auto *stages = new QVBoxLayout;
        stages->setSpacing(4);
        for (const TextStageField &field : record.stageFields())
            stages->addWidget(stageLine(field, this));
        layout->addLayout(stages);
    }

    auto *meta = new QWidget(this);
    meta->setObjectName(QStringLiteral("meta"));
    auto *line = new QHBoxLayout(meta);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    const QFont caption = textFont(TextStyle::caption);
    // Labels appear in the order of the calls, since each call appends to the line. Plain text is
    // forced because QLabel would otherwise guess the format, and an application name that looks
    // like markup would be rendered as such.
    const auto metaLabel = [&](const QString &name, const QString &value) {
        auto *label = new QLabel(value, meta);
        label->setObjectName(name);
        label->setFont(caption);
        label->setTextFormat(Qt::PlainText);
        HistoryFormat::setInk(label, secondaryColor(this));
        line->addWidget(label);
        return label;
    };

    if (audioURL) {
        m_play = new QToolButton(meta);
        m_play->setObjectName(QStringLiteral("play"));
        m_play->setAutoRaise(true);
        setSymbolIconSize(m_play, 15);
        const QUrl url = *audioURL;
        // The URL is captured by value, as the constructor's argument is gone by the time of a
        // click. The id tells the shared player which row's recording is meant.
        connect(m_play, &QToolButton::clicked, this, [this, url] { m_player.toggle(m_id, url); });
        // Connected only when the button exists, because followPlayer uses m_play without a null
        // check.
        connect(&m_player, &HistoryAudioPlayer::playingChanged, this, &HistoryRow::followPlayer);
        line->addWidget(m_play);
        // The row may be built while its recording is already loading or playing, so the first
        // icon comes from the player and not from a fixed default.
        followPlayer();
    }
    metaLabel(QStringLiteral("time"), HistoryFormat::dateText(record.date));
    if (record.appName)
        metaLabel(QStringLiteral("app"), QStringLiteral("→ ") + *record.appName);
    // Counts the full text, not the three lines shown, and in graphemes, so a character made of
    // several code points counts once. An empty text gives 0 字 although the placeholder is on
    // display.
    metaLabel(QStringLiteral("counts"),
              QString::number(Text::graphemeCount(record.renderText)) + QStringLiteral(" 字 · ") +
                  QString::number(HistoryFormat::wholeSeconds(record.durationSec)) + QStringLiteral(" 秒"));
    line->addSpacing(8);
    line->addStretch(1);

    auto *details = new QToolButton(meta);
    details->setObjectName(QStringLiteral("details"));
    details->setAutoRaise(true);
    details->setText(QStringLiteral("详情"));
    details->setFont(caption);
    setSymbolIcon(details, QStringLiteral("chevron.right"), secondaryColor(this));
    setSymbolIconSize(details, 9);
    details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The chevron follows the word.
    details->setLayoutDirection(Qt::RightToLeft);
    details->setToolTip(QStringLiteral("查看 rawTextFromASR / renderText"));
    // The check matters: calling an empty std::function throws.
    connect(details, &QToolButton::clicked, this, [onOpen = std::move(onOpen)] {
        if (onOpen)
            onOpen();
    });
    line->addWidget(details);
    layout->addWidget(meta);

    // Has to come after all labels are built, as it searches the finished tree, stage values
    // included. Labels without selectable text need no filter: they ignore mouse presses, which
    // then travel up to the parents by themselves.
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label->textInteractionFlags() & Qt::TextSelectableByMouse)
            label->installEventFilter(this);
    }
}

// Copies presses and releases to the list and returns false for them, so the label still gets the
// original and can start its own selection.
bool HistoryRow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    // A selectable label takes the click for its text selection; the list the row sits in gets a copy, so it selects
    // the row (with Ctrl and Shift as anywhere else in the list).
    QWidget *viewport = parentWidget();
    // A view makes its viewport the parent of an item widget. If the row sits anywhere else, the
    // cast or the comparison fails and the click stays with the label alone.
    auto *view = viewport ? qobject_cast<QAbstractItemView *>(viewport->parentWidget()) : nullptr;
    if (!view || view->viewport() != viewport)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // The position is relative to the label; the view looks up the item under a viewport position,
    // so it must be mapped first.
    const QPointF at = static_cast<QWidget *>(watched)->mapTo(viewport, mouse->position());
    QMouseEvent copy(type, at, mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                     mouse->pointingDevice());
    // The event constructor takes no timestamp, so it is carried over separately.
    copy.setTimestamp(mouse->timestamp());
    // sendEvent delivers at once and takes no ownership, which is why the copy can live on the
    // stack.
    QCoreApplication::sendEvent(viewport, &copy);
    return false;
}

// Reads the state afresh from the player each time, so it can be called at any moment once m_play
// exists. Starting wins over playing in both the icon and the wording.
void HistoryRow::followPlayer()
{
    const bool playing = m_player.isPlaying(m_id);
    // While the player loads, the click shows it was taken; a second click stops the waiting play.
    const bool starting = m_player.isStarting(m_id);
    const QString symbol = starting  ? QStringLiteral("hourglass")
                           : playing ? QStringLiteral("stop.circle.fill")
                                     : QStringLiteral("play.circle");
    setSymbolIcon(m_play, symbol, primaryColor(this));
    // Keeps the symbol's name readable on the button, as the icon itself no longer tells it.
    m_play->setProperty("symbol", symbol);
    const QString says = starting  ? QStringLiteral("正在准备播放…")
                         : playing ? QStringLiteral("停止")
                                   : QStringLiteral("播放原音");
    m_play->setToolTip(says);
    // The button has no text, so the tooltip's words also serve as its name for screen readers.
    m_play->setAccessibleName(says);
}

#include "moc_HistoryRow.cpp"
