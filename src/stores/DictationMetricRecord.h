#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// Quality of one reviewed delivery. Every field is written and required.
struct DictationMetricRecord {
    QUuid id;
    QDateTime date;
    QString mode;   // "dictation", "translation" or "command"
    QString source; // "ble" or "mac"
    qint64 originalLength = 0;
    qint64 finalLength = 0;
    qint64 editDistance = 0;
    double correctionRate = 0;
    bool autoSubmitted = false;
    bool userEdited = false;
    qint64 previewDurationMs = 0;
    bool cancelled = false;

    static std::optional<DictationMetricRecord> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;

    bool operator==(const DictationMetricRecord &) const = default;
};
