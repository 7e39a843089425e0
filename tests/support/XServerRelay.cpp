/*
 * Passes X11 traffic between clients and a real X server through a display number of its own, and
 * cuts every connection at a chosen point in what the clients send. start() claims the display and
 * launches the thread that executes run(), which accepts clients, opens a server connection for
 * each and parses the client's bytes before forwarding them. endAt() arms the cut from another
 * thread through m_atom, m_moment and a byte in the wake pipe, so it needs a successful start()
 * first. waitForEnd() then blocks until the thread has closed everything.
 */
#include "XServerRelay.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The client's side of one connection as far as the moments need it: its greeting (the setup request), then its
// requests' boundaries, and in a ChangeProperty request the property. Little-endian clients only ('l'), as on this
// machine.
struct RelayClientStream {
    struct Seen {
        bool firstRequest = false;
        std::vector<unsigned long> properties;
    };

    bool greeted = false;
    bool requested = false;
    bool littleEndian = true;
    // Bytes of the current message still to pass unexamined; it can outlast one feed() call, as a
    // long request arrives in several reads.
    size_t skip = 0;
    // The start of the greeting or request being parsed, never more than 16 bytes, kept between
    // calls so that a header split across two reads is still understood.
    std::vector<unsigned char> head;

    unsigned value(size_t at, size_t bytes) const
    {
        unsigned v = 0;
        for (size_t i = 0; i < bytes; ++i)
            v |= unsigned(head[at + i]) << (8 * (littleEndian ? i : bytes - 1 - i));
        return v;
    }

    // Feeds the bytes; gives what they hold: the first request, the properties of ChangeProperty requests.
    Seen feed(const unsigned char *data, size_t size)
    {
        Seen seen;
        constexpr unsigned char kChangeProperty = 18;
        for (size_t at = 0; at < size;) {
            if (skip) {
                const size_t taken = std::min(skip, size - at);
                skip -= taken;
                at += taken;
                continue;
            }
            head.push_back(data[at++]);
            if (!greeted) {
                if (head.size() < 12)
                    continue;
                littleEndian = head[0] == 'l';
                const auto pad = [](unsigned n) { return (n + 3) & ~3u; };
                // The greeting's two variable strings follow its 12 fixed bytes, each padded to a
                // multiple of four: lengths 18 and 16 give 20 + 16 = 36 bytes to skip before the
                // first request.
                skip = pad(value(6, 2)) + pad(value(8, 2));
                greeted = true;
                head.clear();
                continue;
            }
            if (!requested) {
                requested = true;
                seen.firstRequest = true;
            }
            if (head.size() < 4)
                continue;
            // A zero in the 16-bit length marks the extended form, whose 32-bit length follows in
            // the next four bytes and moves the request's own fields back by four. Both lengths
            // count units of four bytes and include the header.
            const bool big = value(2, 2) == 0;
            const size_t fields = big ? 8 : 4;
            if (head.size() < fields)
                continue;
            const size_t total = size_t(big ? value(4, 4) : value(2, 2)) * 4;
            const bool change = head[0] == kChangeProperty;
            // Capped by the request's own length, so that a short request does not take in bytes
            // of the one after it.
            const size_t needed = std::min(total, change ? fields + 8 : fields);
            if (head.size() < needed)
                continue;
            // The property atom comes after the header and the window id. With the ordinary header
            // it is at byte 8; a length of 7 means 28 bytes in all, of which 12 are read here and
            // 16 skipped.
            if (change && head.size() >= fields + 8)
                seen.properties.push_back(value(fields + 4, 4));
            skip = total > head.size() ? total - head.size() : 0;
            head.clear();
        }
        return seen;
    }
};

// Holds its two sockets as plain numbers and does not close them itself: run() does so before it
// drops an entry.
struct RelayedConnection {
    int client = -1;
    int server = -1;
    int number = 0;
    RelayClientStream stream;
};

bool relayWriteAll(int fd, const unsigned char *data, size_t size)
{
    while (size) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// An abstract name starts with a zero byte and is bounded only by the length, so a trailing zero
// must not be counted; a path counts its terminator. The 19 characters of "/tmp/.X11-unix/X400"
// therefore give the same length in both forms.
sockaddr_un relayAddress(const QByteArray &path, bool abstract, socklen_t &length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()) + (abstract ? 0 : 1));
    return address;
}

int relayListen(const QByteArray &path, bool abstract)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = relayAddress(path, abstract, length);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || ::listen(fd, 64) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

