#include "InputMethodDaemon.h"

#include "BareSessionBus.h"

#include "TestUtil.h"

#include "platform/linux/FcitxIbusInputMethod.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kFcitxService = QStringLiteral("org.fcitx.Fcitx5");

// A group with the keyboard first (the input method's "off") and the engine second (its "on").
QByteArray fcitxProfile(const QString &engine)
{
    return QStringLiteral(R"([Groups/0]
Name=Default
Default Layout=us
DefaultIM=%1

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=%1
Layout=

[GroupOrder]
0=Default
)")
        .arg(engine)
        .toUtf8();
}

// Rime deploys every schema its default list names at its first start: luna_pinyin alone is built.
constexpr const char *kRimeSchemas = R"(patch:
  schema_list:
    - schema: luna_pinyin
)";

bool writeInputMethodFile(const QString &path, const QByteArray &content)
{
    writeFileBytes(path, content);
    return readFileBytes(path) == content;
}

// Rime builds its dictionaries as it first starts, and passes keys by uncomposed meanwhile; it notes the build's time
// in its user data once done.
bool rimeDeployed(const QString &userData)
{
    return pumpUntil([&] { return readFileBytes(userData + QStringLiteral("/user.yaml")).contains("last_build_time"); },
                     60000);
}

QDBusMessage fcitxCall(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kFcitxService, QStringLiteral("/controller"),
                                                       QStringLiteral("org.fcitx.Fcitx.Controller1"), method);
    call.setAutoStartService(false);
    return call;
}

std::optional<qint64> ownerPid(const QDBusConnection &bus, const QString &name)
{
    const QDBusMessage reply = QDBusConnection(bus).call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"),
                                       QStringLiteral("GetConnectionUnixProcessID"))
        << name);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return qint64(reply.arguments().value(0).toUInt());
}

// A call answered on the event loop, so that the test's own windows and children go on meanwhile.
std::optional<QDBusMessage> callPumping(const QDBusConnection &bus, const QDBusMessage &call, int timeoutMs)
{
    QDBusPendingCall pending = QDBusConnection(bus).asyncCall(call, timeoutMs);
    if (!pumpUntil([&] { return pending.isFinished(); }, timeoutMs + 1000))
        return std::nullopt;
    return pending.reply();
}

QDBusMessage ibusProperty(const QString &name)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.IBus"), QStringLiteral("/org/freedesktop/IBus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.IBus") << name;
    return get;
}

QString machineId()
{
    for (const QString &path : {QStringLiteral("/var/lib/dbus/machine-id"), QStringLiteral("/etc/machine-id")}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            if (const QString id = QString::fromLatin1(file.readLine()).trimmed(); !id.isEmpty())
                return id;
    }
    return {};
}

FcitxIbusInputMethod::IbusLocation ibusLocation()
{
    return {qEnvironmentVariable("IBUS_ADDRESS"),
            qEnvironmentVariable("IBUS_ADDRESS_FILE"),
            qEnvironmentVariable("DISPLAY"),
            qEnvironmentVariable("WAYLAND_DISPLAY"),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
            machineId()};
}

// Notes when ibus's panel extension tells ibus the keys it takes (its Unicode entry's Ctrl+Shift+U among them), a
// signal ibus hands on to the engine: until then the engine passes the entry's chord by.
class ExtensionKeysWatch final : public QObject {
    Q_OBJECT
public:
    bool told = false;
public Q_SLOTS:
    void registered(const QDBusMessage &) { told = true; }
};

} // namespace

InputMethodDaemon::InputMethodDaemon(Kind kind, Engine engine, Extension extension)
    : m_kind(kind)
    , m_engine(engine)
    , m_extension(extension)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
}

InputMethodDaemon::~InputMethodDaemon()
{
    for (const int fd : m_queued)
        ::close(fd);
    if (m_extensionProcess.state() != QProcess::NotRunning) {
        m_extensionProcess.terminate();
        if (!m_extensionProcess.waitForFinished(10000)) {
            m_extensionProcess.kill();
            m_extensionProcess.waitForFinished(10000);
        }
    }
    if (m_ibus)
        QDBusConnection::disconnectFromBus(m_ibusName);
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A daemon a test stopped must be woken to end.
    ::kill(pid_t(m_process.processId()), SIGCONT);
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    // The next test's daemon takes the names afresh.
    if (m_kind == Kind::fcitx5)
        pumpUntil([] { return !ownerPid(QDBusConnection::sessionBus(), kFcitxService); }, 10000);
}

