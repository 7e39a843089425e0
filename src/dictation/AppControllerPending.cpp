// The voice command's session. Until the command model is driven from here these only log, but a session never
// hangs: a stop ends the capture and returns to idle.
#include "dictation/AppController.h"

#include "audio/AudioSourcing.h"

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
