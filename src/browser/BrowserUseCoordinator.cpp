/*
 * Lets tasks send commands to a browser extension over a local socket and await the answers as
 * coroutines. start() installs the host manifest and opens the server; a connection counts as a
 * client once its hello is accepted. send() acquires the task's session, beginning one if needed,
 * and callRaw() parks the caller in m_pending under the request id until a response, timeout,
 * cancellation, disconnect or shutdown resumes it. Server and connection callbacks are posted to
 * the coordinator's thread, so the maps have no lock. Resuming runs the waiting coroutine at once,
 * so state is settled before a continuation is resumed.
 */
#include "browser/BrowserUseCoordinator.h"

#include "browser/BrowserActPermissions.h"
#include "browser/BrowserFileGrantStore.h"
#include "browser/BrowserIdentity.h"
#include "browser/BrowserMessages.h"
#include "browser/BrowserUseError.h"
#include "browser/NativeHostInstaller.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "support/ThreadContext.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

// Holds the client id that acquireSession prefers when that client is connected.
const QString preferredClientKey = QStringLiteral("browser.preferredClient");
const QString sessionResetHint = QStringLiteral("（浏览器会话已重置，请重新 browser_open）");
// How long a last frame (a refusal, the finalize frames at quit) may take to leave before its connection ends.
constexpr std::chrono::milliseconds shortWriteWait{200};

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Falls back to "?" so that the welcome carries a version text even when the application has set
// none.
QString appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("?") : version;
}

QJsonObject finalizeRequest(const QString &taskID, const QString &sessionID, const QString &reason)
{
    return BrowserMessages::request(BrowserMessages::newID(), taskID, sessionID, QStringLiteral("session.finalize"),
                                    {{QStringLiteral("reason"), reason}});
}

// Removes a cancel-token callback when the wait ends, however it ends.
struct CancelCallback {
    // The token is held by value, so the callback can still be removed when the wait ends by an
    // exception.
    CancelToken token;
    CancelToken::CallbackId id;
    ~CancelCallback() { token.removeCallback(id); }
};

} // namespace

// The first outcome wins: a later value or error is dropped, so a coroutine is resumed at most
// once.
void BrowserUseCoordinator::Continuation::resume(Value value)
{
    if (m_done)
        return;
    m_value = std::move(value);
    finish();
}

void BrowserUseCoordinator::Continuation::resume(std::exception_ptr error)
{
    if (m_done)
        return;
    m_error = std::move(error);
    finish();
}

