#pragma once

#include "platform/ProcessActivity.h"
#include "speech/SpeakerMode.h"
#include "support/AsyncStream.h"
#include "support/TaskHandle.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AlertSound;
class BleMicrophone;
class Clock;
class RecorderFile;
class RecorderTap;
class SpeakerSessionStore;

// Speaker mode: while it is on the system stays awake and the microphone's single streaming switch belongs to the
// recorder; each recording the device starts is written raw into a recording file with a session record, pauses on
// a lost link or when no audio comes, marks the gap when it resumes, and stops with a message when the file cannot
// be written. File work runs on the recording file's own executor; everything else on the main thread.
class SpeakerModeController final : public SpeakerMode {
    Q_OBJECT
public:
    // The Bluetooth manager's parts the recorder uses: the manager itself, its recorder tap and the callback it
    // calls after a lost link ended the tap's stream.
    struct Device {
        BleMicrophone &mic;
        RecorderTap &tap;
        std::function<void()> &onRecorderInterruption;
    };
    struct Services {
        Clock &clock;
        ProcessActivity &activity;
        AlertSound &alert;
        // Bytes available to the data folder's volume; nothing when that cannot be told.
        std::function<std::optional<qint64>()> availableDiskBytes;
        // A new recording file writer (tests hand in one that fails).
        std::function<std::shared_ptr<RecorderFile>()> makeFile;
    };

    static constexpr qint64 kMinDiskBytes = 209715200;
    static constexpr int kMinBattery = 30;
    static constexpr qint64 kFlushEveryBytes = 262144;

    SpeakerModeController(Device device, SpeakerSessionStore &store, Services services, QObject *parent = nullptr);
    ~SpeakerModeController() override;

    // The available bytes of the volume of folder, or of its nearest existing parent.
    static std::optional<qint64> availableBytesAt(const QString &folder);

    Phase phase() const override { return m_phase; }
    std::optional<QString> stallReason() const override { return m_stallReason; }
    int elapsed() const override { return m_elapsed; }
    bool linkLost() const { return m_linkLost; }
    bool awaitingAudio() const { return m_awaitingAudio; }
    qint64 gapCount() const { return m_gapCount; }
    double gapSec() const { return m_gapSec; }
    qint64 packetBytes() const { return m_packetBytes; }
    std::optional<QUuid> sessionID() const { return m_sessionID; }
    std::optional<QUuid> failureCleanupID() const { return m_failureCleanupID; }
    bool holdsRecording() const { return bool(m_file); }

    std::optional<QString> exitRefusal() const override;
    std::optional<QString> arm() override;
    std::optional<QString> disarm() override;
    std::optional<QString> startChecks() const;
    void syncDeviceStreamMode() override;
    void startRecording(bool deviceStarted) override;
    void resumeRecording(bool deviceStarted) override;
    void stopRecording() override;
    void handleLinkInterruption();

private:
    using Stream = AsyncStream<QByteArray>::Ptr;
    using File = std::shared_ptr<RecorderFile>;

    static QCoro::Task<void> recordingTask(QPointer<SpeakerModeController> self, File file, QString path, Stream stream,
                                           CancelToken token);
    static QCoro::Task<void> resumeTask(QPointer<SpeakerModeController> self, TaskHandle previous, File file,
                                        Stream stream, qint64 pauseMs, CancelToken token);
    static QCoro::Task<void> consume(QPointer<SpeakerModeController> self, Stream stream, File file, CancelToken token);
    static QCoro::Task<void> stopTask(QPointer<SpeakerModeController> self, File file);
    QCoro::Task<void> finishRecording();
    // Runs its synchronous part at once; the rest (closing the file, completing the session) follows on its own.
    void failRecording(const QString &message, const File &file);
    QCoro::Task<void> failRecordingTask(QString message, File file);

    void awaitFirstAudio();
    void startTicker();
    void firstPayloadArrived(const File &file);
    void endSessionRecord(const QUuid &id, qint64 payloadBytes, qint64 gapCount, double gapSec,
                          const std::optional<QString> &error);

    void setPhase(Phase phase);
    void setStallReason(std::optional<QString> reason);
    void setLinkLost(bool lost);
    void setAwaitingAudio(bool awaiting);
    void stall(Phase phase, const QString &reason, bool linkLost);

    BleMicrophone &m_mic;
    RecorderTap &m_tap;
    SpeakerSessionStore &m_store;
    Services m_services;

    Phase m_phase = Phase::off;
    int m_elapsed = 0;
    bool m_linkLost = false;
    std::optional<QString> m_stallReason;
    bool m_awaitingAudio = false;
    File m_file;
    std::optional<QUuid> m_sessionID;
    TaskHandle m_consumeTask;
    TaskHandle m_tickTask;
    TaskHandle m_audioWatchdog;
    std::unique_ptr<ProcessActivity::Token> m_activityToken;
    std::optional<QDateTime> m_pausedAt;
    qint64 m_gapCount = 0;
    double m_gapSec = 0;
    qint64 m_packetBytes = 0;
    std::optional<QUuid> m_failureCleanupID;
};
