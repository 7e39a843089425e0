// The start-up tasks of a session: what the focused field and its window say, and whether the hosted service can be
// reached with the account's token before any audio goes anywhere.
#include "dictation/AppController.h"

#include "account/AccountAPIError.h"
#include "account/AccountSession.h"
#include "delivery/DictationContextAbsorb.h"
#include "delivery/FocusContextSource.h"
#include "delivery/WorkingContext.h"
#include "llm/ModelCatalog.h"
#include "support/Log.h"
#include "support/Text.h"

namespace {

qsizetype contextCharacters(const std::optional<QString> &text)
{
    return text ? Text::graphemeCount(*text) : 0;
}

} // namespace

QCoro::Task<FocusContext::Snapshot> AppController::captureFocusSnapshot()
{
    // The source reads on a worker thread of its own; an unreadable field gives the empty snapshot.
    co_return co_await m_s.focus.captureSnapshot();
}

QCoro::Task<std::optional<QString>> AppController::capturePresentStatus(std::optional<QString> bundleID, qint32 pid)
{
    // On the main thread, where the window list is read: a handful of short requests to the X server.
    const std::optional<PresentControl::Status> status = m_c.presentControl.status(bundleID, pid);
    co_return status ? std::optional<QString>(PresentControl::promptStatus(*status)) : std::nullopt;
}

void AppController::absorbSnapshot(const FocusContext::Snapshot &snapshot, int generation)
{
    m_context = DictationContextAbsorb::absorb(m_context, snapshot);
    m_s.workingContext.record(m_context, generation);
}

QCoro::Task<bool> AppController::ensureManagedLogin(int generation)
{
    if (!m_s.catalog.usesManagedService())
        co_return true;
    QPointer<AppController> self(this);
    AccountSession &account = m_s.account;
    std::optional<QString> failure;
    try {
        co_await account.validAccessToken();
    } catch (const AccountAPIError &error) {
        // Only a refused sign-in sends the user to sign in again; an outage is not their login's fault.
        failure = error.kind() == AccountAPIError::Kind::unauthorized ? QStringLiteral("登录已过期，请重新登录")
                                                                      : QStringLiteral("语音服务连接中断");
    } catch (...) {
        failure = QStringLiteral("语音服务连接中断");
    }
    if (!self)
        co_return !failure;
    const bool current = isCurrent(generation);
    if (!failure) {
        // Counted under the account of the start, and only when no other session began meanwhile.
        if (current && !m_sessionStatisticsScope && m_sessionStatisticsLoggedIn &&
            m_sessionStatisticsGeneration == account.sessionGeneration())
            m_sessionStatisticsScope = account.statisticsScope();
        co_return true;
    }
    if (current) {
        showRefusal(m_mode, *failure, 3);
        resetSession();
    }
    co_return false;
}

QCoro::Task<void> AppController::dictationSessionTask(QPointer<AppController> self, bool captureContext, int generation,
                                                      AsyncStream<QByteArray>::Ptr chunks)
{
    if (!self)
        co_return;
    if (captureContext) {
        const FocusContext::Snapshot snapshot = co_await self->captureFocusSnapshot();
        if (!self || !self->isCurrent(generation))
            co_return;
        self->absorbSnapshot(snapshot, generation);
        const auto &context = self->m_context;
        Log::line(QStringLiteral("[Dictate] 上下文: 屏幕文本 %@ 字 / 输入框 %@ 字 / 密码框=%@"),
                  {QString::number(context ? contextCharacters(context->screenText) : 0),
                   QString::number(context ? contextCharacters(context->fieldText) : 0),
                   snapshot.isSecure ? QStringLiteral("是") : QStringLiteral("否")});
    }
    const bool loggedIn = co_await self->ensureManagedLogin(generation);
    if (!self || !loggedIn || !self->isCurrent(generation))
        co_return;
    self->startAudioPump(chunks);
    co_await self->connectASR(generation, true);
}

QCoro::Task<void> AppController::commandSessionTask(QPointer<AppController> self, bool captureContext,
                                                    std::optional<QString> bundleID, qint32 pid, int generation,
                                                    AsyncStream<QByteArray>::Ptr chunks)
{
    if (!self)
        co_return;
    FocusContext::Snapshot snapshot;
    if (captureContext) {
        snapshot = co_await self->captureFocusSnapshot();
        if (!self)
            co_return;
    }
    const std::optional<QString> presentStatus = co_await self->capturePresentStatus(bundleID, pid);
    if (!self || self->m_captureGeneration != generation || !self->commandStartGoesOn())
        co_return;
    const bool loggedIn = co_await self->ensureManagedLogin(generation);
    if (!self)
        co_return;
    self->applyCapturedContext(loggedIn, generation, snapshot, presentStatus, chunks);
}

bool AppController::commandStartGoesOn() const
{
    // The user may already have released the command key: the start goes on and finishes the audio at once.
    return m_state == DictationState::connecting || (m_state == DictationState::finishing && m_commandStopPending);
}

void AppController::applyCapturedContext(bool loginOK, int generation, const FocusContext::Snapshot &snapshot,
                                         const std::optional<QString> &presentStatus,
                                         AsyncStream<QByteArray>::Ptr chunks)
{
    if (!loginOK || m_captureGeneration != generation || !commandStartGoesOn())
        return;
    m_context = DictationContextAbsorb::absorb(m_context, snapshot);
    if (m_context)
        m_context->presentStatus = presentStatus;
    m_s.workingContext.record(m_context, generation);
    startOmniSession(std::move(chunks));
    if (m_commandStopPending) {
        m_commandStopPending = false;
        finishCommandAudio();
    }
}
