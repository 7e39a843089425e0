#pragma once

#include "speech/OmniEvent.h"
#include "speech/OmniSession.h"
#include "speech/SocketEventStream.h"
#include "speech/WebSocketConnection.h"
#include "support/AsyncStream.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <deque>
#include <optional>

class Clock;

// The realtime omni model's WebSocket client, for one voice command: a session update with the instructions and
// tools, the PCM as base64 appends, then a silence pad, a commit and a response request; the server's transcripts,
// text, function calls, completion and errors come back as OmniEvents. Chunks sent before the session update went
// out queue behind it in call order. Main thread only.
class QwenOmniRealtimeClient : public QObject, public OmniSession {
    Q_OBJECT
public:
    // 300 ms of 16 kHz mono 16-bit silence after the last chunk.
    static constexpr qsizetype kSilencePadBytes = 9600;

    // An empty endpoint takes the built-in one; any endpoint gets the query "model" alone. An endpoint that is not a
    // URL makes events() end with an error before anything is sent.
    QwenOmniRealtimeClient(const QString &endpoint, const QString &apiKey, const QString &model,
                           const QString &instructions, const QByteArray &toolsJSON,
                           const std::optional<QString> &transcriptionModel, Clock &clock, QObject *parent = nullptr);
    ~QwenOmniRealtimeClient() override;

    static QUrl defaultEndpoint();

    // The URL the client connects to; empty when the endpoint was not a URL.
    const QUrl &url() const { return m_url; }

    // Connects and starts the session; called once. Ends normally after "response.done", "error" or close(), and
    // with an error on a transport failure (the hosted proxy's refusal as its ManagedProxyError).
    AsyncStream<OmniEvent>::Ptr events() override;
    // Queues or sends one chunk; throws the transport's error while streaming. Dropped once closed.
    QCoro::Task<void> send(QByteArray chunk) override;
    // Ends the input; a failure ends the event stream instead of reaching the caller.
    QCoro::Task<void> finish() override;
    // Closes with 1001 and ends the stream normally; idempotent.
    void close() override;

private:
    QCoro::Task<void> runSession();
    QCoro::Task<void> sendSessionUpdate();
    QCoro::Task<void> sendAppend(QByteArray chunk);
    QCoro::Task<void> sendJson(QJsonObject message);
    QCoro::Task<void> commitAndRespond();
    void handleEvent(const QByteArray &text);
    void terminate(std::exception_ptr error);

    QUrl m_url;
    WebSocketConnection *m_ws = nullptr;
    QString m_instructions;
    QByteArray m_toolsJSON;
    std::optional<QString> m_transcriptionModel;
    SocketEventStream<OmniEvent> m_stream;
    bool m_sessionSent = false;
    bool m_finishRequested = false;
    bool m_finished = false;
    std::deque<QByteArray> m_pendingAudio;
};
