#include "delivery/FocusContextSource.h"

#include "support/QueueFuture.h"
#include "support/Text.h"

#include <qcoro/qcorofuture.h>

#include <stdexcept>

AccessibilityFocusContextSource::AccessibilityFocusContextSource(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    if (!m_deps.applicationIdentifier || !m_deps.activeWindowTitle || !m_deps.displays || !m_deps.sleep)
        throw std::invalid_argument(
            "AccessibilityFocusContextSource needs applicationIdentifier, activeWindowTitle, displays and sleep");
}

FocusContext::Services AccessibilityFocusContextSource::services() const
{
    return FocusContext::Services{m_deps.ax, m_deps.clock, m_deps.applicationIdentifier, m_deps.displays, m_deps.sleep};
}

FocusContext::Snapshot AccessibilityFocusContextSource::snapshotNow()
{
    if (!m_deps.ax.isTrusted())
        return {};
    const auto focused = FocusContext::focusedElement(m_deps.ax);
    FocusContext::Snapshot s =
        focused ? FocusContext::snapshot(services(), focused->first, focused->second) : FocusContext::Snapshot{};
    if (!s.windowTitle)
        if (const std::optional<QString> title = m_deps.activeWindowTitle(); title && !title->isEmpty())
            s.windowTitle = Text::firstGraphemes(*title, FocusContext::windowTitleCharacterLimit);
    return s;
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
