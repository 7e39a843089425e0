#pragma once

#include "speech/ASRSession.h"
#include "speech/SocketEventStream.h"
#include "speech/WebSocketConnection.h"

#include <QObject>

// What the WebSocket recognizers share: the event stream and its ending rules. A final event (finished, failed)
// closes the socket with 1000 and ends the stream normally; a cancel closes it with 1001 and ends the stream
// normally; a failed opening request or read ends it with the error, or with the ManagedProxyError of a refused
// handshake's HTTP status. Once closed nothing more is sent and later socket errors are swallowed.
class StreamingASRClient : public QObject, public ASRSession {
    Q_OBJECT
public:
    ~StreamingASRClient() override;

    AsyncStream<ASREvent>::Ptr events() override;
    void cancel() override;

protected:
    explicit StreamingASRClient(QObject *parent);

    // Set once by the constructor of the concrete client; owned by this object.
    void setConnection(WebSocketConnection *connection) { m_ws = connection; }
    WebSocketConnection &connection() const { return *m_ws; }
    bool isClosed() const { return m_stream.isClosed(); }

    // Sends the service's opening request; a failure ends the stream with it.
    virtual QCoro::Task<void> sendOpeningRequest() = 0;
    virtual void handleMessage(const WebSocketMessage &message) = 0;

    void yield(ASREvent event);
    void endWithFinalEvent(ASREvent event);

private:
    QCoro::Task<void> runSession();

    WebSocketConnection *m_ws = nullptr;
    SocketEventStream<ASREvent> m_stream;
};
