/*
 * Turns a DictEntry into a JSON object and back. Reading takes the fields through one reader, then
 * maps the source text to its enum value; writing uses the same keys and source texts, so a change
 * to either direction needs the matching change in the other.
 */
#include "stores/DictEntry.h"

#include "support/Json.h"

QString DictEntry::toString(Source source)
{
    switch (source) {
    case Source::manual:
        return QStringLiteral("manual");
    case Source::automatic:
        return QStringLiteral("auto");
    }
    // Reached only by a value that matches no case; sourceFromString() rejects the empty text
    // returned here.
    return {};
}

std::optional<DictEntry::Source> DictEntry::sourceFromString(const QString &text)
{
    // The match is exact and case-sensitive: "auto" is accepted, "Auto" or "automatic" gives
    // nullopt.
    if (text == QLatin1String("manual"))
        return Source::manual;
    if (text == QLatin1String("auto"))
        return Source::automatic;
    return std::nullopt;
}

std::optional<DictEntry> DictEntry::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    DictEntry entry;
    entry.id = r.uuid(QStringLiteral("id"));
    entry.text = r.string(QStringLiteral("text"));
    entry.hint = r.string(QStringLiteral("hint"));
    const QString source = r.string(QStringLiteral("source"));
    entry.enabled = r.boolean(QStringLiteral("enabled"));
    entry.aliases = r.optStringList(QStringLiteral("aliases"));
    entry.useCount = r.integer(QStringLiteral("useCount"));
    entry.lastUsedAt = r.optDate(QStringLiteral("lastUsedAt"));
    // Judged only while the reader is still ok, so an earlier failure is not followed by a
    // complaint about the source.
    if (r.ok()) {
        if (auto s = sourceFromString(source))
            entry.source = *s;
        else
            r.fail(QStringLiteral("unknown source \"%1\"").arg(source));
    }
    return r.finish(std::move(entry), error);
}

QJsonObject DictEntry::toJson() const
{
    QJsonObject o{
        {QStringLiteral("id"), Json::uuidToJson(id)},
        {QStringLiteral("text"), text},
        {QStringLiteral("hint"), hint},
        {QStringLiteral("source"), toString(source)},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("useCount"), useCount},
    };
    // An unset list leaves the key out, while a set but empty one is written as [].
    if (aliases)
        o.insert(QStringLiteral("aliases"), QJsonArray::fromStringList(*aliases));
    if (lastUsedAt)
        o.insert(QStringLiteral("lastUsedAt"), Json::dateToJson(*lastUsedAt));
    return o;
}