// m_done is set and the waiter taken out before resuming, because the coroutine runs on inside
// this call and may come back here. If nobody waits yet, as when a send fails before callRaw
// suspends, the outcome just stays stored.
void BrowserUseCoordinator::Continuation::finish()
{
    m_done = true;
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

// A stored error is rethrown in the waiting coroutine, so callers of callRaw see timeouts,
// refusals and lost connections as ordinary exceptions.
BrowserUseCoordinator::Continuation::Value BrowserUseCoordinator::Continuation::Awaiter::await_resume() const
{
    if (continuation->m_error)
        std::rethrow_exception(continuation->m_error);
    return continuation->m_value;
}

BrowserUseCoordinator::BrowserUseCoordinator(Settings &settings, Clock &clock, BrowserFileGrantStore &grants,
                                             BrowserActPermissions &actPermissions, Environment environment,
                                             QObject *parent)
    : BrowserUse(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_grants(grants)
    , m_actPermissions(actPermissions)
    , m_environment(std::move(environment))
{}

// The shutdown does nothing if start() never succeeded, so m_terminated is set here as well.
BrowserUseCoordinator::~BrowserUseCoordinator()
{
    shutdownForTermination();
    m_terminated = true;
}

// With a data directory of /tmp/x the socket is /tmp/x/browser/v1.sock. The server refuses a path
// over 103 bytes, so a long directory makes start() fail with a note.
QString BrowserUseCoordinator::socketPath() const
{
    if (m_environment.dataDirectory.isEmpty())
        return BrowserIdentity::socketPath();
    return m_environment.dataDirectory + QStringLiteral("/browser/v1.sock");
}

// Names the host for the manifest. The executable a peer must run is set separately, in
// m_environment.peerCheck.
QString BrowserUseCoordinator::hostPath() const
{
    return m_environment.hostPath.isEmpty() ? NativeHostInstaller::hostExecutableURL() : m_environment.hostPath;
}

// Runs at most once successfully. send() calls it too, so a socket that could not be opened is
// tried again with the next command. After termination it stays without effect.
void BrowserUseCoordinator::start()
{
    if (m_started || m_terminated)
        return;
    m_started = true;
    try {
        NativeHostInstaller::install(hostPath());
    } catch (const AppError &error) {
        setLastNote(error.message()); // the socket starts anyway
    }
    try {
        const QString path = socketPath();
        const QString folder = QFileInfo(path).path();
        if (!QDir().mkpath(folder))
            throw AppError(QStringLiteral("无法创建文件夹 ") + folder);
        // Set on every start, also for a folder that existed before: only the owner may enter it
        // and so reach the socket.
        if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw AppError(QStringLiteral("无法设置文件夹权限 ") + folder);

        // The server calls back on its own threads: each callback only posts to this thread.
        QPointer<BrowserUseCoordinator> self(this);
        QObject *main = threadContext();
        // A failed start leaves its server object behind. Its destructor removes the socket file
        // at this same path, so it has to be gone before the new server binds.
        m_server.reset();
        m_server = std::make_unique<BrowserUnixServer>(
            path,
            [self, main](std::shared_ptr<BrowserUnixConnection> connection) {
                // The connection travels inside the posted call. If the coordinator has gone by
                // then, nobody else would end it, hence the stop().
                postTo(main, [self, connection] {
                    if (self)
                        self->handleConnection(connection);
                    else
                        connection->stop();
                });
            },
            [self, main](const std::optional<BrowserSocketError> &failure) {
                postTo(main, [self, failure] {
                    if (self)
                        self->handleServerState(failure);
                });
            },
            m_environment.peerCheck);
        m_server->start();
    } catch (const AppError &error) {
        // Clearing the flag lets the next start() or send() try again.
        m_started = false;
        setLastNote(QStringLiteral("浏览器本机通道启动失败：") + error.message());
    }
}

// Receives both reports of the server: no failure means listening began, a failure means the
// accept loop died and the server has stopped itself. Connections already accepted are left
// running in that case.
void BrowserUseCoordinator::handleServerState(const std::optional<BrowserSocketError> &failure)
{
    if (!m_server)
        return; // a report that arrived after shutdown
    if (failure) {
        m_transportReady = false;
        setLastNote(QStringLiteral("浏览器本机通道失败：") + failure->message());
        return;
    }
    m_transportReady = true;
    // A note of a failed manifest installation stays until the manifest is right.
    if (NativeHostInstaller::isCurrent(hostPath()))
        setLastNote(std::nullopt);
    Q_EMIT stateChanged();
    Log::line(QStringLiteral("[Browser] Native Messaging socket ready: %@"), {m_server->path()});
}

// Registers an accepted connection. It is no client yet: commands can go to it only after
// handleHello.
void BrowserUseCoordinator::handleConnection(std::shared_ptr<BrowserUnixConnection> connection)
{
    if (!m_server) {
        connection->stop(); // accepted while we shut down
        return;
    }
    // The handlers capture the id, not the connection: a shared pointer stored in the connection's
    // own handler would keep it alive for good.
    const QUuid id = connection->id();
    m_connections.insert(id, connection);
    QPointer<BrowserUseCoordinator> self(this);
    QObject *main = threadContext();
    // Posted in arrival order to one receiver, so frames are handled in order.
    connection->setPayloadHandler([self, main, id](const QByteArray &payload) {
        postTo(main, [self, id, payload] {
            if (self)
                self->handleFrame(payload, id);
        });
    });
    connection->setCloseHandler([self, main, id](const std::optional<QString> &reason) {
        postTo(main, [self, id, reason] {
            if (self)
                self->handleDisconnect(id, reason);
        });
    });
    // Last, because both handlers must be set before the reader thread runs.
    connection->start();
}

void BrowserUseCoordinator::handleFrame(const QByteArray &payload, const QUuid &connectionID)
{
    if (!m_connections.contains(connectionID))
        return; // a frame that was still queued when its connection ended
    const auto incoming = BrowserMessages::parse(payload);
    if (!incoming) {
        // This only asks for the end. The maps are cleaned when the close handler's report reaches
        // handleDisconnect.
        stopConnection(connectionID);
        return;
    }
    switch (incoming->kind) {
    case BrowserMessages::Kind::hello:
        handleHello(incoming->object, connectionID);
        break;
    case BrowserMessages::Kind::response:
        handleResponse(incoming->object, connectionID);
        break;
    case BrowserMessages::Kind::event:
        handleEvent(incoming->object, connectionID);
        break;
    }
}

// Turns a connection into a client, or refuses its protocol version. Example: client A is on
// connection 1 and greets on connection 2. Connection 1 is stopped and A is recorded with
// connection 2; when the end of 1 arrives, handleDisconnect sees that A has moved and keeps A and
// its sessions.
void BrowserUseCoordinator::handleHello(const QJsonObject &message, const QUuid &connectionID)
{
    const BrowserMessages::Hello hello = BrowserMessages::readHello(message);
    if (!hello.versionAccepted) {
        // A refusal that cannot be sent changes nothing: the connection is ended below either way.
        try {
            sendMessage(connectionID, BrowserMessages::refusal());
        } catch (const std::exception &) {
        }
        setLastNote(QStringLiteral("浏览器扩展协议不兼容，请更新 App 或扩展"));
        // Ending at once would cut the refusal off in the send queue: let it leave first, briefly.
        if (const auto connection = m_connections.value(connectionID))
            connection->waitForWrites(QDeadlineTimer(shortWriteWait));
        stopConnection(connectionID);
        return;
    }
    // Without an id of its own the extension is known by the connection's id, so after a reconnect
    // it counts as a new client and does not take up its old sessions.
    const QString clientID = hello.clientID.value_or(uuidText(connectionID));

    // This connection greeted before under another client id: that client ends here, as if disconnected, or it
    // would stay registered on a connection that no longer speaks for it.
    const QString previous = m_clientByConnection.value(connectionID);
    // The last condition spares a client that has meanwhile moved to a newer connection.
    if (!previous.isEmpty() && previous != clientID && m_clients.value(previous).connectionID == connectionID)
        removeClient(previous);

    // The same extension instance on another connection: the older connection ends; its end keeps the client.
    const auto existing = m_clients.constFind(clientID);
    if (existing != m_clients.constEnd() && existing->connectionID != connectionID)
        stopConnection(existing->connectionID);

    // Sessions refer to the client id, not to a connection, so replacing this record moves them to
    // the new connection.
    m_clients.insert(clientID, Client{clientID, connectionID, hello.extensionVersion});
    m_clientByConnection.insert(connectionID, clientID);
    try {
        sendMessage(connectionID, BrowserMessages::welcome(appVersion()));
    } catch (const std::exception &) {
    }
    setLastNote(std::nullopt);
    refreshPublishedState();
    Log::line(QStringLiteral("[Browser] Chrome client connected: %@ (extension %@)"),
              {clientID, hello.extensionVersion});
}

// Matches an answer to its waiting request by id. Taking the entry out first also cancels its
// timer, so no second outcome can follow.
void BrowserUseCoordinator::handleResponse(const QJsonObject &message, const QUuid &connectionID)
{
    const auto response = BrowserMessages::readResponse(message);
    if (!response)
        return;
    auto pending = takePending(response->id);
    if (!pending)
        return; // answered, timed out or cancelled before
    // An answer that arrives on another connection than the request went out on is not accepted as
    // a result; the caller gets a protocol error.
    if (pending->connectionID != connectionID)
        pending->continuation->resume(std::make_exception_ptr(BrowserUseError::protocolViolation()));
    else if (response->ok)
        pending->continuation->resume(response->result);
    else
        pending->continuation->resume(
            std::make_exception_ptr(BrowserUseError::remote(response->code, response->message)));
}

// Events count only from a connection that has greeted; unknown names are ignored.
void BrowserUseCoordinator::handleEvent(const QJsonObject &message, const QUuid &connectionID)
{
    if (!m_clientByConnection.contains(connectionID))
        return;
    const QJsonValue name = message.value(QStringLiteral("name"));
    if (name == QStringLiteral("debugger.detached")) {
        // An event without a text clears the previous note.
        const QJsonValue note = message.value(QStringLiteral("message"));
        setLastNote(note.isString() ? std::optional<QString>(note.toString()) : std::nullopt);
    } else if (name == QStringLiteral("session.closed")) {
        const QJsonValue task = message.value(QStringLiteral("taskId"));
        if (!task.isString())
            return;
        const QString taskID = task.toString();
        // The extension has closed the session itself, so no finalize is sent. Unless the reason
        // is a handoff, the task's next command begins a new session.
        m_sessions.remove(taskID);
        if (message.value(QStringLiteral("reason")) == QStringLiteral("handoff")) {
            // Bars the task: acquireSession refuses it until endTask clears the entry.
            m_handedOffTasks.insert(taskID);
            revokeTaskPermissions(taskID);
        }
    }
}

// Settles everything that hung on an ended connection: its client with the sessions, then its
// unanswered requests.
void BrowserUseCoordinator::handleDisconnect(const QUuid &connectionID, const std::optional<QString> &reason)
{
    if (!m_connections.remove(connectionID))
        return; // its end was dealt with at shutdown
    const QString clientID = m_clientByConnection.take(connectionID);
    // A client that greeted again on a newer connection stays, with its sessions.
    if (!clientID.isEmpty() && m_clients.value(clientID).connectionID == connectionID)
        removeClient(clientID);

    // Collected first and resumed after the loop: a resumed caller may send again, and an
    // insertion into m_pending would disturb the iteration.
    std::vector<Pending> failed;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->connectionID == connectionID) {
            it->timeoutTask.cancel();
            failed.push_back(std::move(*it));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    // An orderly end carries no reason and leaves the note as it is.
    if (reason && !reason->isEmpty())
        setLastNote(QStringLiteral("浏览器扩展断开：") + *reason);
    refreshPublishedState();
    // Resumed last: a waiting caller runs on from here and finds the state already settled.
    for (const Pending &pending : failed)
        pending.continuation->resume(std::make_exception_ptr(BrowserUseError::disconnected()));
}

// Queues a message or throws: notConnected for an absent or unknown connection, protocolViolation
// for a message that cannot be encoded, and whatever the connection's send() throws. Returning
// does not mean the frame has left.
void BrowserUseCoordinator::sendMessage(const std::optional<QUuid> &connectionID, const QJsonObject &message)
{
    const auto connection = connectionID ? m_connections.value(*connectionID) : nullptr;
    if (!connection)
        throw BrowserUseError::notConnected();
    const auto bytes = BrowserMessages::encode(message);
    if (!bytes)
        throw BrowserUseError::protocolViolation();
    connection->send(*bytes);
}

// The one way a single request leaves m_pending. Answer, timeout and cancellation all pass through
// here, so whichever comes first gets the entry and the others find nothing.
std::optional<BrowserUseCoordinator::Pending> BrowserUseCoordinator::takePending(const QString &requestID)
{
    const auto it = m_pending.find(requestID);
    if (it == m_pending.end())
        return std::nullopt;
    Pending pending = std::move(*it);
    m_pending.erase(it);
    pending.timeoutTask.cancel();
    return pending;
}

// Drops a client with its sessions and their permissions. It does not publish the change; both
// callers go on to refreshPublishedState.
void BrowserUseCoordinator::removeClient(const QString &clientID)
{
    m_clients.remove(clientID);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->clientID == clientID) {
            // Copied before the erase, which destroys the session it is read from.
            const QString taskID = it->taskID;
            it = m_sessions.erase(it);
            revokeTaskPermissions(taskID);
        } else {
            ++it;
        }
    }
}

