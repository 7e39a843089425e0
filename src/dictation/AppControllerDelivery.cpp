// Delivery of a dictation's final text: the post-processing outcome, the history record and one of four roads (the
// onboarding practice, the review editor, the clipboard without Accessibility, insertion into the target).
#include "dictation/AppController.h"

#include "delivery/CorrectionObserver.h"
#include "delivery/FocusContextSource.h"
#include "delivery/InjectionReviewMode.h"
#include "delivery/InjectionUndo.h"
#include "delivery/PasteInjector.h"
#include "delivery/WorkingContext.h"
#include "device/BleMicrophone.h"
#include "llm/PostProcess.h"
#include "platform/Clipboard.h"
#include "platform/FrontmostApplication.h"
#include "platform/InputMethod.h"
#include "platform/PermissionManager.h"
#include "platform/RunningApplications.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QPointer>

#include <unistd.h>

namespace {

constexpr quint32 kDeliverySampleRate = 16000;
constexpr int kFrontmostAttempts = 8;
constexpr Clock::Duration kFrontmostPoll{80};
// How long a target that reads at once is given to read a paste before its keys are taken to have been swallowed by
// an input method's composition.
constexpr Clock::Duration kSwallowedPasteWait{500};

// Gives the input method back what settling its composition switched for this paste, when the paste is done or given
// up.
class ResumeInputMethod {
public:
    explicit ResumeInputMethod(InputMethod &inputMethod)
        : m_inputMethod(inputMethod)
    {}
    ~ResumeInputMethod()
    {
        if (switched != 0)
            m_inputMethod.resume(switched);
    }
    ResumeInputMethod(const ResumeInputMethod &) = delete;
    ResumeInputMethod &operator=(const ResumeInputMethod &) = delete;

    // Commits the composition left open in the field; what that switched is given back when this goes.
    QCoro::Task<InputMethod::Settling> settle()
    {
        const InputMethod::Settling settling = co_await m_inputMethod.settleComposition();
        switched = settling.switched;
        co_return settling;
    }

    quint64 switched = 0;

private:
    InputMethod &m_inputMethod;
};

} // namespace

bool AppController::linkReportIsSound(const LinkReport &report)
{
    return report.completed && report.missingSeconds() < 0.2;
}

QCoro::Task<QString> AppController::postProcessTask(QString text, std::optional<DictationContext> context,
                                                    QStringList terms, CancelToken token)
{
    co_return co_await m_d->postProcess.process(std::move(text), std::move(context), std::move(terms), token);
}

QCoro::Task<void> AppController::awaitPostProcess(LLMTask llm, int generation, QString rawTextFromASR,
                                                  QString dictionaryRenderText, QString localRuleRenderText,
                                                  CancelToken token)
{
    QPointer<AppController> self(this);
    std::optional<QString> polished;
    std::exception_ptr error;
    try {
        polished = co_await llm.result->wait();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || m_captureGeneration != generation || m_state == DictationState::idle || token.isCancelled())
        co_return;

    // A reply that arrived after the cancel counts as cancelled: it is never delivered.
    bool cancelled = llm.token.isCancelled();
    QString reason;
    std::optional<QString> candidate;
    if (error && !cancelled) {
        try {
            std::rethrow_exception(error);
        } catch (const CancelledError &) {
            cancelled = true;
        } catch (const PolishRejected &e) {
            reason = e.message();
            candidate = e.candidate();
        } catch (const AppError &e) {
            reason = e.message();
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
            reason = QStringLiteral("未知错误");
        }
    }
    if (cancelled) {
        if (!m_delivered) {
            m_delivered = true;
            resetSession();
            showHUD(HUDPhase::hidden());
        }
        co_return;
    }
    if (polished) {
        deliver(*polished, std::nullopt, rawTextFromASR, dictionaryRenderText, localRuleRenderText, *polished);
        co_return;
    }
    deliver(localRuleRenderText, reason, rawTextFromASR, dictionaryRenderText, localRuleRenderText,
            candidate.value_or(localRuleRenderText));
}

