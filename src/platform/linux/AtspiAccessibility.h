#pragma once

#include "platform/Accessibility.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QDBusMessage;

namespace Atspi {

// Where an accessible lives: its connection's bus name and its object path.
struct Address {
    QString bus;
    QString path;
    // The connection the element was met on (0: any); a bus that restarted reuses its peers' names.
    int connection = 0;
};

// The reader's role name of an AT-SPI role. States split text fields (multi-line or not) and combo boxes (editable
// or a plain pop-up button); an editable paragraph (editable means here: the state and both the text and the
// editable-text interface, as a word processor's paragraph has them) is a text area, any other paragraph a group;
// every child of an application is a window whatever role it reports (Qt reports a plain top-level widget as a
// filler); a menu directly under the menu bar is a menu-bar item.
QString roleName(quint32 atspiRole, bool multiLine, bool childOfApplication, bool editable = false,
                 bool underMenuBar = false);
// Roles whose value is their checked state (1 or 0).
bool isToggleRole(quint32 atspiRole);
// The default action among an element's action names: the first that presses, clicks, activates or toggles.
std::optional<qsizetype> pressActionIndex(const QStringList &names);

// Text offsets in another unit: the interface speaks UTF-16, GTK and other ATK toolkits count code points.
qint64 codePointsToUtf16(const QString &text, qint64 codePoints);
qint64 utf16ToCodePoints(const QString &text, qint64 units);

// An AT-SPI D-Bus error name as an accessibility error code.
qint32 errorCode(const QString &dbusErrorName);

} // namespace Atspi

// Keeps the last element that gained the focus, from the registry's focus events (main thread), and counts the
// events for readers on other threads that wait for the next one.
class AtspiFocusListener : public QObject {
    Q_OBJECT
public:
    std::optional<std::pair<QString, QString>> last() const;
    // An element found focused without an event, taken as the last one until an event says otherwise.
    void remember(const QString &bus, const QString &path);
    // The focus events heard so far.
    quint64 eventCount() const;
    // Blocks the calling thread until more than heard focus events were heard, for at most timeout; whether they
    // were.
    bool waitForEvent(quint64 heard, std::chrono::milliseconds timeout);

public Q_SLOTS:
    void stateChanged(const QDBusMessage &message);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_heard;
    std::optional<std::pair<QString, QString>> m_last;
    quint64 m_events = 0;
};

// The accessibility backend over AT-SPI 2: QtDBus on a connection of our own to the accessibility bus, so that
// every message carries its own timeout and blocking calls are safe on worker threads. An element is an accessible's
// (bus name, object path). With the accessibility bus absent, its registry silent or accessibility switched off in
// the applications, every read is simply absent; this class never switches accessibility on.
class AtspiAccessibility final : public AccessibilityBackend {
public:
    // trusted: the desktop permission (input access); frontPid: the process of the active window, safe to call on
    // any thread. Create on the main thread: focus events arrive there.
    AtspiAccessibility(std::function<bool()> trusted, std::function<std::optional<qint32>()> frontPid);
    ~AtspiAccessibility() override;

    bool isTrusted() override;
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

    // The screens' rectangles in the space of element extents (physical pixels). Main thread.
    static QList<QRectF> screenRectangles();

private:
    using Address = Atspi::Address;
    struct Call;

    std::optional<QDBusConnection> connection();
    AxElement element(const QString &bus, const QString &path);
    static const Address *address(const AxElement &element);

    Call call(const Address &a, const QString &interface, const QString &method, const QVariantList &args,
              Timeout timeout);
    // AxError::apiDisabled without the bus, AxError::invalidElement for an element of an earlier connection.
    qint32 connectionError(const Address &a);
    // One message to each accessible, all sent before the first answer is awaited: an application answers a row of
    // messages in one wake-up, where one at a time each waits for the last. The answers in the order of addresses.
    QList<Call> callEach(const QList<Address> &addresses, const QString &interface, const QString &method,
                         const QVariantList &args, Timeout timeout);
    Call property(const Address &a, const QString &interface, const QString &name, Timeout timeout);

    std::optional<quint64> states(const Address &a, Timeout timeout, qint32 *error = nullptr);
    std::optional<Address> parentOf(const Address &a, Timeout timeout, qint32 *error = nullptr);
    AxReply children(const Address &a, Timeout timeout);
    AxReply role(const Address &a, Timeout timeout);
    AxReply windowOf(const Address &a, Timeout timeout);
    bool hasText(const Address &a, Timeout timeout, qint32 &error);
    // The D-Bus interfaces the accessible implements; none when they cannot be read.
    std::optional<QStringList> interfaces(const Address &a, Timeout timeout, qint32 &error);
    std::optional<quint32> atspiRole(const Address &a, Timeout timeout, qint32 &error);
    // The roles of the accessibles whose states could be read (alive), asked in one row where not yet known.
    QList<std::optional<quint32>> rolesOf(const QList<Address> &addresses, const QList<std::optional<quint64>> &alive,
                                          Timeout timeout);
    AxReply value(const Address &a, Timeout timeout);
    AxReply frontWindow(const Address &application, Timeout timeout);
    AxReply menuBar(const Address &a, Timeout timeout);
    QList<std::pair<QString, QString>> actionList(const Address &a, Timeout timeout, qint32 &error);
    // The whole text; error set when it cannot be read.
    std::optional<QString> text(const Address &a, Timeout timeout, qint32 &error);
    bool countsUtf16(const QString &bus, Timeout timeout);
    // The text from its start up to end, in the toolkit's units; error set when it cannot be read.
    std::optional<QString> textHead(const Address &a, qint64 end, Timeout timeout, qint32 &error);
    AxReply selectedRange(const Address &a, Timeout timeout);
    // The screen rectangle of a range of UTF-16 units.
    AxReply rangeBounds(const Address &a, const AxRange &range, Timeout timeout);
    // answered (optional) is set to whether the registry answered with its list of applications.
    std::optional<AxElement> applicationElement(qint32 pid, Timeout timeout, bool *answered = nullptr);
    // The element of the application's active window that has the keyboard focus: the focused editable text, else
    // the deepest focused element; none when the time is up first (timedOut then set) or nothing is focused.
    // settling is set when nothing is focused, or only a window or a page with nothing focused inside it.
    std::optional<AxElement> searchFocused(const AxElement &application, std::chrono::steady_clock::time_point end,
                                           bool &timedOut, bool &settling);
    // Whether the application on this bus name was first met by a focus search a short while ago (now, the first
    // time): a connection's bus name is never reused, so a restarted application is met anew.
    bool metRecently(const QString &bus);
    // Lets go of the accessibility bus (m_mutex held): the listener stops receiving its events first.
    void dropConnection();

    std::function<bool()> m_trusted;
    std::function<std::optional<qint32>()> m_frontPid;
    std::unique_ptr<AtspiFocusListener> m_listener;

    std::mutex m_mutex;
    std::optional<QDBusConnection> m_connection;
    QString m_connectionName;
    int m_connectionNumber = 0;
    QHash<QString, quint64> m_ids;
    quint64 m_nextId = 1;
    QHash<QString, qint32> m_pids;
    QHash<QString, QStringList> m_interfaces;
    QHash<QString, quint32> m_roles;
    QHash<QString, bool> m_utf16;
    QHash<QString, std::chrono::steady_clock::time_point> m_firstMet;
};
