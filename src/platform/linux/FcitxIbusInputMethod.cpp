#include "platform/linux/FcitxIbusInputMethod.h"

#include "support/FileUtil.h"
#include "support/Log.h"
#include "support/OneShot.h"

#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <cerrno>
#include <signal.h>
#include <utility>
#include <vector>

namespace {

const QString kFcitxService = QStringLiteral("org.fcitx.Fcitx5");
const QString kFcitxController = QStringLiteral("/controller");
const QString kFcitxControllerInterface = QStringLiteral("org.fcitx.Fcitx.Controller1");
// State(): 0 no input context, 1 input method off, 2 on.
constexpr int kFcitxActive = 2;

const QString kIbusEngineFolder = QStringLiteral("/org/freedesktop/IBus/Engine");
const QString kIbusEngineInterface = QStringLiteral("org.freedesktop.IBus.Engine");
constexpr uint kReturnKeysym = 0xff0d;
constexpr uint kReturnKeycode = 28; // ibus counts key codes as evdev does
constexpr uint kIbusReleaseMask = 1u << 30;
// The address file is a few lines.
constexpr qint64 kAddressFileLimit = 4096;

QDBusMessage fcitxCall(const QString &method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kFcitxService, kFcitxController, kFcitxControllerInterface, method);
    // The session bus would start fcitx5 for a call to its name.
    call.setAutoStartService(false);
    return call;
}

QDBusMessage ibusCall(const QString &service, const QString &path, const QString &interface, const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setAutoStartService(false);
    return call;
}

// The daemon's own names, which serve no engine.
bool isEngineService(const QString &name)
{
    return !name.startsWith(u':') && name != QStringLiteral("org.freedesktop.DBus") &&
           name != QStringLiteral("org.freedesktop.IBus") && name != QStringLiteral("org.freedesktop.IBus.Config") &&
           !name.startsWith(QStringLiteral("org.freedesktop.IBus.Panel"));
}

bool processRuns(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString firstLine(const QString &path)
{
    const FileUtil::BoundedRead read = FileUtil::readRegularFile(path, kAddressFileLimit);
    return read.state == FileUtil::BoundedRead::State::read
               ? QString::fromUtf8(read.bytes).section(u'\n', 0, 0).trimmed()
               : QString();
}

QString machineId()
{
    for (const QString &path : {QStringLiteral("/var/lib/dbus/machine-id"), QStringLiteral("/etc/machine-id")})
        if (const QString id = firstLine(path); !id.isEmpty())
            return id;
    return {};
}

} // namespace

FcitxIbusInputMethod::FcitxIbusInputMethod(Clock &clock)
    : m_clock(clock)
{}

FcitxIbusInputMethod::~FcitxIbusInputMethod()
{
    resume();
    if (!m_ibusConnectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_ibusConnectionName);
}

QCoro::Task<InputMethod::Settled> FcitxIbusInputMethod::settleComposition()
{
    const Settled fcitx = co_await settleFcitx();
    const Settled ibus = co_await settleIbus();
    if (fcitx == Settled::unanswered || ibus == Settled::unanswered) {
        Log::write(QStringLiteral("[InputMethod] 输入法没有及时回答, 不粘贴"));
        co_return Settled::unanswered;
    }
    if (fcitx == Settled::committed || ibus == Settled::committed)
        co_return Settled::committed;
    co_return Settled::clear;
}

void FcitxIbusInputMethod::resume()
{
    if (!std::exchange(m_fcitxSwitchedOff, false))
        return;
    QDBusConnection::sessionBus().send(fcitxCall(QStringLiteral("Activate")));
}

QCoro::Task<InputMethod::Settled> FcitxIbusInputMethod::settleFcitx()
{
    const QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        co_return Settled::clear;
    const std::optional<QDBusMessage> state = co_await ask(session, fcitxCall(QStringLiteral("State")));
    if (!state)
        co_return Settled::unanswered;
    // An error is the bus's answer that nobody owns the name: fcitx5 does not run.
    if (state->type() != QDBusMessage::ReplyMessage || state->arguments().value(0).toInt() != kFcitxActive)
        co_return Settled::clear;
    // Switched off even when the switch is not answered in time: it may still take effect, and resume() undoes it.
    m_fcitxSwitchedOff = true;
    const std::optional<QDBusMessage> off = co_await ask(session, fcitxCall(QStringLiteral("Deactivate")));
    if (!off || off->type() != QDBusMessage::ReplyMessage)
        co_return Settled::unanswered;
    co_return Settled::committed;
}

