#pragma once

#include <QtGlobal>

// How completely the Bluetooth audio of one device utterance arrived; samples at 16 kHz.
struct LinkReport {
    quint64 sentSamples = 0; // counted by the device
    quint64 receivedSamples = 0;
    quint64 lostSamples = 0; // dropped by the device
    bool completed = false;  // a valid end-of-utterance tail arrived and no notification was dropped
    quint64 decodeLostSamples = 0;

    bool operator==(const LinkReport &) const = default;
};