void AppController::deliver(const QString &text, const std::optional<QString> &polishFailed,
                            const QString &rawTextFromASR, const QString &dictionaryRenderText,
                            const QString &localRuleRenderText, const QString &LLMRenderText)
{
    if (m_delivered)
        return;
    m_delivered = true;
    Log::line(QStringLiteral("[Dictate] 交付 %@ 字 (润色失败=%@)"),
              {QString::number(Text::graphemeCount(text)), polishFailed.value_or(QStringLiteral("否"))});
    m_processedText = text;
    Q_EMIT changed();

    const QDateTime now = m_c.clock.now();
    PendingDelivery delivery;
    delivery.originalText = text;
    delivery.polishFailed = polishFailed;
    delivery.rawTextFromASR = rawTextFromASR;
    delivery.dictionaryRenderText = dictionaryRenderText;
    delivery.localRuleRenderText = localRuleRenderText;
    delivery.LLMRenderText = LLMRenderText;
    delivery.textBeforeHUDReview = text;
    // A dictation's length on the monotonic clock: setting the wall clock meanwhile neither shortens nor stretches it.
    delivery.duration = m_context ? double((m_c.clock.elapsed() - m_context->startedElapsed).count()) / 1000.0 : 0.0;
    if (m_recordAudio && !m_sessionAudio.isEmpty())
        delivery.audioWAV = makeWAV(m_sessionAudio, kDeliverySampleRate);
    if (m_context) {
        delivery.appName = m_context->frontAppName;
        delivery.targetPID = m_context->targetPID;
        if (delivery.targetPID)
            delivery.targetWindow = m_targetWindow;
    }
    delivery.mode = m_mode;
    delivery.source = m_sessionUsesBLE ? QStringLiteral("ble") : QStringLiteral("mac");
    delivery.previewStartedAt = now;
    delivery.statisticsScope = m_sessionStatisticsScope;

    if (m_sessionOnboardingID) {
        if (!m_onboardingPractice.complete(text, rawTextFromASR, *m_sessionOnboardingID)) {
            resetSession();
            showHUD(HUDPhase::hidden());
            return;
        }
        writeHistory(delivery, text, QStringLiteral("Quillon 引导"));
        if (polishFailed) {
            m_onboardingPractice.error = QStringLiteral("文字处理暂未完成，下面保留识别原文：") + *polishFailed;
        } else if (m_sessionUsesBLE) {
            const auto report = m_c.bleMic.lastLinkReport();
            if (report && !linkReportIsSound(*report))
                m_onboardingPractice.error = QStringLiteral("设备连接不稳定，部分语音可能缺失，请靠近电脑再试。");
        }
        Q_EMIT onboardingPracticeChanged();
        Q_EMIT changed();
        resetSession();
        showHUD(HUDPhase::hidden());
        return;
    }

    if (InjectionReview::reviewsBeforePaste(InjectionReview::current(m_c.settings), text)) {
        beginReview(delivery);
        return;
    }
    deliverDirectly(delivery, text);
}

void AppController::writeHistory(const PendingDelivery &delivery, const QString &text,
                                 const std::optional<QString> &appName)
{
    HistoryStore::NewDictation record;
    record.rawTextFromASR = delivery.rawTextFromASR;
    record.dictionaryRenderText = delivery.dictionaryRenderText;
    record.localRuleRenderText = delivery.localRuleRenderText;
    record.LLMRenderText = delivery.LLMRenderText;
    record.durationSec = delivery.duration;
    record.textBeforeHUDReview = delivery.textBeforeHUDReview;
    record.textAfterHUDReview = text;
    record.renderText = text;
    record.appName = appName;
    record.audioWAV = delivery.audioWAV.value_or(QByteArray());
    record.polishFailureReason = delivery.polishFailed;
    record.statisticsScope = delivery.statisticsScope;
    m_d->history.add(record);
}

void AppController::copyToClipboard(const QString &text)
{
    // One write replaces the whole content: the old items are gone, the text is the only one.
    m_d->clipboard.writeText(text);
}

