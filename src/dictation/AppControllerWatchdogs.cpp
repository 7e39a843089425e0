// The session's watchdogs: nobody records for more than three minutes, and a session nobody speaks into stops.
#include "dictation/AppController.h"

#include "agent/AgentTasks.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration kRecordingLimit = 180s;
constexpr Clock::Duration kSilenceTick = 1s;
// Compared with a bare count(), so both limits must be in the ticks of Clock::Duration.
constexpr qint64 kNoSpeechMs = 10000;
constexpr qint64 kSinceSpeechMs = 12000;

} // namespace

// Called with the generation just raised for the new session. It clears m_heardSpeech, so
// startDictation credits speech kept from before the start only after this call.
void AppController::startWatchdogs(int generation)
{
    cancelWatchdogs();
    m_recordingStartedAt = m_c.clock.elapsed();
    m_lastAudibleAt = m_recordingStartedAt;
    m_heardSpeech = false;

    QPointer<AppController> self(this);
    Clock *clock = &m_c.clock;
    m_recordingWatchdogTask = TaskHandle::start([self, clock, generation](CancelToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(kRecordingLimit, token);
        } catch (const CancelledError &) {
        }
        // A cancelled sleep also arrives here, so the token is checked before firing; self is null
        // if the controller went away meanwhile.
        if (self && !token.isCancelled())
            self->recordingWatchdogFired(generation);
    });
    m_silenceWatchdogTask = TaskHandle::start([self, clock, generation](CancelToken token) -> QCoro::Task<void> {
        while (!token.isCancelled()) {
            co_await clock->sleep(kSilenceTick, token);
            if (!self || token.isCancelled() || !self->silenceWatchdogTick(generation))
                co_return;
        }
    });
}

void AppController::cancelWatchdogs()
{
    m_recordingWatchdogTask.cancel();
    m_recordingWatchdogTask = TaskHandle();
    m_silenceWatchdogTask.cancel();
    m_silenceWatchdogTask = TaskHandle();
}

void AppController::recordingWatchdogFired(int generation)
{
    if (m_captureGeneration != generation)
        return;
    if (isCapturing())
        stopDictation(); // a normal stop: what was said is still delivered
}

bool AppController::silenceWatchdogTick(int generation)
{
    // False ends the polling loop: the session was replaced or no longer records.
    if (m_captureGeneration != generation || !isCapturing())
        return false;
    const Clock::Duration now = m_c.clock.elapsed();
    if (m_heardSpeech) {
        // With speech last heard 7 s into the session, the first tick at 19 s or later stops it
        // normally, and the text is kept. With none heard, the limit is 10 s from the start and
        // the take is dropped.
        if ((now - m_lastAudibleAt).count() >= kSinceSpeechMs) {
            stopDictation();
            return false;
        }
    } else if ((now - m_recordingStartedAt).count() >= kNoSpeechMs) {
        stopForSilence();
        return false;
    }
    return true;
}

void AppController::stopForSilence()
{
    if (!isCapturing())
        return;
    m_asrDone = true;
    m_commandHandled = true;
    // Must precede resetSession, which clears m_client. m_mode outlives the reset and still picks
    // where the message shows.
    cancelLater(m_client);
    resetSession();
    const QString message = QStringLiteral("未检测到说话，已停止");
    if (m_mode == DictationMode::command)
        setAssistantCommand(AssistantCommandPhase::error(message));
    else
        showHUD(HUDPhase::error(message), 2);
}
