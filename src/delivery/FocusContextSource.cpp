#include "delivery/FocusContextSource.h"

#include "support/QueueFuture.h"
#include "support/Text.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>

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
    const Clock::Duration end = m_deps.clock.elapsed() + FocusContext::contextBudget;
    AxFocusSearch search = FocusContext::searchFocusedElement(m_deps.ax, FocusContext::focusTimeout);
    // An application that builds its accessibility tree on the first request (Firefox does) answers that request
    // only after the search's time: the tree is built by then, so the time left of the whole read goes to a second
    // search, and the screen read has what that one leaves.
    std::optional<Clock::Duration> screenDeadline;
    if (!search.focused && search.timedOut && m_deps.clock.elapsed() < end) {
        search = FocusContext::searchFocusedElement(m_deps.ax, end - m_deps.clock.elapsed());
        screenDeadline = end;
    }
    // An application whose accessibility has just come up moves its focus on its own before the field has it (a
    // browser focuses its window, then a blank page, then the page, and the field last), with a focus event at each
    // move: while a search finds no more than a window or a page, or nothing in a tree, each focus event within the
    // snapshot's time brings a new search.
    while (search.settling && m_deps.clock.elapsed() < end) {
        screenDeadline = end;
        if (!m_deps.ax.waitForFocusEvent(search.focusEventsBefore, end - m_deps.clock.elapsed()) ||
            m_deps.clock.elapsed() >= end)
            break;
        search = FocusContext::searchFocusedElement(m_deps.ax, end - m_deps.clock.elapsed());
    }
    const auto &focused = search.focused;
    FocusContext::Snapshot s = focused
                                   ? FocusContext::snapshot(services(), focused->first, focused->second, screenDeadline)
                                   : FocusContext::Snapshot{};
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
