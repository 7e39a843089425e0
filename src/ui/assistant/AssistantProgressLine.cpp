/*
 * Keeps a task's waiting sentence current from two sources: the task's change signals and a loop
 * that sleeps on the given clock. Both end in tick(), which computes the sentence for the present
 * time and hands it to the text child. The loop starts on show and is cancelled on hide and
 * destruction.
 */
#include "ui/assistant/AssistantProgressLine.h"

#include "agent/AgentTask.h"
#include "agent/AssistantPresentation.h"
#include "ui/assistant/StableActivityText.h"

#include <QVBoxLayout>

AssistantProgressLine::AssistantProgressLine(AgentTask *task, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_task(task)
    , m_clock(clock)
    , m_text(new StableActivityText(clock, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    if (task) {
        for (auto signal : {&AgentTask::stepsChanged, &AgentTask::phaseChanged, &AgentTask::phaseStartedAtChanged})
            connect(task, signal, this, &AssistantProgressLine::tick);
    }
    tick();
}

AssistantProgressLine::~AssistantProgressLine()
{
    m_ticks.cancel();
}

void AssistantProgressLine::tick()
{
    if (m_task)
        m_text->setText(AssistantPresentation::waitingSentence(*m_task, m_clock.now()));
}

void AssistantProgressLine::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    tick();
    // Ends an earlier loop first, so repeated show events never leave two running.
    m_ticks.cancel();
    QPointer<AssistantProgressLine> self(this);
    Clock *clock = &m_clock;
    m_ticks = TaskHandle::start([self, clock](CancelToken token) { return runTicks(self, clock, token); });
}

void AssistantProgressLine::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_ticks.cancel();
}

QCoro::Task<void> AssistantProgressLine::runTicks(QPointer<AssistantProgressLine> self, Clock *clock, CancelToken token)
{
    while (true) {
        co_await clock->sleep(kTick, token);
        // The widget may have been hidden or destroyed during the sleep, so this check precedes
        // every use of it. The clock is a raw pointer and must outlive the loop.
        if (!self || token.isCancelled())
            co_return;
        self->tick();
    }
}

#include "moc_AssistantProgressLine.cpp"
