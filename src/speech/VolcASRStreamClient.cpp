/*
 * Speaks the service's binary protocol on top of the shared streaming client. The constructor
 * settles the address, the headers and whether a second pass is asked for; sendOpeningRequest()
 * then frames the JSON of fullRequest() and reports the start. send() and finish() frame the audio
 * and the closing packet, while handleMessage() unpacks the answers into sentence, finished or
 * failed events. The byte count and the two time marks serve the log lines only.
 */
#include "speech/VolcASRStreamClient.h"

#include "speech/ServiceEndpoints.h"
#include "support/Clock.h"
#include "support/Json.h"
#include "support/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <QtEndian>

namespace {

const QString kAsyncPath = QStringLiteral("/api/v3/sauc/bigmodel");

double inSeconds(Clock::Duration d)
{
    return double(d.count()) / 1000.0;
}

// Gives nothing for broken JSON, and also for valid JSON whose top level is not an object, such as
// an array.
std::optional<QJsonObject> parseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Items without a string "text" are skipped; the others are joined with no separator.
QString joinedTexts(const QJsonArray &items)
{
    QString out;
    for (const QJsonValue &item : items) {
        const QJsonValue text = item.toObject().value(QStringLiteral("text"));
        if (text.isString())
            out += text.toString();
    }
    return out;
}

} // namespace

