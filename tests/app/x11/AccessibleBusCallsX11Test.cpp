#include "dictation/AppController.h"
#include "support/Settings.h"
#include "ui/AccessibleBusGuard.h"

#include "AccessibleAppFixture.h"
#include "AtspiBusClient.h"
#include "LogCapture.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QLineEdit>
#include <QList>
#include <QListWidget>
#include <QMap>
#include <QScrollBar>
#include <QSet>
#include <QXmlStreamReader>
#include <QtNumeric>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

// Named: the test folder's files may still be compiled together.
namespace busCalls {

using Node = AtspiBusClient::Node;

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kApplication = QStringLiteral("org.a11y.atspi.Application");
const QString kUnknown = QStringLiteral("org.a11y.atspi.Frob");

// Calls in flight at once, well within what the bus lets one connection wait for.
constexpr int kBatch = 100;
// One call's bound: far above an answer's time on a loaded machine, so that only a call left unanswered reaches it.
constexpr int kCallTimeoutMs = 20000;
// The longest error text a client should get back, whatever it sent.
constexpr qsizetype kMostErrorText = 1000;

// What an object declares, read from its introspection as a client reads it.
struct Introspection {
    struct Property {
        QString type;
        QString access;
    };
    // By interface and method: the types of its arguments.
    QMap<QString, QMap<QString, QStringList>> methods;
    QMap<QString, QMap<QString, Property>> properties;
};

std::optional<Introspection> readIntrospection(const QString &xml)
{
    Introspection read;
    QXmlStreamReader reader(xml);
    QString interface;
    QStringList *arguments = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString name = attributes.value(QLatin1String("name")).toString();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface")) {
            interface = name;
        } else if (reader.isStartElement() && reader.name() == QLatin1String("method")) {
            arguments = &read.methods[interface][name];
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            arguments = nullptr;
        } else if (reader.isStartElement() && reader.name() == QLatin1String("arg") && arguments &&
                   attributes.value(QLatin1String("direction")) != QLatin1String("out")) {
            arguments->append(attributes.value(QLatin1String("type")).toString());
        } else if (reader.isStartElement() && reader.name() == QLatin1String("property")) {
            read.properties[interface].insert(name, {attributes.value(QLatin1String("type")).toString(),
                                                     attributes.value(QLatin1String("access")).toString()});
        }
    }
    if (reader.hasError() || read.methods.isEmpty())
        return std::nullopt;
    return read;
}

// A value of the type that names nothing in our widgets: an index before the first, an empty text, the screen's
// coordinates; so that a call of the right shape changes nothing that matters.
QVariant harmless(const QString &type)
{
    if (type == QLatin1String("i"))
        return -1;
    if (type == QLatin1String("u"))
        return 0u;
    if (type == QLatin1String("s"))
        return QString();
    if (type == QLatin1String("b"))
        return false;
    if (type == QLatin1String("d"))
        return 0.0;
    return QVariant::fromValue(QDBusVariant(-1));
}

// A value of another type in the argument's place.
QVariant mistyped(const QString &type)
{
    return type == QLatin1String("s") ? QVariant(7) : QVariant(QStringLiteral("7"));
}

struct Call {
    Node node;
    QString interface;
    QString member;
    QVariantList arguments;
    // Where the test knows it: whether the call is taken (answered with a result) or refused (with an error).
    std::optional<bool> taken;

    QString describe() const
    {
        QStringList shown;
        for (const QVariant &argument : arguments)
            shown.append(argument.toString().left(20) + QLatin1Char(':') + QString::fromLatin1(argument.typeName()));
        return QStringLiteral("%1 %2.%3(%4)").arg(node.path, interface, member, shown.join(QStringLiteral(", ")));
    }
};

