/*
 * Runs one voice command over a realtime WebSocket and reports the replies as a stream of
 * OmniEvent. events() opens the socket and starts runSession(), which sends the session settings,
 * then the audio queued so far, then a finish that was asked for early, and after that reads
 * messages until the stream closes. send() and finish() may be called before the settings are out:
 * m_sessionSent decides whether they queue or write directly. Service errors arrive as a failed
 * event, while transport errors end the stream through terminate().
 */
#include "speech/QwenOmniRealtimeClient.h"

#include "speech/DashScopeService.h"
#include "support/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

QUrl endpointURL(const QString &endpoint, const QString &model)
{
    // Only an empty endpoint takes the built-in one: a text that is not a URL (perhaps carrying the account's token)
    // must not be sent to another host.
    QUrl url = endpoint.isEmpty() ? QwenOmniRealtimeClient::defaultEndpoint() : QUrl(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return {};
    // Replaces any query the endpoint already had. Encoding keeps the model name one value:
    // "a/b&c" becomes "a%2Fb%26c".
    url.setQuery(QStringLiteral("model=") + QString::fromLatin1(QUrl::toPercentEncoding(model)));
    return url;
}

} // namespace

QwenOmniRealtimeClient::QwenOmniRealtimeClient(const QString &endpoint, const QString &apiKey, const QString &model,
                                               const QString &instructions, const QByteArray &toolsJSON,
                                               const std::optional<QString> &transcriptionModel, Clock &clock,
                                               QObject *parent)
    : QObject(parent)
    , m_url(endpointURL(endpoint, model))
    , m_instructions(instructions)
    , m_toolsJSON(toolsJSON)
    , m_transcriptionModel(transcriptionModel)
{
    // Without a valid URL no socket exists and m_ws stays null; events() then reports the error,
    // and terminate() and close() test for it.
    if (m_url.isValid())
        m_ws = new WebSocketConnection(m_url,
                                       {{"Authorization", DashScopeService::bearerAuthorization(apiKey)},
                                        {DashScopeService::kUserAgentHeader, DashScopeService::kUserAgent}},
                                       clock, this);
}

QwenOmniRealtimeClient::~QwenOmniRealtimeClient() = default;

QUrl QwenOmniRealtimeClient::defaultEndpoint()
{
    return DashScopeService::realtimeEndpoint();
}

AsyncStream<OmniEvent>::Ptr QwenOmniRealtimeClient::events()
{
    auto stream = m_stream.open();
    // When the stream cannot be opened, the caller gets one that has already ended, and no second
    // session starts.
    if (!stream)
        return SocketEventStream<OmniEvent>::ended();
    if (!m_ws) {
        terminate(std::make_exception_ptr(WebSocketError(QStringLiteral("地址无效"))));
        return stream;
    }
    m_ws->open();
    // Not awaited: a QCoro task starts at once and goes on after its Task object is dropped. No
    // caller would see an exception, so runSession() catches everything and passes it to
    // terminate().
    runSession();
    return stream;
}

