// A small bluetoothd stand-in on a private bus: one powered adapter and one microphone with the GATT service,
// enough for Qt Bluetooth's D-Bus backend to scan, connect, discover, read, write and receive notifications.
// Usage: fake_bluez <bus address> <device key hex> [connections to refuse first]. Answers the challenge with its HMAC;
// after the answer is read it notifies "KEY1_TAP" on the control characteristic once notifications are on.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMessageAuthenticationCode>
#include <QTimer>

#include <cstdio>

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

// The paths nest as BlueZ's do: adapter, device, service, characteristic. The device's path spells
// its address with underscores.
const QString kAdapter = QStringLiteral("/org/bluez/hci0");
const QString kDevice = QStringLiteral("/org/bluez/hci0/dev_C0_FF_EE_00_00_01");
const QString kService = kDevice + QStringLiteral("/service0010");

// The number becomes four hex digits: uuid(1), the service, starts with 5a3e0001, and the
// characteristics take 2 to 9.
QString uuid(int n)
{
    return QStringLiteral("5a3e%1-1b2c-4f8a-9d6e-2a1b3c4d5e6f").arg(n, 4, 16, QLatin1Char('0'));
}
QString charPath(int n)
{
    return kService + QStringLiteral("/char%1").arg(n, 4, 16, QLatin1Char('0'));
}

// Answers for the whole object tree from one property store, keyed by path, interface and property
// name. Method calls read or change that store, and changes made through set() are also announced
// on the bus.
class FakeBluez final : public QDBusVirtualObject {
public:
    FakeBluez(QDBusConnection bus, QByteArray key)
        : m_bus(std::move(bus))
        , m_key(std::move(key))
    {
        m_objects[kAdapter][QStringLiteral("org.bluez.Adapter1")] = {
            {"Address", "00:AA:BB:CC:DD:EE"}, {"Name", "fake"},      {"Alias", "fake"}, {"Powered", true},
            {"Discoverable", false},          {"Discovering", false}};
        // RSSI is wrapped as qint16 because D-Bus types are strict: a plain int would go out as a
        // 32-bit value.
        m_objects[kDevice][QStringLiteral("org.bluez.Device1")] = {
            {"Address", "C0:FF:EE:00:00:01"},
            {"AddressType", "public"},
            {"Name", "Quillon Mic"},
            {"Alias", "Quillon Mic"},
            {"RSSI", QVariant::fromValue<qint16>(-50)},
            {"UUIDs", QStringList{uuid(1)}},
            {"Connected", false},
            {"ServicesResolved", false},
            {"Paired", false},
            {"Adapter", QVariant::fromValue(QDBusObjectPath(kAdapter))}};
        m_objects[kService][QStringLiteral("org.bluez.GattService1")] = {
            {"UUID", uuid(1)}, {"Primary", true}, {"Device", QVariant::fromValue(QDBusObjectPath(kDevice))}};
        // Each characteristic offers every flag and has one descriptor, whose UUID is the standard
        // one for switching notifications on.
        for (int n = 2; n <= 9; ++n) {
            m_objects[charPath(n)][QStringLiteral("org.bluez.GattCharacteristic1")] = {
                {"UUID", uuid(n)},
                {"Service", QVariant::fromValue(QDBusObjectPath(kService))},
                {"Value", QByteArray()},
                {"Notifying", false},
                {"Flags", QStringList{"read", "write", "write-without-response", "notify"}}};
            m_objects[charPath(n) + "/desc0001"][QStringLiteral("org.bluez.GattDescriptor1")] = {
                {"UUID", "00002902-0000-1000-8000-00805f9b34fb"},
                {"Characteristic", QVariant::fromValue(QDBusObjectPath(charPath(n)))},
                {"Value", QByteArray()}};
        }
    }

    QString introspect(const QString &) const override { return {}; }

