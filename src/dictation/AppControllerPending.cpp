// Recognition, finishing and the voice command's session. Until the recognizer is driven from here these only log,
// but a session never hangs: a stop ends the capture and returns to idle.
#include "dictation/AppController.h"

#include "audio/AudioSourcing.h"
#include "speech/ASRSession.h"

void AppController::startAudioPump(AsyncStream<QByteArray>::Ptr chunks)
{
    Q_UNUSED(chunks)
    logPending(QStringLiteral("audio pump"));
}

QCoro::Task<void> AppController::connectASR(int generation, bool allowRetry)
{
    Q_UNUSED(generation)
    Q_UNUSED(allowRetry)
    logPending(QStringLiteral("recognition"));
    co_return;
}

void AppController::stopCapture()
{
    activeSource().stop();
}

void AppController::beginFinishing(std::shared_ptr<ASRSession> client)
{
    Q_UNUSED(client)
    logPending(QStringLiteral("finishing"));
    // Nothing is recognised yet: the session ends on the next turn, unless another one began meanwhile.
    QPointer<AppController> self(this);
    const int generation = m_captureGeneration;
    TaskHandle::start([self, generation](CancelToken) -> QCoro::Task<void> {
        if (self && self->m_captureGeneration == generation && self->m_state == DictationState::finishing) {
            self->resetSession();
            self->showHUD(HUDPhase::hidden());
        }
        co_return;
    });
}

QCoro::Task<void> AppController::finishAfterDrain(TaskHandle audioTask, std::shared_ptr<ASRSession> client,
                                                  QPointer<AppController> self)
{
    if (audioTask.isValid())
        co_await audioTask.completion()->wait();
    if (self)
        self->beginFinishing(client);
}

void AppController::startOmniSession(AsyncStream<QByteArray>::Ptr chunks)
{
    Q_UNUSED(chunks)
    logPending(QStringLiteral("voice command"));
    resetSession();
    setAssistantCommand(AssistantCommandPhase::error(QStringLiteral("语音指令服务未就绪，请先登录或配置命令模型")));
}

void AppController::finishCommandAudio()
{
    logPending(QStringLiteral("command audio"));
}

void AppController::stopCommandCapture()
{
    logPending(QStringLiteral("command stop"));
    abortSession();
}
