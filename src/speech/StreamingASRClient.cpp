#include "speech/StreamingASRClient.h"

#include "speech/ManagedProxyError.h"

StreamingASRClient::StreamingASRClient(QObject *parent)
    : QObject(parent)
{}

StreamingASRClient::~StreamingASRClient()
{
    // A consumer must not wait for events of a client that is gone.
    if (m_continuation)
        m_continuation->finish();
}

AsyncStream<ASREvent>::Ptr StreamingASRClient::events()
{
    auto stream = AsyncStream<ASREvent>::create();
    if (m_closed || m_continuation) {
        stream->finish();
        return stream;
    }
    m_continuation = stream;
    m_ws->open();
    runSession();
    return stream;
}

QCoro::Task<void> StreamingASRClient::runSession()
{
    QPointer<StreamingASRClient> self(this);
    std::exception_ptr error;
    try {
        co_await sendOpeningRequest();
        if (!self)
            co_return;
        auto messages = m_ws->messages();
        while (!m_closed) {
            const std::optional<WebSocketMessage> message = co_await messages->next();
            if (!self)
                co_return;
            if (!message)
                break;
            if (!m_closed)
                handleMessage(*message);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        terminate(error);
}

void StreamingASRClient::cancel()
{
    if (m_closed)
        return;
    m_closed = true;
    m_ws->close(1001);
    if (m_continuation)
        m_continuation->finish();
    m_continuation.reset();
}

void StreamingASRClient::yield(ASREvent event)
{
    if (m_continuation)
        m_continuation->push(std::move(event));
}

void StreamingASRClient::endWithFinalEvent(ASREvent event)
{
    yield(std::move(event));
    m_closed = true;
    m_ws->close(1000);
    terminate(nullptr);
}

void StreamingASRClient::terminate(std::exception_ptr error)
{
    if (m_continuation) {
        if (!error || m_closed) {
            m_continuation->finish();
        } else if (auto proxyError = ManagedProxyError::fromStatus(m_ws->handshakeStatus())) {
            m_continuation->finishWithError(*proxyError);
        } else {
            m_continuation->finish(error);
        }
    }
    m_continuation.reset();
    m_closed = true;
}
