#include "support/SaveFailures.h"

#include "support/ThreadContext.h"

#include <algorithm>
#include <utility>

struct SaveFailures::Reporter::Shared {
    std::mutex mutex;
    QHash<QString, Data> files;
    // Of files, those with a copy that outlives the process.
    QSet<QString> kept;
    // Every file given up, in order.
    QList<Data> lost;
    // Every file set aside, in order.
    QList<SaveFailures::Aside> setAside;
    // A publish is on its way to the owner's thread.
    bool posted = false;
    // A file that had failed was saved since the last publish.
    bool savedAgain = false;
    // The owner's thread, and the owner while it lives (read there only).
    QObject *context = nullptr;
    QPointer<SaveFailures> owner;

    void post(std::shared_ptr<Shared> self)
    {
        {
            std::lock_guard lock(mutex);
            if (posted)
                return;
            posted = true;
        }
        postTo(context, [self = std::move(self)] {
            if (self->owner)
                self->owner->publish();
        });
    }
};

QString SaveFailures::nameOf(Data data)
{
    switch (data) {
    case Data::history:
        return QStringLiteral("历史记录");
    case Data::recordings:
        return QStringLiteral("录音");
    case Data::dictionary:
        return QStringLiteral("词典");
    case Data::corrections:
        return QStringLiteral("纠错记录");
    case Data::settings:
        return QStringLiteral("设置");
    case Data::statistics:
        return QStringLiteral("听写统计");
    case Data::speakerSessions:
        return QStringLiteral("演讲录音");
    }
    return {};
}

void SaveFailures::Reporter::failed(const QString &file, Data data, bool kept) const
{
    {
        std::lock_guard lock(m_shared->mutex);
        const auto it = m_shared->files.constFind(file);
        if (it != m_shared->files.constEnd() && *it == data && m_shared->kept.contains(file) == kept)
            return;
        m_shared->files.insert(file, data);
        if (kept)
            m_shared->kept.insert(file);
        else
            m_shared->kept.remove(file);
    }
    m_shared->post(m_shared);
}

void SaveFailures::Reporter::saved(const QString &file) const
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->kept.remove(file);
        if (!m_shared->files.remove(file))
            return;
        m_shared->savedAgain = true;
    }
    m_shared->post(m_shared);
}

void SaveFailures::Reporter::lost(const QString &file, Data data) const
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->files.remove(file);
        m_shared->kept.remove(file);
        m_shared->lost.append(data);
    }
    m_shared->post(m_shared);
}

void SaveFailures::Reporter::setAside(const QString &file, Data data) const
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->setAside.append({file, data});
    }
    m_shared->post(m_shared);
}

namespace {

// The kinds among files (leaving out those in except), once each, in the order they are named to the user.
QList<SaveFailures::Data> kindsOf(const QHash<QString, SaveFailures::Data> &files, const QSet<QString> &except = {})
{
    QList<SaveFailures::Data> kinds;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        if (!except.contains(it.key()) && !kinds.contains(it.value()))
            kinds.append(it.value());
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

} // namespace

SaveFailures::SaveFailures(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    m_reporter.m_shared = std::make_shared<Reporter::Shared>();
    m_reporter.m_shared->context = threadContext();
    m_reporter.m_shared->owner = this;
}

SaveFailures::~SaveFailures()
{
    m_retry.cancel();
}

SaveFailures::Failing SaveFailures::failingOf(const Reporter::Shared &shared)
{
    return {kindsOf(shared.files), kindsOf(shared.files, shared.kept)};
}

SaveFailures::Failing SaveFailures::failingNow() const
{
    std::lock_guard lock(m_reporter.m_shared->mutex);
    return failingOf(*m_reporter.m_shared);
}

void SaveFailures::publish()
{
    Failing failing;
    QList<Data> lost;
    QList<Aside> setAside;
    bool savedAgain = false;
    {
        std::lock_guard lock(m_reporter.m_shared->mutex);
        m_reporter.m_shared->posted = false;
        savedAgain = std::exchange(m_reporter.m_shared->savedAgain, false);
        failing = failingOf(*m_reporter.m_shared);
        lost = m_reporter.m_shared->lost;
        setAside = m_reporter.m_shared->setAside;
    }
    const bool moved = failing.all != m_failing || failing.inMemoryOnly != m_inMemoryOnly ||
                       lost.size() != m_lost.size() || setAside.size() != m_setAside.size();
    m_failing = std::move(failing.all);
    m_inMemoryOnly = std::move(failing.inMemoryOnly);
    m_lost = std::move(lost);
    m_setAside = std::move(setAside);
    if (m_failing.isEmpty())
        m_retry.cancel();
    else if (!m_retry.isActive())
        armRetry();
    if (moved)
        Q_EMIT changed();
    // The disk took a write again: what still fails is tried now rather than at the next retry. Each round ends with
    // fewer failing files or none saved, so this stops.
    if (savedAgain && !m_failing.isEmpty())
        Q_EMIT retryDue();
}

void SaveFailures::armRetry()
{
    m_retry = m_clock.schedule(kRetryInterval, [self = QPointer<SaveFailures>(this)] {
        if (!self || self->m_failing.isEmpty())
            return;
        self->armRetry();
        Q_EMIT self->retryDue();
    });
}

#include "moc_SaveFailures.cpp"
