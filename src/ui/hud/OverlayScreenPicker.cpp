#include "ui/hud/OverlayScreenPicker.h"

#include "platform/Accessibility.h"
#include "support/QueueFuture.h"

#include <qcoro/qcorofuture.h>

#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono_literals;
// The caret is read while an overlay is placed: the whole read has this long, however many messages it takes and
// however slowly the application answers (one laying out a long paste answers nothing for a second). Past it the
// window or the mouse places the overlay.
constexpr AccessibilityBackend::Timeout kCaretReadBudget = 100ms;

int screenIndexAt(const QList<OverlayScreen> &screens, QPointF point)
{
    for (int i = 0; i < screens.size(); ++i) {
        if (screenContains(screens[i].frame, point))
            return i;
    }
    return -1;
}

OverlayScreenPick picked(const QList<OverlayScreen> &screens, int index, bool fromFrontApp, OverlayScreenSignal signal)
{
    OverlayScreenPick pick;
    if (index >= 0 && index < screens.size()) {
        pick.screen = screens[index];
        pick.index = index;
    }
    pick.fromFrontApp = fromFrontApp;
    pick.signal = signal;
    return pick;
}

} // namespace

QString toString(OverlayScreenSignal signal)
{
    switch (signal) {
    case OverlayScreenSignal::caret:
        return QStringLiteral("caret");
    case OverlayScreenSignal::window:
        return QStringLiteral("window");
    case OverlayScreenSignal::mouse:
        break;
    }
    return QStringLiteral("mouse");
}

bool screenContains(const QRectF &frame, QPointF point)
{
    return point.x() >= frame.left() && point.x() < frame.left() + frame.width() && point.y() >= frame.top() &&
           point.y() < frame.top() + frame.height();
}

std::optional<quint32> screenNumber(const OverlayScreen &screen)
{
    if (screen.name.isEmpty())
        return std::nullopt;
    quint32 hash = 2166136261u;
    for (const char byte : screen.name.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return hash;
}

std::optional<QRectF> focusedCaretRect(AccessibilityBackend &accessibility)
{
    const auto deadline = std::chrono::steady_clock::now() + kCaretReadBudget;
    // The time the read has left; none once it is up.
    const auto left = [&]() -> std::optional<AccessibilityBackend::Timeout> {
        const auto remaining =
            std::chrono::duration_cast<AccessibilityBackend::Timeout>(deadline - std::chrono::steady_clock::now());
        return remaining > 0ms ? std::optional(remaining) : std::nullopt;
    };
    const auto focused = accessibility.focusedElement(kCaretReadBudget);
    if (!focused || focused->first.isNull() || !left())
        return std::nullopt;
    const AxElement element = focused->first;
    const AxReply selection = accessibility.attribute(element, AxAttribute::selectedTextRange, *left());
    const AxRange *range = selection.as<AxRange>();
    if (!range)
        return std::nullopt;
    const qint64 location = range->location;
    QList<AxRange> candidates{{location, 1}, {location, 0}};
    if (location >= 1)
        candidates.append({location - 1, 1});
    for (const AxRange &candidate : candidates) {
        const std::optional<AccessibilityBackend::Timeout> timeout = left();
        if (!timeout)
            return std::nullopt;
        const AxReply bounds =
            accessibility.parameterizedAttribute(element, AxAttribute::boundsForRange, candidate, *timeout);
        const QRectF *rect = bounds.as<QRectF>();
        if (!rect || !std::isfinite(rect->x()) || !std::isfinite(rect->y()))
            continue;
        const double height = std::abs(rect->height());
        if (height > 0 && height < 200 && std::abs(rect->width()) < 400)
            return *rect;
    }
    return std::nullopt;
}

namespace {

// Where the caret is to be read: the accessibility of the frontmost application when it is another's.
AccessibilityBackend *caretSource(ScreenContext &context)
{
    const std::optional<qint32> front = context.frontmostPid();
    return front && *front != context.ownPid() ? context.accessibility() : nullptr;
}

} // namespace

QCoro::Task<std::optional<QRectF>> readFrontCaretOffThread(ScreenContext &context)
{
    // On one screen the caret decides nothing: the front application is not asked.
    if (context.screens().size() < 2)
        co_return std::nullopt;
    AccessibilityBackend *accessibility = caretSource(context);
    if (!accessibility)
        co_return std::nullopt;
    std::function<std::optional<QRectF>()> work = [accessibility] { return focusedCaretRect(*accessibility); };
    QFuture<std::optional<QRectF>> reading = runOnThreadPool(std::move(work));
    co_return co_await reading;
}

OverlayScreenPick pickOverlayScreen(ScreenContext &context, const std::optional<QRectF> &caret)
{
    const QList<OverlayScreen> screens = context.screens();
    // Nothing to choose between: no question to the X server (each is a wait for its answer on the main thread).
    if (screens.size() < 2)
        return picked(screens, screens.isEmpty() ? -1 : 0, false, OverlayScreenSignal::mouse);
    const std::optional<qint32> front = context.frontmostPid();
    if (front && *front != context.ownPid()) {
        if (caret) {
            const int index = screenIndexAt(screens, context.fromDevicePixels(caret->center()));
            if (index >= 0)
                return picked(screens, index, true, OverlayScreenSignal::caret);
        }
        for (const QRectF &frame : context.windowFrames(*front)) {
            if (!(frame.width() > 40 && frame.height() > 40))
                continue;
            const int index = screenIndexAt(screens, context.fromDevicePixels(frame.center()));
            if (index >= 0)
                return picked(screens, index, true, OverlayScreenSignal::window);
        }
    }
    const int index = screenIndexAt(screens, context.mousePosition());
    return picked(screens, index >= 0 ? index : 0, false, OverlayScreenSignal::mouse);
}
