#include "agent/tools/ShellRunner.h"

#include "support/AsyncStream.h"
#include "support/Text.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The live process groups of every call in this process.
struct Registry {
    std::mutex mutex;
    std::set<pid_t> groups;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

void unregisterGroup(pid_t id)
{
    std::lock_guard lock(registry().mutex);
    registry().groups.erase(id);
}

// One call's child, shared by the worker, the cancel callback and the deadline. The group id stays set after the
// shell is reaped, until the call returns, so that something the command left running in its group can still be
// killed; every kill and reap happens under the lock, so a reaped and reused pid is never signalled.
struct Group {
    std::mutex lock;
    pid_t id = 0;
    bool alive = false;
    bool cancelled = false;
    bool expired = false;

    void killLocked() const
    {
        if (id >= 1)
            ::kill(-id, SIGKILL);
    }
    void cancel()
    {
        std::lock_guard guard(lock);
        cancelled = true;
        killLocked();
    }
    void expire()
    {
        std::lock_guard guard(lock);
        expired = true;
        killLocked();
    }
};

bool englishLocaleInstalled()
{
    static const bool installed = [] {
        locale_t locale = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t(nullptr));
        if (!locale)
            return false;
        ::freelocale(locale);
        return true;
    }();
    return installed;
}

QString loginName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Appends what the pipe holds to the buffer up to the cap and drops the rest. False at the end of the output.
bool readOnce(int fd, QByteArray &buffer)
{
    char chunk[ShellRunner::kReadChunk];
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count > 0) {
        const qsizetype room = ShellRunner::kOutputCap - buffer.size();
        if (room > 0)
            buffer.append(chunk, std::min<qsizetype>(room, count));
        return true;
    }
    return count < 0 && (errno == EINTR || errno == EAGAIN);
}

// Reads what is already in the pipe without waiting for more; bounded, so a writer that never stops cannot hold us.
void drainReady(int fd, QByteArray &buffer)
{
    for (int round = 0; round < 256; ++round) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0 || !readOnce(fd, buffer))
            return;
    }
}

struct Spawned {
    pid_t pid = 0;
    int error = 0;
};

Spawned spawn(Group &group, const QByteArray &shell, const QByteArray &script, const QList<QByteArray> &environment,
              int pipeRead, int pipeWrite)
{
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
    // A group of its own (its id is the child's pid), and the signal state of a fresh process rather than that of
    // the thread that spawns it.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipeWrite, 1);
    ::posix_spawn_file_actions_adddup2(&actions, pipeWrite, 2);
    ::posix_spawn_file_actions_addclose(&actions, pipeRead);
    ::posix_spawn_file_actions_addclose(&actions, pipeWrite);

    QByteArray dashC("-c");
    QByteArray shellCopy = shell;
    QByteArray scriptCopy = script;
    char *argv[] = {shellCopy.data(), dashC.data(), scriptCopy.data(), nullptr};
    QList<QByteArray> envCopy = environment;
    std::vector<char *> envp;
    for (QByteArray &entry : envCopy)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    Spawned result;
    {
        std::lock_guard guard(group.lock);
        if (group.cancelled || group.expired) {
            result.error = ECANCELED;
        } else {
            // The group joins the live ones before killAll can look again: the child may already be running its
            // command when posix_spawn returns, and this thread may not run again for a while on a busy machine.
            std::lock_guard live(registry().mutex);
            result.error = ::posix_spawn(&result.pid, shell.constData(), &actions, &attributes, argv, envp.data());
            if (result.error == 0) {
                group.id = result.pid;
                group.alive = true;
                registry().groups.insert(result.pid);
            }
        }
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return result;
}

ShellRunner::Result work(Group &group, const QByteArray &shell, const QByteArray &script,
                         const QList<QByteArray> &environment)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {-1, QStringLiteral("pipe 失败"), false};

    const Spawned spawned = spawn(group, shell, script, environment, fds[0], fds[1]);
    if (spawned.error != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {-1, QStringLiteral("spawn 失败: ") + errnoText(spawned.error), false};
    }
    ::close(fds[1]);

    const int fd = fds[0];
    QByteArray buffer;
    bool open = true;
    int status = 0;
    bool timedOut = false;
    bool cancelled = false;
    while (true) {
        if (open) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, ShellRunner::kPollMilliseconds) > 0)
                open = readOnce(fd, buffer);
        } else {
            ::poll(nullptr, 0, ShellRunner::kPollMilliseconds);
        }

        bool stop = false;
        bool alive = false;
        {
            std::lock_guard guard(group.lock);
            // A shell not reaped before the deadline counts as ended by it, even when the deadline's kill was
            // already delivered.
            const bool wasAlive = group.alive;
            if (group.alive) {
                const pid_t reaped = ::waitpid(group.id, &status, WNOHANG);
                if (reaped == group.id || (reaped < 0 && errno != EINTR))
                    group.alive = false;
            }
            if (group.expired || group.cancelled) {
                // Ends the shell if it still runs, and whatever it left in its group holding the output.
                group.killLocked();
                if (group.alive) {
                    while (::waitpid(group.id, &status, 0) < 0 && errno == EINTR) {
                    }
                    group.alive = false;
                }
                timedOut = wasAlive && group.expired && !group.cancelled;
                cancelled = group.cancelled;
                stop = true;
            }
            alive = group.alive;
        }
        if (stop) {
            if (open)
                drainReady(fd, buffer);
            break;
        }
        if (!alive && !open)
            break;
    }
    ::close(fd);
    unregisterGroup(spawned.pid);

    const QString output = Text::trimmed(QString::fromUtf8(buffer));
    if (timedOut)
        return {-1, output, true};
    if (cancelled)
        return {128 + SIGKILL, output, false};
    const int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return {code, output, false};
}

} // namespace

