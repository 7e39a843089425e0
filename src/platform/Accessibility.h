#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

// One element of another application's accessibility tree. The backend gives it meaning (on AT-SPI: the bus name
// and object path of the accessible); everything above the backend only holds, compares and hashes it.
//
// Equality compares one integer: the backend hands out the same id for the same element every time it meets it
// (it interns its own address of the element once, when it makes the handle). The screen-text walk compares handles
// thousands of times per read, so a comparison must never build strings or send a message.
class AxElement {
public:
    // What the backend keeps with an element (its own address of it); the handle keeps it alive while held.
    struct Payload {
        virtual ~Payload() = default;
    };

    AxElement() = default;
    explicit AxElement(quint64 id, std::shared_ptr<const Payload> payload = {})
        : m_id(id)
        , m_payload(std::move(payload))
    {}

    bool isNull() const { return m_id == 0; }
    quint64 id() const { return m_id; }
    // The backend's payload as its own type; null for another backend's element.
    template <class T> const T *payload() const { return dynamic_cast<const T *>(m_payload.get()); }

    bool operator==(const AxElement &other) const { return m_id == other.m_id; }

private:
    quint64 m_id = 0;
    std::shared_ptr<const Payload> m_payload;
};

inline size_t qHash(const AxElement &element, size_t seed = 0)
{
    return qHash(element.id(), seed);
}

template <> struct std::hash<AxElement> {
    size_t operator()(const AxElement &element) const noexcept { return std::hash<quint64>()(element.id()); }
};

// A range of text in UTF-16 units.
struct AxRange {
    qint64 location = 0;
    qint64 length = 0;

    bool operator==(const AxRange &) const = default;
};

// Styled text answered by some attributes; readers take its plain string.
struct AxAttributedString {
    QString plain;

    bool operator==(const AxAttributedString &) const = default;
};

// A typed attribute value. Points, sizes and rectangles are in one global screen space shared by every display,
// with the origin at the top left; ranges count UTF-16 units.
using AxValue = std::variant<std::monostate, bool, qint64, double, QString, AxAttributedString, AxElement,
                             QList<AxElement>, QPointF, QSizeF, QRectF, AxRange>;

// Numeric error codes of accessibility messages. The values are the ones the diagnostic tallies print ("-25204"),
// so every backend maps its own failures onto them.
namespace AxError {
constexpr qint32 success = 0;
constexpr qint32 failure = -25200;
constexpr qint32 illegalArgument = -25201;
constexpr qint32 invalidElement = -25202;
constexpr qint32 cannotComplete = -25204; // also a message that timed out
constexpr qint32 attributeUnsupported = -25205;
constexpr qint32 notImplemented = -25208;
constexpr qint32 apiDisabled = -25211;
constexpr qint32 noValue = -25212;
constexpr qint32 parameterizedAttributeUnsupported = -25213;
} // namespace AxError

// The answer to one message: a value, or an error code other than success.
struct AxReply {
    qint32 error = AxError::success;
    AxValue value;

    static AxReply failed(qint32 code) { return {code, {}}; }
    bool ok() const { return error == AxError::success; }
    // The value when the message succeeded and the value has type T.
    template <class T> const T *as() const { return ok() ? std::get_if<T>(&value) : nullptr; }
};

// Attribute names, in the vocabulary every reader uses. A backend answers the ones its platform can and reports
// AxError::attributeUnsupported for the rest.
namespace AxAttribute {
inline const QString role = QStringLiteral("AXRole");
inline const QString subrole = QStringLiteral("AXSubrole");
inline const QString parent = QStringLiteral("AXParent");
inline const QString children = QStringLiteral("AXChildren");
inline const QString visibleChildren = QStringLiteral("AXVisibleChildren");
inline const QString window = QStringLiteral("AXWindow");
inline const QString position = QStringLiteral("AXPosition");
inline const QString size = QStringLiteral("AXSize");
inline const QString value = QStringLiteral("AXValue");
inline const QString numberOfCharacters = QStringLiteral("AXNumberOfCharacters");
inline const QString visibleCharacterRange = QStringLiteral("AXVisibleCharacterRange");
inline const QString selectedTextRange = QStringLiteral("AXSelectedTextRange");
inline const QString selectedText = QStringLiteral("AXSelectedText");
inline const QString title = QStringLiteral("AXTitle");
inline const QString description = QStringLiteral("AXDescription");
inline const QString placeholderValue = QStringLiteral("AXPlaceholderValue");
inline const QString identifier = QStringLiteral("AXIdentifier");
inline const QString hidden = QStringLiteral("AXHidden");
inline const QString focusedUIElement = QStringLiteral("AXFocusedUIElement");
inline const QString manualAccessibility = QStringLiteral("AXManualAccessibility");
// Element states and texts that automation reads; the application's front window and menu bar.
inline const QString enabled = QStringLiteral("AXEnabled");
inline const QString selected = QStringLiteral("AXSelected");
inline const QString expanded = QStringLiteral("AXExpanded");
inline const QString focused = QStringLiteral("AXFocused");
inline const QString help = QStringLiteral("AXHelp");
inline const QString focusedWindow = QStringLiteral("AXFocusedWindow");
inline const QString windows = QStringLiteral("AXWindows");
inline const QString menuBar = QStringLiteral("AXMenuBar");
// Parameterized: the parameter is an AxRange.
inline const QString stringForRange = QStringLiteral("AXStringForRange");
inline const QString attributedStringForRange = QStringLiteral("AXAttributedStringForRange");
inline const QString boundsForRange = QStringLiteral("AXBoundsForRange");
} // namespace AxAttribute

