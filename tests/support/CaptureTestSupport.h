#pragma once

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioCaptureError.h"

#include <gtest/gtest.h>

// Checks that a start of the engine fails with this error.
inline void expectStartFails(AudioCaptureEngine &engine, AudioCaptureError::Kind kind, const QString &message)
{
    try {
        engine.start();
        ADD_FAILURE() << "the start succeeded; expected " << message.toStdString();
    } catch (const AudioCaptureError &error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.message(), message);
    }
}
