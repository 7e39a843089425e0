// The recognition half of a dictation: the audio pump that buffers the capture until the recognizer's task has
// started, the connection with its connect timeout and its one silent retry, and the event loop.
#include "dictation/AppController.h"

#include "account/AccountSession.h"
#include "audio/AudioSourcing.h"
#include "llm/ManagedASRInfo.h"
#include "llm/ModelCatalog.h"
#include "speech/ManagedProxyError.h"
#include "stores/DictionaryStore.h"
#include "support/AppError.h"
#include "support/Log.h"
#include "support/Text.h"

#include <QPointer>

namespace {

// The history keeps at most 600 s of audio (32,000 bytes a second).
constexpr qint64 kMaxSessionAudioBytes = 19'200'000;
constexpr Clock::Duration kRecognitionConnectTimeout = std::chrono::seconds(5);
constexpr int kHotwordLimit = 50;
constexpr double kErrorSeconds = 3.0;

// Rethrowing is how the type behind an exception_ptr is recovered. The pointer must not be null,
// since std::rethrow_exception requires a real exception. Any other type gives nullopt.
std::optional<ManagedProxyError> proxyError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ManagedProxyError &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<ManagedProxyError::Kind> proxyKind(const std::exception_ptr &error)
{
    const std::optional<ManagedProxyError> refusal = proxyError(error);
    return refusal ? std::optional(refusal->kind()) : std::nullopt;
}

QString streamErrorMessage(const std::exception_ptr &error)
{
    // Kind(-1) stands for "not a proxy error": it matches no case, so such errors fall through to
    // the general message at the end.
    switch (proxyKind(error).value_or(ManagedProxyError::Kind(-1))) {
    case ManagedProxyError::Kind::unauthorized:
        return QStringLiteral("登录已过期，请重新登录");
    case ManagedProxyError::Kind::quotaExceeded:
        return QStringLiteral("本月额度已用完，下月 1 号恢复");
    case ManagedProxyError::Kind::rateLimited:
        return QStringLiteral("请求太频繁，请稍后再试");
    case ManagedProxyError::Kind::serviceUnavailable:
        return QStringLiteral("听写服务暂不可用，请稍后再试");
    }
    return QStringLiteral("语音服务连接中断");
}

} // namespace

// A configured scene wins over the one inferred from the front app. With neither a configured
// scene nor a captured context the recognizer is made without one.
std::optional<DictationScene> AppController::sessionScene() const
{
    if (const auto configured = configuredDictationScene(m_c.settings))
        return configured;
    if (!m_context)
        return std::nullopt;
    return inferDictationScene(m_context->frontAppBundleID, m_context->codingTool, m_context->windowTitle);
}

void AppController::startAudioPump(AsyncStream<QByteArray>::Ptr chunks)
{
    QPointer<AppController> self(this);
    // Each chunk is awaited before the next is read, which keeps the audio in order. The task ends
    // when the capture stream ends, the token is cancelled or the controller is gone; runASREvents
    // waits for that end before it finishes the recognizer.
    m_audioTask = TaskHandle::start([self, capture = std::move(chunks)](CancelToken token) -> QCoro::Task<void> {
        while (true) {
            auto chunk = co_await capture->next(token);
            if (!chunk || !self || token.isCancelled())
                co_return;
            co_await self->pumpAudioChunk(std::move(*chunk));
        }
    });
}

QCoro::Task<void> AppController::pumpAudioChunk(QByteArray chunk)
{
    // The limit is tested before the append, so the last chunk may pass it: at 19,199,000 bytes a
    // chunk of 3,200 is still kept, giving 19,202,200, and the next one is not. Only the recording
    // stops there; the recognizer still gets the audio.
    if (m_recordAudio && m_sessionAudioBytes < kMaxSessionAudioBytes) {
        m_sessionAudioBytes += chunk.size();
        m_sessionAudio.append(chunk);
    }
    // m_taskStarted turns true only after runASREvents has emptied the buffer. Sending earlier
    // would let a new chunk overtake the buffered ones.
    if (m_taskStarted && m_client) {
        // The local copy keeps the client alive during the await, even if m_client is replaced or
        // cleared meanwhile.
        const auto client = m_client;
        try {
            co_await client->send(std::move(chunk));
        } catch (...) {
            // A chunk that cannot be sent is dropped; the recognizer reports a broken connection on its stream.
        }
    } else {
        m_pendingAudio.append(std::move(chunk));
    }
}

QCoro::Task<std::shared_ptr<ASRSession>> AppController::makeASRClient()
{
    const QList<Hotword> hotwords = m_d->dictionary.hotwords(kHotwordLimit);
    std::optional<DictationScene> scene = sessionScene();
    std::unique_ptr<ASRSession> client = co_await m_d->makeDictationClient(hotwords, scene);
    co_return std::shared_ptr<ASRSession>(std::move(client));
}

