/*
 * Decodes a firmware package and checks that its parts agree with each other before anything is
 * sent to a device. loadFirmwarePackage() checks the file's size, reads it, parses the JSON and
 * hands the result to validateFirmwarePackage(). The checks there run in a fixed order, because
 * later ones read the init packet at offsets that earlier ones have proved to exist. Failures are
 * thrown, with E73OTAError for a rejected package and AppError for a file that can't be read or
 * decoded.
 */
#include "device/E73FirmwarePackage.h"

#include "device/E73OTAError.h"
#include "device/FirmwareVersion.h"
#include "support/Hash.h"
#include "support/Json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <sys/stat.h>

#include <cerrno>

namespace {

// The application is linked to start right after the S140 7.3.0 SoftDevice.
constexpr quint32 kApplicationStart = 0x27000;
// 405,504 bytes.
constexpr qsizetype kMaxImageBytes = 0x63000;
constexpr quint16 kDeviceType = 0xE073;
constexpr quint16 kDeviceRevision = 3;
constexpr quint16 kSoftDeviceS140v730 = 0x0123;
constexpr quint32 kExtendedPacketSignedHash = 2;

// Standard Base64 with its padding; Qt's strict mode alone would still accept text without the "=" padding. Text
// outside Latin-1 becomes "?", which the strict mode refuses.
std::optional<QByteArray> decodeBase64(const QString &text)
{
    // Padded Base64 comes in groups of four characters: "QUI=" passes, "QUI" is refused. Empty
    // text passes and gives empty bytes, which validation refuses later by size.
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                 QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

QByteArray base64Field(Json::ObjectReader &reader, const QString &key)
{
    const QString text = reader.string(key);
    // An earlier failure is left as it is, so its description is not replaced by a Base64 one.
    if (!reader.ok())
        return {};
    auto bytes = decodeBase64(text);
    if (!bytes) {
        reader.fail(QStringLiteral("invalid Base64 for key \"%1\"").arg(key));
        return {};
    }
    return *bytes;
}

quint16 u16(const QByteArray &bytes, qsizetype offset)
{
    // Reads byte-wise, so the offset needs no alignment. There is no bounds check; the caller must
    // have checked the size.
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

quint32 u32(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

[[noreturn]] void fail(const char *message)
{
    throw E73OTAError(QString::fromUtf8(message));
}

E73OTAError sizeError()
{
    return E73OTAError(QStringLiteral("固件包大小不合法"));
}

} // namespace

std::optional<E73FirmwarePackage> E73FirmwarePackage::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    E73FirmwarePackage package;
    package.schema = r.integer(QStringLiteral("schema"));
    package.model = r.string(QStringLiteral("model"));
    package.hardware = r.string(QStringLiteral("hardware"));
    package.version = r.string(QStringLiteral("version"));
    package.application = base64Field(r, QStringLiteral("application"));
    package.initPacket = base64Field(r, QStringLiteral("initPacket"));
    package.sha256 = r.string(QStringLiteral("sha256"));
    return r.finish(std::move(package), error);
}

void validateFirmwarePackage(const E73FirmwarePackage &package)
{
    const QByteArray &image = package.application;
    const QByteArray &init = package.initPacket;

    const auto version = firmwareVersionParts(package.version);
    if (package.schema != 1 || package.model != QLatin1String("E73") || package.hardware != QLatin1String("e73-v3") ||
        !version)
        fail("请选择 E73 v3 专用固件包");

    // The lower limits make the fixed reads below possible: the image's second word ends at byte
    // 8, and the init packet's count at offset 8 ends at byte 10.
    if (image.size() < 8 || image.size() > kMaxImageBytes || image.size() % 4 != 0 || init.size() < 14 ||
        init.size() > 512)
        fail("固件内容或大小不合法");

    // The field is lowered first, so the case of its hex digits makes no difference.
    if (sha256Hex(image) != package.sha256.toLower())
        fail("固件包校验失败，请重新下载");

    // Number of SoftDevice entries, two bytes each from offset 10. Whatever follows them moves by
    // 2 * n.
    const int n = u16(init, 8);
    bool hasS140 = false;
    // The exact size ties the count to the packet: one entry needs 116 bytes, two need 118. The
    // loop and the reads after it stay in bounds because of this.
    if (u16(init, 0) == kDeviceType && u16(init, 2) == kDeviceRevision && n >= 1 && n <= 16 &&
        init.size() == 114 + 2 * n) {
        // One matching entry is enough; the others may name different SoftDevices.
        for (int i = 0; i < n && !hasS140; ++i)
            hasS140 = u16(init, 10 + 2 * i) == kSoftDeviceS140v730;
    }
    if (!hasS140)
        fail("固件不是带签名的 E73 / S140 7.3.0 应用包");

    const QByteArray digest = QCryptographicHash::hash(image, QCryptographicHash::Sha256);
    // With one entry the hash type is at 12, the image length at 16 and the digest at 20 to 51.
    // The 64 bytes after the digest are not examined here.
    if (u32(init, 10 + 2 * n) != kExtendedPacketSignedHash || u32(init, 14 + 2 * n) != quint32(image.size()) ||
        init.mid(18 + 2 * n, 32) != digest)
        fail("签名包中的固件摘要或长度不一致");

    const auto [major, minor, patch] = *version;
    // The packet holds the version as one number: 1.0.24 is 65536 + 0 + 24 = 65560.
    if (u32(init, 4) != quint32(major * 65536 + minor * 256 + patch))
        fail("固件版本元数据不一致");

    // The second word of a Cortex-M vector table is the reset handler's address, with the lowest
    // bit set for Thumb code. An image of 0x1000 bytes may thus use odd addresses from 0x27001 to
    // 0x27FFF.
    const quint32 reset = u32(image, 4);
    if (reset % 2 == 0 || reset <= kApplicationStart || reset >= kApplicationStart + quint32(image.size()))
        fail("固件入口地址不属于 E73 应用区");
}

E73FirmwarePackage loadFirmwarePackage(const QString &path)
{
    // The size comes from the file's attributes so that an oversized file is never read. Something that is not a
    // regular file has no size (and a pipe would block the read).
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw AppError(qt_error_string(errno));
    if (!S_ISREG(info.st_mode) || info.st_size < 1 || info.st_size > kMaxFirmwarePackageBytes)
        throw sizeError();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(file.errorString());
    // Read one byte past the limit so that a file that grew since its size was taken is still refused.
    const QByteArray bytes = file.read(kMaxFirmwarePackageBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw AppError(file.errorString());
    if (bytes.isEmpty() || bytes.size() > kMaxFirmwarePackageBytes)
        throw sizeError();

    // Filled by whichever of the two steps fails, parsing or decoding.
    QString error;
    const auto value = Json::parse(bytes, &error);
    const auto package = value ? E73FirmwarePackage::fromJson(*value, &error) : std::nullopt;
    if (!package)
        throw AppError(error);
    validateFirmwarePackage(*package);
    return *package;
}
