#include "platform/linux/LinuxPermissionProbes.h"

#include "platform/AudioInputDevice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <future>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

const QString kA11yService = QStringLiteral("org.a11y.Bus");
const QString kA11yPath = QStringLiteral("/org/a11y/bus");
const QString kA11yStatus = QStringLiteral("org.a11y.Status");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kBusTimeoutMs = 500;

bool hasExtension(Display *display, const char *name, int *opcode = nullptr)
{
    int op = 0, event = 0, error = 0;
    const bool present = XQueryExtension(display, name, &op, &event, &error);
    if (opcode)
        *opcode = op;
    return present;
}

bool bluezDenied()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    return reply.type() == QDBusMessage::ErrorMessage &&
           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.AccessDenied");
}

} // namespace

bool LinuxPermissionProbes::isWaylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

LinuxPermissionProbes::LinuxPermissionProbes(const AudioInput &audio, FirstRead first)
    : m_audio(audio)
{
    if (first == FirstRead::ahead)
        m_ahead = std::async(std::launch::async, [this] { return read(Answers::sideBySide); });
}

// A read still running finishes before the connection it uses goes.
LinuxPermissionProbes::~LinuxPermissionProbes() = default;

SessionFacts LinuxPermissionProbes::facts()
{
    if (m_ahead.valid())
        return m_ahead.get();
    return read(Answers::inTurn);
}

SessionFacts LinuxPermissionProbes::read(Answers answers)
{
    // Side by side, a read waits for the slowest of the X server, the sound server and the two buses, not for their
    // sum; worth its threads only while the application starts.
    const auto ask = [answers](auto question) {
        return std::async(answers == Answers::sideBySide ? std::launch::async : std::launch::deferred,
                          std::move(question));
    };
    auto inputDevices = ask([this] { return int(AudioInputDevice::all(m_audio).size()); });
    auto bluetoothDenied = ask([] { return bluezDenied(); });
    auto assistiveTechnologiesOff = ask([] { return assistiveTechnologiesEnabled() == false; });
    SessionFacts facts;
    facts.wayland = isWaylandSession();
    if (Display *display = m_x.display()) {
        facts.x11 = true;
        facts.xtest = hasExtension(display, "XTEST");
        int opcode = 0;
        if (hasExtension(display, "XInputExtension", &opcode)) {
            int major = 2, minor = 0;
            facts.xinput2 = XIQueryVersion(display, &major, &minor) == Success && major >= 2;
        }
    }
    facts.inputDevices = inputDevices.get();
    facts.bluetoothDenied = bluetoothDenied.get();
    facts.assistiveTechnologiesOff = assistiveTechnologiesOff.get();
    return facts;
}

std::optional<bool> LinuxPermissionProbes::assistiveTechnologiesEnabled()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kProperties, QStringLiteral("Get"));
    get << kA11yStatus << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool LinuxPermissionProbes::enableAssistiveTechnologies()
{
    QDBusMessage set = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kProperties, QStringLiteral("Set"));
    set << kA11yStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, kBusTimeoutMs);
    return assistiveTechnologiesEnabled().value_or(false);
}
