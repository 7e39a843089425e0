#pragma once

#include "support/Clock.h"

#include <QPointer>
#include <QWidget>

class AssistantPresentation;
class PanelLabel;
class PlainTextButton;
class SymbolLabel;

// The speech bubble's content while it belongs to the voice command: the phase's symbol, the command's title (the
// live transcript while listening, cut at its head so the newest words stay), the full title on request, a status
// line redrawn every second and, after an error, a button that closes the command. Main thread.
class AssistantCommandBubble final : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kTitleLimit = 200;
    static constexpr Clock::Duration kStatusTick = std::chrono::seconds(1);

    AssistantCommandBubble(AssistantPresentation &presentation, Clock &clock, QWidget *parent = nullptr);
    ~AssistantCommandBubble() override;

    // Re-reads the model.
    void render();
    // Redraws the status line for now.
    void tick();
    bool isTicking() const { return m_tick.isActive(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void scheduleTick();

    QPointer<AssistantPresentation> m_presentation;
    Clock &m_clock;
    SymbolLabel *m_symbol;
    PlainTextButton *m_headline;
    PanelLabel *m_listening;
    PanelLabel *m_fullTitle;
    PanelLabel *m_status;
    PlainTextButton *m_close;
    TimerHandle m_tick;
};
