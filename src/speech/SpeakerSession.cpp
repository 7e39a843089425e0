/*
 * Turns a speaker session into a JSON object and back, and checks its audio file name before a
 * path is built from it.
 */
#include "speech/SpeakerSession.h"

#include "support/Json.h"

std::optional<SpeakerSession> SpeakerSession::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    SpeakerSession s;
    s.id = r.uuid(QStringLiteral("id"));
    s.startedAt = r.date(QStringLiteral("startedAt"));
    s.endedAt = r.optDate(QStringLiteral("endedAt"));
    s.durationSec = r.number(QStringLiteral("durationSec"));
    s.gapCount = r.integer(QStringLiteral("gapCount"));
    s.gapSec = r.number(QStringLiteral("gapSec"));
    s.audioFile = r.string(QStringLiteral("audioFile"));
    s.recordingError = r.optString(QStringLiteral("recordingError"));
    // The reads above hand back plain values, so it is finish() that decides whether the caller
    // gets the session or nothing.
    return r.finish(std::move(s), error);
}

QJsonObject SpeakerSession::toJson() const
{
    QJsonObject o{
        {QStringLiteral("id"), Json::uuidToJson(id)}, {QStringLiteral("startedAt"), Json::dateToJson(startedAt)},
        {QStringLiteral("durationSec"), durationSec}, {QStringLiteral("gapCount"), gapCount},
        {QStringLiteral("gapSec"), gapSec},           {QStringLiteral("audioFile"), audioFile},
    };
    // An absent optional is left out of the object rather than written as null.
    if (endedAt)
        o.insert(QStringLiteral("endedAt"), Json::dateToJson(*endedAt));
    if (recordingError)
        o.insert(QStringLiteral("recordingError"), *recordingError);
    return o;
}

bool SpeakerSession::hasPlainAudioFileName() const
{
    // An empty name would give the folder itself, "a/b" or ".." would lead elsewhere, and a zero
    // character would cut the name short in C file calls.
    return !audioFile.isEmpty() && !audioFile.contains(QLatin1Char('/')) && !audioFile.contains(QChar(0)) &&
           audioFile != QLatin1String(".") && audioFile != QLatin1String("..");
}
