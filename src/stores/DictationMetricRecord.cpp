/*
 * Converts one metric record between its struct and a JSON object, using the same twelve keys in
 * both directions. Reading pulls the fields through one Json::ObjectReader and lets that reader
 * decide the outcome at the end, while writing builds the object in a single expression. A key
 * changed on one side must be changed on the other, or a record written by toJson no longer loads
 * through fromJson.
 */
#include "stores/DictationMetricRecord.h"

#include "support/Json.h"

std::optional<DictationMetricRecord> DictationMetricRecord::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    DictationMetricRecord rec;
    rec.id = r.uuid(QStringLiteral("id"));
    rec.date = r.date(QStringLiteral("date"));
    rec.mode = r.string(QStringLiteral("mode"));
    rec.source = r.string(QStringLiteral("source"));
    rec.originalLength = r.integer(QStringLiteral("originalLength"));
    rec.finalLength = r.integer(QStringLiteral("finalLength"));
    rec.editDistance = r.integer(QStringLiteral("editDistance"));
    rec.correctionRate = r.number(QStringLiteral("correctionRate"));
    rec.autoSubmitted = r.boolean(QStringLiteral("autoSubmitted"));
    rec.userEdited = r.boolean(QStringLiteral("userEdited"));
    rec.previewDurationMs = r.integer(QStringLiteral("previewDurationMs"));
    rec.cancelled = r.boolean(QStringLiteral("cancelled"));
    // None of the reads above is checked by itself; finish turns the reader's state into either
    // the record or an empty result with error.
    return r.finish(std::move(rec), error);
}

QJsonObject DictationMetricRecord::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), Json::uuidToJson(id)},
        {QStringLiteral("date"), Json::dateToJson(date)},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("source"), source},
        {QStringLiteral("originalLength"), originalLength},
        {QStringLiteral("finalLength"), finalLength},
        {QStringLiteral("editDistance"), editDistance},
        {QStringLiteral("correctionRate"), correctionRate},
        {QStringLiteral("autoSubmitted"), autoSubmitted},
        {QStringLiteral("userEdited"), userEdited},
        {QStringLiteral("previewDurationMs"), previewDurationMs},
        {QStringLiteral("cancelled"), cancelled},
    };
}
