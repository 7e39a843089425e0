/*
 * Runs the window switcher from the first key step to the activation of a target. begin starts an
 * asynchronous scan, finishScan orders the result and makes the first move, and each move restarts
 * the settle timer, whose expiry commits the choice. Steps queued during the scan are added up and
 * applied once it ends. Callbacks hold a QPointer, since the ring may be destroyed while a scan or
 * timer is pending.
 */
#include "input/CodingSwitchRing.h"

#include "support/TaskHandle.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

CodingSwitchRing::CodingSwitchRing(Services services, QObject *parent)
    : SwitchRing(parent)
    , m_s(std::move(services))
{
    // Checks m_s and not the parameter, which has already been moved from. The clock is held by
    // reference, so it must outlive the ring.
    if (!m_s.scan || !m_s.activate || !m_s.frontmostPid)
        throw std::invalid_argument("CodingSwitchRing needs scan, activate and frontmostPid");
}

CodingSwitchRing::~CodingSwitchRing()
{
    m_settle.cancel();
    m_emptyDismiss.cancel();
}

void CodingSwitchRing::begin(int step)
{
    // Assigned, not added, so steps left over from before cannot leak into this scan. Setting
    // m_scanning before the task starts lets a scan that finishes at once clear it again.
    m_queuedSteps = step;
    m_scanning = true;
    QPointer<CodingSwitchRing> self(this);
    TaskHandle::start([self](CancelToken) -> QCoro::Task<void> {
        if (self)
            co_await self->runScan();
    });
}

QCoro::Task<void> CodingSwitchRing::runScan()
{
    QPointer<CodingSwitchRing> self(this);
    QList<CodingTarget> found;
    try {
        found = co_await m_s.scan();
    } catch (...) {
        // A scan never fails; should one throw, the ring opens on nothing rather than staying stuck scanning.
    }
    // The ring may have gone while the scan was awaited; until this test only the coroutine's own
    // locals may be touched.
    if (!self)
        co_return;
    finishScan(found);
}

void CodingSwitchRing::finishScan(const QList<CodingTarget> &found)
{
    m_scanning = false;
    m_snapshot = order(found);
    const int steps = m_queuedSteps;
    m_queuedSteps = 0;
    if (m_snapshot.isEmpty()) {
        showEmpty();
        return;
    }
    const std::optional<qint32> front = m_s.frontmostPid();
    // If the most recent target is already in front, the cursor starts on it, so a step of 1 goes
    // to index 1, the previous window. Otherwise it starts before the list, and a step of 1 lands
    // on index 0.
    m_cursor = front && *front == m_snapshot.first().ownerPID ? 0 : -1;
    // Queued steps can cancel out, as 1 and -1 do; the ring then still moves by one, so that a
    // target is highlighted.
    move(steps != 0 ? steps : 1);
}

QList<CodingTarget> CodingSwitchRing::order(const QList<CodingTarget> &scanned)
{
    QStringList kept;
    for (const QString &id : std::as_const(m_mru))
        if (std::any_of(scanned.begin(), scanned.end(), [&](const CodingTarget &t) { return t.id == id; }))
            kept.append(id);
    m_mru = kept;
    QList<CodingTarget> sorted = scanned;
    // Ids without a history share the rank after all known ones, and the stable sort keeps those
    // in scan order. With recent ids b, x and a scan of a, b, c, x is dropped, the ranks are 1, 0,
    // 1 and the result is b, a, c.
    const auto rank = [this](const CodingTarget &t) {
        const qsizetype at = m_mru.indexOf(t.id);
        return at < 0 ? m_mru.size() : at;
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const CodingTarget &a, const CodingTarget &b) { return rank(a) < rank(b); });
    return sorted;
}

void CodingSwitchRing::move(int step)
{
    if (m_snapshot.isEmpty())
        return;
    const int n = int(m_snapshot.size());
    // C++ remainders can be negative, hence the added n. From index 0 of 3, a step of -1 gives -1,
    // then 2, the last entry.
    m_cursor = ((m_cursor + step) % n + n) % n;
    setDisplay(Display{m_snapshot, m_cursor});
    armSettle();
}

void CodingSwitchRing::armSettle()
{
    // A dismissal left from an earlier empty ring would otherwise hide the new list before it
    // settles.
    m_emptyDismiss.cancel();
    m_settle.cancel();
    QPointer<CodingSwitchRing> self(this);
    m_settle = m_s.clock.schedule(settleDelay, [self] {
        if (self)
            self->commit();
    });
}

void CodingSwitchRing::commit()
{
    // Drops the expired timer first, so that showing() is already false when displayChanged is
    // emitted below.
    m_settle = TimerHandle();
    setDisplay(std::nullopt);
    if (m_cursor < 0 || m_cursor >= m_snapshot.size())
        return;
    // Copied because the activation runs later, when a new scan may have replaced the snapshot.
    const CodingTarget target = m_snapshot[m_cursor];
    m_mru.removeAll(target.id);
    m_mru.prepend(target.id);
    QPointer<CodingSwitchRing> self(this);
    m_s.clock.schedule(activationDelay, [self, target] {
        if (self && self->m_s.activate)
            self->m_s.activate(target);
    });
}

void CodingSwitchRing::showEmpty()
{
    // An engaged display without targets shows the ring as empty, while nullopt hides it.
    setDisplay(Display{});
    m_emptyDismiss.cancel();
    QPointer<CodingSwitchRing> self(this);
    m_emptyDismiss = m_s.clock.schedule(emptyDisplayTime, [self] {
        if (self)
            self->setDisplay(std::nullopt);
    });
}

void CodingSwitchRing::setDisplay(std::optional<Display> display)
{
    m_display = std::move(display);
    Q_EMIT displayChanged();
}

#include "moc_CodingSwitchRing.cpp"