std::optional<QString> InputMethodDaemon::start()
{
    if (const std::optional<QString> failure = launch(m_wrapper))
        return failure;
    return waitUntilReady();
}

std::optional<QString> InputMethodDaemon::launch(const QStringList &wrapper)
{
    m_wrapper = wrapper;
    return m_kind == Kind::fcitx5 ? launchFcitx() : launchIbus();
}

std::optional<QString> InputMethodDaemon::waitUntilReady()
{
    return m_kind == Kind::fcitx5 ? fcitxReady() : ibusReady();
}

void InputMethodDaemon::startProcess(const QString &program, const QStringList &arguments)
{
    if (m_wrapper.isEmpty())
        m_process.start(program, arguments);
    else
        m_process.start(m_wrapper.first(), m_wrapper.mid(1) + QStringList{program} + arguments);
}

std::optional<QString> InputMethodDaemon::restart()
{
    if (m_ibus) {
        QDBusConnection::disconnectFromBus(m_ibusName);
        m_ibus.reset();
    }
    m_process.kill();
    m_process.waitForFinished(10000);
    if (m_kind == Kind::fcitx5 &&
        !pumpUntil([] { return !ownerPid(QDBusConnection::sessionBus(), kFcitxService); }, 10000))
        return QStringLiteral("the killed fcitx5 kept its name");
    return start();
}

QProcessEnvironment InputMethodDaemon::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString module = m_kind == Kind::fcitx5 ? QStringLiteral("fcitx") : QStringLiteral("ibus");
    env.insert(QStringLiteral("GTK_IM_MODULE"), module);
    env.insert(QStringLiteral("QT_IM_MODULE"), module);
    env.insert(QStringLiteral("XMODIFIERS"), QStringLiteral("@im=") + module);
    return env;
}

QString InputMethodDaemon::nihaoPreedit() const
{
    // fcitx5's pinyin and Rime show the syllables as typed, libpinyin its first candidate.
    return m_kind == Kind::fcitx5 || m_engine == Engine::rime ? QStringLiteral("ni hao") : QStringLiteral("你好");
}

QString InputMethodDaemon::nihaoCommitted() const
{
    // Rime under fcitx5 commits the candidate it previews when switched off ("Commit when deactivate", on by
    // default); a Return commits the letters in every engine.
    return m_kind == Kind::fcitx5 && m_engine == Engine::rime ? QStringLiteral("你好") : QStringLiteral("nihao");
}

std::optional<QString> InputMethodDaemon::launchFcitx()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString engine = m_engine == Engine::rime ? QStringLiteral("rime") : QStringLiteral("pinyin");
    if (!writeInputMethodFile(config + QStringLiteral("/fcitx5/profile"), fcitxProfile(engine)))
        return QStringLiteral("cannot write fcitx5's profile");
    if (m_engine == Engine::rime &&
        !writeInputMethodFile(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                       QStringLiteral("/fcitx5/rime/default.custom.yaml"),
                   kRimeSchemas))
        return QStringLiteral("cannot write Rime's schema list");
    // Replacing whatever took the name (D-Bus activation may start one); only what the test needs besides pinyin:
    // no clipboard watcher, no other front ends, no tray item, no cloud lookups.
    startProcess(QStringLiteral("fcitx5"),
                 {QStringLiteral("--replace"),
                  QStringLiteral("--disable=clipboard,notificationitem,kimpanel,cloudpinyin,xim,wayland,waylandim,"
                                 "ibusfrontend,fcitx4frontend,notifications,imselector,quickphrase,unicode,emoji")});
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("fcitx5 did not start: ") + m_process.errorString();
    return std::nullopt;
}