// Runs one connection from client to final error. After every await it checks again that the
// controller exists and that the session was not cancelled or replaced, because a reset can happen
// during any of them.
QCoro::Task<void> AppController::connectASR(int generation, bool allowRetry)
{
    if (!m_d) {
        logPending(QStringLiteral("recognition"));
        co_return;
    }
    QPointer<AppController> self(this);
    // This runs inside the session task: its cancellation (a reset) ends the loop and any flush.
    const CancelToken token = m_eventTask.token();
    const std::shared_ptr<ASRSession> client = co_await makeASRClient();
    // The session may have ended while the client was being made. The client is not in m_client
    // yet, so nothing else could cancel it.
    if (!self || !isCurrent(generation) || m_asrDone || token.isCancelled()) {
        client->cancel();
        co_return;
    }
    m_client = client;
    // The timeout is armed only now, so the time spent making the client does not count towards
    // the five seconds.
    armConnectTimeout(client);

    std::exception_ptr error;
    try {
        co_await runASREvents(client, generation, token);
    } catch (const CancelledError &) {
        // A CancelledError caused by this session's own token is a normal end. One that comes from
        // elsewhere is handled as a connection error.
        if (!token.isCancelled())
            error = std::current_exception();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error || !self || token.isCancelled())
        co_return;

    // The retry is for one case: the managed service rejected the sign-in before the task started
    // and before there was any text. Until then the pump only fills m_pendingAudio, so the second
    // client receives the take from its first chunk.
    const bool retry = allowRetry && m_s.catalog.usesManagedService() &&
                       proxyKind(error) == ManagedProxyError::Kind::unauthorized && !m_taskStarted &&
                       m_assembler.text().isEmpty() && isCurrent(generation) && !m_asrDone;
    if (!retry) {
        if (isCurrent(generation))
            handleStreamError(error);
        co_return;
    }
    // The old timer has to go before the token refresh. The state is still connecting, so a slow
    // refresh would otherwise let connectTimeoutFired abort the session.
    m_connectTimeout.cancel();
    m_connectTimeout = TaskHandle();
    client->cancel();
    bool refreshed = true;
    try {
        co_await m_s.account.refreshAccessToken();
    } catch (...) {
        refreshed = false;
    }
    if (!self || token.isCancelled())
        co_return;
    if (!refreshed) {
        // Whatever made the refresh fail, the user is told that the sign-in has expired.
        if (isCurrent(generation))
            handleStreamError(std::make_exception_ptr(ManagedProxyError(ManagedProxyError::Kind::unauthorized)));
        co_return;
    }
    // Passing false bars a further retry, so a second refusal is reported by handleStreamError.
    if (isCurrent(generation) && !m_asrDone)
        co_await connectASR(generation, false);
}

