#pragma once

#include "platform/Accessibility.h"
#include "support/Clock.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Reads the text the user can see around the focused element of the front application within 1.2 s (less when the
// caller's deadline comes first): the window of
// the focused element (in a web browser the page that holds the focus), cut to the parts on the displays, walked
// from the focused element outwards. It never fails: what cannot be read only means less text. It writes three
// "[ContextAX]" diagnostic lines on every return.
namespace FocusContext {

// What the reader needs of the platform. Everything here is called on the reader's own (worker) thread, so none of
// it may touch QObjects of the main thread: the caller prepares plain copies or thread-safe functions. Every function
// is required (AccessibilityFocusContextSource checks them when it is built).
struct Services {
    AccessibilityBackend &ax;
    const Clock &clock;
    // The application identifier (through the alias table) of a process; none when it is unknown.
    std::function<std::optional<QString>(qint32 pid)> applicationIdentifier;
    DisplayBoundsList displays;
    // Blocks the calling thread for the given time (tests move their clock instead).
    std::function<void(Clock::Duration)> sleep;
};

constexpr Clock::Duration screenReadBudget{1200};
constexpr Clock::Duration sparseRetryPause{100};
// A sparse result is retried only with more than this left before the deadline.
constexpr Clock::Duration sparseRetryMargin{150};

// Applications whose pages are read one at a time (the page that holds the focus).
const QStringList &browserBundleIDs();

// The visible text pieces around focusedElement joined with "\n", or none. fieldText is the focused field's own
// (windowed) value, left out of the result when the field shows just that. No read starts after the deadline (a
// time on the services' clock), when it comes before the end of the reader's own budget.
std::optional<QString> readScreenText(const Services &services, const AxElement &focusedElement, qint32 targetPID,
                                      const std::optional<QString> &fieldText,
                                      std::optional<Clock::Duration> deadline = std::nullopt);

} // namespace FocusContext
