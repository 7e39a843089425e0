#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

// A client of the session's accessibility bus on a connection of its own, as a screen reader is. Tests use it from a
// thread of their own (runAside) to read the test process's accessible tree: the application answers from its main
// thread, which goes on turning its event loop meanwhile.
class AtspiBusClient {
public:
    struct Node {
        QString bus;
        QString path;
    };

    static constexpr int kCallTimeoutMs = 10000;
    static inline const QString kNullPath = QStringLiteral("/org/a11y/atspi/null");

    // Connects under the name given; error() says why it could not.
    explicit AtspiBusClient(QString connectionName);
    ~AtspiBusClient();
    AtspiBusClient(const AtspiBusClient &) = delete;
    AtspiBusClient &operator=(const AtspiBusClient &) = delete;

    const std::optional<QString> &error() const { return m_error; }

    // The applications the accessibility registry lists.
    QList<Node> applications();
    // The process that owns a node's connection.
    std::optional<qint64> processOf(const Node &node);
    // The application node that the process registered with the accessibility registry.
    std::optional<Node> applicationOf(qint64 pid);

    QDBusMessage call(const Node &node, const QString &interface, const QString &method,
                      const QVariantList &arguments = {});
    // Sends a call without waiting: many in flight at once, each answered or timed out within its own bound.
    QDBusPendingCall callAsync(const Node &node, const QString &interface, const QString &method,
                               const QVariantList &arguments, int timeoutMs);
    QList<Node> children(const Node &node);
    // A property of org.a11y.atspi.Accessible; invalid when the node did not answer.
    QVariant property(const Node &node, const QString &name);

    // Runs work on a thread of its own while this thread turns its event loop; false when it had not ended within the
    // limit (it is still waited for).
    static bool runAside(const std::function<void()> &work, int timeoutMs);
    // A reply that means the object did not answer at all (no reply in time, its connection gone), against an
    // answer or an error of its own.
    static bool isNoAnswer(const QDBusMessage &reply);

private:
    QString m_name;
    QDBusConnection m_bus;
    std::optional<QString> m_error;
};