VolcASRStreamClient::VolcASRStreamClient(const QString &apiKey, const QString &resourceID, const QUrl &endpoint,
                                         const QString &model, QList<Hotword> hotwords,
                                         const std::optional<QString> &bearerToken, Settings &settings, Clock &clock,
                                         QObject *parent)
    : StreamingASRClient(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_requestURL(endpoint)
    , m_modelName(model.isEmpty() ? QStringLiteral("bigmodel") : model)
    , m_hotwords(std::move(hotwords))
{
    // The comparison is exact: "/api/v3/sauc/bigmodel" gains "_async", while any other path is
    // used as given.
    if (m_requestURL.path() == kAsyncPath)
        m_requestURL.setPath(kAsyncPath + QStringLiteral("_async"));
    const bool hosted = bearerToken && !bearerToken->isEmpty();
    // Tested after the rewrite above, so an endpoint given with the plain path gets the second
    // pass too.
    m_useSecondPass = hosted || m_requestURL.path().endsWith(QStringLiteral("/bigmodel_async"));

    if (hosted) {
        m_headers.append({"Authorization", "bearer " + bearerToken->toUtf8()});
    } else {
        m_headers.append({"X-Api-Key", apiKey.toUtf8()});
        m_headers.append({"X-Api-Resource-Id",
                          resourceID.isEmpty() ? QByteArray("volc.bigasr.sauc.duration") : resourceID.toUtf8()});
    }
    // Two separate random ids, made anew for each client.
    m_headers.append({"X-Api-Request-Id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8()});
    m_headers.append({"X-Api-Connect-Id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8()});
    // The connection takes the address and headers by value, so both must be complete by now.
    setConnection(new WebSocketConnection(m_requestURL, m_headers, clock, this));
}

QUrl VolcASRStreamClient::defaultEndpoint()
{
    return QUrl(kVolcASRDefaultEndpoint);
}

QByteArray VolcASRStreamClient::frame(const Header &header, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(8 + payload.size());
    out.append(reinterpret_cast<const char *>(header.data()), 4);
    uchar size[4];
    // A payload of 3200 bytes gives the size bytes 00 00 0C 80.
    qToBigEndian<quint32>(quint32(payload.size()), size);
    out.append(reinterpret_cast<const char *>(size), 4);
    out.append(payload);
    return out;
}

std::optional<QJsonObject> VolcASRStreamClient::parseFrame(const QByteArray &bytes)
{
    const qint64 total = bytes.size();
    if (total < 4)
        return std::nullopt;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    // The low half of the first byte counts the header in 4-byte words: 0x11 gives 1, so 4 bytes.
    // A count of 0 is raised to 4, so the size is not looked for inside the fixed header.
    const qint64 headerSize = std::max<qint64>((data[0] & 0x0F) * 4, 4);
    // The lowest bit of the second byte announces four more bytes before the size: with 0x91 the
    // size stands at offset 8 and the payload starts at 12.
    const qint64 sizeOffset = headerSize + ((data[1] & 0x1) ? 4 : 0);
    if (total < sizeOffset + 4)
        return std::nullopt;
    // Held in 64 bits, so the sum below cannot overflow even for the largest 32-bit size.
    const qint64 size = qFromBigEndian<quint32>(data + sizeOffset);
    // A size larger than what arrived is refused; bytes beyond the announced size are ignored.
    if (size == 0 || total < sizeOffset + 4 + size)
        return std::nullopt;
    return parseObject(bytes.mid(sizeOffset + 4, size));
}

std::optional<QJsonObject> VolcASRStreamClient::parseFrameLenient(const QByteArray &bytes)
{
    if (auto json = parseFrame(bytes))
        return json;
    const qsizetype brace = bytes.indexOf('{');
    if (brace < 0)
        return std::nullopt;
    return parseObject(bytes.mid(brace));
}

QString VolcASRStreamClient::extractText(const QJsonObject &json)
{
    // Tries result.text, the joined utterances, a result that is itself a list, then a top-level
    // text. An empty result.text falls through to the next source, but a list of utterances
    // settles the answer even when it joins to nothing.
    const QJsonValue result = json.value(QStringLiteral("result"));
    if (result.isObject()) {
        const QJsonObject object = result.toObject();
        const QJsonValue text = object.value(QStringLiteral("text"));
        if (text.isString() && !text.toString().isEmpty())
            return text.toString();
        const QJsonValue utterances = object.value(QStringLiteral("utterances"));
        if (utterances.isArray())
            return joinedTexts(utterances.toArray());
    }
    if (result.isArray())
        return joinedTexts(result.toArray());
    const QJsonValue text = json.value(QStringLiteral("text"));
    return text.isString() ? text.toString() : QString();
}

QJsonObject VolcASRStreamClient::fullRequest() const
{
    QJsonObject request{{QStringLiteral("model_name"), m_modelName},
                        {QStringLiteral("enable_itn"), true},
                        {QStringLiteral("enable_punc"), true},
                        {QStringLiteral("result_type"), QStringLiteral("full")},
                        {QStringLiteral("show_utterances"), true}};
    if (m_useSecondPass)
        request.insert(QStringLiteral("enable_nonstream"), true);
    // Read when the request is built, not in the constructor, so the setting counts as it stands
    // when the session opens.
    if (serverSideCleanupEnabled(m_settings))
        request.insert(QStringLiteral("enable_ddc"), true);
    if (!m_hotwords.isEmpty()) {
        QJsonArray words;
        // Hotwords past the first 60 are dropped.
        for (const Hotword &word : m_hotwords.mid(0, kMaxHotwords))
            words.append(QJsonObject{{QStringLiteral("word"), word.text}});
        // The context is a string that itself holds JSON, so the list is encoded here and escaped
        // again with the whole request.
        const QString context = QString::fromUtf8(Json::encode(QJsonObject{{QStringLiteral("hotwords"), words}}));
        request.insert(QStringLiteral("corpus"), QJsonObject{{QStringLiteral("context"), context}});
    }
    // The format named here makes 16000 samples × 2 bytes × 1 channel = 32000 bytes a second, the
    // figure finish() divides by. Chunks given to send() must already have it, as nothing converts
    // them.
    return QJsonObject{{QStringLiteral("user"), QJsonObject{{QStringLiteral("uid"), QStringLiteral("quillon")}}},
                       {QStringLiteral("audio"), QJsonObject{{QStringLiteral("format"), QStringLiteral("pcm")},
                                                             {QStringLiteral("rate"), 16000},
                                                             {QStringLiteral("bits"), 16},
                                                             {QStringLiteral("channel"), 1},
                                                             {QStringLiteral("codec"), QStringLiteral("raw")}}},
                       {QStringLiteral("request"), request}};
}

QCoro::Task<void> VolcASRStreamClient::sendOpeningRequest()
{
    QPointer<VolcASRStreamClient> self(this);
    // Waits until the connection is open, and throws if it ends first; runSession() catches that
    // and ends the stream with it.
    co_await connection().sendBinary(frame(kFullClientRequest, Json::encode(fullRequest())));
    // The service sends no acknowledgement: audio may flow once the request is out.
    if (self && !isClosed())
        yield(ASREvent::makeStarted());
}

QCoro::Task<void> VolcASRStreamClient::send(QByteArray chunk)
{
    // Audio that comes after the end is dropped without an error.
    if (isClosed())
        co_return;
    QPointer<VolcASRStreamClient> self(this);
    const qint64 length = chunk.size();
    co_await connection().sendBinary(frame(kAudioOnlyRequest, chunk));
    // Reached only when the frame was written; a failed send throws to the caller and leaves the
    // count alone.
    if (self)
        m_uplinkBytes += length;
}

QCoro::Task<void> VolcASRStreamClient::finish()
{
    if (isClosed())
        co_return;
    QPointer<VolcASRStreamClient> self(this);
    const Clock::Duration started = m_clock.elapsed();
    try {
        // The packet carries no audio: the flag in its header, not its size, marks the end.
        co_await connection().sendBinary(frame(kLastAudioRequest, {}));
    } catch (const std::exception &error) {
        // A failed last packet is logged and goes no further, so finish() returns normally and the
        // read loop is left to end the stream.
        if (self)
            Log::line(QStringLiteral("[VolcASR] 末包发送失败: %@"), {QString::fromUtf8(error.what())});
        co_return;
    }
    if (!self)
        co_return;
    const Clock::Duration now = m_clock.elapsed();
    m_finishSentAt = now;
    // In the log, -1.0 stands for no result so far.
    const double sinceResult = m_lastResultAt ? inSeconds(now - *m_lastResultAt) : -1.0;
    // With 96000 bytes sent, the line shows 94 KB and 3.0 s.
    Log::line(QStringLiteral("[VolcASR] 末包已发出 (上行 %@ KB ≈ %@s 音频, send 耗时 %@s, 距上条结果 %@s)"),
              {QString::number(double(m_uplinkBytes) / 1024.0, 'f', 0),
               QString::number(double(m_uplinkBytes) / 32000.0, 'f', 1),
               QString::number(inSeconds(now - started), 'f', 1), QString::number(sinceResult, 'f', 1)});
}

void VolcASRStreamClient::handleMessage(const WebSocketMessage &message)
{
    const QByteArray &bytes = message.data;
    // The type and the flags sit in the second byte, so anything shorter cannot be judged.
    if (bytes.size() < 2)
        return;
    // The upper half is the type and the lower half the flags: 0x93 is type 9 with the last-packet
    // bit 0x2 set.
    const int type = quint8(bytes.at(1)) >> 4;
    const std::optional<QJsonObject> json = parseFrameLenient(bytes);
    if (type == 15) {
        // An error without readable JSON still ends the session, with the code "UNKNOWN" and the
        // default text.
        const QJsonObject j = json.value_or(QJsonObject());
        const QJsonValue error = j.value(QStringLiteral("error"));
        const QJsonValue message = j.value(QStringLiteral("message"));
        const QJsonValue codeValue = j.value(QStringLiteral("code"));
        // The code may come as a string or a number; a number is written without decimals or
        // exponent, as 1000000 rather than 1e+06.
        QString code = QStringLiteral("UNKNOWN");
        if (codeValue.isString())
            code = codeValue.toString();
        else if (codeValue.isDouble())
            code = QString::number(codeValue.toDouble(), 'f', 0);
        const QString text = error.isString()     ? error.toString()
                             : message.isString() ? message.toString()
                                                  : QStringLiteral("火山识别错误");
        endWithFinalEvent(ASREvent::makeFailed(code, text));
        return;
    }
    if (type != 9)
        return;
    const bool last = quint8(bytes.at(1)) & 0x2;
    // A last packet without JSON or text yields no sentence but still finishes the session below.
    if (json) {
        const QString text = extractText(*json);
        if (!text.isEmpty()) {
            m_lastResultAt = m_clock.elapsed();
            // Has to come before the finished event, which ends the stream; the last packet's
            // sentence is the one marked as ended.
            yield(ASREvent::makeSentence(ASRSentence{0, text, last}));
        }
    }
    if (last) {
        // The last answer can arrive before finish() has noted its time, and then there is no span
        // to log.
        if (m_finishSentAt)
            Log::line(QStringLiteral("[VolcASR] 收到末包 (距末包发出 %@s)"),
                      {QString::number(inSeconds(m_clock.elapsed() - *m_finishSentAt), 'f', 1)});
        endWithFinalEvent(ASREvent::makeFinished());
    }
}

#include "moc_VolcASRStreamClient.cpp"
