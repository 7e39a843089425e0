/*
 * Builds the window-modal sheet that shows one dictation: its audio button, delivered text, raw
 * recognition, processing stages in debug mode, and a footer. The constructor lays everything out
 * once; afterwards only the play controls and the height change. Signals of the shared player lead
 * to followPlayer, which redraws the controls from the player's current state. Layout, style, font
 * and palette changes lead through the event handlers to the placement object, which is given
 * fitHeight as its way to measure. The content scrolls while the button row stays outside the
 * scroll area.
 */
#include "ui/main-window/history/HistoryDetailSheet.h"

#include "support/Text.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/SheetPlacement.h"
#include "ui/main-window/history/HistoryAudioPlayer.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Upper-casing leaves Chinese headings as they are, but the debug ones change: renderText appears
// as RENDERTEXT.
QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    QFont font = monospacedFont(10, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    auto *label = new QLabel(text.toUpper(), parent);
    label->setFont(font);
    HistoryFormat::setInk(label, secondaryColor(parent));
    return label;
}

// A rounded, faintly filled box around its content.
class Plate final : public QWidget {
public:
    // The fill is kept as an opacity rather than a colour, so that paintEvent can combine it with
    // whatever ink is current. The inset is the same on all four sides.
    Plate(qreal fillOpacity, int inset, QWidget *parent)
        : QWidget(parent)
        , m_fill(fillOpacity)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(inset, inset, inset, inset);
        layout->setSpacing(8);
        layout->setAlignment(Qt::AlignTop);
    }
    // The cast holds because the constructor installs a QHBoxLayout; giving a plate another kind
    // of layout would break it.
    QHBoxLayout *row() const { return static_cast<QHBoxLayout *>(layout()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The ink is looked up at every paint, so a repaint after a palette change is enough to
        // recolour the box.
        p.setBrush(withOpacity(primaryColor(this), m_fill));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    qreal m_fill;
};

// The given name goes to the plate, while the label inside is called "value" in every block and
// card. To find one text, look up the plate first and then its label.
QWidget *textBlock(const QString &name, const QString &text, bool dimmed, QWidget *parent)
{
    auto *plate = new Plate(0.04, 10, parent);
    plate->setObjectName(name);
    auto *label = HistoryFormat::selectableLabel(text, textFont(13), plate);
    label->setObjectName(QStringLiteral("value"));
    HistoryFormat::setInk(label, dimmed ? secondaryColor(parent) : primaryColor(parent));
    plate->row()->addWidget(label, 1);
    return plate;
}

// Shows one stage as a marker beside a column holding the title, an optional badge and the text.
// Whether the stage changed anything decides both the marker's symbol and the badge.
QWidget *stageCard(const TextStageField &field, QWidget *parent)
{
    auto *card = new Plate(0.035, 8, parent);
    card->setObjectName(QStringLiteral("stage.") + field.id);

    const QString symbol =
        field.changedFromPrevious ? QStringLiteral("arrow.triangle.branch") : QStringLiteral("equal");
    auto *marker = new QLabel(card);
    marker->setObjectName(QStringLiteral("marker"));
    // The symbol's name is stored as a property because the label itself holds only the rendered
    // pixmap.
    marker->setProperty("symbol", symbol);
    marker->setFixedSize(22, 22);
    marker->setAlignment(Qt::AlignCenter);
    setSymbolPixmap(marker, symbol, secondaryColor(parent), 10);
    // The style is passed as a function so that its colour can be worked out again when the
    // palette changes. It captures the parent pointer, which stays valid because the parent is an
    // ancestor of the marker and outlives it.
    setStyleSheetInks(marker, [parent] {
        return QStringLiteral("background: %1; border-radius: 6px;")
            .arg(withOpacity(primaryColor(parent), 0.06).name(QColor::HexArgb));
    });
    card->row()->addWidget(marker, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(5);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    auto *title = new QLabel(field.title, card);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(monospacedFont(12, QFont::DemiBold));
    head->addWidget(title);
    if (field.changedFromPrevious) {
        auto *badge = new QLabel(QStringLiteral("已改动"), card);
        badge->setObjectName(QStringLiteral("badge"));
        badge->setFont(textFont(10, QFont::DemiBold));
        HistoryFormat::setInk(badge, secondaryColor(parent));
        head->addWidget(badge);
    }
    head->addStretch(1);
    column->addLayout(head);

    // Three cases are told apart: a stage with text shows it; a stage that ran to an empty text
    // shows the placeholder in the same ink; a stage with no text at all shows the placeholder in
    // the dimmer one.
    const bool present = field.text.has_value();
    auto *value = HistoryFormat::selectableLabel(QString(), textFont(11), card);
    value->setObjectName(QStringLiteral("value"));
    HistoryFormat::setLimitedText(value, present && !field.text->isEmpty() ? *field.text : field.placeholder, 4);
    HistoryFormat::setInk(value, present ? secondaryColor(parent) : HistoryFormat::tertiaryColor(parent));
    column->addWidget(value);
    card->row()->addLayout(column, 1);
    return card;
}

} // namespace

HistoryDetailSheet::HistoryDetailSheet(const DictationRecord &record, std::optional<QUrl> audioURL, bool debugVerbose,
                                       HistoryAudioPlayer &player, QWidget *parent)
    : QDialog(parent)
    , m_record(record)
    , m_player(player)
{
    setObjectName(QStringLiteral("quillon.historyDetail"));
    setWindowTitle(QStringLiteral("听写详情"));
    setWindowModality(Qt::WindowModal);
    m_placement = new SheetPlacement(this);
    // fitHeight reads m_body and m_buttonRow, which are set only near the end of this constructor,
    // so the callback must not run before then.
    m_placement->setFit([this] { fitHeight(); });
    // The width is fixed because fitHeight computes the height of the wrapped text for exactly
    // this width.
    setFixedWidth(kWidth);
    setMaximumHeight(kMaxHeight);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);

    auto *body = new QWidget(scroll);
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    // The window's title bar carries the title and its close button, and 完成 (or Escape) closes: a heading and a
    // second close button inside would only repeat them.

    // 2, 3. Audio.
    stack->addWidget(sectionLabel(QStringLiteral("原始语音"), body));
    // Without audio neither m_play nor m_playProblem is created and the player's signals are not
    // connected. followPlayer uses both pointers unchecked, so it may be called or connected only
    // in the other branch.
    if (!audioURL) {
        auto *notice =
            new QLabel(QStringLiteral("本条未保存原音（在「选项 · 保存原始语音」开启后，对新记录生效）"), body);
        notice->setObjectName(QStringLiteral("notice"));
        notice->setFont(textFont(12));
        notice->setWordWrap(true);
        HistoryFormat::setInk(notice, secondaryColor(this));
        stack->addWidget(notice);
    } else {
        m_play = new QPushButton(body);
        m_play->setObjectName(QStringLiteral("play"));
        // Push buttons in a QDialog are auto-default unless told otherwise; with focus, this one
        // would take the Return key from 完成.
        m_play->setAutoDefault(false);
        m_play->setFont(textFont(13));
        setSymbolIconSize(m_play, 20);
        m_play->setCursor(Qt::PointingHandCursor);
        setStyleSheetInks(m_play, [this] {
            return QStringLiteral("QPushButton { padding: 8px 12px; border-radius: 8px; border: 1px solid %1;"
                                  " background: transparent; }")
                .arg(withOpacity(primaryColor(this), 0.15).name(QColor::HexArgb));
        });
        // The click handler needs its own copy of the address, since the audioURL parameter is
        // gone once the constructor returns.
        const QUrl url = *audioURL;
        connect(m_play, &QPushButton::clicked, this, [this, url] { m_player.toggle(m_record.id, url); });
        connect(&m_player, &HistoryAudioPlayer::playingChanged, this, &HistoryDetailSheet::followPlayer);
        stack->addWidget(m_play, 0, Qt::AlignLeft);
        // Why the button cannot play (a missing library), right under it.
        m_playProblem = new QLabel(body);
        m_playProblem->setObjectName(QStringLiteral("playProblem"));
        m_playProblem->setFont(textFont(12));
        m_playProblem->setWordWrap(true);
        // Plain text keeps QLabel from guessing the format and reading part of the message as
        // markup.
        m_playProblem->setTextFormat(Qt::PlainText);
        HistoryFormat::setInk(m_playProblem, warningColor());
        connect(&m_player, &HistoryAudioPlayer::problemChanged, this, &HistoryDetailSheet::followPlayer);
        stack->addWidget(m_playProblem);
        // The signals report changes only, and the shared player may already be playing this
        // record when the sheet opens, so the first state is fetched directly. This call also
        // gives the button its first icon and text.
        followPlayer();
    }

    // 4, 5. The delivered text; its placeholder is not dimmed.
    stack->addWidget(sectionLabel(debugVerbose ? QStringLiteral("renderText") : QStringLiteral("最终文字"), body));
    stack->addWidget(textBlock(QStringLiteral("text"),
                               record.renderText.isEmpty() ? QStringLiteral("（空）") : record.renderText, false,
                               body));

    // 6. The raw recognition.
    if (debugVerbose || HistoryFormat::differsTrimmed(record.rawTextFromASR, record.renderText)) {
        // Outside debug mode this section appears only if the recognition differs from the
        // delivered text; debug mode shows it regardless. Unlike the delivered text, its
        // placeholder is dimmed.
        QLabel *label =
            sectionLabel(debugVerbose ? QStringLiteral("rawTextFromASR") : QStringLiteral("识别原文"), body);
        label->setObjectName(QStringLiteral("rawLabel"));
        stack->addWidget(label);
        const bool empty = record.rawTextFromASR.isEmpty();
        stack->addWidget(
            textBlock(QStringLiteral("raw"), empty ? QStringLiteral("（无）") : record.rawTextFromASR, empty, body));
    }

    // 7. Every stage.
    if (debugVerbose) {
        stack->addWidget(sectionLabel(QStringLiteral("Verbose"), body));
        auto *cards = new QVBoxLayout;
        cards->setSpacing(8);
        for (const TextStageField &field : record.stageFields())
            cards->addWidget(stageCard(field, body));
        stack->addLayout(cards);
    }

    // 8. Footer.
    auto *footer = new QHBoxLayout;
    footer->setSpacing(10);
    // Labels line up from left to right in the order of the calls: time, app, count. The lambda
    // captures local variables by reference, so it must not be kept beyond the constructor.
    const auto footerLabel = [&](const QString &name, const QString &text) {
        auto *label = new QLabel(text, body);
        label->setObjectName(name);
        label->setFont(monospacedFont(11));
        label->setTextFormat(Qt::PlainText);
        HistoryFormat::setInk(label, HistoryFormat::tertiaryColor(this));
        footer->addWidget(label);
    };
    footerLabel(QStringLiteral("time"), HistoryFormat::dateText(record.date));
    // A record without an app name gets no label here, rather than an arrow pointing at nothing.
    if (record.appName)
        footerLabel(QStringLiteral("app"), QStringLiteral("→ ") + *record.appName);
    footerLabel(QStringLiteral("count"),
                QString::number(Text::graphemeCount(record.renderText)) + QStringLiteral(" 字"));
    footer->addStretch(1);
    stack->addLayout(footer);

    // 9. Buttons, below the scrolling content so that they always show; Return means done.
    auto *buttonRow = new QWidget(this);
    auto *buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(20, 0, 20, 20);
    buttons->addStretch(1);
    auto *copy =
        new QPushButton(debugVerbose ? QStringLiteral("复制 renderText") : QStringLiteral("复制文字"), buttonRow);
    copy->setObjectName(QStringLiteral("copy"));
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(m_record.renderText); });
    buttons->addWidget(copy);
    auto *done = new QPushButton(QStringLiteral("完成"), buttonRow);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    // Takes up any spare height, so that short content stays at the top instead of spreading out.
    stack->addStretch(1);

    scroll->setWidget(body);
    outer->addWidget(buttonRow);
    // Both pointers must be set before the event filters and fitHeight below, which use them.
    m_body = body;
    m_buttonRow = buttonRow;
    // The content's and the buttons' sizes change after the sheet is built: the style polishes them when it shows, a
    // palette change sets their inks (and style sheets) again, a style or font change gives them other metrics.
    body->installEventFilter(this);
    buttonRow->installEventFilter(this);
    fitHeight();

    // finished is emitted for accept and reject alike, so every way of ending the dialog passes
    // here. The player serves the whole window, so it is stopped only if this record is the one
    // playing.
    connect(this, &QDialog::finished, this, [this] {
        if (m_player.isPlaying(m_record.id))
            m_player.stop();
    });
}

