#include "device/E73DeviceInfo.h"

#include "device/FirmwareVersion.h"

#include <QStringDecoder>
#include <QStringList>

namespace {

bool isDeviceID(const QString &text)
{
    if (text.size() != 16)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

} // namespace

std::optional<E73DeviceInfo> E73DeviceInfo::parse(const QByteArray &bytes)
{
    // Invalid UTF-8 becomes U+FFFD, which no field accepts. A leading byte-order mark is kept as U+FEFF (the record
    // has no framing, so it fails the module field) rather than dropped as QString::fromUtf8 would.
    QStringDecoder decode(QStringConverter::Utf8,
                          QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QStringList fields = QString(decode(bytes)).split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (fields.size() != 5)
        return std::nullopt;
    if (fields[0] != QLatin1String("E73") || fields[1] != QLatin1String("e73-v3") || !isValidFirmwareVersion(fields[2]))
        return std::nullopt;
    if (fields[3] != QLatin1String("0") && fields[3] != QLatin1String("1"))
        return std::nullopt;
    if (!isDeviceID(fields[4]))
        return std::nullopt;
    return E73DeviceInfo{fields[1], fields[2], fields[3] == QLatin1String("1"), fields[4].toUpper()};
}
