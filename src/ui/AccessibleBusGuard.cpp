/*
 * Filters the calls made to accessible objects on the accessibility bus before Qt's adaptor sees
 * them. install() registers a guard at the adaptor's path and keeps a pointer to the adaptor. For
 * each client call, handleMessage() looks up what the object declares, lets verdict() sort the
 * call into refused, answered here or passed on, and sends the reply. A passed-on call goes out
 * again through askQt() under the process's own bus name, so handleMessage() is entered a second
 * time and hands that copy to the adaptor. The declaration cache and m_loopBroken are the state
 * kept between calls.
 */
#include "ui/AccessibleBusGuard.h"

#include "support/Log.h"
#include "ui/CheckedAccessible.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

// Where Qt's bridge shows every accessible object, the application's own node, and the name of its connection to the
// accessibility bus.
const QString kObjectsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kBridgeConnection = QStringLiteral("a11y");

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kValue = QStringLiteral("org.a11y.atspi.Value");
// Ends in a dot, so it matches only names below org.freedesktop.DBus; answer() uses it to leave
// the standard interfaces out of GetInterfaces.
const QString kStandardPrefix = QStringLiteral("org.freedesktop.DBus.");

// The standard interfaces every object on the bus has (the library answers Peer before a call reaches us).
const QLatin1String kStandardInterfaces(R"(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
    <method name="GetAll">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="values" type="a{sv}" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg name="xml_data" type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg name="machine_uuid" type="s" direction="out"/>
    </method>
  </interface>
)");

// The one argument is an output, so the signature read from this is empty and a GetInterfaces call
// that carries arguments is refused.
const QLatin1String kGetInterfaces(R"(
    <method name="GetInterfaces">
      <arg direction="out" type="as"/>
    </method>)");

// A client's text in an error, within a bound: an argument may be megabytes long.
QString shown(const QString &text)
{
    // Counted in UTF-16 units: a text of 80 passes whole, one of 81 is cut to its first 80 and an
    // ellipsis.
    constexpr qsizetype kMostShown = 80;
    return text.size() <= kMostShown ? text : text.left(kMostShown) + QStringLiteral("…");
}

AccessibleBusGuard::Verdict refuse(QDBusError::ErrorType type, const QString &text)
{
    return {AccessibleBusGuard::Verdict::Who::error, QDBusError::errorString(type), text};
}

// The D-Bus type of a variant's value as it came.
QString typeOf(const QVariant &variant)
{
    // The value arrives wrapped in a QDBusVariant. A container or structure that Qt D-Bus has not
    // unpacked is still a QDBusArgument, which knows its signature itself; for a plain value the
    // metatype gives it, a double being d.
    const QVariant value = variant.value<QDBusVariant>().variant();
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
}

// The accessible object at a path of Qt's bridge; none when nothing valid is there.
QAccessibleInterface *interfaceAt(const QString &path)
{
    QAccessibleInterface *iface = nullptr;
    // The root path ends in a word instead of an id, so it has its own case and stands for the
    // application object.
    if (path == kRootPath) {
        iface = QAccessible::queryAccessibleInterface(qApp);
    } else if (path.startsWith(kObjectsPath + QLatin1Char('/'))) {
        bool number = false;
        // The tail after the slash is the object's id: 42 for a path ending in /accessible/42. A
        // tail that is no number, such as an empty one or 42/x, leaves number false and gives no
        // object.
        const uint id = QStringView(path).mid(kObjectsPath.size() + 1).toUInt(&number);
        iface = number ? QAccessible::accessibleInterface(id) : nullptr;
    }
    // An interface can outlast the object it describes, so validity is asked on every lookup and
    // callers may use the result at once.
    return iface && iface->isValid() ? iface : nullptr;
}

// The characters of the text at the path; nothing when the path names no text.
std::optional<int> characterCountAt(const QString &path)
{
    QAccessibleInterface *iface = interfaceAt(path);
    if (!iface || !iface->textInterface())
        return std::nullopt;
    return iface->textInterface()->characterCount();
}