// Can run twice for one task, for example when its client disconnects and endTask follows.
void BrowserUseCoordinator::revokeTaskPermissions(const QString &taskID)
{
    m_actPermissions.revoke(taskID);
    m_grants.revoke(taskID);
}

// Derives the published values from m_clients and signals only a difference, so it may be called
// after any change to the clients.
void BrowserUseCoordinator::refreshPublishedState()
{
    const bool connected = !m_clients.isEmpty();
    const int clientCount = int(m_clients.size());
    std::optional<QString> extensionVersion;
    if (!m_clients.isEmpty()) {
        const QList<QString> ids = m_clients.keys();
        // The smallest client id decides, so the version shown does not depend on the map's order:
        // with clients b and a it is a's. acquireSession chooses the same way when there is no
        // usable preference.
        extensionVersion = m_clients.value(*std::min_element(ids.begin(), ids.end())).extensionVersion;
    }
    if (connected == m_connected && clientCount == m_clientCount && extensionVersion == m_extensionVersion)
        return;
    m_connected = connected;
    m_clientCount = clientCount;
    m_extensionVersion = extensionVersion;
    Q_EMIT stateChanged();
}

void BrowserUseCoordinator::setLastNote(const std::optional<QString> &note)
{
    if (m_lastNote == note)
        return;
    m_lastNote = note;
    Q_EMIT stateChanged();
}

