#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// One speaker-mode recording as "speaker.json" keeps it. Its audio is "speaker-audio"/audioFile in the data folder.
struct SpeakerSession {
    QUuid id;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt; // absent while the recording runs
    double durationSec = 0;           // recorded audio, gaps not included
    qint64 gapCount = 0;
    double gapSec = 0;
    QString audioFile; // "<UPPER-CASE UUID>.qlop"
    std::optional<QString> recordingError;

    static std::optional<SpeakerSession> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;

    // The audio file name names a file inside "speaker-audio" and nothing else (no folder part, not "." or "..").
    bool hasPlainAudioFileName() const;

    bool operator==(const SpeakerSession &) const = default;
};
