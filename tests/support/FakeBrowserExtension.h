#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The companion extension as a test scripts it: a client of the browser socket on the main thread that writes
// frames and keeps every message it receives. A responder, when set, answers requests as they arrive.
class FakeBrowserExtension : public QObject {
    Q_OBJECT
public:
    explicit FakeBrowserExtension(QString socketPath, QObject *parent = nullptr);

    // Connects and waits for the connection (a few seconds at most).
    bool connectToServer();
    void sendPayload(const QByteArray &payload);
    // Bytes as they stand, without a frame.
    void sendRaw(const QByteArray &bytes);
    void sendJson(const QJsonObject &message);
    // "hello" with protocol version 1 unless given; a clientId only when given.
    void hello(const std::optional<QString> &clientID, const QJsonValue &extensionVersion = QStringLiteral("1.0.0"),
               const QJsonValue &protocolVersion = 1);
    // Says hello and waits for the welcome.
    bool greet(const std::optional<QString> &clientID, const QJsonValue &extensionVersion = QStringLiteral("1.0.0"));
    void respond(const QString &id, const QJsonValue &result = QJsonValue::Undefined);
    void fail(const QString &id, const QJsonValue &error);
    void event(const QString &name, const QJsonObject &fields = {});
    void close();

    const QList<QJsonObject> &messages() const { return m_messages; }
    // Received messages with this "type" (and "cmd", when given).
    QList<QJsonObject> received(const QString &type, const QString &command = {}) const;
    // Pumps events until n messages have been received.
    bool waitForMessages(qsizetype n);
    bool waitForClose();
    bool isClosed() const { return m_closed; }

    // Answers each request as it arrives; none: no answer.
    std::function<std::optional<QJsonObject>(const QJsonObject &request)> responder;

private:
    void readFrames();

    QString m_path;
    QLocalSocket m_socket;
    QByteArray m_buffer;
    QList<QJsonObject> m_messages;
    bool m_closed = false;
};
