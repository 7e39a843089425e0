#pragma once

#include "audio/AudioSourcing.h"
#include "audio/PcmConverter.h"
#include "platform/AudioInput.h"
#include "platform/AudioInputDevice.h"

#include <QByteArray>
#include <QObject>
#include <QVarLengthArray>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Settings;

// The microphone as a capture source: the device chosen in "mic.deviceUID" (else the default input), converted to
// 16 kHz mono 16-bit PCM and cut into 3200-byte chunks, with a smoothed input level for the level meter. When the
// device in use disappears or fails, or, on the default input, the default changes, the stream ends with what it
// held and onInterruption runs once; the caller then stops the engine.
class AudioCaptureEngine : public QObject, public AudioSourcing {
    Q_OBJECT
public:
    static constexpr qsizetype kChunkBytes = 3200;
    // The level is measured over steps of this many frames at the device's rate.
    static constexpr int kLevelStepFrames = 4096;

    AudioCaptureEngine(AudioInput &input, Settings &settings, QObject *parent = nullptr);
    ~AudioCaptureEngine() override;

    using TimePoint = std::chrono::steady_clock::time_point;
    // What the microphone keeps while it listens ahead: the longest a start may come after the moment it keeps from.
    static constexpr int kAheadSeconds = 20;

    // Throws AudioCaptureError. A stream still open from an earlier start is finished first.
    AsyncStream<QByteArray>::Ptr start() override;
    // The same, keeping what the microphone heard from since on (the chord's press, where the main thread handles it
    // late) when it was listening ahead; what it could not keep of that, missedAtStart says.
    AsyncStream<QByteArray>::Ptr startFrom(std::optional<TimePoint> since);
    void stop() override;
    // How much of what the last start was asked to keep (from its since on) came before the capture could hear it;
    // none for a start without since.
    std::optional<std::chrono::milliseconds> missedAtStart() const { return m_missedAtStart; }
    // The loudest level (as setOnLevel gives them) of what the last start kept from before it, heard while the
    // microphone listened ahead; 0 for a start that kept nothing. The meter shows what is heard from the start on;
    // this says whether the user spoke meanwhile.
    float keptPeakLevel() const { return m_keptPeakLevel; }

    // Opens the microphone now, at a chord's press that the main thread has not handled yet, and keeps what it hears
    // (its last kAheadSeconds) for the next start, which takes the open capture over and keeps from its since on.
    // Nothing of what it hears before that moment is used. Does nothing while capturing or listening ahead already,
    // or without an input; whether it opened the microphone. Safe on any thread: the keyboard watcher's calls it.
    bool listenAhead();
    // Closes the microphone opened ahead, unless a start has taken it over; what it heard is dropped.
    void stopListeningAhead();
    bool listeningAhead() const;

    // Called with the smoothed level (0 to 1) for every kLevelStepFrames frames of captured audio, on the capture
    // thread.
    void setOnLevel(std::function<void(float)> onLevel);
    // Called when the audio configuration changes under an open stream.
    void setOnInterruption(std::function<void()> onInterruption);

    // The device named by "mic.deviceUID", when it is listed.
    std::optional<AudioInputDevice> selectedDeviceID() const;

private:
    void stopListeningAheadLocked();
    // Resolves the device a start uses: the chosen one when listed, else the default input (currentDefault).
    QString deviceToUse(bool *chosen, QString *currentDefault) const;
    void capture(const QByteArray &frames);
    void convertLocked(const QByteArray &frames, QVarLengthArray<float, 4> &levels);
    // Hands what was heard ahead from since on to the stream opened now; the rest is dropped.
    void keepHeardLocked(std::optional<TimePoint> since);
    // The latest moment the microphone opened ahead can have begun to hear, from the buffers kept.
    TimePoint firstHeardLocked() const;
    void devicesChanged();
    void configurationChanged();
    void finishStreamLocked();
    void pushWholeChunksLocked();
    void measureLocked(const QByteArray &pcm, QVarLengthArray<float, 4> &levels);

    AudioInput &m_input;
    Settings &m_settings;

    std::mutex m_lock; // guards the fields below up to m_smoothed: capture runs on the system's thread
    std::unique_ptr<PcmConverter> m_converter;
    QByteArray m_residual;
    AsyncStream<QByteArray>::Ptr m_continuation;
    std::function<void(float)> m_onLevel;
    std::function<void()> m_onInterruption;
    float m_smoothed = 0.0f;
    // The level step in output samples, the step being measured, where it ends, the samples counted so far
    // and their sum of squares.
    double m_levelStep = 0.0;
    qint64 m_levelBlock = 0;
    qint64 m_levelBlockEnd = 0;
    qint64 m_levelPosition = 0;
    float m_levelSum = 0.0f;
    // While listening ahead with no stream open: what was heard, each buffer with its arrival, the oldest first.
    struct Heard {
        TimePoint arrived;
        QByteArray frames;
    };
    bool m_keepingAhead = false;
    std::deque<Heard> m_heard;
    qsizetype m_heardBytes = 0;
    qsizetype m_heardLimit = 0;
    // When the microphone was asked to open ahead and when its opening returned, the bytes it hears in a second, and
    // the arrival of the last buffer dropped for its age.
    TimePoint m_aheadAsked;
    TimePoint m_aheadOpened;
    qint64 m_heardBytesPerSecond = 0;
    std::optional<TimePoint> m_heardDroppedUntil;

    // Guards the fields below and the input's starts and stops: the microphone opens ahead on the keyboard watcher's
    // thread, and is started, taken over and stopped on the main thread. Taken before m_lock, never after it.
    mutable std::mutex m_openLock;
    // Which input the running capture uses, to tell its loss from other hot-plugs.
    bool m_capturing = false;
    bool m_followsDefault = false; // no device chosen: a change of the default interrupts
    QString m_deviceInUse;
    QString m_defaultAtStart;
    // Listening ahead (no stream open), and the format it listens in.
    bool m_listeningAhead = false;
    AudioInput::Format m_aheadFormat;
    // Main thread.
    std::optional<std::chrono::milliseconds> m_missedAtStart;
    float m_keptPeakLevel = 0.0f;
};