void AppController::deliverDirectly(const PendingDelivery &delivery, const QString &text)
{
    m_s.workingContext.noteSpoken(text, m_captureGeneration);
    writeHistory(delivery, text, delivery.appName);
    m_d->dictionary.recordUsage(text);

    if (!m_c.permissions.axGranted()) {
        copyToClipboard(text);
        showHUD(HUDPhase::error(QStringLiteral("已复制到剪贴板（授权辅助功能后可自动输入）")), 3.0);
        resetSession();
        return;
    }
    std::optional<LinkReport> report;
    if (delivery.source == QStringLiteral("ble"))
        report = m_c.bleMic.lastLinkReport();
    // The insertion belongs to no dictation: no field holds it and the reset below does not stop it.
    QPointer<AppController> self(this);
    TaskHandle::start([self, text, target = delivery.targetPID, window = delivery.targetWindow,
                       reason = delivery.polishFailed, report,
                       underWay = pasteUnderWay()](CancelToken) mutable -> QCoro::Task<void> {
        if (self)
            co_await self->pasteAndReport(text, target, window, reason, report, std::move(underWay));
    });
    resetSession();
}

QCoro::Task<void> AppController::pasteAndReport(QString text, std::optional<qint32> target,
                                                std::optional<quint64> targetWindow,
                                                std::optional<QString> polishFailed,
                                                std::optional<LinkReport> linkReport, std::shared_ptr<void> underWay)
{
    QPointer<AppController> self(this);
    PasteResult result = co_await pasteIntoTarget(text, target, targetWindow);
    if (self && result.outcome == PasteOutcome::movedAway)
        Log::write(QStringLiteral("[Paste] 等待上一段粘贴时目标窗口已切换, 这段文字未粘贴"));
    if (self && result.outcome == PasteOutcome::heldBack)
        Log::write(QStringLiteral("[Paste] 上一段文字的粘贴键还没有确认已处理, 这段文字未粘贴"));
    // The text is delivered once the target has read it: a busy target that never does gets the text later from
    // the clipboard, where it is left, and nothing of it is recorded for undo or watched for corrections.
    if (self && result.reading) {
        const PasteInjector::Reading read = co_await result.reading->wait();
        if (!self)
            co_return;
        if (read == PasteInjector::Reading::unread) {
            Log::write(QStringLiteral("[Paste] 目标应用没有读取粘贴的文字，文字留在剪贴板"));
            result.outcome = PasteOutcome::unread;
        } else if (read == PasteInjector::Reading::superseded) {
            Log::write(QStringLiteral("[Paste] 目标应用没有读取粘贴的文字，下一段文字已取代它"));
            result.outcome = PasteOutcome::superseded;
        } else if (read == PasteInjector::Reading::takenOver) {
            Log::write(QStringLiteral("[Paste] 剪贴板管理器接管了粘贴的文字，原剪贴板内容未恢复"));
            result.outcome = PasteOutcome::takenOver;
        }
    }
    if (!self)
        co_return;
    if ((result.outcome == PasteOutcome::pasted || result.outcome == PasteOutcome::takenOver) && result.delivered)
        result.delivered();
    if (result.kept != PasteInjector::ClipboardKept::saved) {
        using Kept = PasteInjector::ClipboardKept;
        const QString why = result.kept == Kept::tooLarge         ? QStringLiteral("过大")
                            : result.kept == Kept::partlyTooLarge ? QStringLiteral("部分类型过大")
                            : result.kept == Kept::late           ? QStringLiteral("未及时交出")
                            : result.kept == Kept::secret         ? QStringLiteral("标为机密")
                                                                  : QStringLiteral("无法读取");
        Log::line(QStringLiteral("[Paste] 原剪贴板内容未能保留 (%@)"), {why});
    }
    reportDeliveryOutcome(result, text, polishFailed, linkReport);
    underWay.reset();
    // What the user's clipboard came to is known once the hold on it ends, soon after the read: a loss that nothing
    // said yet is said then.
    if (!result.restore || result.outcome != PasteOutcome::pasted || result.kept != PasteInjector::ClipboardKept::saved)
        co_return;
    const PasteInjector::Restore restored = co_await result.restore->wait();
    if (!self || (restored != PasteInjector::Restore::replaced && restored != PasteInjector::Restore::givenUp))
        co_return;
    // A later text's message that it was not pasted matters more, and keeps its time; the log says this one.
    const bool notPastedShown = hud().kind == HUDPhase::Kind::error && m_hudDismiss.isActive() &&
                                !m_notPastedMessage.isEmpty() && hud().message == m_notPastedMessage;
    Log::write(restored == PasteInjector::Restore::replaced
                   ? QStringLiteral("[Paste] 剪贴板在恢复前已有新内容, 原剪贴板内容未恢复")
                   : QStringLiteral("[Paste] 无法确认目标应用已读取, 原剪贴板内容未恢复"));
    result.restored = restored;
    if (!notPastedShown)
        reportDeliveryOutcome(result, text, std::nullopt, std::nullopt);
}