void BrowserUseCoordinator::stopConnection(const QUuid &connectionID)
{
    if (const auto connection = m_connections.value(connectionID))
        connection->stop();
}

// Ends everything in one synchronous call: finalize frames, a short wait, connections, server,
// then the waiting callers. A second call returns at once.
void BrowserUseCoordinator::shutdownForTermination()
{
    if (!m_started)
        return;
    m_started = false;
    // Set before callers are resumed below: one that sends again must not reopen the socket
    // through start().
    m_terminated = true;

    std::vector<std::shared_ptr<BrowserUnixConnection>> finalized;
    const QList<Session> sessions = m_sessions.values();
    for (const Session &session : sessions) {
        std::optional<QUuid> connectionID;
        if (const auto client = m_clients.constFind(session.clientID); client != m_clients.constEnd())
            connectionID = client->connectionID;
        try {
            sendMessage(connectionID,
                        finalizeRequest(session.taskID, session.sessionID, QStringLiteral("app_shutdown")));
            // Reached only if the send succeeded, so connectionID has a value here and only
            // connections with a queued frame are waited for.
            finalized.push_back(m_connections.value(*connectionID));
        } catch (const std::exception &) {
        }
        revokeTaskPermissions(session.taskID);
    }
    m_sessions.clear();
    m_handedOffTasks.clear();

    // The finalize frames are only queued: give them a moment to leave before the connections end.
    const QDeadlineTimer deadline(shortWriteWait);
    // All connections share one deadline: if the first takes 150 ms of the 200, the second has 50
    // left.
    for (const auto &connection : finalized)
        connection->waitForWrites(deadline);

    // Moved out of the member, so a late answer or timeout finds no entry and the callers are
    // resumed only by the loop at the end.
    auto pending = std::exchange(m_pending, {});
    for (const Pending &entry : pending)
        entry.timeoutTask.cancel();
    for (const auto &connection : std::as_const(m_connections))
        connection->stop();
    // With the map empty, close reports still on their way are ignored by handleDisconnect.
    m_connections.clear();
    m_clients.clear();
    m_clientByConnection.clear();
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
    refreshPublishedState();
    m_transportReady = false;
    // refreshPublishedState does not compare m_transportReady, so that change needs its own
    // signal.
    Q_EMIT stateChanged();

    // Waiting callers resume last, inside this call: nothing later on the event loop is relied on.
    for (const Pending &entry : pending)
        entry.continuation->resume(std::make_exception_ptr(BrowserUseError::disconnected()));
}

