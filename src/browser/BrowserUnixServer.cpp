#include "browser/BrowserUnixServer.h"

#include "browser/BrowserPeerError.h"
#include "browser/NativeHostInstaller.h"
#include "platform/linux/LinuxLocalSocketPeers.h"
#include "support/Log.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

void verifyBrowserPeer(int fd, LocalSocketPeers &peers, const QString &expectedExecutable)
{
    int error = 0;
    const auto credentials = peers.credentials(fd, &error);
    if (!credentials || credentials->uid != ::geteuid())
        throw BrowserPeerError::wrongUser();
    if (credentials->pid < 1)
        throw BrowserPeerError::missingPID();
    const auto executable = peers.executable(credentials->pid, &error);
    if (!executable)
        throw BrowserPeerError::codeLookup(error);
    char expected[PATH_MAX];
    if (!::realpath(QFile::encodeName(expectedExecutable).constData(), expected))
        throw BrowserPeerError::expectedRequirement(errno);
    if (*executable != QFile::decodeName(expected))
        throw BrowserPeerError::signatureMismatch(-1);

    // The process behind a pid can end and the number be reused while we look: the same answers twice, or no entry.
    const auto again = peers.credentials(fd, &error);
    if (!again || again->uid != credentials->uid || again->pid != credentials->pid)
        throw BrowserPeerError::signatureMismatch(-1);
    const auto executableAgain = peers.executable(again->pid, &error);
    if (!executableAgain || *executableAgain != *executable)
        throw BrowserPeerError::signatureMismatch(-1);
}

BrowserUnixServer::BrowserUnixServer(QString path, ConnectionCallback onConnection, StateCallback onState,
                                     BrowserPeerCheck peerCheck, AcceptCall accept)
    : m_path(std::move(path))
    , m_onConnection(std::move(onConnection))
    , m_onState(std::move(onState))
    , m_peerCheck(std::move(peerCheck))
    , m_accept(std::move(accept))
{}

BrowserUnixServer::~BrowserUnixServer()
{
    stop();
    if (m_acceptThread.joinable()) {
        if (isAcceptThread())
            m_acceptThread.detach();
        else
            m_acceptThread.join();
    }
}

void BrowserUnixServer::start()
{
    {
        std::lock_guard lock(m_stateLock);
        if (m_listenerFD >= 0)
            return;
        m_stopping = false;
    }
    // The loop of an earlier listening period has ended or ends now that its listener is shut down.
    if (m_acceptThread.joinable()) {
        if (isAcceptThread())
            m_acceptThread.detach();
        else
            m_acceptThread.join();
    }

    // 103 bytes, as the host checks too: the longest path every platform's address holds with its terminating zero.
    constexpr qsizetype maxPathBytes = 103;
    const QByteArray path = QFile::encodeName(m_path);
    if (path.size() > maxPathBytes)
        throw BrowserSocketError::systemCall(QStringLiteral("socket path"), ENAMETOOLONG);
    ::unlink(path.constData()); // a stale socket of an earlier run

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw BrowserSocketError::systemCall(QStringLiteral("socket"), errno);
    const auto fail = [&](const char *call) {
        const int code = errno;
        ::close(fd);
        ::unlink(path.constData());
        return BrowserSocketError::systemCall(QString::fromLatin1(call), code);
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0)
        throw fail("bind");
    if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0)
        throw fail("chmod");
    if (::listen(fd, 8) != 0)
        throw fail("listen");

    {
        std::lock_guard lock(m_stateLock);
        m_listenerFD = fd;
    }
    if (m_onState)
        m_onState(std::nullopt);
    m_acceptThread = std::thread([this, fd] { acceptLoop(fd); });
    pthread_setname_np(m_acceptThread.native_handle(), "browser-accept");
}

void BrowserUnixServer::stop()
{
    int fd;
    {
        std::lock_guard lock(m_stateLock);
        m_stopping = true;
        fd = m_listenerFD;
        m_listenerFD = -1;
    }
    if (fd >= 0) {
        // Shut down to wake the blocked accept; close only once the loop is gone, so the number cannot be reused
        // under it.
        ::shutdown(fd, SHUT_RDWR);
        if (m_acceptThread.joinable() && !isAcceptThread())
            m_acceptThread.join();
        ::close(fd);
    }
    ::unlink(QFile::encodeName(m_path).constData());
}

void BrowserUnixServer::acceptLoop(int listener)
{
    static LinuxLocalSocketPeers systemPeers;
    LocalSocketPeers &peers = m_peerCheck.peers ? *m_peerCheck.peers : systemPeers;
    const QString expected = m_peerCheck.expectedExecutable.isEmpty() ? NativeHostInstaller::hostExecutableURL()
                                                                      : m_peerCheck.expectedExecutable;
    for (;;) {
        const int fd = m_accept ? m_accept(listener) : ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            if (code == EINTR)
                continue;
            {
                std::lock_guard lock(m_stateLock);
                if (m_stopping || m_listenerFD != listener)
                    return;
            }
            // Stopped before it is told: a listener that hears of the failure finds the socket gone, and a start
            // it asks for right away is not undone by this stop.
            stop();
            if (m_onState)
                m_onState(BrowserSocketError::systemCall(QStringLiteral("accept"), code));
            return;
        }
        try {
            verifyBrowserPeer(fd, peers, expected);
        } catch (const BrowserPeerError &error) {
            Log::line(QStringLiteral("[Browser] rejected Unix peer: %@"), {error.message()});
            ::close(fd);
            continue;
        }
        if (m_onConnection)
            m_onConnection(BrowserUnixConnection::create(fd));
        else
            ::close(fd);
    }
}
