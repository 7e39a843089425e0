#pragma once

#include "support/AppError.h"
#include "support/AsyncStream.h"
#include "support/Clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

// A failure of the connection: network, TLS, a refused or malformed handshake, a protocol violation, an oversized
// message or an unexpected close. httpStatus() is the status of a refused handshake (0 otherwise); closeCode() and
// closeReason() those of a close the server started (0 and empty otherwise).
class WebSocketError : public AppError {
public:
    explicit WebSocketError(const QString &detail, int httpStatus = 0)
        : AppError(QStringLiteral("语音服务连接失败：") + detail)
        , m_detail(detail)
        , m_httpStatus(httpStatus)
    {}
    static WebSocketError serverClosed(quint16 code, const QString &reason);

    const QString &detail() const { return m_detail; }
    int httpStatus() const { return m_httpStatus; }
    quint16 closeCode() const { return m_closeCode; }
    const QString &closeReason() const { return m_closeReason; }

private:
    QString m_detail;
    int m_httpStatus;
    quint16 m_closeCode = 0;
    QString m_closeReason;
};

struct WebSocketMessage {
    bool binary = false;
    QByteArray data;
};

// A WebSocket client connection (RFC 6455) that does its own upgrade handshake, so the HTTP status of a refused
// handshake is known exactly (the hosted proxy reports its refusals that way) and the request headers go out with
// the spelling given. Main thread only. Credentials never travel in the clear: "ws" is accepted for loopback
// hosts only, "wss" verifies the peer.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    enum class State { idle, connecting, open, closing, closed };

    static constexpr qint64 kDefaultMaxMessageSize = 4 * 1024 * 1024;
    static constexpr int kMaxHandshakeBytes = 64 * 1024;
    // The request timeout: connecting and the upgrade handshake must be done by then.
    static constexpr Clock::Duration kHandshakeTimeout = std::chrono::seconds(60);
    // How long a close waits for the server's close before the socket is dropped.
    static constexpr Clock::Duration kCloseTimeout = std::chrono::seconds(5);
    // What one turn of the event loop reads at most: a flood of small frames (a burst of pings, a stream of tiny
    // messages) is read over many turns, so that the thread never stops answering for it; a larger message simply
    // takes more turns to arrive. A turn ends when the first of its budgets runs out: its time on the monotonic
    // clock, its bytes, its frames, or the messages it hands on (their reader handles each before the next turn).
    // The budgets are wide enough that a turn's own cost in the event loop stays small beside its reading: a flood
    // is read nearly as fast as in one piece.
    static constexpr Clock::Duration kTimePerTurn{8};
    static constexpr qint64 kBytesPerTurn = 1024 * 1024;
    static constexpr int kFramesPerTurn = 4096;
    static constexpr int kMessagesPerTurn = 2048;

    WebSocketConnection(QUrl url, Headers headers, Clock &clock, QObject *parent = nullptr);
    ~WebSocketConnection() override;

    // "localhost" or a loopback address: the only hosts that may be reached without encryption.
    static bool isLoopbackHost(const QString &host);

    void setMaxMessageSize(qint64 bytes) { m_maxMessageSize = bytes; }

    State state() const { return m_state; }
    // The status of the handshake's HTTP response; 0 while none arrived.
    int handshakeStatus() const { return m_httpStatus; }

    // Starts connecting. Incoming messages arrive on messages(); it ends normally after a close we started, and
    // with a WebSocketError on any failure or a close by the server.
    void open();
    AsyncStream<WebSocketMessage>::Ptr messages() const { return m_messages; }

    // Wait for the connection to open, then queue the message; throw WebSocketError when it cannot be sent.
    QCoro::Task<void> sendText(QByteArray utf8);
    QCoro::Task<void> sendBinary(QByteArray data);

    // Closes with the code (no reason). While still connecting the socket is dropped at once.
    void close(quint16 code);
    void abort();

private:
    struct OpenWait {
        bool done = false;
        std::vector<std::coroutine_handle<>> handles;
    };
    struct OpenAwaiter {
        std::shared_ptr<OpenWait> wait;
        bool await_ready() const { return wait->done; }
        void await_suspend(std::coroutine_handle<> h) { wait->handles.push_back(h); }
        void await_resume() const {}
    };

    QCoro::Task<void> sendFrame(quint8 opcode, QByteArray payload);
    void writeFrame(quint8 opcode, const QByteArray &payload);
    void onConnected();
    void onReadyRead();
    // One bounded turn of reading; the next is posted behind what else the event loop has to do.
    void readTurn();
    bool readHandshake();
    struct TurnBudget {
        Clock::Duration deadline;
        int frames;
        int messages;
    };
    // Reads the complete frames of the buffer within the turn's budgets; true when a frame is still incomplete
    // (more bytes are needed), false when a budget ran out or the connection ended.
    bool readFrames(TurnBudget &budget);
    void handleControl(quint8 opcode, const QByteArray &payload);
    void fail(const QString &detail, int httpStatus = 0);
    void finishClosed();
    // Ends the connection: the message stream ends (with the failure, if any), waiting senders resume, the socket
    // goes (after what is queued, when graceful).
    void end(std::exception_ptr failure, bool graceful);
    void releaseOpenWaiters();

    QUrl m_url;
    Headers m_headers;
    Clock &m_clock;
    State m_state = State::idle;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_key;
    QByteArray m_buffer;
    QByteArray m_fragments;
    quint8 m_fragmentOpcode = 0;
    bool m_closeSent = false;
    bool m_turnQueued = false;
    // The latest ping not yet answered: a burst of pings gets one pong, once what arrived has been read.
    std::optional<QByteArray> m_pendingPong;
    int m_httpStatus = 0;
    qint64 m_maxMessageSize = kDefaultMaxMessageSize;
    TimerHandle m_timer;
    std::exception_ptr m_failure;
    std::shared_ptr<OpenWait> m_openWait = std::make_shared<OpenWait>();
    AsyncStream<WebSocketMessage>::Ptr m_messages = AsyncStream<WebSocketMessage>::create();
};
