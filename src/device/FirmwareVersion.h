#pragma once

#include <QString>

#include <array>
#include <optional>

// A firmware version text is three "."-separated numbers, each 1 to 3 ASCII digits and at most 255; leading zeros
// are allowed ("1.02.003"), signs, spaces and suffixes are not.
bool isValidFirmwareVersion(const QString &text);

// Major, minor and patch of a valid version text; nothing for an invalid one.
std::optional<std::array<int, 3>> firmwareVersionParts(const QString &text);
