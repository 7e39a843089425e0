#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// The microphone's 14-byte power record (little-endian): record version 1, supply, flags, charge percent (0xFF when
// unknown), battery millivolts (0 when unknown), interval, latency, uptime.
struct E73PowerStatus {
    enum class Supply : quint8 { battery = 0, usb = 1, charging = 2, unknown = 0xFF };

    Supply supply = Supply::unknown;
    quint8 flags = 0;              // only logged
    std::optional<int> percent;    // 0 to 100
    std::optional<int> millivolts; // 1500 to 4500
    int interval = 0;              // unsigned 16-bit, only logged
    int latency = 0;               // unsigned 16-bit, only logged
    quint32 uptime = 0;            // only logged

    bool operator==(const E73PowerStatus &) const = default;

    // 0, 1, 2 and 0xFF give the four cases; any other byte gives nothing.
    static std::optional<Supply> supplyFromByte(quint8 byte);

    // Nothing for a record of another length or version, an unknown supply byte, a charge of 101 to 254 or a voltage
    // other than 0 or 1500 to 4500.
    static std::optional<E73PowerStatus> parse(const QByteArray &bytes);
};
