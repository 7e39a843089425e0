#pragma once

#include "browser/BrowserSocketError.h"
#include "browser/BrowserUnixConnection.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class LocalSocketPeers;

// How the server checks its peers: the peer source (null: the system's) and the executable a peer must run (empty:
// the host beside the application, NativeHostInstaller::hostExecutableURL).
struct BrowserPeerCheck {
    LocalSocketPeers *peers = nullptr;
    QString expectedExecutable;
};

// Checks the process at the other end of a connected socket: the same effective user as ours, a process id, and the
// canonical executable path expectedExecutable (our native-messaging host); read twice, so a peer that changed while
// it was checked is refused too. Throws BrowserPeerError.
void verifyBrowserPeer(int fd, LocalSocketPeers &peers, const QString &expectedExecutable);

// The listening end of the browser socket. Accepts on its own thread, admits only peers that pass
// verifyBrowserPeer (one at a time, before a connection exists) and hands each one over as a BrowserUnixConnection.
// The callbacks run on the accept thread (a start's success on the caller of start); the owner moves the work to its
// own thread. The owner closes or stops every connection it was given; the server never does.
class BrowserUnixServer {
public:
    using ConnectionCallback = std::function<void(std::shared_ptr<BrowserUnixConnection>)>;
    // None when listening began; the failure when the accept loop died (the server has stopped itself then).
    using StateCallback = std::function<void(const std::optional<BrowserSocketError> &failure)>;

    // The accept call on the listening descriptor (null: accept4); returns a descriptor or -1 with errno.
    using AcceptCall = std::function<int(int listener)>;

    BrowserUnixServer(QString path, ConnectionCallback onConnection, StateCallback onState,
                      BrowserPeerCheck peerCheck = {}, AcceptCall accept = {});
    // Stops listening; the connections handed out live on.
    ~BrowserUnixServer();

    BrowserUnixServer(const BrowserUnixServer &) = delete;
    BrowserUnixServer &operator=(const BrowserUnixServer &) = delete;

    const QString &path() const { return m_path; }

    // Begins listening (a stale file at the path is replaced, the socket file is 0600); does nothing while listening.
    // Throws BrowserSocketError::systemCall, leaving no socket file behind.
    void start();
    // Ends listening and removes the socket file; safe at any time. start() may follow.
    void stop();

private:
    void acceptLoop(int listener);
    bool isAcceptThread() const { return std::this_thread::get_id() == m_acceptThread.get_id(); }

    const QString m_path;
    const ConnectionCallback m_onConnection;
    const StateCallback m_onState;
    const BrowserPeerCheck m_peerCheck;
    const AcceptCall m_accept;
    std::mutex m_stateLock;
    int m_listenerFD = -1;
    bool m_stopping = false;
    std::thread m_acceptThread;
};