QCoro::Task<void> QwenOmniRealtimeClient::runSession()
{
    QPointer<QwenOmniRealtimeClient> self(this);
    std::exception_ptr error;
    try {
        co_await sendSessionUpdate();
        if (!self)
            co_return;
        // Chunks that send() queues while this loop waits join the same queue, so the wire keeps the call order.
        while (!m_pendingAudio.empty() && !m_stream.isClosed()) {
            co_await sendAppend(m_pendingAudio.front());
            if (!self)
                co_return;
            m_pendingAudio.pop_front();
        }
        // Set only once the queue is empty, with no co_await in between, so a later chunk sent
        // directly cannot overtake a queued one.
        m_sessionSent = true;
        // A finish() that came early only left this flag; the commit goes out here, after the last
        // queued chunk.
        if (m_finishRequested) {
            m_finishRequested = false;
            co_await commitAndRespond();
            if (!self)
                co_return;
        }
        const auto messages = m_ws->messages();
        while (!m_stream.isClosed()) {
            const std::optional<WebSocketMessage> message = co_await messages->next();
            if (!self)
                co_return;
            // The connection has no more messages. With no exception caught, terminate() receives
            // a null error.
            if (!message)
                break;
            // The stream may have been closed during the wait, so it is tested again before the
            // event is handled.
            if (!message->binary && !m_stream.isClosed())
                handleEvent(message->data);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        terminate(error);
}

QCoro::Task<void> QwenOmniRealtimeClient::sendSessionUpdate()
{
    // An array or an object is passed on as it is; empty or malformed JSON leaves an empty list,
    // so the session still starts, without tools.
    QJsonValue tools = QJsonArray();
    const QJsonDocument parsed = QJsonDocument::fromJson(m_toolsJSON);
    if (parsed.isArray())
        tools = parsed.array();
    else if (parsed.isObject())
        tools = parsed.object();
    // With turn_detection null, the end of the input is marked by the explicit commit in
    // commitAndRespond().
    QJsonObject session{{QStringLiteral("modalities"), QJsonArray{QStringLiteral("text")}},
                        {QStringLiteral("input_audio_format"), QStringLiteral("pcm")},
                        {QStringLiteral("instructions"), m_instructions},
                        {QStringLiteral("turn_detection"), QJsonValue()},
                        {QStringLiteral("tools"), tools}};
    if (m_transcriptionModel)
        session.insert(QStringLiteral("input_audio_transcription"),
                       QJsonObject{{QStringLiteral("model"), *m_transcriptionModel}});
    // Built before the co_await: GCC 12 rejects an initializer list inside a co_await expression.
    const QJsonObject update{{QStringLiteral("event_id"), QStringLiteral("evt_session")},
                             {QStringLiteral("type"), QStringLiteral("session.update")},
                             {QStringLiteral("session"), session}};
    co_await sendJson(update);
}

QCoro::Task<void> QwenOmniRealtimeClient::sendAppend(QByteArray chunk)
{
    const QJsonObject append{{QStringLiteral("type"), QStringLiteral("input_audio_buffer.append")},
                             {QStringLiteral("audio"), QString::fromLatin1(chunk.toBase64())}};
    co_await sendJson(append);
}

QCoro::Task<void> QwenOmniRealtimeClient::sendJson(QJsonObject message)
{
    co_await m_ws->sendText(Json::encode(message));
}

QCoro::Task<void> QwenOmniRealtimeClient::send(QByteArray chunk)
{
    if (m_stream.isClosed())
        co_return;
    // Queued chunks are sent by runSession(), so a transport error for them ends the stream; a
    // chunk sent directly throws to the caller instead.
    if (!m_sessionSent) {
        m_pendingAudio.push_back(std::move(chunk));
        co_return;
    }
    co_await sendAppend(std::move(chunk));
}

QCoro::Task<void> QwenOmniRealtimeClient::finish()
{
    if (m_stream.isClosed() || m_finished)
        co_return;
    // Set before any wait, so a second call returns early and the input is committed once.
    m_finished = true;
    if (!m_sessionSent) {
        m_finishRequested = true;
        co_return;
    }
    QPointer<QwenOmniRealtimeClient> self(this);
    std::exception_ptr error;
    try {
        co_await commitAndRespond();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || !error)
        co_return;
    // The stream gets the error before the socket closes, because the close can also end the
    // message loop in runSession(), which has no error to report.
    terminate(error);
    m_ws->close(1001);
}

QCoro::Task<void> QwenOmniRealtimeClient::commitAndRespond()
{
    if (m_stream.isClosed())
        co_return;
    QPointer<QwenOmniRealtimeClient> self(this);
    // Zero samples are silence in PCM. The pad must precede the commit to be part of the committed
    // input.
    co_await sendAppend(QByteArray(kSilencePadBytes, '\0'));
    if (!self)
        co_return;
    const QJsonObject commit{{QStringLiteral("type"), QStringLiteral("input_audio_buffer.commit")}};
    co_await sendJson(commit);
    if (!self)
        co_return;
    const QJsonObject respond{{QStringLiteral("type"), QStringLiteral("response.create")}};
    co_await sendJson(respond);
    // Reported only after pad, commit and response request have all been sent; close() may have
    // ended the stream during those waits.
    if (self && !m_stream.isClosed())
        m_stream.yield(OmniEvent::makeSubmitted());
}

void QwenOmniRealtimeClient::handleEvent(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    const QJsonObject object = document.object();
    // Malformed JSON gives an empty object and is dropped here, as is a message without a string
    // type; neither ends the session.
    if (!document.isObject() || !object.value(QStringLiteral("type")).isString())
        return;
    const QString type = object.value(QStringLiteral("type")).toString();

    if (type == QLatin1String("conversation.item.input_audio_transcription.delta")) {
        // The two parts are joined into one transcript: text "turn on" and stash " the light" give
        // "turn on the light".
        const QString joined =
            Json::stringField(object, QStringLiteral("text")) + Json::stringField(object, QStringLiteral("stash"));
        if (!joined.isEmpty())
            m_stream.yield(OmniEvent::makeInputTranscript(joined));
    } else if (type == QLatin1String("conversation.item.input_audio_transcription.completed")) {
        // Uses the same event kind as the partial transcripts, so the consumer cannot tell from
        // the kind that this one is final.
        const QString transcript = Json::stringField(object, QStringLiteral("transcript"));
        if (!transcript.isEmpty())
            m_stream.yield(OmniEvent::makeInputTranscript(transcript));
    } else if (type == QLatin1String("response.text.delta")) {
        const QString delta = Json::stringField(object, QStringLiteral("delta"));
        if (!delta.isEmpty())
            m_stream.yield(OmniEvent::makeTextDelta(delta));
    } else if (type == QLatin1String("response.function_call_arguments.done")) {
        // The "{}" fallback gives a call without arguments an empty JSON object to parse instead
        // of an empty string.
        m_stream.yield(
            OmniEvent::makeFunctionCall(Json::stringField(object, QStringLiteral("name")),
                                        Json::stringField(object, QStringLiteral("arguments"), QStringLiteral("{}")),
                                        Json::stringField(object, QStringLiteral("call_id"))));
    } else if (type == QLatin1String("response.done") || type == QLatin1String("error")) {
        if (type == QLatin1String("response.done")) {
            m_stream.yield(OmniEvent::makeCompleted());
        } else {
            // The nested error.message wins over a top-level message; if neither is a string, a
            // fixed text is used, so a failed event is not silently blank for lack of a field.
            const QJsonValue inner = object.value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
            const QJsonValue outer = object.value(QStringLiteral("message"));
            m_stream.yield(OmniEvent::makeFailed(inner.isString()   ? inner.toString()
                                                 : outer.isString() ? outer.toString()
                                                                    : QStringLiteral("未知错误")));
        }
        // The last event is yielded before this point, since ending the stream also stops the loop
        // in runSession(). A service error ends it normally too, the failed event having carried
        // the message.
        m_ws->close(1000);
        m_stream.endNormally();
    }
}

void QwenOmniRealtimeClient::terminate(std::exception_ptr error)
{
    // The handshake status goes along with the error so the stream can take a refused connection
    // into account; 0 stands for no socket.
    m_stream.terminate(error, m_ws ? m_ws->handshakeStatus() : 0);
}

void QwenOmniRealtimeClient::close()
{
    // Makes repeated calls harmless, including one after the response has already ended the
    // stream.
    if (m_stream.isClosed())
        return;
    if (m_ws)
        m_ws->close(1001);
    m_stream.endNormally();
}

#include "moc_QwenOmniRealtimeClient.cpp"
