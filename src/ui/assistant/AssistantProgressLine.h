#pragma once

#include "support/Clock.h"
#include "support/TaskHandle.h"

#include <QPointer>
#include <QWidget>

class AgentTask;
class StableActivityText;

// What a running task is doing or waiting for, as one first-person sentence recomputed every second while shown
// and whenever the task changes; the sentence sits in a StableActivityText, so an unchanged one changes nothing.
class AssistantProgressLine final : public QWidget {
    Q_OBJECT
public:
    static constexpr Clock::Duration kTick = std::chrono::seconds(1);

    AssistantProgressLine(AgentTask *task, Clock &clock, QWidget *parent = nullptr);
    ~AssistantProgressLine() override;

    StableActivityText &text() const { return *m_text; }
    // Recomputes the sentence for now.
    void tick();
    bool isTicking() const { return m_ticks.isRunning(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static QCoro::Task<void> runTicks(QPointer<AssistantProgressLine> self, Clock *clock, CancelToken token);

    QPointer<AgentTask> m_task;
    Clock &m_clock;
    StableActivityText *m_text;
    TaskHandle m_ticks;
};