// Every declared method in each shape a client may send it: the right types, none, one too few, one too many, each
// argument of another type; every member of Properties over each declared interface and property, and calls the
// object does not declare.
QList<Call> callsTo(AtspiBusClient &bus, const Node &node, const Introspection &declared)
{
    QList<Call> calls;
    const auto ask = [&](const QString &interface, const QString &member, QVariantList arguments = {},
                         std::optional<bool> taken = std::nullopt) {
        calls.append({node, interface, member, std::move(arguments), taken});
    };
    for (auto interface = declared.methods.constBegin(); interface != declared.methods.constEnd(); ++interface) {
        // The D-Bus library answers Peer itself, whatever the arguments.
        const std::optional<bool> refused =
            interface.key() == QLatin1String("org.freedesktop.DBus.Peer") ? std::nullopt : std::optional(false);
        for (auto method = interface->constBegin(); method != interface->constEnd(); ++method) {
            const QStringList &types = *method;
            QVariantList right;
            for (const QString &type : types)
                right.append(harmless(type));
            ask(interface.key(), method.key(), right);
            ask(interface.key(), method.key(), right + QVariantList{7}, refused);
            if (types.isEmpty())
                continue;
            ask(interface.key(), method.key(), {}, refused);
            if (types.size() > 1)
                ask(interface.key(), method.key(), right.mid(0, types.size() - 1), refused);
            for (qsizetype i = 0; i < types.size(); ++i) {
                QVariantList wrong = right;
                wrong[i] = mistyped(types[i]);
                ask(interface.key(), method.key(), wrong, refused);
            }
        }
    }
    const QString get = QStringLiteral("Get");
    const QString set = QStringLiteral("Set");
    for (auto interface = declared.properties.constBegin(); interface != declared.properties.constEnd(); ++interface) {
        const QString &name = interface.key();
        ask(kProperties, QStringLiteral("GetAll"), {name}, true);
        for (auto property = interface->constBegin(); property != interface->constEnd(); ++property) {
            ask(kProperties, get, {name, property.key()}, true);
            ask(kProperties, get, {name, property.key(), 7}, false);
            ask(kProperties, set, {name, property.key(), mistyped(property->type)}, false);
            ask(kProperties, set, {name, property.key(), QVariant::fromValue(QDBusVariant(mistyped(property->type)))},
                false);
            if (!property->access.contains(QLatin1String("write"))) {
                ask(kProperties, set,
                    {name, property.key(), QVariant::fromValue(QDBusVariant(harmless(property->type)))}, false);
                continue;
            }
            // A write of the value it has.
            const QDBusMessage now = bus.call(node, kProperties, get, {name, property.key()});
            if (now.type() == QDBusMessage::ReplyMessage && now.arguments().size() == 1)
                ask(kProperties, set, {name, property.key(), now.arguments().first()}, true);
        }
        ask(kProperties, get, {name, QStringLiteral("Frob")}, false);
        ask(kProperties, set, {name, QStringLiteral("Frob"), QVariant::fromValue(QDBusVariant(7))}, false);
    }
    // A value no widget holds: refused when it is no number, brought within range when it is far out.
    const QString value = QStringLiteral("org.a11y.atspi.Value");
    if (declared.methods.value(value).contains(QStringLiteral("SetCurrentValue"))) {
        for (const double far : {1e300, -1e300})
            ask(value, QStringLiteral("SetCurrentValue"), {far}, true);
        ask(value, QStringLiteral("SetCurrentValue"), {qQNaN()}, false);
        ask(kProperties, set, {value, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(qInf()))},
            false);
    }
    ask(kProperties, QStringLiteral("GetAll"), {kUnknown}, false);
    ask(kProperties, get, {kUnknown, QStringLiteral("Name")}, false);
    ask(kProperties, QStringLiteral("Frob"), {}, false);
    ask(kProperties, QStringLiteral("Frob"), {kAccessible}, false);
    ask(kIntrospectable, QStringLiteral("Frob"), {}, false);
    ask(kAccessible, QStringLiteral("Frob"), {}, false);
    ask(kAccessible, QStringLiteral("Frob"), {0}, false);
    ask(kUnknown, QStringLiteral("Frob"), {}, false);
    ask(QString(), QStringLiteral("GetRole"));
    ask(QString(), QStringLiteral("Introspect"), {}, true);
    // Arguments far past any bound: a long text, a long array.
    ask(kProperties, get, {kAccessible, QString(4 << 20, QLatin1Char('x'))}, false);
    ask(kProperties, QStringLiteral("GetAll"), {QString(4 << 20, QLatin1Char('x'))}, false);
    ask(kAccessible, QStringLiteral("GetChildAtIndex"), {QVariant::fromValue(QList<int>(300000, 1))}, false);
    return calls;
}