// Sets the value of the object at the path, within its range; the reason when it cannot.
std::optional<QString> setCurrentValue(const QString &path, const QVariant &value)
{
    QAccessibleInterface *iface = interfaceAt(path);
    QAccessibleValueInterface *valued = iface ? iface->valueInterface() : nullptr;
    if (!valued)
        return QStringLiteral("the object has no value");
    if (value.metaType() != QMetaType::fromType<double>())
        return QStringLiteral("a value is a double");
    double wanted = value.toDouble();
    // NaN compares false with everything, so it would pass through the max and min below
    // unchanged; an infinity would pass where that side has no limit.
    if (!std::isfinite(wanted))
        return QStringLiteral("the value is not a finite number");
    bool bounded = false;
    // A limit applies only if its variant converts to a double; otherwise that side stays open.
    // With limits 0 and 10, a wanted 12 becomes 10 and -3 becomes 0.
    if (const double least = valued->minimumValue().toDouble(&bounded); bounded)
        wanted = std::max(wanted, least);
    if (const double most = valued->maximumValue().toDouble(&bounded); bounded)
        wanted = std::min(wanted, most);
    // An empty result means the value was handed over; the object is not asked what it kept.
    valued->setCurrentValue(wanted);
    return std::nullopt;
}

// Puts the guard in place each time accessibility turns on. The call is queued to the application
// object, so install() runs from its event loop after the notification has returned. Turning off
// needs no action here.
class ActivationFollower final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        // Qt's bridge registers its adaptor right after it tells of the change.
        if (active)
            QMetaObject::invokeMethod(
                qApp, [] { AccessibleBusGuard::install(); }, Qt::QueuedConnection);
    }
};

} // namespace

// Reads the XML in one pass, with interface and signature pointing at the entries being filled. An
// end tag clears its pointer, so an arg outside a method, such as a signal's, is passed over and a
// property is stored only inside an interface.
std::optional<AccessibleBusGuard::Declarations>
AccessibleBusGuard::Declarations::fromIntrospection(const QString &document)
{
    Declarations declared;
    declared.document = document;
    QXmlStreamReader reader(document);
    Interface *interface = nullptr;
    QString *signature = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("interface"))
                interface = nullptr;
            else if (reader.name() == QLatin1String("method"))
                signature = nullptr;
            continue;
        }
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString name = attributes.value(QLatin1String("name")).toString();
        if (reader.name() == QLatin1String("interface")) {
            // An interface that appears twice is found again here, so its members are merged into
            // one entry.
            interface = &declared.interfaces[name];
        } else if (reader.name() == QLatin1String("method") && interface) {
            signature = &interface->methods[name];
        } else if (reader.name() == QLatin1String("arg") && signature &&
                   attributes.value(QLatin1String("direction")) != QLatin1String("out")) {
            // An arg without a direction counts as an input. The types are joined in document
            // order without separators, so the s, s and v of Properties.Set become ssv, the form
            // in which a message states its signature.
            signature->append(attributes.value(QLatin1String("type")));
        } else if (reader.name() == QLatin1String("property") && interface) {
            const QStringView access = attributes.value(QLatin1String("access"));
            // The two tests cover the three access words: read sets readable, write sets writable,
            // and readwrite starts with one and ends with the other, so it sets both.
            interface->properties.insert(name, {attributes.value(QLatin1String("type")).toString(),
                                                access.startsWith(QLatin1String("read")),
                                                access.endsWith(QLatin1String("write"))});
        }
    }
    // Malformed XML also ends the loop. What was read up to then is dropped, since verdict() would
    // take a partial list for the whole one.
    if (reader.hasError())
        return std::nullopt;
    return declared;
}

std::optional<AccessibleBusGuard::Declarations> AccessibleBusGuard::declarationsFor(const QString &qtIntrospection)
{
    QString own = qtIntrospection;
    // Allows for varying white space and either kind of quote. The match ends just after the
    // opening tag, so the inserted method becomes the first child of the interface; an object
    // without that interface gets no GetInterfaces.
    static const QRegularExpression accessible(
        QStringLiteral(R"(<interface\s+name\s*=\s*["']org\.a11y\.atspi\.Accessible["']\s*>)"));
    if (const QRegularExpressionMatch found = accessible.match(own); found.hasMatch())
        own.insert(found.capturedEnd(), kGetInterfaces);
    // XML allows a single root, so the interface elements are wrapped in one node. Empty input
    // still gives a valid document that declares just the standard interfaces, which
    // handleMessage() uses for paths without an object.
    return Declarations::fromIntrospection(
        QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
        own + kStandardInterfaces + QStringLiteral("</node>\n"));
}

