#include "app/SaveFailureNotice.h"

#include "dictation/AppController.h"
#include "platform/DesktopNotifications.h"
#include "stores/StoreIO.h"
#include "support/Log.h"

#include <algorithm>
#include <utility>

namespace {

QString failingNames(const QList<SaveFailures::Data> &failing)
{
    QStringList out;
    for (const SaveFailures::Data data : failing)
        out.append(SaveFailures::nameOf(data));
    return out.join(QStringLiteral("、"));
}

// "2 段录音": recordings are counted, the other kinds named once.
QString lostNames(const QList<SaveFailures::Data> &lost)
{
    QList<SaveFailures::Data> kinds = lost;
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    QStringList out;
    for (const SaveFailures::Data data : kinds)
        out.append(data == SaveFailures::Data::recordings ? QStringLiteral("%1 段录音").arg(lost.count(data))
                                                          : SaveFailures::nameOf(data));
    return out.join(QStringLiteral("、"));
}

// The kinds of all that a copy keeps for the next start: those not wholly in memory.
QList<SaveFailures::Data> keptOf(const QList<SaveFailures::Data> &all, const QList<SaveFailures::Data> &inMemoryOnly)
{
    QList<SaveFailures::Data> kept;
    for (const SaveFailures::Data data : all)
        if (!inMemoryOnly.contains(data))
            kept.append(data);
    return kept;
}

} // namespace

