#pragma once

// The system's alert sound, played once per call. Main thread.
class AlertSound {
public:
    virtual ~AlertSound() = default;
    virtual void play() = 0;
};
