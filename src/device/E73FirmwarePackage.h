#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// A microphone firmware package (".qle73"): one JSON object with the board it is for, the firmware version, the
// application image and the legacy DFU init packet (both standard Base64) and the image's SHA-256 in hexadecimal.
struct E73FirmwarePackage {
    qint64 schema = 0;
    QString model;
    QString hardware;
    QString version;
    QByteArray application;
    QByteArray initPacket;
    QString sha256;

    bool operator==(const E73FirmwarePackage &) const = default;

    // Every key required, other keys ignored; a wrong type or bad Base64 fails with a description.
    static std::optional<E73FirmwarePackage> fromJson(const QJsonValue &value, QString *error);
};

// Largest package file accepted, in bytes.
inline constexpr qint64 kMaxFirmwarePackageBytes = 2'000'000;

// Checks that the package is the signed E73 / S140 7.3.0 application of the version it names, with a consistent
// digest, length and entry point. Throws E73OTAError with the first failing check's message. The signature itself is
// left to the device's bootloader.
void validateFirmwarePackage(const E73FirmwarePackage &package);

// Reads, decodes and validates a package file. A file whose size is not 1 to 2,000,000 bytes (or that is not a
// regular file) is refused with E73OTAError before it is read; validation failures are E73OTAError too. Failures to
// read the file or to decode it throw AppError with the system's or the decoder's own description.
E73FirmwarePackage loadFirmwarePackage(const QString &path);
