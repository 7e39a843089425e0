#pragma once

#include "delivery/ScreenTextReader.h"
#include "platform/Accessibility.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// What the user is typing into, read afresh through the accessibility backend on every call. Nothing here reports an
// error: an unreadable attribute, a missing permission or a timeout only makes a value absent. Every operation may
// run on any thread; the dictation runs them on a worker thread.
namespace FocusContext {

// The focused field, its window and the visible text around it, as captured at the start of a dictation.
struct Snapshot {
    std::optional<QString> fieldText;    // the value windowed around the caret
    std::optional<QString> screenText;   // visible text around the field
    std::optional<QString> selectedText; // first 300 characters
    std::optional<QString> windowTitle;  // first 160 characters; read in secure fields too
    std::optional<qint32> targetPID;
    std::optional<QString> role;
    std::optional<QString> subrole;
    std::optional<QString> label; // the title, else the description
    std::optional<QString> placeholder;
    std::optional<QString> identifier;
    std::optional<qint64> selectionLocation; // UTF-16 units
    std::optional<qint64> selectionLength;
    bool isSecure = false;

    bool operator==(const Snapshot &) const = default;
};

// The focused field just before a paste: its whole value and the range the paste replaces (UTF-16 units; the caret
// when the length is 0). The range lies within before, and before is shorter than 16001 units.
struct EditTarget {
    AxElement element;
    qint32 pid = 0;
    QString before;
    AxRange selection;

    bool operator==(const EditTarget &) const = default;
};

// Substrings of the lower-cased application identifier of applications never learned from.
const QStringList &excludedAppWords();
// Roles of fields whose edits are learned from.
const QStringList &plainTextRoles();

constexpr AccessibilityBackend::Timeout focusTimeout{300};
// The time of a whole snapshot's reads: the focus search's and the screen read's together.
constexpr Clock::Duration contextBudget = focusTimeout + screenReadBudget;
constexpr qsizetype attributeCharacterLimit = 300;
constexpr qsizetype windowTitleCharacterLimit = 160;
constexpr qsizetype editTargetMaxUnits = 16000;

// The focused element and its process; none without the permission or when nothing has the focus.
std::optional<std::pair<AxElement, qint32>> focusedElement(AccessibilityBackend &ax);
// The same within the given time, saying whether the search ran out of it.
AxFocusSearch searchFocusedElement(AccessibilityBackend &ax, AccessibilityBackend::Timeout timeout);

// deadline: a time on the services' clock the screen read ends by, sooner than its own budget would end it.
Snapshot snapshot(const Services &services, const AxElement &element, qint32 pid,
                  std::optional<Clock::Duration> deadline = std::nullopt);

// selfPid is this process: its own fields are never learned from.
std::optional<EditTarget> editTarget(const Services &services, qint32 selfPid);

bool isPlainTextField(AccessibilityBackend &ax, const AxElement &element);
bool isExcludedApp(const Services &services, qint32 pid);

// The value whole up to 600 UTF-16 units; else up to 400 units before the caret and 100 after it (a missing caret or
// a caret at 0 counts as the end of the value).
QString fieldWindow(const QString &value, qint64 caret, bool caretRead);

// A non-empty string attribute cut to its first 300 characters.
std::optional<QString> stringAttribute(AccessibilityBackend &ax, const AxElement &element, const QString &name);
// The value as a string (or the plain string of styled text), whole.
std::optional<QString> valueText(AccessibilityBackend &ax, const AxElement &element);
std::optional<AxRange> selectedRange(AccessibilityBackend &ax, const AxElement &element);

// The text without the object replacement characters that stand for embedded objects.
QString withoutObjectReplacements(const QString &text);

} // namespace FocusContext
