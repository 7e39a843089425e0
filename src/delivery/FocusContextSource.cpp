#include "delivery/FocusContextSource.h"

#include "support/QueueFuture.h"

#include <qcoro/qcorofuture.h>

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
    co_return co_await runOnQueue<FocusContext::Snapshot>(m_snapshotQueue, [this] { return snapshotNow(); });
}

QCoro::Task<std::optional<FocusContext::EditTarget>> AccessibilityFocusContextSource::captureEditTarget()
{
    co_return co_await runOnQueue<std::optional<FocusContext::EditTarget>>(m_editTargetQueue,
                                                                           [this] { return editTargetNow(); });
}
