#pragma once

#include "platform/Accessibility.h"
#include "support/Clock.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// The state of one screen-text read: its deadline, the focus path and scope it chose, and the tallies it logs at the
// end. The read creates it, hands it by reference to every step (the element readers hold references to it while the
// read runs) and drops it when it returns; it is touched by that one thread only.
struct ScreenReadState {
    ScreenReadState(AccessibilityBackend &ax, const Clock &clock)
        : ax(ax)
        , clock(clock)
    {}

    AccessibilityBackend &ax;
    const Clock &clock;

    // Clock::elapsed() at entry + 1.2 s; no bounded read starts once elapsed() reaches it.
    Clock::Duration deadline{0};
    qint32 targetPID = 0;
    bool isBrowser = false;
    AxElement focusedElement;
    // The focused element first, then its parents in order.
    QList<AxElement> focusPath;
    AxElement scope;
    bool scopeIsWebArea = false;
    std::optional<QString> fieldText;

    // Failed "AXRole" reads by error code.
    std::map<qint32, int> axErrorCounts;
    // How often each skip reason occurred.
    std::map<QString, int> skipReasons;
    int visitedCount = 0;
    int excludedCount = 0; // secure or hidden elements
    int textNodeCount = 0;
    int readableCharCount = 0;
    int emptyTextCount = 0;
    bool sawScrollArea = false;
};

// Accessibility reads of the screen-text reader. The bounded ones send nothing once the deadline has passed and give
// each message 40 ms; every failure only makes a value absent.
namespace FocusContext {

constexpr AccessibilityBackend::Timeout boundedReadTimeout{40};
constexpr AccessibilityBackend::Timeout elementAttributeTimeout{300};

// Roles whose frame clips what lies below them.
const QStringList &clippingRoles();

bool beforeDeadline(const ScreenReadState &state);
void countSkip(ScreenReadState &state, const QString &reason);

// The raw value, or none. A failed "AXRole" read is tallied under its error code.
std::optional<AxValue> copyAttribute(ScreenReadState &state, const AxElement &element, const QString &name);
// A string, or the plain string of an attributed string.
std::optional<QString> copyString(ScreenReadState &state, const AxElement &element, const QString &name);
// Position and size, both positive in width and height.
std::optional<QRectF> elementFrame(ScreenReadState &state, const AxElement &element);
// "AXVisibleCharacterRange" with location and length at least 0.
std::optional<AxRange> visibleCharacterRange(ScreenReadState &state, const AxElement &element);

// An element-valued attribute, read without a deadline (with the focused element's 0.3 s timeout).
std::optional<AxElement> elementAttribute(AccessibilityBackend &ax, const AxElement &element, const QString &name);

// The string of a string or attributed-string value.
std::optional<QString> stringValue(const AxValue &value);

} // namespace FocusContext