// Narrows the call from interface to method to signature, then to property or argument values;
// each step relies on the ones before it. It sends nothing: the caller acts on the result.
AccessibleBusGuard::Verdict AccessibleBusGuard::verdict(const QDBusMessage &message, const QString &signature,
                                                        const Declarations &declared)
{
    QString interface = message.interface();
    const QString member = message.member();
    // D-Bus lets a call leave out its interface; Introspect is the one call tools send so.
    if (interface.isEmpty() && member == QLatin1String("Introspect"))
        interface = kIntrospectable;
    if (interface.isEmpty())
        return refuse(QDBusError::UnknownMethod, QStringLiteral("%1 without an interface").arg(member));
    const auto declaredInterface = declared.interfaces.constFind(interface);
    // D-Bus limits interface and member names to 255 characters, so they go into the error text
    // whole, while names that come as string arguments pass through shown().
    if (declaredInterface == declared.interfaces.constEnd())
        return refuse(QDBusError::UnknownInterface, QStringLiteral("the object has no interface %1").arg(interface));
    const auto takes = declaredInterface->methods.constFind(member);
    if (takes == declaredInterface->methods.constEnd())
        return refuse(QDBusError::UnknownMethod, QStringLiteral("%1 has no method %2").arg(interface, member));
    // The match is exact: Properties.Get takes ss, so a call with one string is refused as (ss),
    // not (s). Every later arguments.at() here and in answer() depends on this check for the
    // number and types of the arguments.
    if (*takes != signature)
        return refuse(QDBusError::InvalidArgs,
                      QStringLiteral("%1.%2 takes (%3), not (%4)").arg(interface, member, *takes, signature));

    const Verdict qt{Verdict::Who::qt, {}, {}};
    const Verdict guard{Verdict::Who::guard, {}, {}};
    const QList<QVariant> arguments = message.arguments();
    if (interface == kIntrospectable || (interface == kAccessible && member == QLatin1String("GetInterfaces")))
        return guard;
    if (interface == kProperties) {
        const QString owner = arguments.at(0).toString();
        const auto properties = declared.interfaces.constFind(owner);
        if (properties == declared.interfaces.constEnd())
            return refuse(QDBusError::UnknownInterface,
                          QStringLiteral("the object has no interface %1").arg(shown(owner)));
        // GetAll has just one argument, so it must leave before the property name is read from the
        // second.
        if (member == QLatin1String("GetAll"))
            return guard;
        const QString name = arguments.at(1).toString();
        const auto property = properties->properties.constFind(name);
        if (property == properties->properties.constEnd())
            return refuse(QDBusError::UnknownProperty, QStringLiteral("%1 has no property %2").arg(owner, shown(name)));
        if (member == QLatin1String("Get"))
            return property->readable ? qt
                                      : refuse(QDBusError::InvalidArgs, QStringLiteral("%1 cannot be read").arg(name));
        if (!property->writable)
            return refuse(QDBusError::PropertyReadOnly, QStringLiteral("%1.%2 is read-only").arg(owner, name));
        // The message signature says only v for the new value, so the type inside is checked
        // separately: for a property declared d, a variant holding a string is refused as being of
        // type d, not s.
        if (const QString type = typeOf(arguments.at(2)); type != property->type)
            return refuse(QDBusError::InvalidArgs,
                          QStringLiteral("%1.%2 is of type %3, not %4").arg(owner, name, property->type, type));
        // Qt's adaptor reads a property write as a call by position: the guard writes.
        return guard;
    }
    // The adaptor reads SetCurrentValue's double as the third argument of a property write.
    if (interface == kValue && member == QLatin1String("SetCurrentValue"))
        return guard;

    // The adaptor measures a text range one character at a time, and pads an inserted text to the length asked.
    if (interface == QLatin1String("org.a11y.atspi.Text") && member == QLatin1String("GetRangeExtents")) {
        // Without a text the count is taken as zero below, so only a range of at most one
        // character gets through.
        const std::optional<int> characters = characterCountAt(message.path());
        const qint64 start = arguments.at(0).toInt();
        // An end of -1 means the end of the text. With 10 characters, 0 to -1 becomes 0 to 10 and
        // passes, 0 to 11 still passes, and 0 to 12 is refused. The 64-bit type keeps end - start
        // from overflowing at extreme 32-bit arguments.
        const qint64 end = arguments.at(1).toInt() == -1 && characters ? *characters : arguments.at(1).toInt();
        if (end - start > qint64(characters.value_or(0)) + 1)
            return refuse(QDBusError::InvalidArgs,
                          QStringLiteral("the range %1 to %2 is longer than the text").arg(start).arg(end));
    }
    if (interface == QLatin1String("org.a11y.atspi.EditableText") && member == QLatin1String("InsertText") &&
        arguments.at(2).toLongLong() > CheckedAccessible::kMostCharacters)
        return refuse(QDBusError::InvalidArgs,
                      QStringLiteral("no field holds %1 characters").arg(arguments.at(2).toLongLong()));
    return qt;
}

