#pragma once

#include "platform/AlertSound.h"

// Counts the alert sounds played.
class FakeAlertSound final : public AlertSound {
public:
    void play() override { ++plays; }
    int plays = 0;
};