QCoro::Task<InputMethod::Settled> FcitxIbusInputMethod::settleIbus()
{
    const std::optional<QDBusConnection> bus = ibusBus();
    if (!bus)
        co_return Settled::clear;
    const std::optional<QDBusMessage> names =
        co_await ask(*bus, ibusCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")));
    if (!names || names->type() != QDBusMessage::ReplyMessage)
        co_return Settled::unanswered;

    // Every engine process at once: each answers with the engines it serves.
    std::vector<std::pair<QString, QCoro::Task<std::optional<QDBusMessage>>>> listings;
    for (const QString &name : names->arguments().value(0).toStringList())
        if (isEngineService(name))
            listings.emplace_back(
                name, ask(*bus, ibusCall(name, kIbusEngineFolder, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                         QStringLiteral("Introspect"))));
    QList<QPair<QString, QString>> engines;
    for (auto &[name, listing] : listings) {
        const std::optional<QDBusMessage> answer = co_await std::move(listing);
        if (!answer)
            co_return Settled::unanswered;
        if (answer->type() != QDBusMessage::ReplyMessage)
            continue;
        for (const QString &node : engineNodes(answer->arguments().value(0).toString()))
            engines.append({name, kIbusEngineFolder + u'/' + node});
    }

    const auto returnKey = [&](const QPair<QString, QString> &engine, uint state) {
        QDBusMessage key =
            ibusCall(engine.first, engine.second, kIbusEngineInterface, QStringLiteral("ProcessKeyEvent"));
        key << kReturnKeysym << kReturnKeycode << state;
        return ask(*bus, key);
    };
    std::vector<QCoro::Task<std::optional<QDBusMessage>>> presses;
    for (const auto &engine : engines)
        presses.push_back(returnKey(engine, 0));
    QList<QPair<QString, QString>> committing;
    bool answered = true;
    for (size_t i = 0; i < presses.size(); ++i) {
        const std::optional<QDBusMessage> handled = co_await std::move(presses[i]);
        if (!handled)
            answered = false;
        else if (handled->type() == QDBusMessage::ReplyMessage && handled->arguments().value(0).toBool())
            committing.append(engines[qsizetype(i)]);
    }
    // The key's release, as a keyboard sends it, to the engines that took the press.
    for (const auto &engine : committing)
        co_await returnKey(engine, kIbusReleaseMask);
    if (!answered)
        co_return Settled::unanswered;
    co_return committing.isEmpty() ? Settled::clear : Settled::committed;
}

QCoro::Task<std::optional<QDBusMessage>> FcitxIbusInputMethod::ask(QDBusConnection bus, QDBusMessage call)
{
    OneShot<std::optional<QDBusMessage>> answer;
    // Qt's own timeout only cleans up after ours.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(kAnswerTimeout.count()) * 4));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [answer](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        answer.resume(done->reply());
    });
    const TimerHandle timeout = m_clock.schedule(kAnswerTimeout, [answer] { answer.resume(std::nullopt); });
    std::optional<QDBusMessage> reply = co_await answer.wait();
    timeout.cancel();
    co_return reply;
}

std::optional<QDBusConnection> FcitxIbusInputMethod::ibusBus()
{
    const std::optional<QString> address =
        ibusAddress({qEnvironmentVariable("IBUS_ADDRESS"), qEnvironmentVariable("IBUS_ADDRESS_FILE"),
                     qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                     QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), machineId()});
    if (!address)
        return std::nullopt;
    if (*address == m_ibusAddress) {
        const QDBusConnection kept(m_ibusConnectionName);
        if (kept.isConnected())
            return kept;
    }
    if (!m_ibusConnectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_ibusConnectionName);
    // A name of its own per daemon: Qt keeps a failed connection under its name.
    static int made = 0;
    m_ibusAddress = *address;
    m_ibusConnectionName = QStringLiteral("quillon-ibus-%1").arg(++made);
    const QDBusConnection bus = QDBusConnection::connectToBus(*address, m_ibusConnectionName);
    if (!bus.isConnected()) {
        Log::line(QStringLiteral("[InputMethod] 连不上 ibus: %@"), {bus.lastError().message()});
        return std::nullopt;
    }
    return bus;
}

QString FcitxIbusInputMethod::ibusAddressFile(const IbusLocation &where)
{
    if (!where.ibusAddressFile.isEmpty())
        return where.ibusAddressFile;
    QString host = QStringLiteral("unix");
    QString number = QStringLiteral("0");
    if (!where.waylandDisplay.isEmpty()) {
        number = where.waylandDisplay;
    } else if (!where.display.isEmpty()) {
        const qsizetype colon = where.display.indexOf(u':');
        const QString name = colon < 0 ? where.display : where.display.left(colon);
        if (!name.isEmpty())
            host = name;
        if (colon >= 0)
            number = where.display.mid(colon + 1).section(u'.', 0, 0);
    }
    return QDir(where.configFolder).filePath(QStringLiteral("ibus/bus/%1-%2-%3").arg(where.machineId, host, number));
}

std::optional<QString> FcitxIbusInputMethod::ibusAddress(const IbusLocation &where)
{
    if (!where.ibusAddress.isEmpty())
        return where.ibusAddress;
    if (where.machineId.isEmpty() && where.ibusAddressFile.isEmpty())
        return std::nullopt;
    const FileUtil::BoundedRead read = FileUtil::readRegularFile(ibusAddressFile(where), kAddressFileLimit);
    if (read.state != FileUtil::BoundedRead::State::read)
        return std::nullopt;
    QString address;
    std::optional<qint64> pid;
    for (const QString &line : QString::fromUtf8(read.bytes).split(u'\n')) {
        if (line.startsWith(QStringLiteral("IBUS_ADDRESS=")))
            address = line.mid(13).trimmed();
        else if (line.startsWith(QStringLiteral("IBUS_DAEMON_PID=")))
            pid = line.mid(16).trimmed().toLongLong();
    }
    // A daemon that has gone leaves its file behind.
    if (address.isEmpty() || (pid && !processRuns(*pid)))
        return std::nullopt;
    return address;
}

QStringList FcitxIbusInputMethod::engineNodes(const QString &introspection)
{
    QStringList nodes;
    QXmlStreamReader xml(introspection);
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            // The folder's own node is the root; its children name the engines.
            if (depth == 2 && xml.name() == QStringLiteral("node")) {
                const QString name = xml.attributes().value(QStringLiteral("name")).toString();
                if (!name.isEmpty() && !name.contains(u'/'))
                    nodes.append(name);
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return nodes;
}