void HistoryDetailSheet::fitHeight()
{
    // As tall as its content up to the limit, and no handle to resize it by: a sheet is not a window of its own. The
    // content, the space the style puts between it and the buttons, and the buttons, as polished now.
    const int content = m_body->hasHeightForWidth() ? m_body->heightForWidth(kWidth) : m_body->sizeHint().height();
    // A layout reports -1 when the style gives no uniform spacing; without the lower bound the
    // sheet would come out one pixel short.
    const int spacing = qMax(0, layout()->spacing());
    // The outer layout has no margins, so these three parts make up the full height: content 300,
    // spacing 6 and buttons 52 give 358. Beyond the limit the content scrolls.
    m_placement->setFittingHeight(qMin(kMaxHeight, content + spacing + m_buttonRow->sizeHint().height()));
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored, and need no new fit. For the program's own show, the height is measured before the
// base class handles the event.
void HistoryDetailSheet::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        fitHeight();
    QDialog::showEvent(event);
}

void HistoryDetailSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::StyleChange || type == QEvent::FontChange)
        m_placement->fitLater();
}

// Catches changes inside the sheet, such as the problem line appearing under the play button,
// which makes the body's layout ask for a new arrangement. The filter only watches: the event goes
// on to the base class and is not consumed.
bool HistoryDetailSheet::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_body || watched == m_buttonRow) && event->type() == QEvent::LayoutRequest)
        m_placement->fitLater();
    return QDialog::eventFilter(watched, event);
}

