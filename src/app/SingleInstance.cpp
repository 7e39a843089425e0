#include "app/SingleInstance.h"

#include "support/FileUtil.h"
#include "support/Log.h"

#include "app/LaunchOptions.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kReceipt("1");

bool peerIsSameUser(QLocalSocket *socket)
{
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

// A folder only we can enter: created 0700, and refused when another user owns it.
bool preparePrivateFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || info.st_uid != getuid())
        return false;
    return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

} // namespace

QByteArray RelayFrame::encode(const QStringList &arguments)
{
    const QByteArray payload = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    return frame + payload;
}

RelayFrame RelayFrame::decode(const QByteArray &buffer)
{
    RelayFrame frame;
    if (buffer.size() < 4)
        return frame;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length > quint32(kMaxPayload)) {
        frame.status = Status::bad;
        frame.error = QStringLiteral("frame of %1 bytes exceeds the limit").arg(length);
        return frame;
    }
    if (buffer.size() < qsizetype(4 + length))
        return frame;
    if (buffer.size() > qsizetype(4 + length)) {
        frame.status = Status::bad;
        frame.error = QStringLiteral("bytes after the frame");
        return frame;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(buffer.mid(4), &parseError);
    frame.status = Status::bad;
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        frame.error = QStringLiteral("not a JSON array");
        return frame;
    }
    QStringList arguments;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString()) {
            frame.error = QStringLiteral("an argument is not text");
            return frame;
        }
        arguments.append(value.toString());
    }
    frame.status = Status::ok;
    frame.arguments = arguments;
    return frame;
}

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{}

SingleInstance::~SingleInstance()
{
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    } else if (m_listening >= 0) {
        ::close(m_listening);
    }
    if (m_guard >= 0)
        ::close(m_guard);
}

QString SingleInstance::socketPath()
{
    return guardPath() + QStringLiteral("/quillon/instance.sock");
}

QString SingleInstance::guardPath()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime;
}

SingleInstance::Guard SingleInstance::takeGuard()
{
    if (m_guard >= 0)
        return Guard::taken;
    // The runtime folder itself, not a file in it: a full folder has no room for a new file, and two starts that
    // each failed to make one would both run. Close-on-exec: a program this instance starts must not keep the guard
    // after it quits.
    const QString folder = guardPath();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Log::line(QStringLiteral("[App] 无法打开运行时目录作单实例锁: %@ (%@)"),
                  {folder, QString::fromLocal8Bit(strerror(errno))});
        return Guard::unavailable;
    }
    // Another user's folder: whoever owns it could hold the lock to keep this user's Quillon from running.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != getuid()) {
        Log::line(QStringLiteral("[App] 运行时目录不属于当前用户，不作单实例锁: %@"), {folder});
        ::close(fd);
        return Guard::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_guard = fd;
        return Guard::taken;
    }
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? Guard::heldElsewhere : Guard::unavailable;
}

SingleInstance::RelayResult SingleInstance::claimOrRelay(const QStringList &arguments, int timeoutMs)
{
    if (takeGuard() != Guard::heldElsewhere) {
        // An instance that holds no guard (an older version still running, or no guard to be had) is found by its
        // socket, as before.
        const RelayResult result = relay(arguments, timeoutMs);
        if (result != RelayResult::noInstance && m_guard >= 0) {
            ::close(m_guard);
            m_guard = -1;
        }
        return result;
    }
    // Another start holds the guard: it runs, or it is starting and listens in a moment.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const RelayResult result = relay(arguments, int(std::max<qint64>(1, deadline.remainingTime())));
        if (result != RelayResult::noInstance)
            return result;
        // It quit meanwhile: this start is the instance after all.
        if (takeGuard() == Guard::taken)
            return RelayResult::noInstance;
        if (deadline.hasExpired()) {
            // It runs without a socket: the runtime folder had no room for one, or no private folder to hold it.
            Log::line(QStringLiteral("[App] 已在运行的 Quillon 无法联系: 它没有单实例套接字 %@"), {socketPath()});
            return RelayResult::unreachable;
        }
        QThread::msleep(50);
    }
}

