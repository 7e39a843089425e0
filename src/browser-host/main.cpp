// QuillonBrowserHost: the native-messaging host that Chrome starts for our extension. It checks who started it,
// connects to the application's socket and copies bytes unchanged both ways; the framing is the application's.
// Plain C++ and POSIX on purpose: it shares no code with the application, only the values the build defines.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int exitRelayEnded = 0;
constexpr int exitRejectedOrigin = 64;
constexpr int exitRejectedParent = 65;
constexpr int exitUnreachable = 69;

// The longest socket path, the same limit as the application's.
constexpr size_t maxSocketPathBytes = 103;
constexpr long connectDeadlineNs = 3'000'000'000L;
constexpr int connectRetryMs = 250;

// One line on standard error, written as one piece so that lines of other processes do not cut into it.
void log(const std::string &message)
{
    const std::string line = "[QuillonBrowserHost] " + message + "\n";
    const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

bool originAllowed(int argc, char **argv)
{
    if (argc < 2)
        return false;
    const std::string origin = argv[1];
    return origin == "chrome-extension://" QUILLON_EXTENSION_ID_KEYED "/" ||
           origin == "chrome-extension://" QUILLON_EXTENSION_ID_STORE "/";
}

std::vector<std::string> browserExecutables()
{
    std::vector<std::string> paths;
    const std::string list = QUILLON_BROWSER_PARENTS;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

// Chrome starts the host as its own child. The parent runs one of the browsers' executables (their helper processes
// share these files); asked again afterwards, so a parent that died meanwhile is not taken for another process.
bool parentIsBrowser()
{
    const pid_t parent = ::getppid();
    if (parent < 2)
        return false;
    const std::string link = "/proc/" + std::to_string(parent) + "/exe";
    char resolved[PATH_MAX];
    if (!::realpath(link.c_str(), resolved))
        return false;
    bool known = false;
    for (const std::string &path : browserExecutables())
        known = known || path == resolved;
    return known && ::getppid() == parent;
}

// The application's data folder rule: $XDG_DATA_HOME when absolute, else ~/.local/share; then our folder.
std::string socketPath()
{
    std::string base;
    const char *dataHome = ::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') {
        base = dataHome;
    } else {
        const char *home = ::getenv("HOME");
        if (home && home[0]) {
            base = home;
        } else if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) {
            base = entry->pw_dir;
        }
        base += "/.local/share";
    }
    return base + "/" QUILLON_DATA_FOLDER_NAME "/" QUILLON_BROWSER_SOCKET_NAME;
}

long monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

// Connects, retrying every 250 ms for up to 3 s while the application starts; gives up at once when Chrome hangs up.
// Returns the descriptor, or -1.
int connectSocket(const std::string &path)
{
    if (path.size() > maxSocketPathBytes) {
        log("socket path is too long");
        return -1;
    }
    const long deadline = monotonicNs() + connectDeadlineNs;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            log(std::string("socket() failed: ") + std::strerror(errno));
            return -1;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size());
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
            return fd;
        ::close(fd);
        // No events asked for: only a hang-up (or a closed descriptor) ends this wait early.
        pollfd input{STDIN_FILENO, 0, 0};
        if (::poll(&input, 1, connectRetryMs) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return -1;
        if (monotonicNs() >= deadline)
            return -1;
    }
}

// Copies until the end of input or an error; blocking reads, nothing looked at, one buffer.
void pump(int from, int to)
{
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0)
            return;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const char *data = buffer.data();
        size_t left = size_t(n);
        while (left > 0) {
            const ssize_t written = ::write(to, data, left);
            if (written > 0) {
                data += written;
                left -= size_t(written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (!originAllowed(argc, argv)) {
        log("rejected caller origin");
        return exitRejectedOrigin;
    }
    if (!parentIsBrowser()) {
        log("rejected non-Chrome parent process");
        return exitRejectedParent;
    }
    ::signal(SIGPIPE, SIG_IGN);

    const int socket = connectSocket(socketPath());
    if (socket < 0)
        return exitUnreachable;

    // Chrome's side, upstream. Detached: when the application's side ends, the process exits from here even while
    // this thread still waits for Chrome.
    std::thread([socket] {
        pump(STDIN_FILENO, socket);
        ::shutdown(socket, SHUT_WR); // the application sees the end of Chrome's messages
    }).detach();

    pump(socket, STDOUT_FILENO);
    ::close(socket);
    std::_Exit(exitRelayEnded);
}