// Runs at every change of the shared player, even one about another record, so it derives
// everything anew from the current state instead of tracking transitions.
void HistoryDetailSheet::followPlayer()
{
    const bool playing = m_player.isPlaying(m_record.id);
    // While the player loads, the click shows it was taken; a second click stops the waiting play.
    const bool starting = m_player.isStarting(m_record.id);
    // A record that is starting also counts as playing, so starting has to be tested first or the
    // hourglass would never show.
    const QString symbol = starting  ? QStringLiteral("hourglass")
                           : playing ? QStringLiteral("stop.circle.fill")
                                     : QStringLiteral("play.circle.fill");
    m_play->setProperty("symbol", symbol);
    setSymbolIcon(m_play, symbol, primaryColor(this));
    // The + operators bind tighter than the conditional, so the seconds belong only to the idle
    // text.
    m_play->setText(starting  ? QStringLiteral("正在准备播放…")
                    : playing ? QStringLiteral("停止播放")
                              : QStringLiteral("播放原音（") +
                                    QString::number(HistoryFormat::wholeSeconds(m_record.durationSec)) +
                                    QStringLiteral(" 秒）"));
    // The problem concerns the player and not this record, so one raised by another play control
    // shows here too. With no problem the label is hidden and takes no room in the column.
    m_playProblem->setText(m_player.problem().value_or(QString()));
    m_playProblem->setVisible(m_player.problem().has_value());
}

#include "moc_HistoryDetailSheet.cpp"
