#pragma once

#include "stores/Hotword.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One term of the personal dictionary, one object of "dictionary.json".
struct DictEntry {
    // How the term came in: typed or learned from a history correction (manual), or learned automatically and
    // accepted from keyword mining ("auto"; the case is spelt out because auto is reserved in C++).
    enum class Source { manual, automatic };

    QUuid id;
    QString text;
    QString hint;
    Source source = Source::manual;
    bool enabled = true;
    // No list and an empty list are different states and both survive a save.
    std::optional<QStringList> aliases;
    qint64 useCount = 0;
    std::optional<QDateTime> lastUsedAt;

    bool operator==(const DictEntry &) const = default;

    Hotword hotword() const { return Hotword::fromText(text); }

    static QString toString(Source source);
    static std::optional<Source> sourceFromString(const QString &text);

    static std::optional<DictEntry> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

inline size_t qHash(const DictEntry &e, size_t seed = 0)
{
    return qHashMulti(seed, e.id, e.text, e.hint, int(e.source), e.enabled, e.useCount);
}