// Runs one command in the task's session, beginning a session if it has none. Errors other than
// session_closed, a timeout among them, leave the session in place for the next command.
QCoro::Task<std::optional<QJsonValue>> BrowserUseCoordinator::send(QString taskID, QString command, QJsonObject params,
                                                                   Clock::Duration timeout, CancelToken token)
{
    start();
    // The coordinator may be destroyed while this coroutine is suspended, so self is tested after
    // each wait before members are used.
    QPointer<BrowserUseCoordinator> self(this);
    const Session session = co_await acquireSession(taskID, token);
    if (!self)
        throw BrowserUseError::disconnected();
    // Looked up again by id, since the client may have left or changed its connection during the
    // wait.
    const auto client = m_clients.constFind(session.clientID);
    if (client == m_clients.constEnd())
        throw BrowserUseError::notConnected();
    // A connection that has gone fails in the write, with notConnected.
    const QJsonObject request =
        BrowserMessages::request(BrowserMessages::newID(), taskID, session.sessionID, command, params);
    std::optional<QJsonValue> result;
    try {
        result = co_await callRaw(client->connectionID, request, timeout, token);
    } catch (const BrowserUseError &error) {
        if (self && error.kind() == BrowserUseError::Kind::remote && error.code() == QStringLiteral("session_closed")) {
            // The extension no longer knows this session. Keeping the record would make every
            // later command fail the same way; without it the next one begins a new session.
            m_sessions.remove(taskID);
            revokeTaskPermissions(taskID);
            throw BrowserUseError::remote(error.code(), error.detail() + sessionResetHint);
        }
        throw;
    }
    if (self && command == QStringLiteral("handoff")) {
        // The tab now belongs to the user: no finalize, and no further command for this task until it ends.
        m_handedOffTasks.insert(taskID);
        m_sessions.remove(taskID);
        revokeTaskPermissions(taskID);
    }
    co_return result;
}

