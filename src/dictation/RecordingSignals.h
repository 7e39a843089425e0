#pragma once

#include <QObject>

// The smoothed input level (0 to 1) that the HUD's level bars and the microphone-test meter follow. Main thread.
class RecordingSignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    float level() const { return m_level; }
    // Every write is announced, also an unchanged value: each captured buffer moves the meter.
    void setLevel(float level)
    {
        m_level = level;
        Q_EMIT levelChanged(level);
    }

Q_SIGNALS:
    void levelChanged(float level);

private:
    float m_level = 0.0f;
};