std::optional<QString> InputMethodDaemon::fcitxReady()
{
    const QString engine = m_engine == Engine::rime ? QStringLiteral("rime") : QStringLiteral("pinyin");
    const qint64 pid = m_process.processId();
    if (!pumpUntil([&] { return ownerPid(QDBusConnection::sessionBus(), kFcitxService) == pid; }, 30000))
        return QStringLiteral("fcitx5 never took its name on the session bus");
    // The engine loads its dictionaries before fcitx5 answers for the input methods it offers.
    if (!pumpUntil(
            [&] {
                const std::optional<QDBusMessage> im = callPumping(
                    QDBusConnection::sessionBus(), fcitxCall(QStringLiteral("AddonForIM")) << engine, 5000);
                return im && im->type() == QDBusMessage::ReplyMessage && im->arguments().value(0).toString() == engine;
            },
            30000))
        return QStringLiteral("fcitx5 never offered ") + engine;
    if (m_engine == Engine::rime &&
        !rimeDeployed(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                      QStringLiteral("/fcitx5/rime")))
        return QStringLiteral("Rime never finished building its dictionaries");
    return std::nullopt;
}

std::optional<QString> InputMethodDaemon::shareInputState(const QString &mode)
{
    // The global configuration's values: a dictionary of sections, each a dictionary of its options as text.
    const QVariantMap behavior{{QStringLiteral("ShareInputState"), mode}};
    const QVariantMap values{{QStringLiteral("Behavior"), behavior}};
    const std::optional<QDBusMessage> set =
        callPumping(QDBusConnection::sessionBus(),
                    fcitxCall(QStringLiteral("SetConfig"))
                        << QStringLiteral("fcitx://config/global") << QVariant::fromValue(QDBusVariant(values)),
                    5000);
    if (!set || set->type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("fcitx5 did not take its configuration: ") +
               (set ? set->errorMessage() : QStringLiteral("no answer"));
    const auto wanted = mode == QStringLiteral("All")       ? FcitxIbusInputMethod::FcitxSharing::all
                        : mode == QStringLiteral("Program") ? FcitxIbusInputMethod::FcitxSharing::program
                                                            : FcitxIbusInputMethod::FcitxSharing::none;
    if (!pumpUntil(
            [&] {
                const std::optional<QDBusMessage> config = callPumping(
                    QDBusConnection::sessionBus(),
                    fcitxCall(QStringLiteral("GetConfig")) << QStringLiteral("fcitx://config/global"), 5000);
                return config && config->type() == QDBusMessage::ReplyMessage &&
                       FcitxIbusInputMethod::fcitxSharing(*config) == wanted;
            },
            15000))
        return QStringLiteral("fcitx5 never reported ShareInputState=") + mode;
    return std::nullopt;
}

std::optional<QString> InputMethodDaemon::switchOff()
{
    callPumping(QDBusConnection::sessionBus(), fcitxCall(QStringLiteral("Deactivate")), 5000);
    if (!pumpUntil([&] { return fcitxState() == 1; }, 15000))
        return QStringLiteral("fcitx5 never switched off");
    return std::nullopt;
}

std::optional<QString> InputMethodDaemon::switchOn()
{
    callPumping(QDBusConnection::sessionBus(), fcitxCall(QStringLiteral("Activate")), 5000);
    if (!pumpUntil([&] { return fcitxState() == 2; }, 15000))
        return QStringLiteral("fcitx5 never switched on");
    return std::nullopt;
}

std::optional<int> InputMethodDaemon::fcitxState()
{
    const std::optional<QDBusMessage> state =
        callPumping(QDBusConnection::sessionBus(), fcitxCall(QStringLiteral("State")), 5000);
    if (!state || state->type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return state->arguments().value(0).toInt();
}

std::optional<QString> InputMethodDaemon::fcitxFocusedContext()
{
    const std::optional<QDBusMessage> info =
        callPumping(QDBusConnection::sessionBus(), fcitxCall(QStringLiteral("DebugInfo")), 5000);
    if (!info || info->type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    const std::optional<FcitxIbusInputMethod::FcitxContexts> contexts =
        FcitxIbusInputMethod::fcitxContexts(info->arguments().value(0).toString());
    return contexts ? contexts->focused : std::nullopt;
}

std::optional<QString> InputMethodDaemon::launchIbus()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Engine settings in memory: nothing is written to a settings database.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    // Rime shows a notice as it deploys (libnotify), over the session bus: on a desktop machine's bus that starts the
    // notification service a desktop installed, and one that never registers without its desktop holds the engine
    // for the call's whole timeout while the keys go by. Its bus is one of the test's own, with nothing to start.
    if (m_engine == Engine::rime) {
        if (!m_engineBus) {
            m_engineBus = std::make_unique<BareSessionBus>();
            if (const std::optional<QString> failure = m_engineBus->start())
                return QStringLiteral("no session bus for Rime: ") + *failure;
        }
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_engineBus->address());
    }
    m_process.setProcessEnvironment(env);
    const QString addressFile = FcitxIbusInputMethod::ibusAddressFile(ibusLocation());
    QFile::remove(addressFile);
    // ibus-rime keeps its data under the home folder's .config, whatever XDG_CONFIG_HOME says.
    if (m_engine == Engine::rime &&
        !writeInputMethodFile(QDir::homePath() + QStringLiteral("/.config/ibus/rime/default.custom.yaml"), kRimeSchemas))
        return QStringLiteral("cannot write Rime's schema list");
    QStringList arguments{QStringLiteral("--replace"), QStringLiteral("--xim"), QStringLiteral("--panel=disable"),
                          QStringLiteral("--cache=none"), QStringLiteral("--config=/usr/libexec/ibus-memconf")};
    // The extension, when wanted, is started once the window is served (focusTarget()).
    arguments.append(QStringLiteral("--emoji-extension=disable"));
    startProcess(QStringLiteral("ibus-daemon"), arguments);
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("ibus-daemon did not start: ") + m_process.errorString();
    // Named before the daemon writes it, for clients started beside it.
    m_ibusAddressFile = addressFile;
    return std::nullopt;
}

std::optional<QString> InputMethodDaemon::ibusReady()
{
    const QString addressFile = m_ibusAddressFile;
    const qint64 pid = m_process.processId();
    // Its address file names it once it listens.
    std::optional<QString> address;
    if (!pumpUntil(
            [&] {
                address = FcitxIbusInputMethod::ibusAddress(ibusLocation());
                const QByteArray named = QByteArray("IBUS_DAEMON_PID=") + QByteArray::number(pid);
                return address.has_value() && readFileBytes(addressFile).contains(named);
            },
            30000))
        return QStringLiteral("ibus-daemon never wrote its address to ") + addressFile;
    m_ibusName = QStringLiteral("test-ibus-%1").arg(pid);
    m_ibusAddress = *address;
    m_ibus = QDBusConnection::connectToBus(*address, m_ibusName);
    if (!m_ibus->isConnected())
        return QStringLiteral("cannot reach ibus at ") + *address;
    // The engine process starts now; ibus answers once the engine serves.
    const QString name = m_engine == Engine::rime ? QStringLiteral("rime") : QStringLiteral("libpinyin");
    QDBusMessage engine =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.IBus"), QStringLiteral("/org/freedesktop/IBus"),
                                       QStringLiteral("org.freedesktop.IBus"), QStringLiteral("SetGlobalEngine"));
    engine << name;
    std::optional<QDBusMessage> set;
    if (!pumpUntil(
            [&] {
                set = callPumping(*m_ibus, engine, 30000);
                return set && set->type() == QDBusMessage::ReplyMessage;
            },
            60000))
        return QStringLiteral("ibus did not take %1: ").arg(name) +
               (set ? set->errorMessage() : QStringLiteral("no answer"));
    if (m_engine == Engine::rime && !rimeDeployed(QDir::homePath() + QStringLiteral("/.config/ibus/rime")))
        return QStringLiteral("Rime never finished building its dictionaries");
    return std::nullopt;
}

