#pragma once

#include "agent/BrowserTaskSessions.h"
#include "browser/BrowserUnixServer.h"
#include "browser/BrowserUse.h"
#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

class BrowserActPermissions;
class BrowserFileGrantStore;
class Settings;

// The application's end of the companion extension: the browser socket, the connections, the extension instances
// that greeted on them (clients), one browser session per agent task and the requests waiting for their response,
// with a small status for the settings tab. Main thread only; the transport's callbacks are posted here.
class BrowserUseCoordinator : public BrowserUse, public BrowserTaskSessions {
    Q_OBJECT
public:
    // Where the coordinator finds its socket folder and native-messaging host; tests replace them.
    struct Environment {
        QString dataDirectory;      // empty: the application's data directory
        QString hostPath;           // empty: the host beside the application
        BrowserPeerCheck peerCheck; // how peers of the socket are checked
    };

    struct Client {
        QString clientID;
        QUuid connectionID;
        QString extensionVersion;
    };

    struct Session {
        QString taskID;
        QString sessionID;
        QString clientID;
    };

    // A one-shot completion: the first outcome wins and resumes the waiter, if one waits.
    class Continuation {
    public:
        using Value = std::optional<QJsonValue>;
        void resume(Value value);
        void resume(std::exception_ptr error);
        bool isDone() const { return m_done; }

        struct Awaiter {
            std::shared_ptr<Continuation> continuation;
            bool await_ready() const { return continuation->m_done; }
            void await_suspend(std::coroutine_handle<> handle) { continuation->m_waiter = handle; }
            Value await_resume() const;
        };

    private:
        void finish();

        bool m_done = false;
        Value m_value;
        std::exception_ptr m_error;
        std::coroutine_handle<> m_waiter;
    };

    struct Pending {
        QUuid connectionID;
        std::shared_ptr<Continuation> continuation;
        TimerHandle timeoutTask;
    };

    static constexpr std::chrono::seconds beginTimeout{8};
    static constexpr std::chrono::seconds finalizeTimeout{5};
    static constexpr std::chrono::seconds beginFailedFinalizeTimeout{3};
    static constexpr std::chrono::seconds statusTimeout{5};

    BrowserUseCoordinator(Settings &settings, Clock &clock, BrowserFileGrantStore &grants,
                          BrowserActPermissions &actPermissions, Environment environment, QObject *parent = nullptr);
    ~BrowserUseCoordinator() override;

    // Installs the host manifest and starts the socket; does nothing once started. Never throws: failures go to
    // lastNote, and a start that failed is tried again by the next.
    void start() override;
    // The application is quitting: finalizes every session, fails every waiting request, ends the connections and
    // removes the socket. Synchronous; relies on no later event-loop turn.
    void shutdownForTermination();

    // One command of an agent task: begins the task's session first when it has none. Returns the response's
    // "result". Throws BrowserUseError, CancelledError (token) or the transport's send errors.
    QCoro::Task<std::optional<QJsonValue>> send(QString taskID, QString command, QJsonObject params,
                                                Clock::Duration timeout, CancelToken token = {});
    // The extension's "status" object; any other result is an empty object. Throws as send.
    QCoro::Task<QJsonObject> requestStatus(QString taskID, CancelToken token = {});
    QCoro::Task<void> endTask(QString taskID, QString reason) override;

    bool connected() const { return m_connected; }
    bool transportReady() const { return m_transportReady; }
    int clientCount() const { return m_clientCount; }
    const std::optional<QString> &extensionVersion() const { return m_extensionVersion; }
    // Outside text (the extension's and the system's): show it as plain text.
    const std::optional<QString> &lastNote() const { return m_lastNote; }

    QString socketPath() const;
    // For tests and diagnostics.
    const QHash<QString, Client> &clients() const { return m_clients; }
    const QHash<QString, Session> &sessions() const { return m_sessions; }
    const QSet<QString> &handedOffTasks() const { return m_handedOffTasks; }
    int pendingCount() const { return int(m_pending.size()); }

Q_SIGNALS:
    // One of connected, transportReady, clientCount, extensionVersion or lastNote changed.
    void stateChanged();

private:
    void handleServerState(const std::optional<BrowserSocketError> &failure);
    void handleConnection(std::shared_ptr<BrowserUnixConnection> connection);
    void handleFrame(const QByteArray &payload, const QUuid &connectionID);
    void handleHello(const QJsonObject &message, const QUuid &connectionID);
    void handleResponse(const QJsonObject &message, const QUuid &connectionID);
    void handleEvent(const QJsonObject &message, const QUuid &connectionID);
    void handleDisconnect(const QUuid &connectionID, const std::optional<QString> &reason);

    QCoro::Task<Session> acquireSession(QString taskID, CancelToken token);
    QCoro::Task<Session> beginSession(QString taskID, QString sessionID, Client client, CancelToken token);
    QCoro::Task<std::optional<QJsonValue>> callRaw(QUuid connectionID, QJsonObject request, Clock::Duration timeout,
                                                   CancelToken token);
    void timeOutRequest(const QString &requestID);
    void cancelRequest(const QString &requestID);
    // Completes a waiting request with the error and tells the extension with a "cancel".
    void abandonRequest(const QString &requestID, std::exception_ptr error);
    std::optional<Pending> takePending(const QString &requestID);

    // Throws notConnected, protocolViolation or the transport's send errors.
    void sendMessage(const std::optional<QUuid> &connectionID, const QJsonObject &message);
    void removeClient(const QString &clientID);
    void revokeTaskPermissions(const QString &taskID);
    void refreshPublishedState();
    void setLastNote(const std::optional<QString> &note);
    void stopConnection(const QUuid &connectionID);
    QString hostPath() const;

    Settings &m_settings;
    Clock &m_clock;
    BrowserFileGrantStore &m_grants;
    BrowserActPermissions &m_actPermissions;
    const Environment m_environment;

    bool m_connected = false;
    bool m_transportReady = false;
    int m_clientCount = 0;
    std::optional<QString> m_extensionVersion;
    std::optional<QString> m_lastNote;

    std::unique_ptr<BrowserUnixServer> m_server;
    QHash<QUuid, std::shared_ptr<BrowserUnixConnection>> m_connections;
    QHash<QString, Client> m_clients;
    QHash<QUuid, QString> m_clientByConnection;
    QHash<QString, Session> m_sessions;
    QSet<QString> m_handedOffTasks;
    QHash<QString, Pending> m_pending;
    bool m_started = false;
    // Set at shutdown: a quitting application starts nothing again.
    bool m_terminated = false;
};