// The names of a{sv} as it came.
QStringList keysOf(const QVariant &dictionary)
{
    QStringList keys;
    const QDBusArgument argument = dictionary.value<QDBusArgument>();
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        keys.append(key);
    }
    argument.endMap();
    keys.sort();
    return keys;
}

struct Round {
    int calls = 0;
    QStringList faults;
    std::optional<QString> error;
};

// Asks each node everything, a batch of calls in flight at a time, and checks each answer.
Round askEverything(const QList<QString> &paths)
{
    Round round;
    AtspiBusClient bus(QStringLiteral("quillon-test-bus-calls"));
    if (bus.error()) {
        round.error = bus.error();
        return round;
    }
    const std::optional<Node> root = bus.applicationOf(QCoreApplication::applicationPid());
    if (!root) {
        round.error = QStringLiteral("this process is not on the accessibility bus");
        return round;
    }
    QList<Call> calls;
    QMap<QString, Introspection> declared;
    for (const QString &path : paths) {
        const Node node{root->bus, path};
        const QDBusMessage xml = bus.call(node, kIntrospectable, QStringLiteral("Introspect"));
        const std::optional<Introspection> read = readIntrospection(xml.arguments().value(0).toString());
        if (!read) {
            round.faults.append(path + QStringLiteral(": no introspection: ") + xml.errorMessage());
            continue;
        }
        declared.insert(path, *read);
        calls += callsTo(bus, node, *read);
    }

    for (qsizetype first = 0; first < calls.size(); first += kBatch) {
        const QList<Call> batch = calls.mid(first, kBatch);
        QList<QDBusPendingCall> pending;
        for (const Call &call : batch)
            pending.append(bus.callAsync(call.node, call.interface, call.member, call.arguments, kCallTimeoutMs));
        for (qsizetype i = 0; i < batch.size(); ++i) {
            pending[i].waitForFinished();
            const QDBusMessage reply = pending[i].reply();
            const Call &call = batch[i];
            ++round.calls;
            if (AtspiBusClient::isNoAnswer(reply)) {
                round.faults.append(call.describe() + QStringLiteral(": no answer: ") + reply.errorName() +
                                    QLatin1Char(' ') + reply.errorMessage());
                continue;
            }
            if (reply.errorMessage().size() > kMostErrorText)
                round.faults.append(call.describe() +
                                    QStringLiteral(": an error of %1 characters").arg(reply.errorMessage().size()));
            if (call.taken && *call.taken != (reply.type() == QDBusMessage::ReplyMessage))
                round.faults.append(
                    call.describe() + QStringLiteral(": ") +
                    (reply.type() == QDBusMessage::ReplyMessage ? QStringLiteral("taken") : reply.errorName()));
        }
    }

    for (auto object = declared.constBegin(); object != declared.constEnd(); ++object) {
        const Node node{root->bus, object.key()};
        // GetAll answers every property the interface declares, as Get does one at a time.
        const QDBusMessage all = bus.call(node, kProperties, QStringLiteral("GetAll"), {kAccessible});
        const QStringList declaredNames = object->properties.value(kAccessible).keys();
        if (all.type() != QDBusMessage::ReplyMessage || keysOf(all.arguments().value(0)) != declaredNames)
            round.faults.append(object.key() + QStringLiteral(": GetAll of %1 gave %2, not %3")
                                                   .arg(kAccessible, keysOf(all.arguments().value(0)).join(u','),
                                                        declaredNames.join(u',')));
        // The interfaces a client is told are those the object declares.
        QStringList interfaces =
            bus.call(node, kAccessible, QStringLiteral("GetInterfaces")).arguments().value(0).toStringList();
        interfaces.sort();
        QStringList atspi;
        for (const QString &interface : object->methods.keys())
            if (interface.startsWith(QLatin1String("org.a11y.atspi.")))
                atspi.append(interface);
        if (interfaces != atspi)
            round.faults.append(object.key() + QStringLiteral(": GetInterfaces gave %1, the introspection %2")
                                                   .arg(interfaces.join(u','), atspi.join(u',')));
    }
    // The application still answers, on the same connection.
    if (bus.property(*root, QStringLiteral("ChildCount")).toInt() <= 0)
        round.faults.append(QStringLiteral("the application no longer answers"));
    return round;
}

} // namespace busCalls