SingleInstance::RelayResult SingleInstance::relay(const QStringList &arguments, int timeoutMs)
{
    // Plain sockets: a start relays before Qt's application object (and its event dispatcher) exists.
    const QDeadlineTimer deadline(timeoutMs);
    const auto left = [&] { return std::max<qint64>(1, deadline.remainingTime()); };
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return RelayResult::noInstance;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return RelayResult::noInstance;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    // A connect waits while the instance's queue of connections is full, within the bound.
    const qint64 connectMs = left();
    const timeval connectBound{time_t(connectMs / 1000), suseconds_t(connectMs % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectBound, sizeof connectBound);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return RelayResult::noInstance;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto ready = [&](short events) {
        pollfd polled{fd, events, 0};
        int result = 0;
        while ((result = ::poll(&polled, 1, int(left()))) < 0 && errno == EINTR) {
        }
        return result > 0 && !deadline.hasExpired();
    };
    const QByteArray frame = RelayFrame::encode(arguments);
    qsizetype sent = 0;
    bool delivered = true;
    while (delivered && sent < frame.size()) {
        const ssize_t written = ::send(fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
        if (written > 0)
            sent += written;
        else
            delivered = (written < 0 && (errno == EAGAIN || errno == EINTR)) && ready(POLLOUT);
    }
    char receipt = 0;
    while (delivered) {
        const ssize_t got = ::recv(fd, &receipt, 1, 0);
        if (got == 1)
            break;
        delivered = (got < 0 && (errno == EAGAIN || errno == EINTR)) && ready(POLLIN);
    }
    if (!delivered || receipt != kReceipt.front()) {
        Log::write(QStringLiteral("[App] 已在运行的 Quillon 未确认接收启动参数"));
        return RelayResult::failed;
    }
    return RelayResult::relayed;
}

QString SingleInstance::relayFailureMessage(const QStringList &arguments, RelayResult result)
{
    const bool link = !LaunchOptions::parse(arguments).urls.isEmpty();
    if (result == RelayResult::unreachable) {
        return (link ? QStringLiteral("Quillon 已在运行，但无法联系到它，链接未能打开：")
                     : QStringLiteral("Quillon 已在运行，但无法联系到它：")) +
               QStringLiteral(
                   "它没能在运行时目录（%1）里建立套接字，这个目录可能已满。请腾出空间后退出 Quillon 再启动。")
                   .arg(guardPath());
    }
    if (link)
        return QStringLiteral("Quillon 已在运行，但没有接收这个链接，链接未能打开。请稍后再打开一次。");
    return QStringLiteral("Quillon 已在运行，但没有回应。请稍后再试。");
}

bool SingleInstance::listen()
{
    // The guard first: whatever the runtime folder's state, a later start finds this one running.
    if (takeGuard() == Guard::heldElsewhere) {
        Log::write(QStringLiteral("[App] 另一个 Quillon 持有单实例锁"));
        return false;
    }
    const QString path = socketPath();
    if (!preparePrivateFolder(QFileInfo(path).path())) {
        Log::line(QStringLiteral("[App] 无法建立私有的单实例目录: %@"), {QFileInfo(path).path()});
        return false;
    }
    // What lies at the path and is no socket (a folder, a file) would make every start's listen fail, and every
    // start run: it is kept, under another name. A socket there is a crashed instance's.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        if (S_ISSOCK(info.st_mode)) {
            QLocalServer::removeServer(path);
        } else if (const auto aside = FileUtil::moveAside(path, QDateTime::currentSecsSinceEpoch())) {
            Log::line(QStringLiteral("[App] 单实例套接字的位置被其他文件占用，已移到 %@"), {*aside});
        }
    }
    // Plain sockets, before Qt's application object exists: a later start's connection waits in the queue until
    // serve().
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    const int fd =
        size_t(encoded.size()) < sizeof(address.sun_path) ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (fd >= 0)
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        Log::line(QStringLiteral("[App] 单实例套接字监听失败: %@"), {QString::fromLocal8Bit(strerror(errno))});
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_listening = fd;
    return true;
}

void SingleInstance::serve()
{
    if (m_listening < 0 || m_thread)
        return;
    // On a thread of its own: a later start gets its receipt at once, however long the start's own work or anything
    // else holds the main thread, and the arguments wait there for the main thread.
    auto server = std::make_unique<QLocalServer>();
    if (!server->listen(qintptr(m_listening))) {
        Log::line(QStringLiteral("[App] 单实例套接字监听失败: %@"), {server->errorString()});
        ::close(m_listening);
        m_listening = -1;
        return;
    }
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, m_server, [this] { accept(); });
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("single-instance"));
    connect(m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    m_server->moveToThread(m_thread);
    m_thread->start();
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            Log::write(QStringLiteral("[App] 拒绝其他用户的单实例连接"));
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(socket); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    // The socket keeps what has arrived; a frame is taken only once it is whole. Its length says when that is, so
    // a large frame is not copied again at every piece that arrives.
    if (socket->bytesAvailable() < 4)
        return;
    const quint32 length = qFromBigEndian<quint32>(socket->peek(4).constData());
    if (length <= quint32(RelayFrame::kMaxPayload) && socket->bytesAvailable() < qint64(length) + 4)
        return;
    const RelayFrame frame = RelayFrame::decode(socket->peek(socket->bytesAvailable()));
    if (frame.status == RelayFrame::Status::incomplete)
        return;
    socket->readAll();
    if (frame.status == RelayFrame::Status::bad) {
        Log::line(QStringLiteral("[App] 丢弃无效的启动参数: %@"), {frame.error});
        socket->abort();
        return;
    }
    socket->write(kReceipt);
    socket->flush();
    QMetaObject::invokeMethod(
        this, [this, arguments = frame.arguments] { Q_EMIT argumentsReceived(arguments); }, Qt::QueuedConnection);
}

#include "moc_SingleInstance.cpp"