std::optional<QString> InputMethodDaemon::focusTarget()
{
    if (m_kind == Kind::fcitx5) {
        // The window's input context has the focus once fcitx5 answers for one; pinyin is then switched on there.
        if (!pumpUntil([&] { return fcitxState().value_or(0) != 0; }, 30000))
            return QStringLiteral("fcitx5 never got the window's input context");
        if (!pumpUntil(
                [&] {
                    callPumping(QDBusConnection::sessionBus(), fcitxCall(QStringLiteral("Activate")), 5000);
                    return fcitxState() == 2;
                },
                30000))
            return QStringLiteral("fcitx5 never switched pinyin on");
        return std::nullopt;
    }
    // ibus names the input context that has the focus; libpinyin is on for every one.
    if (!pumpUntil(
            [&] {
                const std::optional<QDBusMessage> current =
                    callPumping(*m_ibus, ibusProperty(QStringLiteral("CurrentInputContext")), 5000);
                if (!current || current->type() != QDBusMessage::ReplyMessage)
                    return false;
                const QString path =
                    current->arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
                return path.startsWith(QStringLiteral("/org/freedesktop/IBus/InputContext_"));
            },
            30000))
        return QStringLiteral("ibus never got the window's input context");
    if (m_extension == Extension::off)
        return std::nullopt;
    // The extension tells ibus its keys as it starts, and ibus hands them to the engine of the input context that has
    // the focus then: it starts once the window's has it.
    ExtensionKeysWatch keys;
    if (!m_ibus->connect(QString(), QString(), QString(), QStringLiteral("PanelExtensionRegisterKeys"), &keys,
                         SLOT(registered(QDBusMessage))))
        return QStringLiteral("cannot watch ibus's panel extension");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("IBUS_ADDRESS"), m_ibusAddress);
    m_extensionProcess.setProcessEnvironment(env);
    m_extensionProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_extensionProcess.setStandardOutputFile(QProcess::nullDevice());
    m_extensionProcess.start(QStringLiteral("/usr/libexec/ibus-extension-gtk3"), {});
    if (!m_extensionProcess.waitForStarted(10000))
        return QStringLiteral("ibus's panel extension did not start: ") + m_extensionProcess.errorString();
    if (!pumpUntil(
            [&] {
                const std::optional<QDBusMessage> owned =
                    callPumping(*m_ibus,
                                QDBusMessage::createMethodCall(
                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
                                    << QStringLiteral("org.freedesktop.IBus.Panel.Extension.Emoji"),
                                5000);
                return owned && owned->arguments().value(0).toBool();
            },
            30000))
        return QStringLiteral("ibus's panel extension never came up");
    // A chord pressed before would reach an engine that does not know it yet, and one pressed again while the first
    // is still on its way toggles the entry shut: the chord works once the keys are told.
    if (!pumpUntil([&] { return keys.told; }, 30000))
        return QStringLiteral("ibus's panel extension never told ibus its keys");
    return std::nullopt;
}

