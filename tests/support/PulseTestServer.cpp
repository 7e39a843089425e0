#include "PulseTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

PulseTestServer::PulseTestServer(QList<PipeSource> sources)
    : m_sources(std::move(sources))
{
    QDir().mkpath(m_dir.filePath(QStringLiteral("rt")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
    QFile::setPermissions(m_dir.filePath(QStringLiteral("rt")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_socket = m_dir.filePath(QStringLiteral("rt/native"));
    qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
}

PulseTestServer::~PulseTestServer()
{
    for (int fd : std::as_const(m_writers))
        ::close(fd);
    kill();
}

bool PulseTestServer::start()
{
    // Nothing of the desktop: no session bus (a second server would fight over its name), no X, no user config.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("rt")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    m_process.setProcessEnvironment(env);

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
        m_error = QStringLiteral("pulseaudio does not start (installed by scripts/setup): ") + m_process.errorString();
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
    if (!m_sources.isEmpty() && !setDefaultSource(m_sources.first().name)) {
        m_error = QStringLiteral("pactl set-default-source failed");
        return false;
    }
    return true;
}

void PulseTestServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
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
