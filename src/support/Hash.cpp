/*
 * Computes SHA-256 digests as text; hexadecimal digits are ASCII, so fromLatin1 is exact.
 */
#include "support/Hash.h"

#include <QCryptographicHash>

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
