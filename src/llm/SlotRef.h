#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

// The assignment of one slot: a provider and one of its models. It may dangle; readers then treat it as no
// assignment.
struct SlotRef {
    QUuid providerID;
    QUuid modelID;

    bool operator==(const SlotRef &) const = default;

    static std::optional<SlotRef> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

// Slot raw value -> assignment. Keys that are no slot raw value are carried along and never consulted.
using SlotMap = QMap<QString, SlotRef>;

std::optional<SlotMap> slotMapFromJson(const QJsonValue &value, QString *error);
QJsonObject slotMapToJson(const SlotMap &slots);
