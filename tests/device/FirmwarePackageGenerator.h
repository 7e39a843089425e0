#pragma once

#include "device/E73FirmwarePackage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// Builds firmware packages for tests: an application image with a chosen length and reset handler address, and an
// init packet laid out as the device's bootloader expects it, every field settable so that each check can be broken
// on its own.
namespace FirmwarePackageGenerator {

inline constexpr quint32 kValidResetAddress = 0x27101;
inline constexpr quint32 kVersion123 = 0x010203;

// A vector table start (stack pointer, then the reset handler address at offset 4) followed by filler bytes.
QByteArray image(qsizetype length, quint32 resetAddress = kValidResetAddress);

struct InitPacketFields {
    quint16 deviceType = 0xE073;
    quint16 deviceRevision = 3;
    quint32 applicationVersion = kVersion123;
    QList<quint16> softDeviceIDs{0x0123};
    quint32 extendedKind = 2;
    std::optional<quint32> imageLength; // the image's length unless set
    std::optional<QByteArray> digest;   // the image's SHA-256 unless set
};

QByteArray initPacket(const QByteArray &image, const InitPacketFields &fields = {});

// A package of version 1.2.3 that passes every check, with an image of the given length.
E73FirmwarePackage validPackage(qsizetype imageLength = 1024);
// A valid package of another version ("1.0.24").
E73FirmwarePackage packageOfVersion(const QString &version, qsizetype imageLength = 1024);
// The same package with its image replaced and its init packet and digest made consistent again.
E73FirmwarePackage withImage(E73FirmwarePackage package, const QByteArray &image, const InitPacketFields &fields = {});

QJsonObject toJson(const E73FirmwarePackage &package);

} // namespace FirmwarePackageGenerator
