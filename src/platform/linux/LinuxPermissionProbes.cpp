#include "platform/linux/LinuxPermissionProbes.h"

#include "platform/AudioInputDevice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <future>
#include <mutex>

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

struct X11Facts {
    bool x11 = false;
    bool xtest = false;
    bool xinput2 = false;
};

X11Facts readX11(Display *display)
{
    X11Facts facts;
    if (!display)
        return facts;
    facts.x11 = true;
    facts.xtest = hasExtension(display, "XTEST");
    int opcode = 0;
    if (hasExtension(display, "XInputExtension", &opcode)) {
        int major = 2, minor = 0;
        facts.xinput2 = XIQueryVersion(display, &major, &minor) == Success && major >= 2;
    }
    return facts;
}

struct BusFacts {
    bool bluetoothDenied = false;
    bool assistiveTechnologiesOff = false;
};

// The buses' answers asked ahead, until the first read takes them.
struct BusesAhead {
    std::mutex mutex;
    std::future<BusFacts> answer;

    // Starts the question unless it was asked already.
    template <typename Question>
    void ask(Question question)
    {
        const std::lock_guard lock(mutex);
        if (!answer.valid())
            answer = std::async(std::launch::async, std::move(question));
    }
    // The answer's future, none when nothing was asked or the answer was taken.
    std::future<BusFacts> take()
    {
        const std::lock_guard lock(mutex);
        return std::move(answer);
    }
};

BusesAhead &busesAhead()
{
    static BusesAhead ahead;
    return ahead;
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

// The two buses' answers, side by side or one after the other.
BusFacts readBuses(bool sideBySide)
{
    const auto policy = sideBySide ? std::launch::async : std::launch::deferred;
    auto bluetoothDenied = std::async(policy, [] { return bluezDenied(); });
    auto assistiveTechnologiesOff =
        std::async(policy, [] { return LinuxPermissionProbes::assistiveTechnologiesEnabled() == false; });
    return BusFacts{bluetoothDenied.get(), assistiveTechnologiesOff.get()};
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

void LinuxPermissionProbes::askBusesAhead()
{
    // The session bus first: Qt makes the buses' first connections one after the other, and both the accessibility
    // question and Qt's own look for a tray, just before the icon shows, go over that one.
    busesAhead().ask([] {
        QDBusConnection::sessionBus();
        return readBuses(true);
    });
}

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
    std::future<BusFacts> buses = busesAhead().take();
    if (!buses.valid())
        buses = ask([answers] { return readBuses(answers == Answers::sideBySide); });
    SessionFacts facts;
    facts.wayland = isWaylandSession();
    const X11Facts x = readX11(m_x.display());
    facts.x11 = x.x11;
    facts.xtest = x.xtest;
    facts.xinput2 = x.xinput2;
    facts.inputDevices = inputDevices.get();
    const BusFacts bus = buses.get();
    facts.bluetoothDenied = bus.bluetoothDenied;
    facts.assistiveTechnologiesOff = bus.assistiveTechnologiesOff;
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
