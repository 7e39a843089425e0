/*
 * Plays the client end of a local socket whose messages are JSON objects framed by a 4-byte
 * length. Everything structured goes out through sendJson() and sendPayload() to sendRaw(), which
 * can also be called directly to send a malformed frame. Incoming bytes gather in m_buffer, and
 * readFrames() cuts them into messages, stores them and lets the responder answer requests. The
 * waiting methods pump events until the stored messages or the closed flag satisfy them, so
 * connectToServer() has to succeed first.
 */
#include "FakeBrowserExtension.h"

#include "TestUtil.h"

#include <QJsonDocument>

#include <cstring>

FakeBrowserExtension::FakeBrowserExtension(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_path(std::move(socketPath))
{
    connect(&m_socket, &QLocalSocket::readyRead, this, &FakeBrowserExtension::readFrames);
    connect(&m_socket, &QLocalSocket::disconnected, this, [this] { m_closed = true; });
}

bool FakeBrowserExtension::connectToServer()
{
    m_socket.connectToServer(m_path);
    return m_socket.waitForConnected(3000);
}

void FakeBrowserExtension::sendPayload(const QByteArray &payload)
{
    // The length counts the payload alone and is copied in the machine's own byte order: on a
    // little-endian machine the payload {} goes out as 02 00 00 00 7b 7d.
    const quint32 length = quint32(payload.size());
    QByteArray frame(4, Qt::Uninitialized);
    std::memcpy(frame.data(), &length, 4);
    sendRaw(frame + payload);
}

void FakeBrowserExtension::sendRaw(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

void FakeBrowserExtension::sendJson(const QJsonObject &message)
{
    sendPayload(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void FakeBrowserExtension::hello(const std::optional<QString> &clientID, const QJsonValue &extensionVersion,
                                 const QJsonValue &protocolVersion)
{
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("hello")},
                        {QStringLiteral("protocolVersion"), protocolVersion},
                        {QStringLiteral("extensionVersion"), extensionVersion}};
    if (clientID)
        message.insert(QStringLiteral("clientId"), *clientID);
    sendJson(message);
}

bool FakeBrowserExtension::greet(const std::optional<QString> &clientID, const QJsonValue &extensionVersion)
{
    // Counting first keeps an earlier welcome from satisfying this call: with one already stored,
    // the wait ends only at the second.
    const qsizetype welcomes = received(QStringLiteral("welcome")).size();
    hello(clientID, extensionVersion);
    return pumpUntil([&] { return received(QStringLiteral("welcome")).size() > welcomes; });
}

void FakeBrowserExtension::respond(const QString &id, const QJsonValue &result)
{
    QJsonObject message{
        {QStringLiteral("type"), QStringLiteral("response")}, {QStringLiteral("id"), id}, {QStringLiteral("ok"), true}};
    // An undefined result leaves the key out, whereas a JSON null is sent as null.
    if (!result.isUndefined())
        message.insert(QStringLiteral("result"), result);
    sendJson(message);
}

void FakeBrowserExtension::fail(const QString &id, const QJsonValue &error)
{
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("response")},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("ok"), false}};
    if (!error.isUndefined())
        message.insert(QStringLiteral("error"), error);
    sendJson(message);
}

void FakeBrowserExtension::event(const QString &name, const QJsonObject &fields)
{
    // The fields go in first, so a "type" or "name" among them is overwritten.
    QJsonObject message = fields;
    message.insert(QStringLiteral("type"), QStringLiteral("event"));
    message.insert(QStringLiteral("name"), name);
    sendJson(message);
}

void FakeBrowserExtension::close()
{
    m_socket.disconnectFromServer();
}

QList<QJsonObject> FakeBrowserExtension::received(const QString &type, const QString &command) const
{
    QList<QJsonObject> matching;
    for (const QJsonObject &message : m_messages)
        if (message.value(QStringLiteral("type")) == type &&
            (command.isEmpty() || message.value(QStringLiteral("cmd")) == command))
            matching.append(message);
    return matching;
}

bool FakeBrowserExtension::waitForMessages(qsizetype n)
{
    return pumpUntil([&] { return m_messages.size() >= n; });
}

bool FakeBrowserExtension::waitForClose()
{
    return pumpUntil([&] { return m_closed; });
}

void FakeBrowserExtension::readFrames()
{
    m_buffer += m_socket.readAll();
    // One readyRead may bring several frames or part of one. With a length of 10 and 9 payload
    // bytes here, the frame stays buffered until more arrives.
    while (m_buffer.size() >= 4) {
        quint32 length;
        std::memcpy(&length, m_buffer.constData(), 4);
        if (m_buffer.size() - 4 < qsizetype(length))
            return;
        // A payload that is not a JSON object is stored as an empty object and still counts
        // towards waitForMessages().
        const QJsonObject message = QJsonDocument::fromJson(m_buffer.mid(4, length)).object();
        m_buffer.remove(0, 4 + length);
        m_messages.append(message);
        // The frame has left the buffer and the message is stored before the responder runs, so
        // the responder finds the request in messages().
        if (responder && message.value(QStringLiteral("type")) == QStringLiteral("request")) {
            if (const auto answer = responder(message))
                sendJson(*answer);
        }
    }
}

#include "moc_FakeBrowserExtension.cpp"