// Goes through send(), so asking for the status may itself begin a session. An answer that is not
// an object becomes an empty one.
QCoro::Task<QJsonObject> BrowserUseCoordinator::requestStatus(QString taskID, CancelToken token)
{
    const auto result = co_await send(taskID, QStringLiteral("status"), {}, statusTimeout, token);
    co_return result && result->isObject() ? result->toObject() : QJsonObject();
}

// The order of the tests decides the error: a handed-off task is refused first, then its own
// session is reused, and only a task without one can meet notConnected or busy.
QCoro::Task<BrowserUseCoordinator::Session> BrowserUseCoordinator::acquireSession(QString taskID, CancelToken token)
{
    if (m_handedOffTasks.contains(taskID))
        throw BrowserUseError::handedOff();
    if (const auto session = m_sessions.constFind(taskID); session != m_sessions.constEnd())
        co_return *session;
    if (m_clients.isEmpty())
        throw BrowserUseError::notConnected();
    // Sessions of other tasks block a new one: while task 1 has a session, task 2 gets busy until
    // that session is removed.
    if (!m_sessions.isEmpty())
        throw BrowserUseError::busy();

    const auto preferred = m_settings.stringValue(preferredClientKey);
    QString clientID;
    // A preferred client that is not connected is passed over: with a preference for c and clients
    // a and b, a is chosen.
    if (preferred && m_clients.contains(*preferred)) {
        clientID = *preferred;
    } else {
        const QList<QString> ids = m_clients.keys();
        clientID = *std::min_element(ids.begin(), ids.end());
    }
    co_return co_await beginSession(taskID, BrowserMessages::newID(), m_clients.value(clientID), token);
}

// Stores the session only once the extension has confirmed session.begin. The client is taken by
// value, so its ids stay valid while the coroutine is suspended.
QCoro::Task<BrowserUseCoordinator::Session> BrowserUseCoordinator::beginSession(QString taskID, QString sessionID,
                                                                                Client client, CancelToken token)
{
    QPointer<BrowserUseCoordinator> self(this);
    // C++ allows no co_await inside a catch block, so the exception is kept here and the clean-up
    // follows after it.
    std::exception_ptr failure;
    try {
        if (!m_connections.contains(client.connectionID))
            throw BrowserUseError::notConnected();
        co_await callRaw(
            client.connectionID,
            BrowserMessages::request(BrowserMessages::newID(), taskID, sessionID, QStringLiteral("session.begin"), {}),
            beginTimeout, token);
        if (!self)
            throw BrowserUseError::disconnected();
        const Session session{taskID, sessionID, client.clientID};
        m_sessions.insert(taskID, session);
        co_return session;
    } catch (...) {
        failure = std::current_exception();
    }
    // The extension may have begun the session before the failure reached us: close it again.
    if (self && m_connections.contains(client.connectionID)) {
        try {
            co_await callRaw(client.connectionID, finalizeRequest(taskID, sessionID, QStringLiteral("begin_failed")),
                             beginFailedFinalizeTimeout, token);
        } catch (...) {
        }
    }
    // The caller learns why the begin failed; an error of the finalize above is swallowed.
    std::rethrow_exception(failure);
}