// The application object is the parent and so owns the guard. The adaptor is not owned: the
// QPointer turns null when it is destroyed, which declarationsAt() and handToQt() test for.
AccessibleBusGuard::AccessibleBusGuard(QDBusVirtualObject *qtAdaptor)
    : QDBusVirtualObject(qApp)
    , m_qt(qtAdaptor)
{}

void AccessibleBusGuard::install()
{
    // A static initialiser runs once, so a single observer is installed however often install() is
    // called. standInFront() runs on every call, which also covers a bridge that was already on
    // before the observer existed.
    static const bool following = [] {
        static ActivationFollower follower;
        QAccessible::installActivationObserver(&follower);
        return true;
    }();
    Q_UNUSED(following)
    standInFront();
}

bool AccessibleBusGuard::inFront()
{
    // Constructing by name only looks up an existing connection; without one the object is
    // unconnected, hence the isConnected() test first.
    const QDBusConnection bus(kBridgeConnection);
    return bus.isConnected() && qobject_cast<AccessibleBusGuard *>(bus.objectRegisteredAt(kObjectsPath));
}

void AccessibleBusGuard::standInFront()
{
    // Until Qt's bridge turns on, there is nothing to stand in front of; it tells the follower when it does.
    if (!QAccessible::isActive())
        return;
    QDBusConnection bus(kBridgeConnection);
    QObject *registered = bus.isConnected() ? bus.objectRegisteredAt(kObjectsPath) : nullptr;
    // A guard is itself a QDBusVirtualObject, so without this test a repeated call would take it
    // for the adaptor and put a second guard in front of it.
    if (qobject_cast<AccessibleBusGuard *>(registered))
        return;
    auto *adaptor = qobject_cast<QDBusVirtualObject *>(registered);
    if (!adaptor) {
        Log::line(QStringLiteral("[UI] 无障碍总线上找不到 Qt 的 AT-SPI 适配器 (连接 %@ 的 %@): 它收到的调用不经检查"),
                  {kBridgeConnection, kObjectsPath});
        return;
    }
    // The path must be free first, as registering fails where an object already stands. SubPath
    // makes the guard receive calls for every path below this one too, which is where the single
    // objects are.
    bus.unregisterObject(kObjectsPath);
    if (!bus.registerVirtualObject(kObjectsPath, new AccessibleBusGuard(adaptor), QDBusConnection::SubPath)) {
        // The adaptor goes back to its path, so clients can still reach the objects, though
        // without the checks.
        bus.registerVirtualObject(kObjectsPath, adaptor, QDBusConnection::SubPath);
        Log::write(QStringLiteral("[UI] 无法在 Qt 的 AT-SPI 适配器前注册检查: 它收到的调用不经检查"));
    }
}

// The cache is keyed by introspection text and not by path, so a hundred buttons with the same
// interfaces share one parsed entry.
std::shared_ptr<const AccessibleBusGuard::Declarations> AccessibleBusGuard::declarationsAt(const QString &path) const
{
    if (!m_qt || !interfaceAt(path))
        return nullptr;
    const QString qtIntrospection = m_qt->introspect(path);
    // No text counts as no object, so the client gets UnknownObject instead of an object with only
    // the standard interfaces.
    if (qtIntrospection.isEmpty())
        return nullptr;
    if (const auto known = m_declarations.constFind(qtIntrospection); known != m_declarations.constEnd())
        return *known;
    std::optional<Declarations> declared = declarationsFor(qtIntrospection);
    if (!declared)
        return nullptr;
    // Each combination of interfaces gives one text; far fewer than this many.
    constexpr qsizetype kMostKept = 64;
    // When 64 texts are held, the next new one empties the whole cache and entries are parsed
    // again as needed. Callers hold shared pointers, so declarations in use outlive the clearing.
    if (m_declarations.size() >= kMostKept)
        m_declarations.clear();
    auto kept = std::make_shared<const Declarations>(std::move(*declared));
    m_declarations.insert(qtIntrospection, kept);
    return kept;
}

