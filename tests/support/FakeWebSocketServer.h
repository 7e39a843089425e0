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

#include <functional>
#include <memory>
#include <optional>

// A WebSocket server on 127.0.0.1 (port 0) that records what each client sent: the request line and headers as
// written, every message with its kind, and the close code. It can refuse handshakes with an HTTP status, leave
// them unanswered, or accept them and close at once in the same packet. Scripted servers react to messages by
// overriding onMessage. Plain HTTP requests (no WebSocket upgrade) on the same port are recorded and answered by
// httpHandler, for services that mix REST and sockets; their replies can be held back and released later.
class FakeWebSocketServer : public QObject {
    Q_OBJECT
public:
    struct Message {
        bool binary = false;
        QByteArray data;
    };

    struct Request {
        QByteArray requestLine;
        QByteArray method;
        QByteArray target;                            // path and query
        QList<QPair<QByteArray, QByteArray>> headers; // as the client spelled them, in order
        QByteArray body;                              // plain HTTP requests only

        // Case-insensitive lookup of a header's value; empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        // The exact "Name: value" line when a header is spelled exactly so.
        bool hasHeaderLine(const QByteArray &name, const QByteArray &value) const;
    };

    struct Connection : Request {
        QList<Message> messages;
        std::optional<quint16> closeCode; // the code of the client's close frame; absent when none came
        bool disconnected = false;
        bool clientClosed = false; // the client started the close handshake
        bool serverClosed = false; // closeConnection started it
        QPointer<QWebSocket> socket;
        QPointer<QTcpSocket> tcp; // the socket under it
    };

    struct HttpReply {
        int status = 404;
        QByteArray body;
        QByteArray contentType = "application/json";
        qint64 declaredLength = -1; // the Content-Length sent when not negative, for a reply the connection cuts short
    };
    // Answers plain HTTP requests; without one every request gets 404.
    std::function<HttpReply(const Request &)> httpHandler;
    // While set, plain HTTP requests are recorded but answered only by releaseHttpReplies().
    bool holdHttpReplies = false;
    int heldHttpReplyCount() const { return int(m_heldHttp.size()); }
    void releaseHttpReplies();

    enum class Handshake { accept, refuse, stall, acceptAndClose };

    explicit FakeWebSocketServer(QObject *parent = nullptr);
    ~FakeWebSocketServer() override;

    QUrl url(const QString &path = QStringLiteral("/")) const;
    QUrl httpUrl(const QString &path = QStringLiteral("/")) const;

    void acceptHandshakes() { m_handshake = Handshake::accept; }
    void refuseHandshakes(int httpStatus)
    {
        m_handshake = Handshake::refuse;
        m_refuseStatus = httpStatus;
    }
    void stallHandshakes() { m_handshake = Handshake::stall; }
    // Answers the upgrade and sends a close frame with the code and reason in the same write.
    void acceptAndCloseHandshakes(quint16 code, const QByteArray &reason)
    {
        m_handshake = Handshake::acceptAndClose;
        m_closeCode = code;
        m_closeReason = reason;
    }
    // The Sec-WebSocket-Accept value that answers a client's Sec-WebSocket-Key.
    static QByteArray acceptFor(const QByteArray &key);
    // A server's burst of pings in one piece: count - 1 empty ones, then one whose payload is "last".
    static QByteArray pingBurst(int count);

    int connectionCount() const { return int(m_connections.size()); }
    // Every request seen, in order: handshakes (also refused and stalled ones) and plain HTTP requests.
    int requestCount() const { return int(m_requests.size()); }
    const QList<Request> &requests() const { return m_requests; }
    Connection &connection(int index = 0) { return *m_connections[index]; }

    void sendText(int index, const QByteArray &text);
    void sendBinary(int index, const QByteArray &data);
    // Writes bytes as they are onto the connection's socket, between whole frames: frames QWebSocket does not send
    // (a burst of pings in one write).
    void sendRaw(int index, const QByteArray &bytes);
    void closeConnection(int index, quint16 code = 1000, const QString &reason = {});
    // Drops the TCP connection without a close frame.
    void dropConnection(int index);

    // Pump the event loop until the condition holds (a few seconds at most).
    bool waitForConnection(int count = 1);
    bool waitForMessages(int index, int count);
    bool waitForDisconnect(int index);
    bool waitForRequests(int count);

protected:
    virtual void onMessage(int index, const Message &message);
    // A request's head has arrived (a handshake, or a plain HTTP request with its body), before it is answered.
    virtual void onRequest(const Request &request) { Q_UNUSED(request) }

private:
    void onPendingTcp();
    void readRequestHead(QTcpSocket *socket);
    static void writeHttpReply(QTcpSocket *socket, const HttpReply &reply);

    QTcpServer m_tcp;
    QWebSocketServer m_ws;
    Handshake m_handshake = Handshake::accept;
    int m_refuseStatus = 0;
    quint16 m_closeCode = 0;
    QByteArray m_closeReason;
    QList<Request> m_requests;
    QList<QTcpSocket *> m_stalled;
    QList<QPointer<QTcpSocket>> m_upgrading; // handed to the WebSocket server, not yet a connection
    QList<QPair<QPointer<QTcpSocket>, Request>> m_heldHttp;
    std::vector<std::unique_ptr<Connection>> m_connections;
};
