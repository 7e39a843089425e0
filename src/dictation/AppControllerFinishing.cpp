// Finishing a dictation: once the capture has stopped, the transcript becomes final when the recognizer says so, when
// it has been quiet long enough (the settle task), or when waiting has lasted too long (the give-up task); whichever
// comes first runs finishTranscript, once.
#include "dictation/AppController.h"

#include "audio/AudioCaptureEngine.h"
#include "delivery/PasteInjector.h"
#include "device/BleMicrophone.h"
#include "llm/ModelCatalog.h"
#include "llm/PostProcess.h"
#include "stores/DictionaryStore.h"
#include "support/Log.h"
#include "support/Text.h"

#include <QPointer>

#include <algorithm>

namespace {

// Without a client (stopped before the recognizer's task started) nothing says how long to wait.
constexpr double kNoClientHardTimeout = 12.0;
constexpr qint64 kDeadlineSeconds = 60;
constexpr double kNothingRecognizedSeconds = 2.0;
constexpr double kConnectFailureSeconds = 3.0;

// The post-processing call as a main-thread task of its own, started on the next turn of the event loop.
QCoro::Task<QString> startPostProcess(QPointer<AppController> self, QString text,
                                      std::optional<DictationContext> context, QStringList terms, CancelToken token)
{
    co_await yieldToEventLoop();
    if (!self)
        throw CancelledError();
    co_return co_await self->postProcessTask(std::move(text), std::move(context), std::move(terms), token);
}

} // namespace

void AppController::stopCapture()
{
    if (!m_sessionUsesBLE) {
        m_c.micEngine.stop();
        return;
    }
    // The device is told to finish first and its tail awaited; only then is the source stopped.
    const int generation = m_captureGeneration;
    QPointer<AppController> self(this);
    TaskHandle::start([self, generation](CancelToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        co_await self->m_c.bleMic.finishUtterance();
        if (self && self->m_captureGeneration == generation && self->m_state == DictationState::finishing)
            self->activeSource().stop();
    });
}

QCoro::Task<void> AppController::finishAfterDrain(TaskHandle audioTask, std::shared_ptr<ASRSession> client,
                                                  QPointer<AppController> self)
{
    // The pump ends once the stopped capture stream is read to its end: every captured chunk has been sent.
    if (audioTask.isValid()) {
        const auto pump = audioTask.completion();
        co_await pump->wait();
    }
    if (client)
        co_await client->finish();
    if (self)
        self->beginFinishing(client);
}

void AppController::beginFinishing(std::shared_ptr<ASRSession> client)
{
    // The user's clipboard, which the paste replaces for a moment, is read while the recognition finishes: another
    // program's content can take long to hand over. A read begun with the dictation goes on unless it changed since.
    if (m_d)
        m_d->paster.saveClipboard();
    m_finishTimeout.cancel();
    m_settleTimer.cancel();
    const std::optional<ASRFinalizationPolicy> policy =
        client ? std::optional(client->finalizationPolicy()) : std::nullopt;
    const double hardTimeout = policy ? policy->hardTimeout : kNoClientHardTimeout;
    m_lastASRProgressAt = m_c.clock.elapsed();
    const Clock::Duration deadline = m_c.clock.elapsed() + std::chrono::seconds(kDeadlineSeconds);

    QPointer<AppController> self(this);
    m_finishTimeout = TaskHandle::start([self, hardTimeout, deadline, client](CancelToken token) -> QCoro::Task<void> {
        if (self)
            co_await self->giveUpLoop(hardTimeout, deadline, client, token);
    });

    if (!policy)
        return;
    if (policy->kind == ASRFinalizationPolicy::Kind::idleFallback)
        armSettleTimer(policy->idle);
    else if (policy->idleGrace)
        armSettleTimer(*policy->idleGrace);
}