// Gives the adaptor's text unchanged, without what declarationsFor() adds; an Introspect call is
// answered with the full document by answer().
QString AccessibleBusGuard::introspect(const QString &path) const
{
    return m_qt && interfaceAt(path) ? m_qt->introspect(path) : QString();
}

// Returning true tells Qt D-Bus that the message is dealt with, so it sends no error of its own.
// Any new branch must therefore see to a reply itself.
bool AccessibleBusGuard::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    // One of our own calls to the adaptor (askQt), checked before it was made.
    if (message.service() == connection.baseService()) {
        // This has to come before the verdict: judged again, the copy would go back to askQt() and
        // round without end.
        handToQt(message, connection);
        return true;
    }
    const std::shared_ptr<const Declarations> declared = declarationsAt(message.path());
    if (!declared) {
        // No object of ours is there: the path still introspects, as any node on the bus does.
        static const std::optional<Declarations> nothing = declarationsFor(QString());
        // Only a well-formed Introspect gets a document here. Any other call, even one the verdict
        // would refuse for another reason, is told that the object is missing.
        const Verdict verdict = AccessibleBusGuard::verdict(message, message.signature(), *nothing);
        if (verdict.who == Verdict::Who::guard && message.member() == QLatin1String("Introspect"))
            connection.send(message.createReply(nothing->document));
        else
            connection.send(message.createErrorReply(QDBusError::UnknownObject,
                                                     QStringLiteral("no object at %1").arg(message.path())));
        return true;
    }
    const Verdict verdict = AccessibleBusGuard::verdict(message, message.signature(), *declared);
    switch (verdict.who) {
    case Verdict::Who::error:
        connection.send(message.createErrorReply(verdict.errorName, verdict.errorText));
        break;
    case Verdict::Who::guard:
        answer(message, *declared, connection);
        break;
    case Verdict::Who::qt:
        // When the loop cannot be used, the adaptor gets the client's own message and replies to
        // it directly, so there is nothing to relay.
        if (const std::optional<QDBusMessage> answer = askQt(message, connection))
            connection.send(relayed(message, *answer));
        else
            handToQt(message, connection);
        break;
    }
    return true;
}

std::optional<QDBusMessage> AccessibleBusGuard::askQt(const QDBusMessage &call, const QDBusConnection &connection)
{
    // A call to our own name never leaves the process: Qt's D-Bus hands it to this object at once (handleMessage
    // passes it on to the adaptor) and keeps the reply the adaptor sends, or the error that takes its place when the
    // reply cannot be sent, for the pending call. So whatever the adaptor does with a call, the client gets one answer.
    if (m_loopBroken)
        return std::nullopt;
    // The copy is a new message sent by this process, so its reply comes back here and not to the
    // client; relayed() then ties the content to the client's call.
    QDBusMessage own =
        QDBusMessage::createMethodCall(connection.baseService(), call.path(), call.interface(), call.member());
    own.setArguments(call.arguments());
    const QDBusPendingCall pending = connection.asyncCall(own);
    // A call delivered within the process is finished when asyncCall() returns. An unfinished one
    // is not waited for; the flag stays set, so later calls skip the attempt.
    if (!pending.isFinished()) {
        m_loopBroken = true;
        Log::write(QStringLiteral("[UI] Qt 的 D-Bus 不再在进程内回答发给自己的调用: 无障碍调用由 Qt 的 AT-SPI "
                                  "适配器自己回答, GetAll 无法回答"));
        return std::nullopt;
    }
    return pending.reply();
}