QCoro::Task<AppController::PasteResult> AppController::pasteIntoTarget(QString text, std::optional<qint32> target,
                                                                       std::optional<quint64> targetWindow)
{
    QPointer<AppController> self(this);
    // The process the text is for: the dictation's target, else the one in front as the delivery begins.
    const std::optional<FrontApplication> front = m_c.frontmost.frontmost();
    const std::optional<qint32> expected = target ? target : (front ? std::optional(front->pid) : std::nullopt);
    const bool ready = co_await targetReady(target, targetWindow, front);
    if (!self || !ready)
        co_return PasteResult{PasteOutcome::targetGone};

    // A composition the user left open in the field would swallow the paste or drop it later: it is committed first,
    // before the field is read for the correction watch below, so that the watch sees it as text that was there.
    // Whatever happens next, the input method is given back what the settling switched once this ends: right after
    // the paste's keys, or when the paste is given up.
    ResumeInputMethod resume{m_d->inputMethod};
    const InputMethod::Settling settling = co_await resume.settle();
    if (!self || settling.settled == InputMethod::Settled::unanswered)
        co_return PasteResult{self ? PasteOutcome::inputMethodUnanswered : PasteOutcome::targetGone};
    const QUuid observation = m_s.correctionObserver.generation();
    const std::optional<FocusContext::EditTarget> editTarget = co_await readFieldAndSaveClipboard();
    if (!self)
        co_return PasteResult{PasteOutcome::targetGone};
    // Letters the user typed meanwhile may have opened a new composition (ibus stays on after its commit), which
    // would swallow the paste's keys: it is committed too, as the last step before them.
    ResumeInputMethod resumeAgain{m_d->inputMethod};
    const InputMethod::Settling again = co_await resumeAgain.settle();
    if (!self || again.settled == InputMethod::Settled::unanswered)
        co_return PasteResult{self ? PasteOutcome::inputMethodUnanswered : PasteOutcome::targetGone};
    // A review card confirmed before a busy window manager got to activate it can still be activated after the
    // target was brought forward, for the moment until the manager handles its hiding: our own window in front is
    // no move of the user's, and the target is brought forward again.
    if (target && ownWindowInFront()) {
        const bool back = co_await bringTargetForward(*target, targetWindow);
        if (!self || !back)
            co_return PasteResult{PasteOutcome::targetGone};
    }
    const std::optional<quint64> window = targetWindow ? targetWindow : m_c.frontmost.activeWindow();
    if (!targetStillInFront(expected, target, window, targetWindow))
        co_return PasteResult{PasteOutcome::targetGone};

    const PasteInjector::ClipboardKept kept = co_await m_d->paster.paste(text, false, window);
    PasteResult result{PasteOutcome::pasted, kept};
    if (!self)
        co_return PasteResult{PasteOutcome::targetGone};
    if (const std::optional<PasteInjector::Reading> unsent = m_d->paster.lastPasteUnsent())
        co_return PasteResult{*unsent == PasteInjector::Reading::heldBack ? PasteOutcome::heldBack
                                                                          : PasteOutcome::movedAway};
    // The reading and the restore awaited are those of the paste just made: taken before anything else can paste.
    result.reading = SharedResult<PasteInjector::Reading>::start(m_d->paster.awaitRead());
    result.restore = SharedResult<PasteInjector::Restore>::start(m_d->paster.awaitRestore());
    // Each paste replaces the undo record: until the target has read this one, the chord takes nothing back, and
    // never the text before it.
    m_d->undo.setLastRecord(std::nullopt);
    if (again.staysOn && window) {
        co_await pasteAgainIfSwallowed(text, *window, &result);
        if (!self)
            co_return result;
    }
    result.delivered = recordWhenRead(text, expected, editTarget, observation);
    co_return result;
}

