/*
 * Plays speaker mode as a small state holder: arm() and disarm() move the phase unless the test
 * has set a refusal, and the recording calls are only written to the log. To imitate a recording
 * starting or stalling, the test calls setPhase() or setStall() itself, which store the value and
 * emit the signals.
 */
#pragma once

#include "speech/SpeakerMode.h"

#include <QStringList>

// Speaker mode whose phase, stall reason and refusals the test sets; records the calls it gets.
class FakeSpeakerMode final : public SpeakerMode {
    Q_OBJECT
public:
    Phase phase() const override { return m_phase; }
    std::optional<QString> stallReason() const override { return m_stall; }
    int elapsed() const override { return elapsedSeconds; }
    std::optional<QString> exitRefusal() const override { return exitRefusalText; }
    std::optional<QString> arm() override
    {
        calls.append(QStringLiteral("arm"));
        // A refusal leaves the phase as it was and emits nothing; the caller gets its text, and no
        // value means success.
        if (!armRefusal)
            setPhase(Phase::armed);
        return armRefusal;
    }
    std::optional<QString> disarm() override
    {
        calls.append(QStringLiteral("disarm"));
        if (!disarmRefusal)
            setPhase(Phase::off);
        return disarmRefusal;
    }
    void startRecording(bool byDevice) override { calls.append(byDevice ? "start(device)" : "start"); }
    void resumeRecording(bool byDevice) override { calls.append(byDevice ? "resume(device)" : "resume"); }
    void stopRecording() override { calls.append(QStringLiteral("stop")); }
    void syncDeviceStreamMode() override { calls.append(QStringLiteral("sync")); }

    void setPhase(Phase phase)
    {
        // Stored before the signals, so a directly connected slot that reads phase() sees the new
        // one. Setting the same phase again still emits both.
        m_phase = phase;
        Q_EMIT phaseChanged();
        Q_EMIT changed();
    }
    void setStall(std::optional<QString> reason)
    {
        m_stall = std::move(reason);
        Q_EMIT stallReasonChanged();
        Q_EMIT changed();
    }

    std::optional<QString> exitRefusalText;
    std::optional<QString> armRefusal;
    std::optional<QString> disarmRefusal;
    int elapsedSeconds = 0;
    QStringList calls;

private:
    Phase m_phase = Phase::off;
    std::optional<QString> m_stall;
};
