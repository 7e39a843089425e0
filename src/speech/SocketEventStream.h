#pragma once

#include "speech/ManagedProxyError.h"
#include "support/AsyncStream.h"

#include <exception>

// The event stream of a WebSocket session client and the rules for ending it, shared by the recognizers and the
// omni-model client. The stream is handed out once. Our own end (a final event, a cancel, a close) ends it normally;
// a failure ends it with the error, or with the ManagedProxyError of a refused handshake's HTTP status; once the
// session is closed a later failure (the read that our own close broke) ends nothing. Main thread only.
template <typename Event> class SocketEventStream {
public:
    using Ptr = typename AsyncStream<Event>::Ptr;

    SocketEventStream() = default;
    SocketEventStream(const SocketEventStream &) = delete;
    SocketEventStream &operator=(const SocketEventStream &) = delete;

    // A consumer must not wait for events of a client that is gone.
    ~SocketEventStream()
    {
        if (m_continuation)
            m_continuation->finish();
    }

    // The stream for the first call; null for any later call or once closed (callers hand out ended()).
    Ptr open()
    {
        if (m_opened || m_closed)
            return nullptr;
        m_opened = true;
        m_continuation = AsyncStream<Event>::create();
        return m_continuation;
    }
    static Ptr ended()
    {
        auto stream = AsyncStream<Event>::create();
        stream->finish();
        return stream;
    }

    bool isClosed() const { return m_closed; }

    // Events after the end are dropped.
    void yield(Event event)
    {
        if (m_continuation)
            m_continuation->push(std::move(event));
    }

    void endNormally() { terminate(nullptr, 0); }

    void terminate(std::exception_ptr error, int handshakeStatus)
    {
        if (m_continuation) {
            if (!error || m_closed)
                m_continuation->finish();
            else if (auto proxyError = ManagedProxyError::fromStatus(handshakeStatus))
                m_continuation->finishWithError(*proxyError);
            else
                m_continuation->finish(error);
        }
        m_continuation.reset();
        m_closed = true;
    }

private:
    Ptr m_continuation;
    bool m_opened = false;
    bool m_closed = false;
};