QCoro::Task<bool> AppController::targetReady(std::optional<qint32> target, std::optional<quint64> targetWindow,
                                             std::optional<FrontApplication> front)
{
    if (target)
        co_return co_await bringTargetForward(*target, targetWindow);
    // With no target recorded, our own window in front is no place for the text.
    co_return !(front && front->pid == qint32(::getpid()));
}

QCoro::Task<std::optional<FocusContext::EditTarget>> AppController::readFieldAndSaveClipboard()
{
    // The user's corrections to this insertion are watched in the field it lands in: the field is read before the
    // paste, and a watch begun meanwhile by another insertion (a newer generation) wins. The field is read on its
    // own thread while this one reads the clipboard the paste saves: neither needs the other.
    QPointer<AppController> self(this);
    std::optional<FocusContext::EditTarget> editTarget;
    m_d->paster.saveClipboard();
    if (CorrectionLearning::isAutoLearnEnabled(m_c.settings)) {
        QCoro::Task<std::optional<FocusContext::EditTarget>> reading = m_s.focus.captureEditTarget();
        editTarget = co_await std::move(reading);
        if (!self)
            co_return std::nullopt;
    }
    // The user's clipboard, read ahead since the recognition ended, is kept for the restore; a read still under way
    // gets a short bound, and the paste goes on without it.
    co_await m_d->paster.awaitSave();
    co_return editTarget;
}

bool AppController::ownWindowInFront() const
{
    const std::optional<FrontApplication> now = m_c.frontmost.frontmost();
    return now && now->pid == qint32(::getpid());
}

bool AppController::targetStillInFront(std::optional<qint32> expected, std::optional<qint32> target,
                                       std::optional<quint64> window, std::optional<quint64> targetWindow)
{
    const std::optional<FrontApplication> now = m_c.frontmost.frontmost();
    const std::optional<quint64> active = m_c.frontmost.activeWindow();
    if ((now ? (expected && now->pid == *expected) : !expected) && window == active &&
        (!targetWindow || m_d->running.windowBelongsTo(*targetWindow, *target)))
        return true;
    Log::line(QStringLiteral("[Paste] 目标窗口不在前台: 前台 pid %@ 窗口 %@, 目标 pid %@ 窗口 %@"),
              {now ? QString::number(now->pid) : QStringLiteral("无"),
               active ? QString::number(*active, 16) : QStringLiteral("无"),
               expected ? QString::number(*expected) : QStringLiteral("无"),
               window ? QString::number(*window, 16) : QStringLiteral("无")});
    return false;
}

std::function<void()> AppController::recordWhenRead(const QString &text, std::optional<qint32> pid,
                                                    const std::optional<FocusContext::EditTarget> &editTarget,
                                                    QUuid observation)
{
    // Recorded for undo and watched for corrections once the target has the text: keys sent into a window that
    // never read it would take back or learn from what is not there.
    QPointer<AppController> self(this);
    return [self, text, editTarget, observation, pid] {
        if (!self)
            return;
        if (pid)
            self->m_d->undo.recordPaste(text, *pid);
        if (editTarget)
            self->m_s.correctionObserver.begin(text, *editTarget, observation);
    };
}

