#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <optional>

// A WebSocket server on 127.0.0.1 (port 0) that records what each client sent: the request line and headers as
// written, every message with its kind, and the close code. It can refuse handshakes with an HTTP status or leave
// them unanswered. Scripted servers react to messages by overriding onMessage.
class FakeWebSocketServer : public QObject {
    Q_OBJECT
public:
    struct Message {
        bool binary = false;
        QByteArray data;
    };

    struct Connection {
        QByteArray requestLine;
        QList<QPair<QByteArray, QByteArray>> headers; // as the client spelled them, in order
        QList<Message> messages;
        std::optional<quint16> closeCode; // the code of the client's close frame
        bool disconnected = false;
        QPointer<QWebSocket> socket;

        // Case-insensitive lookup of a header's value; empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        // The exact "Name: value" line when a header is spelled exactly so.
        bool hasHeaderLine(const QByteArray &name, const QByteArray &value) const;
    };

    enum class Handshake { accept, refuse, stall };

    explicit FakeWebSocketServer(QObject *parent = nullptr);
    ~FakeWebSocketServer() override;

    QUrl url(const QString &path = QStringLiteral("/")) const;

    void acceptHandshakes() { m_handshake = Handshake::accept; }
    void refuseHandshakes(int httpStatus)
    {
        m_handshake = Handshake::refuse;
        m_refuseStatus = httpStatus;
    }
    void stallHandshakes() { m_handshake = Handshake::stall; }

    int connectionCount() const { return int(m_connections.size()); }
    // Requests seen, including refused and stalled handshakes.
    int requestCount() const { return m_requestCount; }
    Connection &connection(int index = 0) { return *m_connections[index]; }
    const QList<QByteArray> &requestLines() const { return m_requestLines; }
    const QList<QList<QPair<QByteArray, QByteArray>>> &requestHeaders() const { return m_requestHeaders; }

    void sendText(int index, const QByteArray &text);
    void sendBinary(int index, const QByteArray &data);
    void closeConnection(int index, quint16 code = 1000);
    // Drops the TCP connection without a close frame.
    void dropConnection(int index);

    // Pump the event loop until the condition holds (a few seconds at most).
    bool waitForConnection(int count = 1);
    bool waitForMessages(int index, int count);
    bool waitForDisconnect(int index);
    bool waitForRequests(int count);

protected:
    virtual void onMessage(int index, const Message &message);

private:
    void onPendingTcp();
    void readRequestHead(QTcpSocket *socket);

    QTcpServer m_tcp;
    QWebSocketServer m_ws;
    Handshake m_handshake = Handshake::accept;
    int m_refuseStatus = 0;
    int m_requestCount = 0;
    QList<QByteArray> m_requestLines;
    QList<QList<QPair<QByteArray, QByteArray>>> m_requestHeaders;
    QList<QTcpSocket *> m_stalled;
    std::vector<std::unique_ptr<Connection>> m_connections;
};
