#pragma once

#include "support/AsyncStream.h"

#include <QByteArray>

// A capture source (the microphone engine, the Bluetooth microphone). start() begins capture and returns the
// stream of its PCM chunks: 16 kHz mono signed 16-bit little-endian, each exactly 3200 bytes except possibly the
// last before the stream finishes (a whole number of samples), in capture order, never dropped. start() may throw
// an AppError. stop() delivers the partial chunk still held, then finishes the stream; it never fails.
class AudioSourcing {
public:
    virtual ~AudioSourcing() = default;
    virtual AsyncStream<QByteArray>::Ptr start() = 0;
    virtual void stop() = 0;
};
