/*
 * Parses a version text strictly; validity is defined as parsing succeeding, so the two functions
 * cannot disagree.
 */
#include "device/FirmwareVersion.h"

#include <QStringList>

std::optional<std::array<int, 3>> firmwareVersionParts(const QString &text)
{
    // Empty parts are kept so that "1.2.3." gives four parts and is refused; skipping them would
    // let it pass.
    const QStringList numbers = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (numbers.size() != 3)
        return std::nullopt;
    std::array<int, 3> parts{};
    for (int i = 0; i < 3; ++i) {
        const QString &digits = numbers[i];
        // Three digits keep value at 999 or less before the 255 check.
        if (digits.isEmpty() || digits.size() > 3)
            return std::nullopt;
        int value = 0;
        for (const QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return std::nullopt;
        parts[size_t(i)] = value;
    }
    return parts;
}

bool isValidFirmwareVersion(const QString &text)
{
    return firmwareVersionParts(text).has_value();
}
