#pragma once

#include <QDBusVirtualObject>
#include <QPointer>

#include <optional>

// Stands in front of Qt 6.4's AT-SPI adaptor on the accessibility bus and turns away the messages it cannot take:
// - one without the arguments its method takes (the adaptor reads them unchecked: a GetChildAtIndex without its index
//   ended the application);
// - a text range far longer than the text (the adaptor measures it one character at a time: fifty million held the
//   main thread for seconds, and one to the largest integer forty times as long at the least);
// - an insertion padded to a length no field holds (the adaptor pads the text before the field sees it).
// The client gets an error; everything else goes to Qt's adaptor as it came. What the adaptor hands to our widgets'
// interfaces is checked there (CheckedAccessible).
class AccessibleBusGuard final : public QDBusVirtualObject {
    Q_OBJECT
public:
    // Takes Qt's adaptor's place each time Qt's bridge turns on; AccessibleFactory installs it.
    static void install();

    // Why the message is turned away; nothing when it goes to Qt's adaptor.
    static std::optional<QString> refusal(const QDBusMessage &message);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    explicit AccessibleBusGuard(QDBusVirtualObject *qtAdaptor);
    static void standInFront();

    QPointer<QDBusVirtualObject> m_qt;
};
