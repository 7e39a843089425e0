/*
 * Shows the current voice command as a headline with a symbol, an optional full title, a status
 * line and, after an error, a close button. The presentation model holds the state: clicks only
 * write to it, and its changed signal runs render(), which sets every widget again from the model.
 * The status text also depends on the clock, so a timer that re-arms itself refreshes it between
 * model changes. That timer runs from show to hide.
 */
#include "ui/assistant/AssistantCommandBubble.h"

#include "agent/AssistantActivity.h"
#include "agent/AssistantPresentation.h"
#include "ui/assistant/AgentFace.h"
#include "ui/assistant/AssistantPanelWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using PhaseKind = AssistantCommandPhase::Kind;

namespace {

// A hidden command shares the check mark with a successful one. The return after the switch also
// covers a value outside the listed kinds.
QString phaseSymbol(PhaseKind kind)
{
    switch (kind) {
    case PhaseKind::listening:
        return QStringLiteral("waveform");
    case PhaseKind::working:
        return QStringLiteral("arrow.right");
    case PhaseKind::error:
        return QStringLiteral("exclamationmark");
    case PhaseKind::hidden:
    case PhaseKind::success:
        break;
    }
    return QStringLiteral("checkmark");
}

} // namespace

AssistantCommandBubble::AssistantCommandBubble(AssistantPresentation &presentation, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_presentation(&presentation)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("assistantCommandBubble"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto *headline = new QHBoxLayout;
    headline->setSpacing(8);
    m_symbol = new SymbolLabel(QStringLiteral("commandSymbol"), 11, QSize(14, 14), this);
    m_headline = new PlainTextButton(QStringLiteral("commandHeadline"), AssistantPanelStyle::kDefaultFontSize,
                                     AssistantPanelStyle::white(AssistantPanelStyle::kDefaultTextOpacity), this);
    m_headline->setFillsWidth(true);
    m_headline->setToolTip(QStringLiteral("查看完整指令"));
    connect(m_headline, &QAbstractButton::clicked, this, [this] {
        if (m_presentation)
            m_presentation->setCommandDetailsExpanded(!m_presentation->commandDetailsExpanded());
    });
    m_listening = new PanelLabel(QStringLiteral("commandListening"), 10, AssistantPanelStyle::white(0.5), this);
    m_listening->setWordWrap(false);
    m_listening->setText(QStringLiteral("收音中"));
    headline->addWidget(m_symbol, 0, Qt::AlignVCenter);
    // The stretch gives the headline all the width that the symbol and the listening label leave
    // over.
    headline->addWidget(m_headline, 1);
    headline->addWidget(m_listening, 0, Qt::AlignVCenter);
    layout->addLayout(headline);

    m_fullTitle = new PanelLabel(QStringLiteral("commandFullTitle"), AssistantPanelStyle::kDefaultFontSize,
                                 AssistantPanelStyle::white(AssistantPanelStyle::kDefaultTextOpacity), this);
    m_fullTitle->setSelectable(true);
    layout->addWidget(m_fullTitle);
    m_status = new PanelLabel(QStringLiteral("commandStatus"), 11, AssistantPanelStyle::white(0.7), this);
    layout->addWidget(m_status);
    m_close = new PlainTextButton(QStringLiteral("commandClose"), AssistantPanelStyle::kDefaultFontSize,
                                  AssistantPanelStyle::white(AssistantPanelStyle::kDefaultTextOpacity), this);
    m_close->setText(QStringLiteral("关闭"));
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        // Closing goes through the model, which drops the command; the bubble does not hide itself
        // here.
        if (m_presentation)
            m_presentation->setCommand(AssistantCommandPhase::hidden(), std::nullopt, QString());
    });
    layout->addWidget(m_close, 0, Qt::AlignLeft);

    connect(&presentation, &AssistantPresentation::changed, this, &AssistantCommandBubble::render);
    render();
}

AssistantCommandBubble::~AssistantCommandBubble()
{
    // The override of hideEvent() is out of reach once the base destructor runs, so a pending tick
    // has to be cancelled here.
    m_tick.cancel();
}

void AssistantCommandBubble::render()
{
    if (!m_presentation)
        return;
    const AssistantPresentation &model = *m_presentation;
    const PhaseKind kind = model.command().kind;
    const bool listening = kind == PhaseKind::listening;
    m_symbol->setSymbol(phaseSymbol(kind), AgentFace::lime);
    m_headline->setText(AssistantActivity::condense(model.commandTitle(), kTitleLimit));
    // While listening the newest words matter: the head of the transcript gives way.
    m_headline->setElideMode(listening ? Qt::ElideLeft : Qt::ElideRight);
    // The label waits for the first words of the transcript, so listening alone does not bring it
    // up.
    m_listening->setVisible(listening && !model.commandTranscript().isEmpty());

    const bool details = model.commandDetailsExpanded();
    m_fullTitle->setText(details ? model.commandTitle() : QString());
    m_fullTitle->setVisible(details);

    // The condition reads as (error or details) ? 0 : 2, so the two-line limit is set only for a
    // command without an error whose details are folded.
    m_status->setMaxLines(kind == PhaseKind::error || details ? 0 : 2);
    m_status->setVisible(!listening);
    m_close->setVisible(kind == PhaseKind::error);
    // Must come after the status line's visibility is set, because tick() skips a hidden one. Run
    // earlier, a change from listening to working would show the old text until the next timer
    // tick.
    tick();
}

void AssistantCommandBubble::tick()
{
    // The status line's own flag is tested, not whether it is on screen, so the render() in the
    // constructor can already fill in the text before the bubble is first shown.
    if (!m_presentation || m_status->isHidden())
        return;
    m_status->setText(m_presentation->statusText(m_clock.now()));
}

void AssistantCommandBubble::scheduleTick()
{
    // Cancelling first keeps a single chain of ticks when a show event arrives while one is still
    // pending.
    m_tick.cancel();
    // The guarded pointer turns the callback into a no-op if the bubble is gone by the time it
    // runs.
    QPointer<AssistantCommandBubble> self(this);
    m_tick = m_clock.schedule(kStatusTick, [self] {
        if (!self)
            return;
        self->tick();
        self->scheduleTick();
    });
}

void AssistantCommandBubble::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // No timer ran while the bubble was hidden, so the text is brought up to date at once instead
    // of one interval later.
    tick();
    scheduleTick();
}

void AssistantCommandBubble::hideEvent(QHideEvent *event)
{
    m_tick.cancel();
    QWidget::hideEvent(event);
}

#include "moc_AssistantCommandBubble.cpp"