QCoro::Task<bool> AppController::bringTargetForward(qint32 target, std::optional<quint64> targetWindow)
{
    QPointer<AppController> self(this);
    // The window itself must be there and in front: a process keeps running after its window closed, and another
    // of its windows may come to the front in its place.
    const std::optional<FrontApplication> front = m_c.frontmost.frontmost();
    const bool windowInFront = !targetWindow || (m_c.frontmost.activeWindow() == targetWindow &&
                                                 m_d->running.windowBelongsTo(*targetWindow, target));
    if (front && front->pid == target && windowInFront)
        co_return true;
    const std::optional<quint64> window =
        targetWindow ? (m_d->running.windowBelongsTo(*targetWindow, target) ? targetWindow : std::nullopt)
                     : m_d->running.topWindowOf(target);
    if (!window)
        co_return false;
    Log::line(QStringLiteral("[Paste] 目标窗口不在前台, 请求激活: 前台 pid %@ 窗口 %@"),
              {front ? QString::number(front->pid) : QStringLiteral("无"),
               QString::number(m_c.frontmost.activeWindow().value_or(0), 16)});
    m_c.frontmost.activateWindow(*window);
    // A window has no application bundle to reopen it from: a target that does not come forward is lost.
    const bool arrived = co_await waitForFrontmost(target, targetWindow, kFrontmostAttempts);
    co_return !self.isNull() && arrived;
}

QCoro::Task<void> AppController::pasteAgainIfSwallowed(QString text, quint64 window, PasteResult *result)
{
    // With an input method that stays on, a composition opened in the last instant (a letter typed just before the
    // keys) takes them for itself: ibus's pinyin swallows Ctrl+V while it composes, and the target never reads the
    // text. When the target has not read it shortly after, and the input method is found composing, that composition
    // is committed and the keys sent once more. A target that is only slow has nothing composed and gets no second
    // paste.
    QPointer<AppController> self(this);
    const CancelToken bound;
    const TimerHandle timer = m_c.clock.schedule(kSwallowedPasteWait, [bound] { bound.cancel(); });
    // A read on either selection is the target's: a terminal's Shift+Insert reads the primary one.
    co_await m_d->paster.awaitReadBy(window, bound);
    timer.cancel();
    if (!self || m_d->paster.wasReadBy(window))
        co_return;
    ResumeInputMethod resumeLast{m_d->inputMethod};
    const InputMethod::Settling swallowed = co_await resumeLast.settle();
    // Only a commit by an input method that stays on is a composition that took the keys: one switched off for this
    // check (fcitx5, where it has the field by now) committed nothing the keys met, and a second paste would write
    // the clipboard again and, once the target wakes, paste the text twice.
    if (!self || swallowed.settled != InputMethod::Settled::committed || !swallowed.staysOn ||
        m_d->paster.wasReadBy(window) || m_c.frontmost.activeWindow() != window)
        co_return;
    Log::write(QStringLiteral("[Paste] 粘贴键被输入法的组字吞掉, 提交组字后再粘贴一次"));
    co_await m_d->paster.paste(text, true, window);
    if (!self)
        co_return;
    result->reading = SharedResult<PasteInjector::Reading>::start(m_d->paster.awaitRead());
    result->restore = SharedResult<PasteInjector::Restore>::start(m_d->paster.awaitRestore());
}

QCoro::Task<bool> AppController::waitForFrontmost(qint32 pid, std::optional<quint64> window, int attempts)
{
    QPointer<AppController> self(this);
    for (int i = 0; i < attempts; ++i) {
        co_await m_c.clock.sleep(kFrontmostPoll);
        if (!self)
            co_return false;
        const auto front = m_c.frontmost.frontmost();
        if (front && front->pid == pid && (!window || m_c.frontmost.activeWindow() == window))
            co_return true;
    }
    co_return false;
}

