#include "PulseTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool onPath(const char *program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

PulseTestServer::Kind PulseTestServer::kind()
{
    const QString chosen = qEnvironmentVariable("QUILLON_TEST_SOUND_SERVER");
    if (chosen == QLatin1String("pipewire"))
        return Kind::pipewire;
    if (chosen == QLatin1String("pulseaudio"))
        return Kind::pulseaudio;
    if (!onPath("pulseaudio") && onPath("pipewire") && onPath("pipewire-pulse"))
        return Kind::pipewire;
    // Also where neither is there: the error then names the server that scripts/setup installs.
    return Kind::pulseaudio;
}

PulseTestServer::PulseTestServer(QList<PipeSource> sources)
    : m_kind(kind())
    , m_sources(std::move(sources))
{
    QDir().mkpath(m_dir.filePath(QStringLiteral("rt")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
    QFile::setPermissions(m_dir.filePath(QStringLiteral("rt")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // PipeWire's server listens where a PulseAudio client of its runtime folder looks by itself.
    m_socket =
        m_dir.filePath(m_kind == Kind::pipewire ? QStringLiteral("rt/pulse/native") : QStringLiteral("rt/native"));
    qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
}

PulseTestServer::~PulseTestServer()
{
    for (int fd : std::as_const(m_writers))
        ::close(fd);
    kill();
}

QProcessEnvironment PulseTestServer::environment() const
{
    // Nothing of the desktop: no session bus (a second server would fight over its name), no X, no user config.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("rt")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    return env;
}

bool PulseTestServer::start()
{
    if (!(m_kind == Kind::pipewire ? startPipewire() : startPulseaudio()))
        return false;
    if (!m_sources.isEmpty() && !setDefaultSource(m_sources.first().name)) {
        m_error = QStringLiteral("pactl set-default-source failed");
        return false;
    }
    return true;
}

bool PulseTestServer::startPulseaudio()
{
    m_process.setProcessEnvironment(environment());
    QStringList arguments = {QStringLiteral("--daemonize=no"),
                             QStringLiteral("--exit-idle-time=-1"),
                             QStringLiteral("-n"),
                             QStringLiteral("--use-pid-file=no"),
                             QStringLiteral("--log-target=stderr"),
                             QStringLiteral("--log-level=info"),
                             QStringLiteral("-L"),
                             QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + m_socket,
                             QStringLiteral("-L"),
                             QStringLiteral("module-null-sink sink_name=nullout")};
    for (const PipeSource &source : std::as_const(m_sources))
        arguments << QStringLiteral("-L")
                  << QStringLiteral("module-pipe-source source_name=%1 file=%2 format=s16le rate=%3 channels=%4")
                         .arg(source.name, fifo(source.name))
                         .arg(source.rate)
                         .arg(source.channels);
    // The log goes to a file: a pipe that nobody reads would block the server once full.
    const QString logFile = m_dir.filePath(QStringLiteral("pulseaudio.log"));
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(logFile);
    m_process.start(QStringLiteral("pulseaudio"), arguments);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("pulseaudio does not start (installed by scripts/setup --tests where the machine has "
                                 "neither pulseaudio nor pipewire-pulse): ") +
                  m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    for (;;) {
        QFile file(logFile);
        const QByteArray log = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (log.contains("Daemon startup complete."))
            break;
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("pulseaudio did not come up: ") + QString::fromUtf8(log.right(2000));
            return false;
        }
        m_process.waitForFinished(5);
    }
    return true;
}

bool PulseTestServer::startPart(QProcess &process, const QString &program, const QStringList &arguments,
                                const QProcessEnvironment &env)
{
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(m_dir.filePath(program + QStringLiteral(".log")));
    process.start(program, arguments);
    if (process.waitForStarted(5000))
        return true;
    m_error = program + QStringLiteral(" does not start (the PipeWire server's, beside pipewire-pulse): ") +
              process.errorString();
    return false;
}

QString PulseTestServer::logTail(const QString &program) const
{
    QFile file(m_dir.filePath(program + QStringLiteral(".log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(1500)) : QString();
}

bool PulseTestServer::startPipewire()
{
    const QString config = m_dir.filePath(QStringLiteral("home/.config/"));
    // No hardware: the session manager's device monitors stay off (the desktop's own server holds the devices).
    // Between the packaged files that switch them on and the one that starts them.
    const QByteArray noDevices = "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                                 "libcamera_monitor.enabled = false\n";
    // The graph runs at the microphones' rate, so that their samples reach a recording as they were written. Its
    // period is fixed: left free, it shortens when a recording asks for less latency, and the pipe source loses the
    // period it read while the graph changed over (512 frames gone from the middle of the written audio).
    const QByteArray graph = "context.properties = {\n  default.clock.rate = 16000\n"
                             "  default.clock.allowed-rates = [ 16000 44100 48000 ]\n"
                             "  default.clock.quantum = 1024\n  default.clock.min-quantum = 1024\n"
                             "  default.clock.max-quantum = 1024\n}\n";
    if (!writeFile(config + QStringLiteral("wireplumber/main.lua.d/51-no-devices.lua"), noDevices) ||
        !writeFile(config + QStringLiteral("wireplumber/bluetooth.lua.d/51-no-devices.lua"),
                   "bluez_monitor.enabled = false\n") ||
        !writeFile(config + QStringLiteral("pipewire/pipewire.conf.d/51-test-rate.conf"), graph)) {
        m_error = QStringLiteral("the PipeWire server's configuration cannot be written");
        return false;
    }
    const QProcessEnvironment env = environment();

    // The session manager needs a session bus; a private one, so that it meets nothing of the desktop's or the
    // test's own.
    m_bus.setProcessEnvironment(env);
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    QByteArray busAddress;
    QDeadlineTimer busDeadline(10000);
    while (!busAddress.contains('\n') && !busDeadline.hasExpired() && m_bus.state() != QProcess::NotRunning) {
        m_bus.waitForReadyRead(100);
        busAddress += m_bus.readAllStandardOutput();
    }
    if (!busAddress.contains('\n')) {
        m_error = QStringLiteral("dbus-daemon gave no address for the PipeWire session manager's bus: ") +
                  m_bus.errorString();
        return false;
    }
    QProcessEnvironment managerEnv = env;
    managerEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(busAddress.trimmed()));

    if (!startPart(m_pipewire, QStringLiteral("pipewire"), {}, env))
        return false;
    const QString core = m_dir.filePath(QStringLiteral("rt/pipewire-0"));
    QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(core)) {
        if (deadline.hasExpired() || m_pipewire.state() != QProcess::Running) {
            m_error = QStringLiteral("pipewire did not come up: ") + logTail(QStringLiteral("pipewire"));
            return false;
        }
        m_pipewire.waitForFinished(5);
    }
    if (!startPart(m_sessionManager, QStringLiteral("wireplumber"), {}, managerEnv) ||
        !startPart(m_process, QStringLiteral("pipewire-pulse"), {}, env))
        return false;
    // Up once it answers; ready for the sources once the session manager keeps the defaults.
    while (!pactl({QStringLiteral("info")})) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("pipewire-pulse did not come up: ") + logTail(QStringLiteral("pipewire-pulse"));
            return false;
        }
        m_process.waitForFinished(20);
    }
    if (!pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=nullout")})) {
        m_error = QStringLiteral("pipewire-pulse made no null output");
        return false;
    }
    for (const PipeSource &source : std::as_const(m_sources))
        if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                    QStringLiteral("source_name=") + source.name, QStringLiteral("file=") + fifo(source.name),
                    QStringLiteral("format=s16le"), QStringLiteral("rate=%1").arg(source.rate),
                    QStringLiteral("channels=%1").arg(source.channels)})) {
            m_error = QStringLiteral("pipewire-pulse made no pipe source ") + source.name;
            return false;
        }
    while (!pactl({QStringLiteral("set-default-sink"), QStringLiteral("nullout")})) {
        if (deadline.hasExpired() || m_sessionManager.state() != QProcess::Running) {
            m_error = QStringLiteral("wireplumber did not come up: ") + logTail(QStringLiteral("wireplumber"));
            return false;
        }
        m_sessionManager.waitForFinished(20);
    }
    return true;
}

