// Stand-ins for the session steps that another branch owns; removed when it is merged.
#include "dictation/AppController.h"

void AppController::cancelWatchdogs() {}

std::optional<DictationScene> AppController::sessionScene() const
{
    return std::nullopt;
}

void AppController::resetSession()
{
    cancelWatchdogs();
    stopAudioSource();
    m_signals.setLevel(0.0f);
    setState(DictationState::idle);
    m_client.reset();
    m_audioTask.cancel();
    m_audioTask = TaskHandle();
    m_sessionAudio.clear();
    m_sessionAudioBytes = 0;
    // When finishTranscript calls this, it runs inside the give-up or settle task, so one of these
    // cancels hits the calling task itself. That is harmless there: both tasks end right after
    // finishTranscript returns and await nothing more.
    for (TaskHandle *task : {&m_eventTask, &m_connectTimeout, &m_finishTimeout, &m_settleTimer}) {
        task->cancel();
        *task = TaskHandle();
    }
    m_llmTask.reset();
    m_postTask = TaskHandle();
    m_pendingDelivery.reset();
    m_sessionStatisticsScope.reset();
    m_pendingAudio.clear();
}