QCoro::Task<void> AppController::giveUpLoop(double hardTimeout, Clock::Duration deadline,
                                            std::shared_ptr<ASRSession> client, CancelToken token)
{
    QPointer<AppController> self(this);
    const auto waiting = [&] {
        return self && !token.isCancelled() && self->m_state == DictationState::finishing && !self->m_asrDone;
    };
    while (true) {
        if (!waiting())
            co_return;
        const Clock::Duration now = m_c.clock.elapsed();
        const double idle = double((now - m_lastASRProgressAt).count()) / 1000.0;
        if (idle >= hardTimeout || now >= deadline)
            break;
        try {
            co_await m_c.clock.sleep(durationOfSeconds(std::clamp(hardTimeout - idle, 0.05, 0.5)), token);
        } catch (const CancelledError &) {
        }
    }
    if (!waiting())
        co_return;
    Log::line(QStringLiteral("[Dictate] 收尾放弃: %@s 无新结果, 中止 ASR 强制交付 (已有 %@ 字)"),
              {QString::number(hardTimeout, 'f', 0), QString::number(Text::graphemeCount(m_assembler.text()))});
    const std::shared_ptr<ASRSession> toClose = client ? client : m_client;
    if (toClose)
        toClose->cancel();
    finishTranscript();
}

void AppController::armSettleTimer(double idle)
{
    m_settleTimer.cancel();
    QPointer<AppController> self(this);
    m_settleTimer = TaskHandle::start([self, idle](CancelToken token) -> QCoro::Task<void> {
        if (self)
            co_await self->finishEarly(idle, token);
    });
}

QCoro::Task<void> AppController::finishEarly(double idle, CancelToken token)
{
    QPointer<AppController> self(this);
    try {
        co_await m_c.clock.sleep(durationOfSeconds(idle), token);
    } catch (const CancelledError &) {
    }
    if (!self || token.isCancelled() || m_state != DictationState::finishing || m_asrDone ||
        m_assembler.text().isEmpty())
        co_return;
    Log::line(QStringLiteral("[Dictate] 收尾静默 %@s 无新结果, 提前交付 (已有 %@ 字)"),
              {QString::number(idle, 'f', 1), QString::number(Text::graphemeCount(m_assembler.text()))});
    cancelLater(m_client);
    finishTranscript();
}

void AppController::finishTranscript()
{
    if (m_asrDone)
        return;
    m_asrDone = true;
    cancelWatchdogs();
    m_finishTimeout.cancel();
    activeSource().stop();
    m_signals.setLevel(0.0f);

    const QString text = m_assembler.text();
    m_rawText = text;
    Q_EMIT changed();
    Log::line(QStringLiteral("[Dictate] ASR 文本 %@ 字"), {QString::number(Text::graphemeCount(text))});

    if (text.isEmpty()) {
        // Stopped before the recognizer's task started and it never did: the connection failed, the user spoke.
        const bool connectFailure = !m_taskStarted;
        resetSession();
        if (connectFailure)
            showHUD(HUDPhase::error(QStringLiteral("连接语音服务超时，请检查网络后重试")), kConnectFailureSeconds);
        else
            showHUD(HUDPhase::error(QStringLiteral("没有识别到内容")), kNothingRecognizedSeconds);
        return;
    }
    if (!m_d) {
        Log::write(QStringLiteral("[Dictate] 交付服务未接入, 文本未交付"));
        resetSession();
        return;
    }

    const bool translate = m_d->postProcess.isTranslateEnabled();
    const bool polish = m_d->postProcess.isPolishEnabled();
    if (!translate && !polish) {
        deliver(text, std::nullopt, text, text, text, text);
        return;
    }
    const bool modelUsable =
        m_s.catalog.usesManagedService() || !m_s.catalog.resolve(ModelSlot::polish).apiKey.isEmpty();
    if (!modelUsable) {
        const std::optional<QString> note =
            translate ? std::optional(QStringLiteral("请先登录或配置润色/翻译模型")) : std::nullopt;
        deliver(text, note, text, text, text, text);
        return;
    }

    setState(DictationState::postProcessing);
    showHUD(HUDPhase::thinking());
    const std::optional<DictationContext> context = m_context;
    const QStringList terms = m_d->dictionary.promptTerms();
    QPointer<AppController> self(this);

    LLMTask llm;
    llm.result = SharedResult<QString>::start(startPostProcess(self, text, context, terms, llm.token));
    m_llmTask = llm;

    const int generation = m_captureGeneration;
    m_postTask = TaskHandle::start([self, llm, generation, text](CancelToken token) -> QCoro::Task<void> {
        if (self)
            co_await self->awaitPostProcess(llm, generation, text, text, text, token);
    });
}