void PulseTestServer::kill()
{
    for (QProcess *process : {&m_process, &m_sessionManager, &m_pipewire, &m_bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->kill();
        process->waitForFinished(5000);
    }
}

bool PulseTestServer::pactl(const QStringList &arguments, QString *out)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_socket);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}

bool PulseTestServer::setDefaultSource(const QString &name)
{
    return pactl({QStringLiteral("set-default-source"), name});
}

bool PulseTestServer::unloadSource(const QString &name)
{
    QString modules;
    if (!pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, &modules))
        return false;
    const QRegularExpression line(
        QStringLiteral("^(\\d+)\\s+module-pipe-source\\s+source_name=%1\\s").arg(QRegularExpression::escape(name)),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(modules);
    return match.hasMatch() && pactl({QStringLiteral("unload-module"), match.captured(1)});
}

int PulseTestServer::writer(const QString &source)
{
    auto it = m_writers.constFind(source);
    if (it != m_writers.constEnd())
        return *it;
    // The pipe source holds its FIFO open for reading, so a non-blocking open for writing succeeds.
    const int fd = ::open(QFile::encodeName(fifo(source)).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        m_writers.insert(source, fd);
    return fd;
}

bool PulseTestServer::write(const QString &source, const QByteArray &bytes, int timeoutMs)
{
    const int fd = writer(source);
    if (fd < 0)
        return false;
    // The pipe is made to hold all of it where it can: PipeWire's pipe source reads on the graph's clock and gives
    // silence for what has not been written yet, so bytes that wait for room would come late, after a silence the
    // test never wrote, whenever this process is slow to refill the pipe.
    if (bytes.size() > ::fcntl(fd, F_GETPIPE_SZ))
        ::fcntl(fd, F_SETPIPE_SZ, int(std::min<qsizetype>(bytes.size(), 1 << 20)));
    QDeadlineTimer deadline(timeoutMs);
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + offset, size_t(bytes.size() - offset));
        if (written > 0) {
            offset += written;
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
