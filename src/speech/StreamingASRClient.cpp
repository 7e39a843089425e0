/*
 * Runs a recognizer's session as a coroutine that sends the opening request, then hands each
 * socket message to the subclass until the stream or the socket ends. events() starts it without
 * awaiting it, so its outcome reaches the caller through the stream.
 */
#include "speech/StreamingASRClient.h"

StreamingASRClient::StreamingASRClient(QObject *parent)
    : QObject(parent)
{}

StreamingASRClient::~StreamingASRClient() = default;

AsyncStream<ASREvent>::Ptr StreamingASRClient::events()
{
    auto stream = m_stream.open();
    if (!stream)
        return SocketEventStream<ASREvent>::ended();
    m_ws->open();
    runSession();
    return stream;
}

QCoro::Task<void> StreamingASRClient::runSession()
{
    // The client can be destroyed during a co_await, so self is checked before a member is touched
    // again.
    QPointer<StreamingASRClient> self(this);
    std::exception_ptr error;
    try {
        co_await sendOpeningRequest();
        if (!self)
            co_return;
        auto messages = m_ws->messages();
        while (!m_stream.isClosed()) {
            const std::optional<WebSocketMessage> message = co_await messages->next();
            if (!self)
                co_return;
            if (!message)
                break;
            // The stream may have been closed while the read was waiting.
            if (!m_stream.isClosed())
                handleMessage(*message);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        m_stream.terminate(error, m_ws->handshakeStatus());
}

void StreamingASRClient::cancel()
{
    if (m_stream.isClosed())
        return;
    m_ws->close(1001);
    m_stream.endNormally();
}

void StreamingASRClient::yield(ASREvent event)
{
    m_stream.yield(std::move(event));
}

void StreamingASRClient::endWithFinalEvent(ASREvent event)
{
    // The event goes in first, while the stream is still open.
    m_stream.yield(std::move(event));
    m_ws->close(1000);
    m_stream.endNormally();
}

#include "moc_StreamingASRClient.cpp"