QDBusMessage AccessibleBusGuard::relayed(const QDBusMessage &call, const QDBusMessage &answer)
{
    // The reply is created from the client's call, which gives it the right recipient and serial;
    // only the arguments come from the adaptor.
    if (answer.type() == QDBusMessage::ReplyMessage)
        return call.createReply(answer.arguments());
    if (answer.type() == QDBusMessage::ErrorMessage)
        return call.createErrorReply(answer.errorName(), shown(answer.errorMessage()));
    // Anything that is neither a reply nor an error still becomes an error, so the client is not
    // left waiting.
    return call.createErrorReply(QDBusError::Failed,
                                 QStringLiteral("%1.%2 found no answer").arg(call.interface(), call.member()));
}

// Serves both the looped copy and the client's own message. For the copy, an error sent here
// finishes the pending call in askQt() and reaches the client through relayed().
void AccessibleBusGuard::handToQt(const QDBusMessage &message, const QDBusConnection &connection)
{
    // The adaptor declines before it answers; the caller still gets an answer.
    if (!m_qt || !m_qt->handleMessage(message, connection))
        connection.send(message.createErrorReply(
            QDBusError::Failed, QStringLiteral("%1.%2 found no answer").arg(message.interface(), message.member())));
}

// Expects a call that verdict() gave to the guard, so the signature and any property are already
// checked and the branches only tell the cases apart. Their order matters: Introspect and
// GetInterfaces carry no arguments, so they must be handled before arguments are read.
void AccessibleBusGuard::answer(const QDBusMessage &message, const Declarations &declared,
                                const QDBusConnection &connection)
{
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    if (member == QLatin1String("Introspect")) {
        connection.send(message.createReply(declared.document));
    } else if (member == QLatin1String("GetInterfaces")) {
        QStringList names;
        // The map is sorted by key, so the names come out in the same order every time.
        for (auto it = declared.interfaces.constBegin(); it != declared.interfaces.constEnd(); ++it)
            if (!it.key().startsWith(kStandardPrefix))
                names.append(it.key());
        connection.send(message.createReply(names));
    } else if (member == QLatin1String("GetAll")) {
        connection.send(allProperties(message, declared, connection));
    } else if (member == QLatin1String("SetCurrentValue") ||
               (arguments.at(0).toString() == kValue && arguments.at(1).toString() == QLatin1String("CurrentValue"))) {
        // Set carries the value third, inside a variant; SetCurrentValue carries the bare double
        // first. Both then go through setCurrentValue(), so the same limits hold and neither
        // reaches the adaptor.
        const QVariant value =
            member == QLatin1String("Set") ? arguments.at(2).value<QDBusVariant>().variant() : arguments.at(0);
        const std::optional<QString> refused = setCurrentValue(message.path(), value);
        connection.send(refused ? message.createErrorReply(QDBusError::InvalidArgs, *refused) : message.createReply());
    } else if (m_qt->handleMessage(message, connection)) {
        // Qt's adaptor keeps a written property (the application's id) without answering the write.
        connection.send(message.createReply());
    } else {
        connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("the property was not written")));
    }
}

// Asks the adaptor for one property after another and gathers the answers into a single reply; an
// interface without readable properties gives an empty map.
QDBusMessage AccessibleBusGuard::allProperties(const QDBusMessage &message, const Declarations &declared,
                                               const QDBusConnection &connection)
{
    // Each readable property as the adaptor answers Get.
    const QString interface = message.arguments().at(0).toString();
    QVariantMap all;
    const QMap<QString, Declarations::Property> properties = declared.interfaces.value(interface).properties;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        if (!it->readable)
            continue;
        // Never sent as it is: askQt() copies the path, interface, member and arguments into a
        // call to our own name, so the service can stay empty.
        QDBusMessage get =
            QDBusMessage::createMethodCall(QString(), message.path(), kProperties, QStringLiteral("Get"));
        get.setArguments({interface, it.key()});
        const std::optional<QDBusMessage> reply = askQt(get, connection);
        // Without the loop the adaptor's answers cannot be collected here, so the whole call fails
        // instead of returning a map with gaps.
        if (!reply)
            return message.createErrorReply(QDBusError::Failed, QStringLiteral("the properties cannot be read"));
        // A property whose Get ends in an error is left out and the rest still go through. The
        // value is unwrapped because the a{sv} map wraps each entry in a variant again when it is
        // sent.
        if (reply->type() == QDBusMessage::ReplyMessage && reply->arguments().size() == 1)
            all.insert(it.key(), reply->arguments().first().value<QDBusVariant>().variant());
    }
    return message.createReply(QVariant::fromValue(all));
}