int relayConnect(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = relayAddress(path, false, length);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Expects the form ":99", without host or screen suffix, since everything after the first
// character becomes part of the socket's name.
XServerRelay::XServerRelay(QString serverDisplay)
    : m_serverPath(QStringLiteral("/tmp/.X11-unix/X") + serverDisplay.mid(1))
{}

XServerRelay::~XServerRelay()
{
    // The flag is set before the byte is written, so the thread wakes from its unlimited poll and
    // finds it. The descriptors are closed only after the join, because the thread uses them until
    // then.
    if (m_thread.joinable()) {
        m_quit = true;
        const char wake = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &wake, 1);
        m_thread.join();
    }
    for (int fd : {m_listeners[0], m_listeners[1], m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    if (!m_lockPath.isEmpty())
        QFile::remove(m_lockPath);
}

bool XServerRelay::start()
{
    if (!QFile::exists(m_serverPath) || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    // A display is free when its lock file can be made and both of its names (the abstract one clients try first,
    // the path) can be taken; an X server started meanwhile finds them taken and goes on to the next.
    for (int number = 400; number < 600 && m_display.isEmpty(); ++number) {
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(number);
        const QByteArray path = QStringLiteral("/tmp/.X11-unix/X%1").arg(number).toLocal8Bit();
        if (QFile::exists(QString::fromLocal8Bit(path)))
            continue;
        // O_EXCL makes the claim atomic: of two processes trying the same number, one creates the
        // file and the other moves on.
        const int lockFd = ::open(lock.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (lockFd < 0)
            continue;
        // X lock files hold the owner's pid right-aligned in ten columns plus a newline, which
        // other X servers read to tell whether the owner still lives.
        const QByteArray pid = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
        [[maybe_unused]] const ssize_t written = ::write(lockFd, pid.constData(), size_t(pid.size()));
        ::close(lockFd);
        m_listeners[0] = relayListen(path, true);
        m_listeners[1] = m_listeners[0] >= 0 ? relayListen(path, false) : -1;
        if (m_listeners[1] < 0) {
            for (int &fd : m_listeners)
                if (fd >= 0)
                    ::close(std::exchange(fd, -1));
            QFile::remove(lock);
            continue;
        }
        m_lockPath = lock;
        m_path = QString::fromLocal8Bit(path);
        m_display = QStringLiteral(":%1").arg(number);
    }
    if (m_display.isEmpty())
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void XServerRelay::endAt(Moment moment, unsigned long atom)
{
    // Stored before the moment, because the relay thread reads the moment first and then compares
    // the atom.
    m_atom = atom;
    m_moment = int(moment);
    const char wake = 0;
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &wake, 1);
}

bool XServerRelay::waitForEnd(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // The predicate also covers an end that came before this call, which returns true at once;
    // false means the time ran out.
    return m_endChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_ended; });
}

void XServerRelay::run()
{
    std::vector<RelayedConnection> connections;
    int made = 0;
    // The number the next connection would get when the moment was first noticed; -1 until then.
    // With three made so far it is 3, so connections 0 to 2 cannot trigger connectionOpening.
    int armedFrom = -1;
    const auto end = [&] {
        for (RelayedConnection &c : connections) {
            ::close(c.client);
            ::close(c.server);
        }
        connections.clear();
        for (int &fd : m_listeners)
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
        // The flag is set last, so whoever waitForEnd() releases finds the connections and
        // listeners already closed. This also happens on quitting or a failed poll.
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_endChanged.notify_all();
    };
    unsigned char buffer[65536];
    while (!m_quit) {
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}};
        for (int fd : m_listeners)
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        // The order is wake pipe, listeners, then a client and server pair per connection. With
        // both listeners open this is 3, so connection 1 has entries 5 and 6.
        const size_t first = fds.size();
        for (const RelayedConnection &c : connections) {
            fds.push_back({c.client, POLLIN, 0});
            fds.push_back({c.server, POLLIN, 0});
        }
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            char drained[16];
            [[maybe_unused]] const ssize_t read = ::read(m_wake[0], drained, sizeof drained);
        }
        if (m_moment >= 0 && armedFrom < 0)
            armedFrom = made;
        // Removal waits until the loop is over, since erasing an entry inside it would break the
        // match between connections and fds.
        std::vector<size_t> closed;
        bool ending = false;
        for (size_t i = 0; i < connections.size() && !ending; ++i) {
            RelayedConnection &c = connections[i];
            for (const bool fromClient : {true, false}) {
                const pollfd &p = fds[first + 2 * i + (fromClient ? 0 : 1)];
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t size = ::read(p.fd, buffer, sizeof buffer);
                if (size <= 0) {
                    closed.push_back(i);
                    break;
                }
                if (fromClient) {
                    // Parsed before forwarding, so the chunk that triggers the end never reaches
                    // the server.
                    const RelayClientStream::Seen seen = c.stream.feed(buffer, size_t(size));
                    const int moment = m_moment;
                    if ((moment == int(Moment::connectionOpening) && seen.firstRequest && armedFrom >= 0 &&
                         c.number >= armedFrom) ||
                        (moment == int(Moment::propertySet) && std::find(seen.properties.begin(), seen.properties.end(),
                                                                         m_atom.load()) != seen.properties.end())) {
                        ending = true;
                        break;
                    }
                }
                if (!relayWriteAll(fromClient ? c.server : c.client, buffer, size_t(size))) {
                    closed.push_back(i);
                    break;
                }
            }
        }
        if (ending) {
            end();
            return;
        }
        // Goes from the highest index down, so that erasing one entry leaves the remaining indices
        // valid: for 1 and 3, 3 goes first.
        for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
            ::close(connections[*it].client);
            ::close(connections[*it].server);
            connections.erase(connections.begin() + qsizetype(*it));
        }
        // New clients are accepted after the traffic is handled, as they have no entries in this
        // round's fds; the next round polls them.
        for (size_t i = 1; i < first; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = relayConnect(m_serverPath.toLocal8Bit());
            // Without a server side the client is hung up on, and no connection number is used.
            if (server < 0) {
                ::close(client);
                continue;
            }
            connections.push_back({client, server, made++, {}});
        }
    }
    end();
}
