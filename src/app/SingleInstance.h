#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QThread;

// One frame of the hand-over between two starts: a 4-byte big-endian length, then a UTF-8 JSON array of texts.
struct RelayFrame {
    // Every start's arguments fit: Linux passes at most 6 MB of them (128 KiB each), and JSON writes no character
    // as more than six. A link the running instance accepts is never refused on its way there.
    static constexpr qsizetype kMaxPayload = 64 * 1024 * 1024;

    enum class Status { incomplete, bad, ok };
    Status status = Status::incomplete;
    QStringList arguments;
    QString error; // why a frame is bad

    static QByteArray encode(const QStringList &arguments);
    static RelayFrame decode(const QByteArray &buffer);
};

// Keeps one running application per user. The running instance holds a guard, a lock on the user's runtime folder
// itself, for as long as it runs: the folder always exists and a lock on it needs no new file, so a full or unwritable
// runtime folder cannot let a second instance run. It listens on a local socket in a private (0700) folder inside;
// a later start finds the guard held and hands its arguments over through the socket (none means "open the window
// again"), then exits. Only the guard's holder clears the socket's path, so nothing there (a folder, a file, another
// start's live socket) can let two instances run. Connections from another user are refused by their peer
// credentials. Main thread; the socket is served on a thread of its own, so that a later start's receipt never waits
// for the main thread, and a start claims or relays before Qt's application object exists.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // failed: the running instance took the connection but not the arguments; unreachable: an instance holds the
    // guard but has no socket (it could not make one in the runtime folder).
    enum class RelayResult { relayed, noInstance, failed, unreachable };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/quillon/instance.sock".
    static QString socketPath();
    // "$XDG_RUNTIME_DIR", the folder whose lock is the guard.
    static QString guardPath();
    // Hands the arguments to a running instance and waits for its receipt, at most timeoutMs in all.
    static RelayResult relay(const QStringList &arguments, int timeoutMs = 3000);
    // Becomes the instance (noInstance: this start holds the guard now, and listen() follows), or hands the
    // arguments to the one that holds it, waiting within timeoutMs for its socket to take them (it may be starting
    // itself). An instance without the guard (an older version) is still found by its socket.
    RelayResult claimOrRelay(const QStringList &arguments, int timeoutMs = 3000);
    // What the user is told when a running instance did not take the arguments (failed) or could not be reached
    // (unreachable); nothing else shows that this start did anything.
    static QString relayFailureMessage(const QStringList &arguments, RelayResult result);
    // Becomes the instance: takes the guard unless it holds it already (false when another process holds it), makes
    // the socket's folder private, moves aside whatever at the socket's path is not a socket, removes a stale socket
    // and listens, before Qt's application object exists: later starts' connections wait until serve(). While this
    // process holds the guard, a failure to listen (a full runtime folder) still keeps later starts out; they say
    // that they could not reach this one.
    bool listen();
    // Takes later starts' arguments from now on (once the application object exists).
    void serve();

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    enum class Guard { taken, heldElsewhere, unavailable };
    Guard takeGuard();
    void accept();
    void read(QLocalSocket *socket);

    int m_listening = -1; // the socket listen() made, which m_server takes over
    // Served on m_thread, where it lives.
    QLocalServer *m_server = nullptr;
    QThread *m_thread = nullptr;
    int m_guard = -1; // the locked runtime folder, open while this process is the instance
};
