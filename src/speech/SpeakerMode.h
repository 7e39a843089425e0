#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Speaker mode: long recordings from the Bluetooth microphone. Until the recorder exists the mode stays off, never
// stalls and refuses to arm. Main thread.
class SpeakerMode : public QObject {
    Q_OBJECT
public:
    enum class Phase { off, armed, recording, paused, finishing };

    using QObject::QObject;

    virtual Phase phase() const { return Phase::off; }
    // Why the recording does not progress (link lost, device silent); shown until it clears.
    virtual std::optional<QString> stallReason() const { return std::nullopt; }
    // Whole seconds recorded in the current recording.
    virtual int elapsed() const { return 0; }
    // Why speaker mode cannot be left now (recording, paused or still saving).
    virtual std::optional<QString> exitRefusal() const { return std::nullopt; }
    // Each returns a refusal text, or none on success.
    virtual std::optional<QString> arm();
    virtual std::optional<QString> disarm() { return std::nullopt; }

    virtual void startRecording(bool startedByDevice) { Q_UNUSED(startedByDevice) }
    virtual void resumeRecording(bool startedByDevice) { Q_UNUSED(startedByDevice) }
    virtual void stopRecording() {}
    // Re-sends the device its mode and resumes a recording a link loss paused.
    virtual void syncDeviceStreamMode() {}

Q_SIGNALS:
    void phaseChanged();
    void stallReasonChanged();
    // Any published field changed.
    void changed();
};

QString toString(SpeakerMode::Phase phase);
