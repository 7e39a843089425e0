#pragma once

#include <QByteArray>
#include <QString>

// The SHA-256 digest of the bytes as 64 lowercase hexadecimal digits, two per digest byte in order, nothing between.
// Firmware digests and the hot-word vocabulary fingerprint are compared in this form.
QString sha256Hex(const QByteArray &bytes);
