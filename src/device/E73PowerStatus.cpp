/*
 * Decodes the microphone's 14-byte power record. Supply, charge and voltage are checked before a
 * status is filled in, so a caller gets a whole record or nothing.
 */
#include "device/E73PowerStatus.h"

#include <QtEndian>

std::optional<E73PowerStatus::Supply> E73PowerStatus::supplyFromByte(quint8 byte)
{
    switch (byte) {
    case 0:
        return Supply::battery;
    case 1:
        return Supply::usb;
    case 2:
        return Supply::charging;
    case 0xFF:
        return Supply::unknown;
    default:
        return std::nullopt;
    }
}

std::optional<E73PowerStatus> E73PowerStatus::parse(const QByteArray &bytes)
{
    if (bytes.size() != 14)
        return std::nullopt;
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    if (b[0] != 1)
        return std::nullopt;
    const auto supply = supplyFromByte(b[1]);
    if (!supply)
        return std::nullopt;
    const quint8 charge = b[3];
    if (charge > 100 && charge != 0xFF)
        return std::nullopt;
    // Low byte first: B8 0B reads as 0x0BB8, 3000 mV, which is in range. 1499 mV refuses the whole
    // record.
    const quint16 millivolts = qFromLittleEndian<quint16>(b + 4);
    if (millivolts != 0 && (millivolts < 1500 || millivolts > 4500))
        return std::nullopt;

    E73PowerStatus status;
    status.supply = *supply;
    status.flags = b[2];
    // The unknown markers leave the optionals empty, so a charge of 0 percent stays a real reading
    // and cannot be confused with a missing one.
    if (charge != 0xFF)
        status.percent = charge;
    if (millivolts != 0)
        status.millivolts = millivolts;
    status.interval = qFromLittleEndian<quint16>(b + 6);
    status.latency = qFromLittleEndian<quint16>(b + 8);
    status.uptime = qFromLittleEndian<quint32>(b + 10);
    return status;
}
