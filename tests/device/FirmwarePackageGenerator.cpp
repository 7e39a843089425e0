/*
 * Builds test firmware packages in memory, with filler bytes standing in for real code. An image
 * is made first, an init packet is then derived from it, and withImage() stores both together with
 * the image's hex digest, so the three agree unless a field is overridden. The ready-made packages
 * all go through withImage(), and toJson() turns a package into the object that the file tests
 * encode.
 */
#include "FirmwarePackageGenerator.h"

#include "support/Hash.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace FirmwarePackageGenerator {

namespace {

void appendU16(QByteArray &out, quint16 value)
{
    char b[2];
    qToLittleEndian(value, b);
    out.append(b, 2);
}

void appendU32(QByteArray &out, quint32 value)
{
    char b[4];
    qToLittleEndian(value, b);
    out.append(b, 4);
}

} // namespace

QByteArray image(qsizetype length, quint32 resetAddress)
{
    QByteArray head;
    appendU32(head, 0x20040000); // initial stack pointer
    appendU32(head, resetAddress);
    // A length below 8 cuts the two header words short and the loop below adds nothing, so
    // image(7) still returns exactly 7 bytes.
    QByteArray out = head.left(length);
    for (qsizetype i = out.size(); i < length; ++i)
        out.append(char(i * 7 + 3));
    return out;
}

QByteArray initPacket(const QByteArray &image, const InitPacketFields &fields)
{
    QByteArray out;
    appendU16(out, fields.deviceType);
    appendU16(out, fields.deviceRevision);
    appendU32(out, fields.applicationVersion);
    // The count comes before the IDs, which makes the packet 114 + 2n bytes long: 116 for one ID,
    // 118 for two.
    appendU16(out, quint16(fields.softDeviceIDs.size()));
    for (const quint16 id : fields.softDeviceIDs)
        appendU16(out, id);
    appendU32(out, fields.extendedKind);
    appendU32(out, fields.imageLength.value_or(quint32(image.size())));
    out.append(fields.digest.value_or(QCryptographicHash::hash(image, QCryptographicHash::Sha256)));
    out.append(QByteArray(64, '\x5a')); // signature, checked only by the device
    return out;
}

E73FirmwarePackage withImage(E73FirmwarePackage package, const QByteArray &image, const InitPacketFields &fields)
{
    package.application = image;
    package.initPacket = initPacket(image, fields);
    package.sha256 = sha256Hex(image);
    return package;
}

E73FirmwarePackage validPackage(qsizetype imageLength)
{
    E73FirmwarePackage package;
    package.schema = 1;
    package.model = QStringLiteral("E73");
    package.hardware = QStringLiteral("e73-v3");
    package.version = QStringLiteral("1.2.3");
    return withImage(package, image(imageLength));
}

E73FirmwarePackage packageOfVersion(const QString &version, qsizetype imageLength)
{
    E73FirmwarePackage package = validPackage(imageLength);
    const QStringList parts = version.split(QLatin1Char('.'));
    package.version = version;
    InitPacketFields fields;
    // Packs the version as one byte per number: "1.0.24" gives 65536 + 0 + 24 = 0x010018. A part
    // that is missing or not a number counts as 0.
    fields.applicationVersion =
        parts.value(0).toUInt() * 65536 + parts.value(1).toUInt() * 256 + parts.value(2).toUInt();
    return withImage(package, package.application, fields);
}

QJsonObject toJson(const E73FirmwarePackage &package)
{
    return {
        {"schema", package.schema},
        {"model", package.model},
        {"hardware", package.hardware},
        {"version", package.version},
        {"application", QString::fromLatin1(package.application.toBase64())},
        {"initPacket", QString::fromLatin1(package.initPacket.toBase64())},
        {"sha256", package.sha256},
    };
}

} // namespace FirmwarePackageGenerator
