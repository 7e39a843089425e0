#pragma once

#include "support/Json.h"

#include <optional>

// The end of a record decoder: the record when every field read well, else none with the reader's first error.
template <typename T> std::optional<T> decodedRecord(const Json::ObjectReader &reader, T record, QString *error)
{
    if (!reader.ok()) {
        if (error)
            *error = reader.error();
        return std::nullopt;
    }
    return record;
}

// A required member that is itself a record (T::fromJson); a failure fails the reader and yields an empty record.
template <typename T> T nestedRecord(Json::ObjectReader &reader, const QString &key)
{
    QString error;
    auto record = T::fromJson(reader.object(key), &error);
    if (!record) {
        reader.fail(QStringLiteral("\"%1\": %2").arg(key, error));
        return T{};
    }
    return std::move(*record);
}