void AppController::reportDeliveryOutcome(const PasteResult &result, const QString &text,
                                          const std::optional<QString> &polishFailed,
                                          const std::optional<LinkReport> &linkReport)
{
    const PasteOutcome outcome = result.outcome;
    const auto showNotPasted = [this](const QString &message) {
        m_notPastedMessage = message;
        showHUD(HUDPhase::error(message), 4.0);
    };
    if (outcome == PasteOutcome::targetGone) {
        copyToClipboard(text);
        showNotPasted(QStringLiteral("目标应用已切换，文字已复制到剪贴板"));
    } else if (outcome == PasteOutcome::inputMethodUnanswered) {
        copyToClipboard(text);
        showNotPasted(QStringLiteral("输入法没有响应，文字已复制到剪贴板"));
    } else if (outcome == PasteOutcome::unread) {
        showNotPasted(QStringLiteral("目标应用没有及时粘贴，文字已留在剪贴板"));
    } else if (outcome == PasteOutcome::superseded) {
        showNotPasted(QStringLiteral("目标应用没有及时粘贴，这段文字已保存在历史记录中"));
    } else if (outcome == PasteOutcome::movedAway) {
        showNotPasted(QStringLiteral("目标窗口已切换，未粘贴，这段文字已保存在历史记录中"));
    } else if (outcome == PasteOutcome::heldBack) {
        showNotPasted(QStringLiteral("上一段文字还没有确认粘贴完成，这段未粘贴，已保存在历史记录中"));
    } else if (outcome == PasteOutcome::takenOver) {
        showHUD(HUDPhase::error(QStringLiteral("剪贴板管理器接管了文字，原剪贴板内容未恢复")), 4.0);
    } else if (result.kept == PasteInjector::ClipboardKept::tooLarge) {
        showHUD(HUDPhase::error(QStringLiteral("原剪贴板内容过大（超过 %1 MB），未能保留")
                                    .arg(Clipboard::maxReadBytes / (1024 * 1024))),
                4.0);
    } else if (result.kept == PasteInjector::ClipboardKept::partlyTooLarge) {
        showHUD(HUDPhase::error(
                    QStringLiteral("原剪贴板中超过 %1 MB 的内容未能保留").arg(Clipboard::maxTypeBytes / (1024 * 1024))),
                4.0);
    } else if (result.kept == PasteInjector::ClipboardKept::secret) {
        showHUD(HUDPhase::error(QStringLiteral("原剪贴板内容被密码管理器标为机密，不再恢复")), 4.0);
    } else if (result.kept == PasteInjector::ClipboardKept::late) {
        showHUD(HUDPhase::error(QStringLiteral("原剪贴板的程序没有及时交出内容，未能保留")), 4.0);
    } else if (result.kept == PasteInjector::ClipboardKept::unreadable) {
        showHUD(HUDPhase::error(QStringLiteral("原剪贴板内容无法读取，未能保留")), 4.0);
    } else if (result.restored == PasteInjector::Restore::replaced) {
        showHUD(HUDPhase::error(QStringLiteral("剪贴板在恢复前已有新内容，原剪贴板内容未恢复")), 4.0);
    } else if (result.restored == PasteInjector::Restore::givenUp) {
        showHUD(HUDPhase::error(QStringLiteral("无法确认目标应用已粘贴，原剪贴板内容未恢复")), 4.0);
    } else if (polishFailed) {
        showHUD(
            HUDPhase::error(QStringLiteral("文字处理失败，已填入识别原文（") + *polishFailed + QStringLiteral("）")),
            3.0);
    } else if (linkReport && !linkReportIsSound(*linkReport)) {
        showHUD(HUDPhase::error(linkReport->userMessage()), 4.0);
    } else if (!(hud().kind == HUDPhase::Kind::error && m_hudDismiss.isActive())) {
        // A message about an earlier paste keeps its time.
        showHUD(HUDPhase::hidden());
    }
}

std::shared_ptr<void> AppController::pasteUnderWay()
{
    ++m_pastesUnderWay;
    updateDelivery();
    QPointer<AppController> self(this);
    return std::shared_ptr<void>(nullptr, [self](void *) {
        if (self) {
            --self->m_pastesUnderWay;
            self->updateDelivery();
        }
    });
}

void AppController::updateDelivery()
{
    m_delivery.setDelivering(m_state == DictationState::finishing || m_state == DictationState::postProcessing ||
                             m_pastesUnderWay > 0);
}

void AppController::attachDeliveryServices(const DeliveryServices &services)
{
    m_d.emplace(services);
}