    // Every path returns true, which tells Qt that the message was handled, so each branch must
    // send its own reply or error.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        const QString path = message.path();
        const QString iface = message.interface();
        const QString member = message.member();
        if (member == QLatin1String("GetManagedObjects")) {
            // The store has plain string keys, but the reply's signature requires object paths.
            ManagedObjects objects;
            for (auto it = m_objects.begin(); it != m_objects.end(); ++it)
                objects.insert(QDBusObjectPath(it.key()), it.value());
            return reply(message, {QVariant::fromValue(objects)});
        }
        if (iface == QLatin1String("org.freedesktop.DBus.Properties")) {
            const auto args = message.arguments();
            // value() gives an empty map for an unknown path or interface, where operator[] would
            // add an entry to the store.
            const QVariantMap props = m_objects.value(path).value(args.value(0).toString());
            if (member == QLatin1String("GetAll"))
                return reply(message, {props});
            if (member == QLatin1String("Get"))
                return reply(message, {QVariant::fromValue(QDBusVariant(props.value(args.value(1).toString())))});
            if (member == QLatin1String("Set")) {
                set(path, args.value(0).toString(), args.value(1).toString(),
                    args.value(2).value<QDBusVariant>().variant());
                return reply(message, {});
            }
        }
        // Discovery only flips a property, since the device is in the managed objects from the
        // start. Other adapter methods get an empty success.
        if (iface == QLatin1String("org.bluez.Adapter1")) {
            if (member == QLatin1String("StartDiscovery"))
                set(kAdapter, iface, "Discovering", true);
            if (member == QLatin1String("StopDiscovery"))
                set(kAdapter, iface, "Discovering", false);
            return reply(message, {});
        }
        if (iface == QLatin1String("org.bluez.Device1")) {
            // Any member other than Connect counts as a disconnect.
            const bool connect = member == QLatin1String("Connect");
            // With a count of 2 the first two attempts fail and the third connects; a refused
            // attempt leaves the properties unchanged.
            if (connect && m_refuseConnects > 0) {
                --m_refuseConnects;
                m_bus.send(message.createErrorReply(QStringLiteral("org.bluez.Error.Failed"),
                                                    QStringLiteral("le-connection-abort-by-local")));
                return true;
            }
            set(kDevice, iface, "Connected", connect);
            set(kDevice, iface, "ServicesResolved", connect);
            // Sent after both property signals, so the client has seen the connection and the
            // resolved services when its call returns.
            return reply(message, {});
        }
        if (iface == QLatin1String("org.bluez.GattCharacteristic1")) {
            const QString c = QStringLiteral("org.bluez.GattCharacteristic1");
            if (member == QLatin1String("ReadValue")) {
                const QByteArray value = m_objects[path][c].value("Value").toByteArray();
                if (path == charPath(5))
                    m_answerRead = true;
                // The notification itself waits on a timer, so the reply to this read goes out
                // first.
                maybeNotify();
                return reply(message, {value});
            }
            if (member == QLatin1String("WriteValue")) {
                QByteArray value = message.arguments().value(0).toByteArray();
                // A 20-byte write here is taken as the challenge and replaced by its 32-byte
                // HMAC-SHA256, which the next read returns. Other lengths are stored as written.
                if (path == charPath(5) && value.size() == 20)
                    value = QMessageAuthenticationCode::hash(value, m_key, QCryptographicHash::Sha256);
                // Stored directly and not through set(): a PropertiesChanged for Value is how
                // BlueZ delivers a notification, so the client would take its own write for one.
                m_objects[path][c]["Value"] = value;
                return reply(message, {});
            }
            if (member == QLatin1String("StartNotify") || member == QLatin1String("StopNotify")) {
                set(path, c, "Notifying", member == QLatin1String("StartNotify"));
                // The answer may be read before or after notifications are switched on, so both
                // places check.
                maybeNotify();
                return reply(message, {});
            }
            // Refusing the file-descriptor variants leaves clients with StartNotify and
            // WriteValue, which are handled above.
            if (member == QLatin1String("AcquireNotify") || member == QLatin1String("AcquireWrite")) {
                m_bus.send(message.createErrorReply(QStringLiteral("org.bluez.Error.NotSupported"), "no"));
                return true;
            }
        }
        // Reads give two zero bytes; writes are acknowledged and not kept.
        if (iface == QLatin1String("org.bluez.GattDescriptor1"))
            return reply(message,
                         member == QLatin1String("ReadValue") ? QVariantList{QByteArray(2, '\0')} : QVariantList{});
        m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

private:
    bool reply(const QDBusMessage &message, const QVariantList &args)
    {
        m_bus.send(message.createReply(args));
        return true;
    }

    // Stores the value and emits PropertiesChanged, even if the value is the same as before. The
    // empty list at the end is the signal's list of invalidated properties.
    void set(const QString &path, const QString &iface, const QString &name, const QVariant &value)
    {
        m_objects[path][iface][name] = value;
        auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                 QStringLiteral("PropertiesChanged"));
        signal << iface << QVariantMap{{name, value}} << QStringList();
        m_bus.send(signal);
    }

    // Sends the tap once per process, when the answer has been read and characteristic 3 is
    // notifying.
    void maybeNotify()
    {
        const QString c = QStringLiteral("org.bluez.GattCharacteristic1");
        if (m_notified || !m_answerRead || !m_objects[charPath(3)][c].value("Notifying").toBool())
            return;
        // Set before the timer fires, so another call within the 50 ms cannot schedule a second
        // tap.
        m_notified = true;
        QTimer::singleShot(50, [this, c] { set(charPath(3), c, "Value", QByteArray("KEY1_TAP")); });
    }

    QDBusConnection m_bus;
    QByteArray m_key;
    QMap<QString, InterfaceMap> m_objects;
    bool m_answerRead = false;
    bool m_notified = false;

public:
    int m_refuseConnects = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Qt can marshal these nested maps only once they are registered, and the GetManagedObjects
    // reply uses both.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    if (argc < 3)
        return 2;
    auto bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fake_bluez"));
    FakeBluez bluez(bus, QByteArray::fromHex(argv[2]));
    // Text that is not a number gives 0, which refuses nothing.
    if (argc > 3)
        bluez.m_refuseConnects = QByteArray(argv[3]).toInt();
    // A failed connection shows up here too, as registering on it fails. SubPath routes every path
    // below the root to the one object, and the name is claimed last, so whoever sees org.bluez
    // appear finds the objects in place.
    if (!bus.registerVirtualObject(QStringLiteral("/"), &bluez, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.bluez")))
        return 3;
    std::printf("ready\n");
    // Standard output to a pipe is buffered, so without the flush a parent process waiting for
    // this line would not see it.
    std::fflush(stdout);
    return app.exec();
}
