#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Key names accepted by the agent's keyboard tools, as Mac virtual key codes (the product's key model; the platform
// layer translates them when it synthesises the keys).
namespace KeyCodeTable {

// Returned by lookup for a name that is not a named key; outside the 16-bit code range.
inline constexpr quint32 notAKey = 0x10000;

// The key code of the lower-cased name (full Unicode lower-case mapping, no trimming), or notAKey.
quint32 lookup(const QString &name);

// The key codes of the decimal digits of number, most significant first; none for a negative number.
std::optional<QList<quint16>> digitCodes(qint64 number);

} // namespace KeyCodeTable