// Sends one request and waits for its single outcome. Failures after registration are delivered
// through the continuation, so they share one path with answers, timeouts and disconnects.
QCoro::Task<std::optional<QJsonValue>> BrowserUseCoordinator::callRaw(QUuid connectionID, QJsonObject request,
                                                                      Clock::Duration timeout, CancelToken token)
{
    token.throwIfCancelled();
    const QString requestID = request.value(QStringLiteral("id")).toString();
    auto continuation = std::make_shared<Continuation>();
    // Registered before the request is sent, so that any outcome, a failed send included, finds
    // its entry.
    m_pending.insert(requestID, Pending{connectionID, continuation, {}});

    QPointer<BrowserUseCoordinator> self(this);
    // The clock's timers pause while the computer sleeps: a request waiting across a suspend waits that much longer.
    const TimerHandle timer = m_clock.schedule(timeout, [self, requestID] {
        if (self)
            self->timeOutRequest(requestID);
    });
    // The timer handle is stored only if the request still waits; takePending later uses it to
    // stop the timer.
    if (const auto entry = m_pending.find(requestID); entry != m_pending.end())
        entry->timeoutTask = timer;

    // The token can fire on another thread after the first test. Nothing has been sent yet, so no
    // cancel message is needed here.
    if (token.isCancelled()) {
        if (auto pending = takePending(requestID))
            pending->continuation->resume(std::make_exception_ptr(CancelledError()));
    } else {
        try {
            sendMessage(connectionID, request);
        } catch (...) {
            // Nobody is suspended on the continuation yet: the error is stored and thrown by the
            // co_await below.
            if (auto pending = takePending(requestID))
                pending->continuation->resume(std::current_exception());
        }
    }

    // The token may fire on any thread: the cancellation itself runs here.
    QObject *main = threadContext();
    // Lives until the coroutine's wait is over and then removes the callback. A cancellation
    // already posted by then finds no pending entry and does nothing.
    const CancelCallback callback{token, token.onCancel([self, main, requestID] {
                                      postTo(main, [self, requestID] {
                                          if (self)
                                              self->cancelRequest(requestID);
                                      });
                                  })};
    Continuation::Awaiter awaiter{continuation};
    co_return co_await awaiter;
}

void BrowserUseCoordinator::timeOutRequest(const QString &requestID)
{
    abandonRequest(requestID, std::make_exception_ptr(BrowserUseError::timeout()));
}

void BrowserUseCoordinator::cancelRequest(const QString &requestID)
{
    abandonRequest(requestID, std::make_exception_ptr(CancelledError()));
}

// Shared end of timeouts and cancellations. The entry is taken first, so an answer that still
// arrives is ignored by handleResponse.
void BrowserUseCoordinator::abandonRequest(const QString &requestID, std::exception_ptr error)
{
    auto pending = takePending(requestID);
    if (!pending)
        return;
    // The cancel goes out before the caller runs on and perhaps writes more.
    try {
        // A failure to send the cancel is ignored: the caller must get its timeout or cancellation
        // in any case.
        sendMessage(pending->connectionID, BrowserMessages::cancel(requestID));
    } catch (const std::exception &) {
    }
    pending->continuation->resume(std::move(error));
}

// Ends a task: lifts a handoff bar, finalizes its session if one is open and its connection still
// exists, and revokes its permissions. Failures of the finalize are swallowed.
QCoro::Task<void> BrowserUseCoordinator::endTask(QString taskID, QString reason)
{
    QPointer<BrowserUseCoordinator> self(this);
    m_handedOffTasks.remove(taskID);
    const auto session = m_sessions.constFind(taskID);
    if (session != m_sessions.constEnd()) {
        // Copied and erased before the wait: the session is then neither reused by a command nor
        // counted as busy for another task while the extension finalizes it.
        const Session ended = *session;
        m_sessions.erase(session);
        const auto client = m_clients.constFind(ended.clientID);
        if (client != m_clients.constEnd() && m_connections.contains(client->connectionID)) {
            try {
                // The empty token keeps the caller's cancellation out of it; finalizeTimeout
                // bounds the wait.
                co_await callRaw(client->connectionID, finalizeRequest(taskID, ended.sessionID, reason),
                                 finalizeTimeout, {});
            } catch (...) {
            }
        }
    }
    if (self)
        revokeTaskPermissions(taskID);
}

#include "moc_BrowserUseCoordinator.cpp"
