#pragma once

#include <QString>
#include <QtGlobal>

// How completely the Bluetooth audio of one device utterance arrived; samples at 16 kHz.
struct LinkReport {
    quint64 sentSamples = 0; // counted by the device
    quint64 receivedSamples = 0;
    quint64 lostSamples = 0; // dropped by the device
    bool completed = false;  // a valid end-of-utterance tail arrived and no notification was dropped
    quint64 decodeLostSamples = 0;

    // Dropped by the device, plus those it sent that never arrived, plus those the decoder lost. Saturates at the
    // largest count: the device's numbers come over the air, and a wrapped sum would read as nothing missing.
    quint64 missingSamples() const;
    double missingSeconds() const;
    // The text shown when the utterance's audio is incomplete or could not be confirmed.
    QString userMessage() const;

    bool operator==(const LinkReport &) const = default;
};
