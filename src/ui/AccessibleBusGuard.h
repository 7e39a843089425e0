#pragma once

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

// Stands in front of Qt 6.4's AT-SPI adaptor on the accessibility bus, so that every call gets one answer and none
// reaches the adaptor in a shape it cannot take. The adaptor reads a message's arguments by position, unchecked, and
// some calls it leaves unanswered: Properties.GetAll with its one argument and a Value.SetCurrentValue with its one
// double read past the message and ended Quillon, and a property write waited out the client's time-out.
// The rule: a call reaches the adaptor only where its interface, member and signature are exactly one the adaptor
// itself declares at that object (its own introspection of the path is the list), and only the calls it answers
// soundly. It reaches it as a call to our own name, which Qt's D-Bus delivers within the process and whose answer it
// keeps for us, so that the client gets one answer whatever the adaptor does. The guard answers the rest itself,
// with the result or a D-Bus error:
// - Introspect, the object's interface list (GetInterfaces, which every client asks and the adaptor answers without
//   declaring it), Properties.GetAll (each declared property read from the adaptor in turn) and property writes;
// - a text range far longer than the text (the adaptor measures it one character at a time) and an insertion padded
//   to a length no field holds are refused.
// What the adaptor hands to our widgets' interfaces is checked there (CheckedAccessible).
class AccessibleBusGuard final : public QDBusVirtualObject {
    Q_OBJECT
public:
    // What an object declares: each interface with its methods' argument signatures and its properties.
    struct Declarations {
        struct Property {
            QString type;
            bool readable = false;
            bool writable = false;
        };
        struct Interface {
            QMap<QString, QString> methods;
            QMap<QString, Property> properties;
        };
        QMap<QString, Interface> interfaces;
        // The introspection document they were read from, the guard's answer to Introspect.
        QString document;

        // Reads an introspection document; nothing when it is not one.
        static std::optional<Declarations> fromIntrospection(const QString &document);
    };

    // Who answers a call.
    struct Verdict {
        enum class Who { qt, guard, error };
        Who who = Who::error;
        // With an error: its D-Bus name and text.
        QString errorName;
        QString errorText;
    };

    // Takes Qt's adaptor's place each time Qt's bridge turns on; AccessibleFactory installs it.
    static void install();
    // Whether a guard stands where Qt's bridge keeps its adaptor now.
    static bool inFront();

    // What an object declares on the bus: the interfaces in Qt's adaptor's introspection of it, with what the guard
    // adds (GetInterfaces, and the standard Properties and Introspectable interfaces).
    static std::optional<Declarations> declarationsFor(const QString &qtIntrospection);
    // Who answers the call to an object with those declarations; the signature is the message's as it came.
    static Verdict verdict(const QDBusMessage &message, const QString &signature, const Declarations &declared);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    explicit AccessibleBusGuard(QDBusVirtualObject *qtAdaptor);
    static void standInFront();

    // The declarations of the object at the path; none when no object of ours is there.
    std::shared_ptr<const Declarations> declarationsAt(const QString &path) const;
    void answer(const QDBusMessage &message, const Declarations &declared, const QDBusConnection &connection);
    QDBusMessage allProperties(const QDBusMessage &message, const Declarations &declared,
                               const QDBusConnection &connection);
    // The adaptor's answer to a call, however it gives it; nothing when it cannot be asked so.
    std::optional<QDBusMessage> askQt(const QDBusMessage &call, const QDBusConnection &connection);
    // The client's answer: the adaptor's, or an error in its place.
    static QDBusMessage relayed(const QDBusMessage &call, const QDBusMessage &answer);
    // Hands a call to the adaptor, which answers it itself, or an error where it declines.
    void handToQt(const QDBusMessage &message, const QDBusConnection &connection);

    QPointer<QDBusVirtualObject> m_qt;
    // By the adaptor's introspection text: the few combinations of interfaces our objects have.
    mutable QHash<QString, std::shared_ptr<const Declarations>> m_declarations;
    // Set once a call to our own name left the process: the adaptor then answers the calls it takes itself.
    bool m_loopBroken = false;
};