SaveFailureNotice::SaveFailureNotice(SaveFailures &failures, AppController &controller,
                                     DesktopNotifications &notifications, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_failures(failures)
    , m_controller(controller)
    , m_notifications(notifications)
    , m_clock(clock)
{
    connect(&m_failures, &SaveFailures::changed, this, &SaveFailureNotice::follow);
    connect(&m_controller, &AppController::hudChanged, this, &SaveFailureNotice::followHud);
    connect(&m_controller, &AppController::stateChanged, this, &SaveFailureNotice::tellWhenFree);
    follow();
}

QString SaveFailureNotice::failureText(const QList<SaveFailures::Data> &failing)
{
    return QStringLiteral("磁盘已满或不可写，%1暂未保存").arg(failingNames(failing));
}

QString SaveFailureNotice::recoveryText(const QList<SaveFailures::Data> &lost)
{
    if (lost.isEmpty())
        return QStringLiteral("磁盘恢复可写，未保存的内容已补存");
    return QStringLiteral("磁盘恢复可写，内容已补存，%1已丢弃").arg(lostNames(lost));
}

QString SaveFailureNotice::lossText(const QList<SaveFailures::Data> &lost)
{
    return QStringLiteral("磁盘已满或不可写，最早的 %1已丢弃").arg(lostNames(lost));
}

QString SaveFailureNotice::asideText(const QList<SaveFailures::Aside> &setAside)
{
    QList<SaveFailures::Data> kinds;
    QStringList files;
    for (const SaveFailures::Aside &aside : setAside) {
        if (!kinds.contains(aside.data))
            kinds.append(aside.data);
        files.append(aside.file);
    }
    std::sort(kinds.begin(), kinds.end());
    return QStringLiteral("磁盘上的%1比暂存的内容新，暂存的内容已另存为 %2")
        .arg(failingNames(kinds), files.join(QStringLiteral("、")));
}

QString SaveFailureNotice::quitSummary()
{
    return QStringLiteral("Quillon 退出时有内容未能保存");
}

QString SaveFailureNotice::quitText(const SaveFailures::Failing &failing, End end)
{
    // The session's end empties the runtime folder: nothing is kept for a next start.
    if (end == End::session)
        return QStringLiteral("磁盘已满或不可写，%1未能保存；会话结束时暂存的内容也会被清空，它们已丢失。")
            .arg(failingNames(failing.all));
    if (end == End::termination) {
        // Told to end from outside: a logout's or a shutdown's end loses the copies too, a kill's keeps them.
        QString text;
        if (!failing.inMemoryOnly.isEmpty())
            text = QStringLiteral("磁盘已满或不可写，%1未能保存，已随 Quillon 退出而丢失。")
                       .arg(failingNames(failing.inMemoryOnly));
        if (const QList<SaveFailures::Data> kept = keptOf(failing.all, failing.inMemoryOnly); !kept.isEmpty())
            text += QStringLiteral("%1%2已暂存：若这是注销或关机，它们会随之丢失，否则下次启动 Quillon 时补存。")
                        .arg(text.isEmpty() ? QStringLiteral("磁盘已满或不可写，") : QString(), failingNames(kept));
        return text;
    }
    if (failing.inMemoryOnly.isEmpty())
        return QStringLiteral("磁盘已满或不可写，%1尚未保存，已暂存，下次启动 Quillon 时补存；注销或关机会让它们丢失。")
            .arg(failingNames(failing.all));
    QString text = QStringLiteral("磁盘已满或不可写，%1未能保存，已随 Quillon 退出而丢失。")
                       .arg(failingNames(failing.inMemoryOnly));
    if (const QList<SaveFailures::Data> kept = keptOf(failing.all, failing.inMemoryOnly); !kept.isEmpty())
        text += QStringLiteral("%1已暂存，下次启动 Quillon 时补存；注销或关机会让它们丢失。").arg(failingNames(kept));
    return text;
}

QString SaveFailureNotice::windowText() const
{
    const QList<SaveFailures::Data> &failing = m_failures.failing();
    if (failing.isEmpty())
        return {};
    const QList<SaveFailures::Data> &inMemoryOnly = m_failures.failingInMemoryOnly();
    QString text = QStringLiteral("磁盘已满或不可写：%1暂未保存。").arg(failingNames(failing));
    if (inMemoryOnly == failing) {
        text += QStringLiteral("这些内容先留在内存里，腾出空间后会自动补存；补存之前退出 Quillon，它们就会丢失。");
    } else {
        text += QStringLiteral(
            "这些内容已暂存，腾出空间后会自动补存；退出 Quillon 后，下次启动时补存，注销或关机则会丢失。");
        if (!inMemoryOnly.isEmpty())
            text +=
                QStringLiteral("其中%1只留在内存里，补存之前退出 Quillon 就会丢失。").arg(failingNames(inMemoryOnly));
    }
    if (const QList<SaveFailures::Data> lost = lostSince(m_episodeLostFrom); !lost.isEmpty())
        text += QStringLiteral("留在内存里的录音超过 %1 MB，最早的 %2已丢弃，文字仍在历史记录中。")
                    .arg(StoreIO::kMaxHeldBytes >> 20)
                    .arg(lostNames(lost));
    return text;
}

QList<SaveFailures::Data> SaveFailureNotice::lostSince(qsizetype from) const
{
    return m_failures.lost().mid(from);
}

SaveFailureNotice::Due SaveFailureNotice::dueNow() const
{
    // Failing again before the HUD could say it works: what it said last is true again. Never said it fails (the HUD
    // was busy throughout): nothing to take back, unless something was lost that the HUD has not said yet.
    if (m_failing)
        return m_toldFailure ? Due::nothing : Due::failure;
    return m_toldFailure || m_failures.lost().size() > m_lostTold ? Due::recovery : Due::nothing;
}

void SaveFailureNotice::follow()
{
    const bool failing = !m_failures.failing().isEmpty();
    if (failing != m_failing) {
        m_failing = failing;
        // What was lost since an episode the HUD has not said begins counts with it.
        if (failing && !m_toldFailure)
            m_episodeLostFrom = m_lostTold;
        m_due = dueNow();
    }
    Q_EMIT windowTextChanged();
    tellWhenFree();
}

void SaveFailureNotice::followHud()
{
    if (m_showing && !(m_controller.hud() == m_showing->phase)) {
        const Showing shown = *std::exchange(m_showing, std::nullopt);
        if (shown.recovery && m_clock.elapsed() < shown.readAt) {
            // The all-clear was not read: the failure the HUD said stands until it is, and it is said once the HUD is
            // free (or not at all, where the disk fails again meanwhile).
            m_toldFailure = shown.toldFailure;
            m_lostTold = shown.lostTold;
            m_episodeLostFrom = shown.episodeLostFrom;
            m_asideTold = shown.asideTold;
            m_due = dueNow();
        }
    }
    tellWhenFree();
}

void SaveFailureNotice::show(const AppController::HUDPhase &phase, double seconds, bool recovery)
{
    m_showing = Showing{phase,
                        recovery,
                        m_clock.elapsed() + Clock::Duration(qint64(std::min(seconds, kReadSeconds) * 1000.0)),
                        m_toldFailure,
                        m_lostTold,
                        m_episodeLostFrom,
                        m_asideTold};
    m_controller.showHUD(phase, seconds);
}

void SaveFailureNotice::tellWhenFree()
{
    const bool lossDue = m_failures.lost().size() > m_lostTold;
    const bool asideDue = m_failures.setAside().size() > m_asideTold;
    if ((m_due == Due::nothing && !lossDue && !asideDue) ||
        m_controller.hud().kind != AppController::HUDPhase::Kind::hidden ||
        m_controller.state() != AppController::DictationState::idle)
        return;
    const Due due = m_due;
    m_due = Due::nothing;
    // What the HUD has said is noted before it shows: an all-clear taken off at once takes it back (followHud).
    if (due == Due::failure) {
        // What was lost is said on its own once this has been seen.
        const QString text = failureText(m_failures.failing());
        show(AppController::HUDPhase::error(text), kFailureSeconds, false);
        m_toldFailure = true;
    } else if (due == Due::recovery) {
        // "Everything is saved" would not be true: the recovery names what was lost on the way, said before or not.
        const QList<SaveFailures::Data> lost = lostSince(m_episodeLostFrom);
        show(AppController::HUDPhase::success(recoveryText(lost)), kRecoverySeconds, true);
        m_toldFailure = false;
        m_lostTold = m_episodeLostFrom = m_failures.lost().size();
    } else if (lossDue) {
        const QList<SaveFailures::Data> lost = lostSince(m_lostTold);
        show(AppController::HUDPhase::error(lossText(lost)), kLossSeconds, false);
        m_lostTold = m_failures.lost().size();
    } else {
        const QList<SaveFailures::Aside> setAside = m_failures.setAside().mid(m_asideTold);
        show(AppController::HUDPhase::error(asideText(setAside)), kAsideSeconds, false);
        m_asideTold = m_failures.setAside().size();
    }
}

void SaveFailureNotice::tellAtQuit(End end)
{
    const SaveFailures::Failing failing = m_failures.failingNow();
    if (failing.all.isEmpty())
        return;
    // No window of ours is left to say it: the desktop's notification stays once we are gone.
    if (!m_notifications.notify(quitSummary(), quitText(failing, end), QDeadlineTimer(kQuitNoticeMs)))
        Log::line(QStringLiteral("[App] 退出时%@未能保存, 未能通知用户"), {failingNames(failing.all)});
}

#include "moc_SaveFailureNotice.cpp"
