/*
 * Runs one recognition as a task over a WebSocket: a run-task text message opens it, binary
 * messages carry the audio, and finish-task says that the audio is over. Both commands carry the
 * task id made in the constructor, so one object serves one task. Replies arrive separately
 * through handleMessage, which turns them into ASREvents for the session's stream; the caller
 * waits for the started event before it sends audio.
 */
#include "speech/FunASRStreamClient.h"

#include "speech/DashScopeService.h"
#include "speech/ServiceEndpoints.h"
#include "support/Json.h"

#include <QJsonDocument>
#include <QUuid>

namespace {

// The service ties finish-task to its run-task by the task id, so both must be given the same one.
QJsonObject header(const QString &action, const QString &taskID)
{
    return QJsonObject{{QStringLiteral("action"), action},
                       {QStringLiteral("task_id"), taskID},
                       {QStringLiteral("streaming"), QStringLiteral("duplex")}};
}

} // namespace

FunASRStreamClient::FunASRStreamClient(const QUrl &endpoint, const QString &apiKey, const QString &model,
                                       std::optional<QString> vocabularyID, Settings &settings, Clock &clock,
                                       QObject *parent)
    : StreamingASRClient(parent)
    , m_settings(settings)
    , m_requestURL(endpoint)
    , m_headers{{"Authorization", DashScopeService::recognitionAuthorization(apiKey)},
                {DashScopeService::kUserAgentHeader, DashScopeService::kUserAgent}}
    , m_finalizationPolicy(ASRFinalizationPolicy::forDashScopeModel(model))
    , m_taskID(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower())
    , m_model(model)
    , m_vocabularyID(std::move(vocabularyID))
{
    // Made in the body because it reads m_requestURL and m_headers, which are initialised by then.
    setConnection(new WebSocketConnection(m_requestURL, m_headers, clock, this));
}

QUrl FunASRStreamClient::defaultEndpoint()
{
    return QUrl(kFunASRDefaultEndpoint);
}

QCoro::Task<void> FunASRStreamClient::sendOpeningRequest()
{
    // Chunks go out exactly as send() receives them, so callers must supply PCM at 16000 samples
    // per second to match this declaration.
    QJsonObject parameters{{QStringLiteral("format"), QStringLiteral("pcm")}, {QStringLiteral("sample_rate"), 16000}};
    // Read once, when the task opens: a later change of the setting does not reach a running
    // session. When it is off the keys are left out, not sent as false.
    if (serverSideCleanupEnabled(m_settings)) {
        parameters.insert(QStringLiteral("disfluency_removal_enabled"), true);
        parameters.insert(QStringLiteral("punctuation_prediction_enabled"), true);
        parameters.insert(QStringLiteral("inverse_text_normalization_enabled"), true);
    }
    if (m_vocabularyID)
        parameters.insert(QStringLiteral("vocabulary_id"), *m_vocabularyID);
    const QJsonObject payload{{QStringLiteral("task_group"), QStringLiteral("audio")},
                              {QStringLiteral("task"), QStringLiteral("asr")},
                              {QStringLiteral("function"), QStringLiteral("recognition")},
                              {QStringLiteral("model"), m_model},
                              {QStringLiteral("parameters"), parameters},
                              {QStringLiteral("input"), QJsonObject()}};
    const QJsonObject runTask{{QStringLiteral("header"), header(QStringLiteral("run-task"), m_taskID)},
                              {QStringLiteral("payload"), payload}};
    co_await connection().sendText(Json::encode(runTask));
}

QCoro::Task<void> FunASRStreamClient::send(QByteArray chunk)
{
    if (isClosed())
        co_return;
    // A transport error leaves through this co_await to the caller, unlike in finish(), which
    // swallows it.
    co_await connection().sendBinary(std::move(chunk));
}

QCoro::Task<void> FunASRStreamClient::finish()
{
    if (isClosed())
        co_return;
    const QJsonObject finishTask{{QStringLiteral("header"), header(QStringLiteral("finish-task"), m_taskID)},
                                 {QStringLiteral("payload"), QJsonObject{{QStringLiteral("input"), QJsonObject()}}}};
    try {
        co_await connection().sendText(Json::encode(finishTask));
    } catch (...) {
        // Not reported: the finalization policy bounds the wait for the end.
    }
}

// A message that is binary, malformed or of an unexpected shape is dropped without ending the
// session.
void FunASRStreamClient::handleMessage(const WebSocketMessage &message)
{
    if (message.binary)
        return;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message.data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonValue headerValue = document.object().value(QStringLiteral("header"));
    if (!headerValue.isObject())
        return;
    const QJsonObject head = headerValue.toObject();
    const QJsonValue event = head.value(QStringLiteral("event"));
    if (!event.isString())
        return;
    const QString name = event.toString();

    if (name == QLatin1String("task-started")) {
        yield(ASREvent::makeStarted());
    } else if (name == QLatin1String("result-generated")) {
        const QJsonValue payload = document.object().value(QStringLiteral("payload"));
        // toObject() on a missing or mistyped value gives an empty object, so the chain can run
        // first and the single check below catches a gap at any level.
        const QJsonValue output = payload.toObject().value(QStringLiteral("output"));
        const QJsonValue sentence = output.toObject().value(QStringLiteral("sentence"));
        if (!payload.isObject() || !output.isObject() || !sentence.isObject())
            return;
        const QJsonObject s = sentence.toObject();
        const QJsonValue textValue = s.value(QStringLiteral("text"));
        if (!textValue.isString())
            return;
        if (s.value(QStringLiteral("heartbeat")).toBool(false))
            return;
        const QJsonValue idValue = s.value(QStringLiteral("sentence_id"));
        const double idNumber = idValue.toDouble();
        // JSON numbers arrive as doubles, which hold whole numbers exactly up to about 9.007e15;
        // the bound keeps the cast exact. So 3.0 gives id 3, while 3.5, the string "3" or a
        // missing id gives 0, and sentences sharing id 0 replace one another.
        const bool integral = idValue.isDouble() && idNumber == std::floor(idNumber) && std::abs(idNumber) < 9.0e15;
        // Without a boolean true here the sentence counts as still changing.
        const QJsonValue endValue = s.value(QStringLiteral("sentence_end"));
        ASRSentence result{integral ? qint64(idNumber) : 0, textValue.toString(),
                           endValue.isBool() && endValue.toBool()};
        yield(ASREvent::makeSentence(std::move(result)));
    } else if (name == QLatin1String("task-finished")) {
        // Not a plain yield, since the stream has to end after finished or failed.
        endWithFinalEvent(ASREvent::makeFinished());
    } else if (name == QLatin1String("task-failed")) {
        // The error fields sit in the header, not the payload. Each falls back separately, so a
        // failure lacking either is still reported.
        const QJsonValue code = head.value(QStringLiteral("error_code"));
        const QJsonValue message = head.value(QStringLiteral("error_message"));
        endWithFinalEvent(ASREvent::makeFailed(code.isString() ? code.toString() : QStringLiteral("UNKNOWN"),
                                               message.isString() ? message.toString() : QStringLiteral("未知错误")));
    }
}

#include "moc_FunASRStreamClient.cpp"