// Actions an element can be asked to perform.
namespace AxAction {
// The element's default action (a button's click, a check box's toggle, a menu's opening).
inline const QString press = QStringLiteral("AXPress");
inline const QString scrollToVisible = QStringLiteral("AXScrollToVisible");
} // namespace AxAction

// The names of the actions an element offers, as its toolkit gives them.
struct AxActionNames {
    qint32 error = AxError::success;
    QStringList names;

    bool ok() const { return error == AxError::success; }
};

// What a search for the focused element found: the element with the id of its process, or none. timedOut says the
// search gave up because its time ran out before it could tell (an application that builds its accessibility tree
// on the first request answers that request late); none without it means nothing has the focus.
struct AxFocusSearch {
    std::optional<std::pair<AxElement, qint32>> focused;
    bool timedOut = false;
    // The application's focus may not have reached its field yet: its tree names nothing focused, or only a window or
    // a page with nothing focused inside it. A browser whose accessibility has just come up focuses its window, then
    // a blank page, then the page, and the page's field last, each with a focus event.
    bool settling = false;
    // The focus events the backend had heard when the search began; a wait for the next one counts from here.
    quint64 focusEventsBefore = 0;
};

// Reads other applications' accessibility trees. Every call is one synchronous message that gives up after its
// timeout (AxError::cannotComplete). Implementations are safe to call from any thread: the screen-text reader runs
// on a worker thread and must not wait for the main thread's event loop.
class AccessibilityBackend {
public:
    using Timeout = std::chrono::milliseconds;

    virtual ~AccessibilityBackend() = default;

    // Whether this process may read other applications' trees at all.
    virtual bool isTrusted() = 0;
    // The element that has the keyboard focus on the desktop, with the id of its process; none when there is none.
    virtual std::optional<std::pair<AxElement, qint32>> focusedElement(Timeout timeout) = 0;
    // The same search, saying whether it ran out of time. A backend that cannot tell never says so.
    virtual AxFocusSearch searchFocusedElement(Timeout timeout) { return {focusedElement(timeout), false}; }
    // Waits until the backend has heard more focus events than focusEventsBefore (some element gained the focus),
    // for at most timeout; whether it has. Blocks the calling thread: never called on the main thread. A backend
    // that hears no focus events answers false at once.
    virtual bool waitForFocusEvent(quint64 focusEventsBefore, Timeout timeout)
    {
        Q_UNUSED(focusEventsBefore);
        Q_UNUSED(timeout);
        return false;
    }
    // The root element of an application's tree; none when the process has none.
    virtual std::optional<AxElement> applicationElement(qint32 pid) = 0;
    // The id of the process that owns the element; none when it cannot be told.
    virtual std::optional<qint32> pid(const AxElement &element) = 0;

    // The value of a named attribute.
    virtual AxReply attribute(const AxElement &element, const QString &name, Timeout timeout) = 0;
    // The number of values of a list attribute ("AXChildren"), as a qint64.
    virtual AxReply attributeValueCount(const AxElement &element, const QString &name, Timeout timeout) = 0;
    // Up to maxCount values of a list attribute from index on, as a QList<AxElement>.
    virtual AxReply attributeValues(const AxElement &element, const QString &name, qint64 index, qint64 maxCount,
                                    Timeout timeout) = 0;
    // The value of a parameterized attribute for the parameter ("AXBoundsForRange" with an AxRange answers a QRectF).
    virtual AxReply parameterizedAttribute(const AxElement &element, const QString &name, const AxValue &parameter,
                                           Timeout timeout) = 0;
    // Sets an attribute; answers the error code (AxError::success when it took).
    virtual qint32 setAttribute(const AxElement &element, const QString &name, const AxValue &value,
                                Timeout timeout) = 0;

    // Automation of other applications; a backend that reads only answers AxError::attributeUnsupported.
    virtual AxActionNames actionNames(const AxElement &, Timeout) { return {AxError::attributeUnsupported, {}}; }
    // Performs one of the AxAction names; answers the error code.
    virtual qint32 performAction(const AxElement &, const QString &, Timeout) { return AxError::attributeUnsupported; }
    // Whether setAttribute of the name can take, as a bool.
    virtual AxReply isAttributeSettable(const AxElement &, const QString &, Timeout)
    {
        return AxReply::failed(AxError::attributeUnsupported);
    }
};

// The rectangles of the active displays in the same global space as element frames (at most 16). None when the
// display list cannot be read. The caller prepares it so that it is a plain copy, safe to call on a worker thread.
using DisplayBoundsList = std::function<std::optional<QList<QRectF>>()>;