class AccessibleBusCallsX11Test : public AccessibleAppFixture {
protected:
    LogCapture log;
};

// A client may send any call to any of our objects on the accessibility bus: a D-Bus tool's Properties.GetAll, a
// member no interface has, a declared method with no arguments, too few, too many or of the wrong types, texts and
// arrays of megabytes. Every call gets an answer, the result or an error, from the application's node, the main
// window, a list, a text field and a scroll bar; and Quillon is still there after it.
TEST_F(AccessibleBusCallsX11Test, EveryCallToEveryKindOfObjectIsAnswered)
{
    ASSERT_TRUE(X11WindowManager::startShared());
    startApp();
    QStringList texts;
    for (int i = 0; i < 40; ++i)
        texts.append(QStringLiteral("第 %1 条听写").arg(i));
    addDictations(texts);
    MainWindow *window = showMainWindowPastTheGuide();
    ASSERT_TRUE(window);
    ASSERT_TRUE(pumpUntil([] { return AccessibleBusGuard::inFront(); }))
        << "the guard stands where Qt's bridge keeps its adaptor";

    // The main window's pages are built when shown: the history's list and its scroll bar first, then the
    // dictionary's search field.
    busCalls::Round round;
    const auto askEverything = [&](const QList<QString> &paths) {
        drainEvents();
        busCalls::Round asked;
        const bool inTime = AtspiBusClient::runAside([&] { asked = busCalls::askEverything(paths); }, 150000);
        round.calls += asked.calls;
        round.faults += asked.faults;
        if (!inTime)
            round.faults.append(QStringLiteral("the calls took too long"));
        if (asked.error)
            round.error = asked.error;
    };
    app->controller().setMainPage(MainPage::history);
    QListWidget *list = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        list = window->findChild<QListWidget *>(QStringLiteral("quillon.history.dictationList"));
        return list && list->isVisible() && list->verticalScrollBar()->isVisible();
    })) << "the history's list, long enough to scroll";
    askEverything({QStringLiteral("/org/a11y/atspi/accessible/root"), busPathOf(window), busPathOf(list),
                   busPathOf(list->verticalScrollBar())});
    app->controller().setMainPage(MainPage::dictionary);
    QLineEdit *field = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        field = window->findChild<QLineEdit *>(QStringLiteral("quillon.dictionary.search"));
        return field && field->isVisible();
    })) << "the dictionary's search field";
    askEverything({busPathOf(field)});

    ASSERT_FALSE(round.error) << round.error->toStdString();
    std::printf("%d calls\n", round.calls);
    EXPECT_TRUE(round.faults.isEmpty()) << round.faults.join('\n').toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(AccessibleBusGuard::inFront());
    EXPECT_FALSE(log.text().contains(QLatin1String("AT-SPI 适配器")) || log.text().contains(QLatin1String("进程内")))
        << log.text().toStdString();
}