QCoro::Task<void> AppController::runASREvents(std::shared_ptr<ASRSession> client, int generation, CancelToken token)
{
    QPointer<AppController> self(this);
    const AsyncStream<ASREvent>::Ptr events = client->events();
    while (true) {
        std::optional<ASREvent> event = co_await events->next(token);
        if (!event || !self || !isCurrent(generation) || token.isCancelled())
            co_return;
        // After the transcript is done, events are still read but ignored until the stream ends or
        // the session changes.
        if (m_asrDone)
            continue;

        switch (event->kind) {
        case ASREvent::Kind::started: {
            Log::line(QStringLiteral("[Dictate] ASR task-started (缓冲 %@ 包)"),
                      {QString::number(m_pendingAudio.size())});
            m_connectTimeout.cancel();
            m_connectTimeout = TaskHandle();
            if (m_state == DictationState::connecting)
                setState(DictationState::streaming);
            // Chunks the pump appends while a send is awaited join the end of the buffer and go out in order.
            while (!m_pendingAudio.isEmpty()) {
                // The chunk stays at the front until its send returns. With A and B buffered, a C
                // that arrives while A is being sent gives B, C after the removal. A reset during
                // the await may have emptied the buffer, hence the checks before removeFirst.
                const QByteArray chunk = m_pendingAudio.first();
                try {
                    co_await client->send(chunk);
                } catch (...) {
                }
                if (!self || !isCurrent(generation) || token.isCancelled())
                    co_return;
                if (!m_pendingAudio.isEmpty())
                    m_pendingAudio.removeFirst();
            }
            // No await lies between the last empty check and this line, so no chunk can slip into
            // the buffer and be left there.
            m_taskStarted = true;
            // A finish wanted before the task started was put off until now. The pump is drained
            // first so that the last chunks reach the recognizer ahead of finish(); m_taskStarted
            // is already true, so the pump sends them directly.
            if (m_wantFinish) {
                m_wantFinish = false;
                if (m_audioTask.isValid()) {
                    const auto pump = m_audioTask.completion();
                    co_await pump->wait();
                }
                if (!self || !isCurrent(generation) || token.isCancelled())
                    co_return;
                co_await client->finish();
                if (!self || !isCurrent(generation) || token.isCancelled())
                    co_return;
                beginFinishing(client);
            }
            break;
        }
        case ASREvent::Kind::sentence: {
            m_assembler.apply(event->sentence);
            m_liveTranscript = m_assembler.live();
            Q_EMIT changed();
            // Any sentence event counts as progress, even one with empty text; only text that is
            // not empty counts as heard speech.
            m_lastASRProgressAt = m_c.clock.elapsed();
            if (!event->sentence.text.isEmpty()) {
                m_heardSpeech = true;
                m_lastAudibleAt = m_c.clock.elapsed();
            }
            // While finishing, each sentence arms the settle timer again. An idleFallback policy
            // uses its idle time, any other policy its idleGrace, and without that no timer is
            // armed here.
            if (m_state == DictationState::finishing) {
                const ASRFinalizationPolicy policy = client->finalizationPolicy();
                if (policy.kind == ASRFinalizationPolicy::Kind::idleFallback)
                    armSettleTimer(policy.idle);
                else if (policy.idleGrace)
                    armSettleTimer(*policy.idleGrace);
            }
            break;
        }
        case ASREvent::Kind::failed:
            Log::line(QStringLiteral("[Dictate] ASR failed: %@ (已有文本 %@ 字)"),
                      {event->message, QString::number(Text::graphemeCount(m_assembler.text()))});
            // Text already recognised is kept and finished as a transcript. Only a failure with no
            // text resets the session and shows the error.
            if (!m_assembler.text().isEmpty()) {
                finishTranscript();
            } else {
                resetSession();
                showHUD(HUDPhase::error(QStringLiteral("识别失败：") + event->message), kErrorSeconds);
            }
            break;
        case ASREvent::Kind::finished:
            Log::write(QStringLiteral("[Dictate] ASR finished"));
            finishTranscript();
            break;
        }
    }
}

void AppController::handleStreamError(std::exception_ptr error)
{
    // An error that arrives after the session has ended or the transcript is done is dropped, so
    // it cannot replace a result with an error message.
    if (m_state == DictationState::idle || m_asrDone)
        return;
    const QString text = m_assembler.text();
    Log::line(QStringLiteral("[Dictate] 流中断: %@ (已有文本 %@ 字)"),
              {describeError(error), QString::number(Text::graphemeCount(text))});
    activeSource().stop();
    if (m_s.catalog.usesManagedService())
        m_d->hostedInfo.clearFetchedAt();
    if (!text.isEmpty()) {
        finishTranscript();
        return;
    }
    resetSession();
    // The refusal of an own key is looked up first, because streamErrorMessage would tell that
    // user to sign in again.
    showHUD(HUDPhase::error(ownKeyRefusal(error).value_or(streamErrorMessage(error))), kErrorSeconds);
}

std::optional<QString> AppController::ownKeyRefusal(const std::exception_ptr &error) const
{
    const std::optional<ManagedProxyError> refusal = proxyError(error);
    if (!refusal || !refusal->refusesCredentials() || m_s.catalog.usesManagedService())
        return std::nullopt;
    return QStringLiteral("服务商拒绝了你的 API Key，请在「设置 › 高级」里检查或更换");
}

void AppController::armConnectTimeout(std::shared_ptr<ASRSession> client)
{
    m_connectTimeout.cancel();
    QPointer<AppController> self(this);
    // The task reaches the clock through a plain pointer, without the controller, so the clock
    // must outlive the timer.
    Clock *clock = &m_c.clock;
    m_connectTimeout = TaskHandle::start([self, client, clock](CancelToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(kRecognitionConnectTimeout, token);
        } catch (const CancelledError &) {
        }
        // A cancelled sleep also gets here; connectTimeoutFired checks the token and does nothing
        // then.
        if (self)
            self->connectTimeoutFired(client, token);
    });
}

void AppController::connectTimeoutFired(const std::shared_ptr<ASRSession> &client, const CancelToken &token)
{
    if (token.isCancelled() || m_state != DictationState::connecting || m_asrDone)
        return;
    Log::write(QStringLiteral("[Dictate] 连接超时: task-started 5s 未到, 中止"));
    // Set before the source stops and the client is cancelled, so that errors or events caused by
    // this teardown are ignored by handleStreamError and runASREvents.
    m_asrDone = true;
    activeSource().stop();
    m_signals.setLevel(0.0f);
    cancelLater(client);
    resetSession();
    showHUD(HUDPhase::error(QStringLiteral("连接语音服务超时，请检查网络后重试")), kErrorSeconds);
}
