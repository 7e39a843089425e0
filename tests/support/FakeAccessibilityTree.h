#pragma once

#include "platform/Accessibility.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

class TestClock;

inline void PrintTo(const AxElement &e, std::ostream *os)
{
    *os << "AxElement#" << e.id();
}
inline void PrintTo(const AxRange &r, std::ostream *os)
{
    *os << '(' << r.location << ", " << r.length << ')';
}
QT_BEGIN_NAMESPACE
inline void PrintTo(const QRectF &r, std::ostream *os)
{
    *os << "QRectF(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ')';
}
QT_END_NAMESPACE

// An accessibility tree in memory. Elements carry attributes, children and a process id; any attribute can be made
// to fail with an error code; each message can cost time on a TestClock (a message that costs more than its timeout
// takes the timeout and fails with AxError::cannotComplete). An element can lay its text out on a grid of character
// cells, one cell per UTF-16 unit, so that "AXBoundsForRange" answers true geometry and "AXStringForRange" the text.
// Absent attributes answer AxError::attributeUnsupported, as "AXVisibleChildren" and "AXVisibleCharacterRange" do on
// Linux. Process ids are answered without a message (backends keep them per connection).
class FakeAccessibilityTree final : public AccessibilityBackend {
public:
    static constexpr qint32 defaultPid = 100;

    explicit FakeAccessibilityTree(TestClock *clock = nullptr)
        : m_clock(clock)
    {}

    // A new element without a parent.
    AxElement add(const QString &role, qint32 pid = defaultPid);
    // A new last child of parent, in the parent's process; its "AXWindow" is the parent when that is a window, else
    // the parent's window.
    AxElement add(const QString &role, const AxElement &parent);
    // A new last child in another process.
    AxElement add(const QString &role, const AxElement &parent, qint32 pid);

    void set(const AxElement &element, const QString &name, AxValue value);
    void remove(const AxElement &element, const QString &name);
    // Every message about the attribute (plain, count, slice or parameterized) fails with code.
    void fail(const AxElement &element, const QString &name, qint32 code);
    // A fixed answer to a parameterized attribute, whatever the parameter.
    void answer(const AxElement &element, const QString &name, AxReply reply);
    void setFrame(const AxElement &element, const QRectF &frame);
    // None: the process cannot be told.
    void setPid(const AxElement &element, std::optional<qint32> pid);
    // The element's text for range reads and its layout: cells of cellSize, columns to a line from origin.
    void setTextLayout(const AxElement &element, const QString &text, QPointF origin, QSizeF cellSize = {10, 20},
                       int columns = 40);
    // The element's action names; a press succeeds when one of them presses (press, click, activate, toggle, Press,
    // Toggle), after onAction has run.
    void setActions(const AxElement &element, QStringList names);
    // Whether "AXValue" (or another attribute) is settable; unset: the query fails.
    void setSettable(const AxElement &element, const QString &name, bool settable);
    // Time one message to this element costs, in place of messageCost.
    void setCost(const AxElement &element, std::chrono::milliseconds cost);

    struct Message {
        AxElement element;
        QString name;
        AxValue parameter;                   // of a parameterized attribute
        std::chrono::milliseconds sentAt{0}; // on the test clock
    };
    // Messages sent, in order.
    const QList<Message> &messages() const { return m_messages; }
    int messageCount(const QString &name) const;
    int messageCount(const AxElement &element, const QString &name) const;
    void clearMessages() { m_messages.clear(); }

    // Runs for every action performed, before its answer; a code other than success fails the action.
    std::function<qint32(const AxElement &, const QString &action)> onAction;
    // Actions performed (with success), in order.
    QList<std::pair<AxElement, QString>> performed;

    std::chrono::milliseconds messageCost{0};
    // Time the search for the focus costs; one that costs more than its timeout takes the timeout and finds none, as
    // a search that runs out of time does.
    std::chrono::milliseconds focusCost{0};
    bool trusted = true;
    std::optional<std::pair<AxElement, qint32>> focused;
    // The time on the test clock before which no search tells the focus, as an application still building its tree
    // answers late: a search waits for it, and one whose timeout ends first takes that timeout and runs out of time.
    std::optional<std::chrono::milliseconds> focusToldAt;
    // The timeouts of the focus searches, in order.
    QList<Timeout> focusSearches;
    // Whether a search says the focus is still settling (a window or a page focused with nothing inside it).
    bool focusSettling = false;
    // Moves of the focus the application makes on its own, in time order, each with a focus event: from `at` on the
    // test clock, a search finds `focused` and says `settling`.
    struct FocusMove {
        std::chrono::milliseconds at{0};
        std::optional<std::pair<AxElement, qint32>> focused;
        bool settling = false;
    };
    QList<FocusMove> focusMoves;

    bool isTrusted() override { return trusted; }
    std::optional<std::pair<AxElement, qint32>> focusedElement(Timeout timeout) override;
    AxFocusSearch searchFocusedElement(Timeout timeout) override;
    bool waitForFocusEvent(quint64 focusEventsBefore, Timeout timeout) override;
    std::optional<AxElement> applicationElement(qint32 pid) override;
    std::optional<qint32> pid(const AxElement &element) override;
    AxReply attribute(const AxElement &element, const QString &name, Timeout timeout) override;
    AxReply attributeValueCount(const AxElement &element, const QString &name, Timeout timeout) override;
    AxReply attributeValues(const AxElement &element, const QString &name, qint64 index, qint64 maxCount,
                            Timeout timeout) override;
    AxReply parameterizedAttribute(const AxElement &element, const QString &name, const AxValue &parameter,
                                   Timeout timeout) override;
    qint32 setAttribute(const AxElement &element, const QString &name, const AxValue &value, Timeout timeout) override;
    AxActionNames actionNames(const AxElement &element, Timeout timeout) override;
    qint32 performAction(const AxElement &element, const QString &action, Timeout timeout) override;
    AxReply isAttributeSettable(const AxElement &element, const QString &name, Timeout timeout) override;

    // The message names of the automation calls.
    static inline const QString actionNamesMessage = QStringLiteral("(action names)");
    static inline const QString settableMessage = QStringLiteral("(settable)");

private:
    struct Layout {
        QString text;
        QPointF origin;
        QSizeF cell;
        int columns = 1;
    };
    struct Node {
        std::optional<qint32> pid;
        QHash<QString, AxValue> attributes;
        QHash<QString, qint32> failures;
        QHash<QString, AxReply> answers;
        std::optional<Layout> layout;
        std::optional<std::chrono::milliseconds> cost;
        std::optional<QStringList> actions;
        QHash<QString, bool> settable;
    };

    Node *node(const AxElement &element);
    // The focus moves that have happened by now, each a focus event heard.
    quint64 focusEventsHeard() const;
    // Records the message and charges its time; an error code when it fails before an answer.
    std::optional<qint32> send(const AxElement &element, const QString &name, Timeout timeout,
                               const AxValue &parameter = {});
    AxReply rangeAnswer(const Node &n, const QString &name, const AxRange &range) const;

    TestClock *m_clock;
    std::vector<Node> m_nodes;
    QList<Message> m_messages;
};
