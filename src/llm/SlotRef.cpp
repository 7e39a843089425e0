/*
 * Reads and writes slot assignments as JSON: an object whose keys are slot names and whose values
 * each hold a provider and a model id.
 */
#include "llm/SlotRef.h"

#include "support/Json.h"

std::optional<SlotRef> SlotRef::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    SlotRef ref{r.uuid(QStringLiteral("providerID")), r.uuid(QStringLiteral("modelID"))};
    return r.finish(std::move(ref), error);
}

QJsonObject SlotRef::toJson() const
{
    return {{QStringLiteral("providerID"), Json::uuidToJson(providerID)},
            {QStringLiteral("modelID"), Json::uuidToJson(modelID)}};
}

std::optional<SlotMap> slotMapFromJson(const QJsonValue &value, QString *error)
{
    // toObject() turns any other value into an empty object, which would pass for a valid empty
    // map without this test.
    if (!value.isObject()) {
        if (error)
            *error = QStringLiteral("expected an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    SlotMap slots;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QString entryError;
        auto ref = SlotRef::fromJson(it.value(), &entryError);
        // One bad entry rejects the whole map; the error is prefixed with its key in quotes, so
        // the entry can be found.
        if (!ref) {
            if (error)
                *error = QStringLiteral("\"%1\": %2").arg(it.key(), entryError);
            return std::nullopt;
        }
        slots.insert(it.key(), *ref);
    }
    return slots;
}

QJsonObject slotMapToJson(const SlotMap &slots)
{
    QJsonObject json;
    for (auto it = slots.begin(); it != slots.end(); ++it)
        json.insert(it.key(), it.value().toJson());
    return json;
}