ShellRunner::ShellRunner(Clock &clock, QString shell)
    : m_clock(clock)
    , m_shell(std::move(shell))
{}

QStringList ShellRunner::environment()
{
    const QString home = QDir::homePath();
    const QString locale = englishLocaleInstalled() ? QStringLiteral("en_US.UTF-8") : QStringLiteral("C.UTF-8");
    QStringList entries{
        QStringLiteral("HOME=") + home,
        QStringLiteral("PATH=/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:") +
            home + QStringLiteral("/.local/bin"),
        QStringLiteral("LANG=") + locale,
        QStringLiteral("LC_ALL=") + locale,
        QStringLiteral("TERM=dumb"),
        QStringLiteral("USER=") + loginName(),
        QStringLiteral("TMPDIR=") + QDir::tempPath() + QLatin1Char('/'),
        QStringLiteral("HOMEBREW_NO_AUTO_UPDATE=1"),
        QStringLiteral("HOMEBREW_NO_ENV_HINTS=1"),
    };
    // Commands that open windows or talk to the session bus need the desktop session's own addresses.
    for (const char *name :
         {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        if (qEnvironmentVariableIsSet(name))
            entries.append(QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name));
    }
    return entries;
}

QCoro::Task<ShellRunner::Result> ShellRunner::run(QString command, Clock::Duration timeout, CancelToken token)
{
    auto group = std::make_shared<Group>();
    auto results = AsyncStream<Result>::create();

    QList<QByteArray> environment;
    for (const QString &entry : ShellRunner::environment())
        environment.append(entry.toUtf8());
    const QByteArray script = QByteArrayLiteral("cd \"$HOME\" && ") + command.toUtf8();
    const QByteArray shell = QFile::encodeName(m_shell);

    const CancelToken::CallbackId callback = token.onCancel([group] { group->cancel(); });
    const TimerHandle deadline = m_clock.schedule(timeout, [group] { group->expire(); });
    std::thread([group, results, shell, script, environment] {
        results->push(work(*group, shell, script, environment));
        results->finish();
    }).detach();

    const std::optional<Result> result = co_await results->next();
    token.removeCallback(callback);
    deadline.cancel();
    co_return result.value_or(Result{});
}

void ShellRunner::killAll()
{
    std::set<pid_t> groups;
    {
        std::lock_guard lock(registry().mutex);
        groups.swap(registry().groups);
    }
    for (pid_t id : groups)
        ::kill(-id, SIGKILL);
}