QString InputMethodDaemon::ibusSocketName() const
{
    // "unix:path=<file>,guid=..." or "unix:abstract=<name>,...": the kernel lists an abstract name after an "@".
    QString socket;
    for (const QString &part : m_ibusAddress.section(u':', 1).split(u',')) {
        if (part.startsWith(QLatin1String("path=")))
            socket = part.mid(5);
        else if (part.startsWith(QLatin1String("abstract=")))
            socket = u'@' + part.mid(9);
    }
    return socket;
}

int InputMethodDaemon::ibusConnections() const
{
    const QString socket = ibusSocketName();
    if (socket.isEmpty())
        return 0;
    // One line per socket bound to the name: the listening one, and one per connection, accepted or still waiting.
    const QByteArray name = QByteArray(" ") + QFile::encodeName(socket);
    int count = 0;
    for (const QByteArray &line : readFileBytes(QStringLiteral("/proc/net/unix")).split('\n'))
        if (line.endsWith(name))
            ++count;
    return count;
}

int InputMethodDaemon::fillIbusListenQueue()
{
    const QByteArray socket = QFile::encodeName(ibusSocketName());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.isEmpty() || size_t(socket.size()) >= sizeof(address.sun_path))
        return 0;
    // An abstract name starts with a zero byte in place of the "@".
    std::memcpy(address.sun_path, socket.constData(), size_t(socket.size()));
    if (socket.startsWith('@'))
        address.sun_path[0] = '\0';
    const auto length =
        socklen_t(offsetof(sockaddr_un, sun_path) + size_t(socket.size()) + (socket.startsWith('@') ? 0 : 1));
    // The queue holds a few dozen at most; the bound only ends a loop on a system that would never refuse.
    for (int opened = 0; opened < 100000; ++opened) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            m_queued.push_back(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        return error == EAGAIN ? opened : 0;
    }
    return 0;
}

#include "InputMethodDaemon.moc"
