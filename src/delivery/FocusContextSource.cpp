#include "delivery/FocusContextSource.h"

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <memory>

namespace {

// Runs work on the queue and completes the future with its result.
template <class T> QFuture<T> runOn(SerialQueue &queue, std::function<T()> work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    queue.submit([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

} // namespace

AccessibilityFocusContextSource::AccessibilityFocusContextSource(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{}

FocusContext::Services AccessibilityFocusContextSource::services() const
{
    return FocusContext::Services{m_deps.ax, m_deps.clock, m_deps.applicationIdentifier, m_deps.displays, m_deps.sleep};
}

FocusContext::Snapshot AccessibilityFocusContextSource::snapshotNow()
{
    const auto focused = FocusContext::focusedElement(m_deps.ax);
    if (!focused)
        return {};
    return FocusContext::snapshot(services(), focused->first, focused->second);
}

std::optional<FocusContext::EditTarget> AccessibilityFocusContextSource::editTargetNow()
{
    return FocusContext::editTarget(services(), m_deps.selfPid);
}

QCoro::Task<FocusContext::Snapshot> AccessibilityFocusContextSource::captureSnapshot()
{
    co_return co_await runOn<FocusContext::Snapshot>(m_snapshotQueue, [this] { return snapshotNow(); });
}

QCoro::Task<std::optional<FocusContext::EditTarget>> AccessibilityFocusContextSource::captureEditTarget()
{
    co_return co_await runOn<std::optional<FocusContext::EditTarget>>(m_editTargetQueue,
                                                                      [this] { return editTargetNow(); });
}
