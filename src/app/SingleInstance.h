#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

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

// Keeps one running application per user. The first start listens on a local socket in a private (0700) folder of
// the runtime directory; a later start hands its arguments over (none means "open the window again") and exits.
// Connections from another user are refused by their peer credentials. Main thread.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class RelayResult { relayed, noInstance, failed };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/quillon/instance.sock".
    static QString socketPath();
    // Hands the arguments to a running instance and waits for its receipt, at most timeoutMs in all.
    static RelayResult relay(const QStringList &arguments, int timeoutMs = 3000);
    // What the user is told when a running instance did not take the arguments (nothing else shows that this start
    // did anything).
    static QString relayFailureMessage(const QStringList &arguments);
    // Becomes the instance: makes the folder private, removes a stale socket and listens.
    bool listen();

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    void accept();
    void read(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
};
