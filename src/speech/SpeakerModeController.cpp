/*
 * Records the microphone's packet stream into a file, one recording at a time, as a state machine
 * over the phase with coroutines doing the waiting. A start creates the session record and the
 * file, then a consuming task appends packets until the stream ends. A lost link or missing audio
 * pauses; a resume chains a new consuming task behind the old one; a stop drains the last task
 * before it closes the file. The held file identifies the current recording, so a coroutine that
 * wakes after a wait compares it with its own. File errors meet in failRecording, which detaches
 * the recording first and closes its file afterwards.
 */
#include "speech/SpeakerModeController.h"

#include "audio/RecorderFile.h"
#include "audio/RecorderTap.h"
#include "device/BleMicrophone.h"
#include "platform/AlertSound.h"
#include "speech/SpeakerSessionStore.h"
#include "support/Clock.h"
#include "support/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kActivityReason = QStringLiteral("Quillon 演讲者模式录音中");
const QString kNoAudioYet = QStringLiteral("录音未开始，请长按一次设备语音键");
const QString kLinkLost = QStringLiteral("录音已中断，正在重连…");
const QString kSaveFailed = QStringLiteral("录音保存失败，已停止录音：");
const QString kCreateFailed = QStringLiteral("录音文件创建失败：");
constexpr auto kNoAudioTimeout = 3s;
constexpr auto kTick = 1s;
// A pause must be longer than this to be marked in the file: 200 ms leaves no gap, 201 ms does.
constexpr qint64 kGapThresholdMs = 200;
// The largest pause that fits the quint32 given to appendGap, about 49.7 days; longer ones are
// clamped so that the cast cannot wrap.
constexpr qint64 kMaxGapMs = 0xFFFFFFFFll;

QString errorText(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

SpeakerModeController::SpeakerModeController(Device device, SpeakerSessionStore &store, Services services,
                                             QObject *parent)
    : SpeakerMode(parent)
    , m_mic(device.mic)
    , m_tap(device.tap)
    , m_store(store)
    , m_services(std::move(services))
{
    m_store.closeDanglingSessions();
    QPointer<SpeakerModeController> self(this);
    // The callback belongs to the caller and is not cleared in the destructor, so it holds a
    // guarded pointer and does nothing once the controller is gone.
    device.onRecorderInterruption = [self] {
        if (self)
            self->handleLinkInterruption();
    };
}

SpeakerModeController::~SpeakerModeController()
{
    // The tasks are asked to stop but not waited for. Their coroutines hold a QPointer and their
    // own reference to the file, so one that wakes later finds no controller.
    for (TaskHandle *task : {&m_consumeTask, &m_tickTask, &m_audioWatchdog})
        task->cancel();
}

std::optional<qint64> SpeakerModeController::availableBytesAt(const QString &folder)
{
    // The data folder may not exist before the first store write; its volume is that of its nearest parent.
    QFileInfo info(folder);
    // Climbs one directory per round: with only /a existing, /a/b/c goes to /a/b and then /a. A
    // root is its own parent, so a missing root ends the search with no answer.
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            return std::nullopt;
        info = QFileInfo(parent);
    }
    const QStorageInfo storage(info.absoluteFilePath());
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    return storage.bytesAvailable();
}

// The field is stored before the signals go out, so slots read the new phase. Directly connected
// slots run inside this call, before the caller's next statement.
void SpeakerModeController::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
    Q_EMIT changed();
}

void SpeakerModeController::setStallReason(std::optional<QString> reason)
{
    if (m_stallReason == reason)
        return;
    m_stallReason = std::move(reason);
    Q_EMIT stallReasonChanged();
    Q_EMIT changed();
}

void SpeakerModeController::setLinkLost(bool lost)
{
    if (m_linkLost == lost)
        return;
    m_linkLost = lost;
    Q_EMIT changed();
}

void SpeakerModeController::setAwaitingAudio(bool awaiting)
{
    if (m_awaitingAudio == awaiting)
        return;
    m_awaitingAudio = awaiting;
    Q_EMIT changed();
}

void SpeakerModeController::stall(Phase phase, const QString &reason, bool linkLost)
{
    // The pause counts from this moment; resumeRecording measures the gap from it.
    m_pausedAt = m_services.clock.now();
    setPhase(phase);
    if (linkLost)
        setLinkLost(true);
    setStallReason(reason);
    m_services.alert.play();
}

std::optional<QString> SpeakerModeController::exitRefusal() const
{
    switch (m_phase) {
    case Phase::recording:
    case Phase::paused:
        return QStringLiteral("演讲录音尚未结束，请先长按语音键结束录音，再切换模式");
    case Phase::finishing:
        return QStringLiteral("正在保存演讲录音，请保存完成后再切换模式");
    case Phase::off:
    case Phase::armed:
        break;
    }
    // The phase is off or armed here, yet a file still held or a failed recording still being
    // closed keeps the mode from being left.
    if (m_file || m_failureCleanupID)
        return QStringLiteral("正在保存演讲录音，请稍后再切换模式");
    return std::nullopt;
}

std::optional<QString> SpeakerModeController::arm()
{
    // Being on already counts as success: the checks are not repeated and no second SPK1 is sent.
    if (m_phase != Phase::off)
        return std::nullopt;
    if (m_failureCleanupID || m_file)
        return QStringLiteral("正在保存上一段录音，请稍后再试");
    // Checked before any state changes, so a refusal leaves nothing to undo.
    if (auto refusal = startChecks())
        return refusal;
    setPhase(Phase::armed);
    // Held until disarm() resets it, so the system also stays awake between recordings.
    if (!m_activityToken)
        m_activityToken = m_services.activity.beginIdleInhibit(kActivityReason);
    m_mic.send(QStringLiteral("SPK1"));
    return std::nullopt;
}

// Only a known low value refuses; an unknown disk space or battery level passes. A battery at 30
// is accepted and 29 is not. The division truncates, so one byte below the 200 MB limit is
// reported as 199 MB.
std::optional<QString> SpeakerModeController::startChecks() const
{
    const auto available = m_services.availableDiskBytes();
    if (available && *available < kMinDiskBytes)
        return QStringLiteral("磁盘空间不足（剩 %1 MB），请先清理").arg(*available / 1048576);
    const auto battery = m_mic.batteryLevel();
    if (battery && *battery < kMinBattery)
        return QStringLiteral("设备电量只剩 %1%，长时间录音会中途关机，请先充电").arg(*battery);
    return std::nullopt;
}

std::optional<QString> SpeakerModeController::disarm()
{
    // Asked before the check for off, so a cleanup still running refuses even when the phase is
    // already off.
    if (auto refusal = exitRefusal())
        return refusal;
    if (m_phase == Phase::off)
        return std::nullopt;
    setPhase(Phase::off);
    m_activityToken.reset();
    setLinkLost(false);
    setStallReason(std::nullopt);
    m_mic.send(QStringLiteral("SPK0"));
    return std::nullopt;
}

void SpeakerModeController::syncDeviceStreamMode()
{
    m_mic.send(m_phase != Phase::off ? QStringLiteral("SPK1") : QStringLiteral("SPK0"));
    // Only a pause caused by the link resumes by itself. The mode goes out first, since the resume
    // sends START.
    if (m_phase == Phase::paused && m_linkLost)
        resumeRecording(false);
}

void SpeakerModeController::startRecording(bool deviceStarted)
{
    // While a failed recording is being closed a start is ignored, and no session is created for
    // it.
    if (m_failureCleanupID)
        return;
    setStallReason(std::nullopt);
    m_pausedAt.reset();
    auto [session, path] = m_store.create();
    m_sessionID = session.id;
    m_gapCount = 0;
    m_gapSec = 0;
    m_packetBytes = 0;
    m_elapsed = 0;
    m_file = m_services.makeFile();
    // The stream is obtained before START goes out, so it is in place when the device is told to
    // send.
    Stream stream = m_mic.recorderStream();
    if (!deviceStarted)
        m_mic.send(QStringLiteral("START"));
    setPhase(Phase::recording);
    startTicker();
    QPointer<SpeakerModeController> self(this);
    m_consumeTask = TaskHandle::start([self, file = m_file, path = path, stream](CancelToken token) {
        return recordingTask(self, file, path, stream, token);
    });
    awaitFirstAudio();
    Q_EMIT changed();
}

// Every awaited operation is built in a statement of its own first: GCC 12 destroys the temporaries of an awaited
// expression (here the work items with their captured payloads) twice.
QCoro::Task<void> SpeakerModeController::recordingTask(QPointer<SpeakerModeController> self, File file, QString path,
                                                       Stream stream, CancelToken token)
{
    try {
        auto create = file->perform<void>([path](RecorderFile &f) { f.create(path); });
        co_await create;
    } catch (const std::exception &error) {
        if (self)
            self->failRecording(kCreateFailed + errorText(error), file);
        co_return;
    }
    // The controller may have gone or the task been cancelled while the file was being created.
    if (self && !token.isCancelled()) {
        auto consumer = consume(self, stream, file, token);
        co_await consumer;
    }
}

void SpeakerModeController::resumeRecording(bool deviceStarted)
{
    if (!m_file)
        return;
    qint64 pauseMs = 0;
    // The times are wall-clock times, so a clock set back during the pause would give a negative
    // value; it becomes 0. A pause from 12:00:00.0 to 12:00:01.5 gives 1500 ms, and with no
    // recorded pause start the value stays 0 and no gap is written.
    if (m_pausedAt)
        pauseMs = std::clamp<qint64>(m_pausedAt->msecsTo(m_services.clock.now()), 0, kMaxGapMs);
    m_pausedAt.reset();
    // Copied before the member is overwritten below, because the new task has to wait for the old
    // one.
    TaskHandle previous = m_consumeTask;
    Stream stream = m_mic.recorderStream();
    if (!deviceStarted)
        m_mic.send(QStringLiteral("START"));
    setPhase(Phase::recording);
    QPointer<SpeakerModeController> self(this);
    m_consumeTask = TaskHandle::start([self, previous, file = m_file, stream, pauseMs](CancelToken token) {
        return resumeTask(self, previous, file, stream, pauseMs, token);
    });
    awaitFirstAudio();
}

QCoro::Task<void> SpeakerModeController::resumeTask(QPointer<SpeakerModeController> self, TaskHandle previous,
                                                    File file, Stream stream, qint64 pauseMs, CancelToken token)
{
    // The earlier stream's packets are all written before the gap, so the file stays in time order.
    if (previous.isValid())
        co_await previous.completion()->wait();
    // The recording may have failed, ended or been replaced during the wait; its gap and packets
    // must then not be written by this task.
    if (!self || token.isCancelled() || self->m_file != file)
        co_return;
    if (pauseMs > kGapThresholdMs) {
        try {
            auto appendGap = file->perform<void>([pauseMs](RecorderFile &f) { f.appendGap(quint32(pauseMs)); });
            co_await appendGap;
        } catch (const std::exception &error) {
            if (self)
                self->failRecording(kSaveFailed + errorText(error), file);
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        // Counted only after the append succeeded, so a gap that could not be written is not
        // reported. A pause of 1500 ms adds one gap and 1.5 seconds.
        ++self->m_gapCount;
        self->m_gapSec += double(pauseMs) / 1000.0;
        Q_EMIT self->changed();
    }
    auto consumer = consume(self, stream, file, token);
    co_await consumer;
}

// Appends one packet at a time and waits for each, which keeps the file in stream order. The
// controller is needed only to show the first packet and to report a failure, so writing does not
// depend on it being alive.
QCoro::Task<void> SpeakerModeController::consume(QPointer<SpeakerModeController> self, Stream stream, File file,
                                                 CancelToken token)
{
    bool seenPayload = false;
    qint64 sinceFlush = 0;
    try {
        while (true) {
            std::optional<QByteArray> payload = co_await stream->next(token);
            // The end of the stream is the normal way out, and finishRecording relies on it when
            // it waits for this task.
            if (!payload)
                break;
            auto append = file->perform<void>([payload = *payload](RecorderFile &f) { f.appendPacket(payload); });
            co_await append;
            // Comparing the file keeps late packets of an abandoned recording from clearing the
            // stall message of a newer one.
            if (!seenPayload && self && self->m_file == file)
                self->firstPayloadArrived(file);
            seenPayload = true;
            sinceFlush += payload->size();
            // With 1000-byte packets the flush comes after the 263rd, at 263000 bytes; the excess
            // is not carried over.
            if (sinceFlush >= kFlushEveryBytes) {
                auto flush = file->perform<void>([](RecorderFile &f) { f.flush(); });
                co_await flush;
                sinceFlush = 0;
            }
            // Checked after the append, so a packet already taken from the stream is still
            // written.
            if (token.isCancelled())
                co_return;
        }
        auto flush = file->perform<void>([](RecorderFile &f) { f.flush(); });
        co_await flush;
    } catch (const CancelledError &) {
        co_return;
    } catch (const std::exception &error) {
        if (self)
            self->failRecording(kSaveFailed + errorText(error), file);
    }
}

// A resume leaves the stall reason and the lost-link flag standing; they clear here, once a packet
// has really been written.
void SpeakerModeController::firstPayloadArrived(const File &)
{
    setAwaitingAudio(false);
    m_audioWatchdog.cancel();
    m_audioWatchdog = {};
    setStallReason(std::nullopt);
    setLinkLost(false);
}

void SpeakerModeController::awaitFirstAudio()
{
    setAwaitingAudio(true);
    // A resume replaces the running wait, so the new attempt gets its full three seconds.
    m_audioWatchdog.cancel();
    QPointer<SpeakerModeController> self(this);
    Clock *clock = &m_services.clock;
    m_audioWatchdog = TaskHandle::start([self, clock](CancelToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(kNoAudioTimeout, token);
        } catch (const CancelledError &) {
        }
        // A cancelled sleep also falls through to this check and ends here. If a stop or a lost
        // link has already changed the phase, there is nothing left to pause.
        if (!self || token.isCancelled() || !self->m_awaitingAudio || self->m_phase != Phase::recording)
            co_return;
        self->stall(Phase::paused, kNoAudioYet, false);
    });
}

// Counts ticks spent in the recording phase rather than the time since the start. The task keeps
// running through pauses, so a resume need not restart it: 5 s recorded, 10 s paused and 5 s
// recorded show about 10.
void SpeakerModeController::startTicker()
{
    m_tickTask.cancel();
    QPointer<SpeakerModeController> self(this);
    Clock *clock = &m_services.clock;
    m_tickTask = TaskHandle::start([self, clock](CancelToken token) -> QCoro::Task<void> {
        while (!token.isCancelled()) {
            try {
                co_await clock->sleep(kTick, token);
            } catch (const CancelledError &) {
            }
            if (!self || token.isCancelled())
                co_return;
            if (self->m_phase == Phase::recording) {
                ++self->m_elapsed;
                Q_EMIT self->changed();
            }
        }
    });
}

void SpeakerModeController::handleLinkInterruption()
{
    // A loss reported during a pause must not move the start of that pause, which would shorten
    // the gap.
    if (m_phase != Phase::recording)
        return;
    stall(Phase::paused, kLinkLost, true);
}

void SpeakerModeController::stopRecording()
{
    if (m_phase != Phase::recording && m_phase != Phase::paused)
        return;
    QPointer<SpeakerModeController> self(this);
    TaskHandle::start([self, file = m_file](CancelToken) { return stopTask(self, file); });
}

QCoro::Task<void> SpeakerModeController::stopTask(QPointer<SpeakerModeController> self, File file)
{
    if (!self)
        co_return;
    auto finishing = self->finishRecording();
    co_await finishing;
    // Only the stop of the current recording may return to armed; a different held file means that
    // a newer one has taken over.
    if (self && self->m_phase == Phase::finishing && (!self->m_file || self->m_file == file))
        self->setPhase(Phase::armed);
}

// Drains in order: the device's tail, then the consuming task, then the close, since closing
// earlier would cut off packets still to be written. Other main-thread code can run during each
// wait, so the file is compared again after the first two; a failure in between has released it
// and does its own cleanup.
QCoro::Task<void> SpeakerModeController::finishRecording()
{
    QPointer<SpeakerModeController> self(this);
    const File file = m_file;
    if (!file || (m_phase != Phase::recording && m_phase != Phase::paused))
        co_return;
    // Set before the first wait, so a second stop or a lost link finds the phase changed and does
    // nothing.
    setPhase(Phase::finishing);
    for (TaskHandle *task : {&m_tickTask, &m_audioWatchdog}) {
        task->cancel();
        *task = {};
    }
    setAwaitingAudio(false);

    auto deviceTail = m_mic.finishSpeakerStream(false);
    co_await deviceTail;
    if (!self || m_file != file)
        co_return;
    if (m_consumeTask.isValid()) {
        // A copy, because the member can be replaced or reset during the wait.
        const TaskHandle consumer = m_consumeTask;
        co_await consumer.completion()->wait();
        if (!self || m_file != file)
            co_return;
    }
    m_consumeTask = {};

    qint64 payloadBytes = 0;
    try {
        auto close = file->perform<qint64>([](RecorderFile &f) {
            const qint64 bytes = f.payloadBytes();
            f.close();
            return bytes;
        });
        payloadBytes = co_await close;
    } catch (const std::exception &error) {
        if (self)
            failRecording(kSaveFailed + errorText(error), file);
        co_return;
    }
    if (!self)
        co_return;
    m_packetBytes = payloadBytes;
    if (m_sessionID)
        endSessionRecord(*m_sessionID, payloadBytes, m_gapCount, m_gapSec, std::nullopt);
    // Released only after the session record is complete, because exitRefusal() and arm() read a
    // held file as a save in progress.
    m_file.reset();
    m_sessionID.reset();
    Q_EMIT changed();
}

void SpeakerModeController::endSessionRecord(const QUuid &id, qint64 payloadBytes, qint64 gapCount, double gapSec,
                                             const std::optional<QString> &error)
{
    const QDateTime now = m_services.clock.now();
    m_store.update(id, [&](SpeakerSession &session) {
        session.endedAt = now;
        // The duration comes from the payload bytes, not from the start and end times; gaps are
        // stored beside it.
        session.durationSec = recordingDurationSec(payloadBytes);
        session.gapCount = gapCount;
        session.gapSec = gapSec;
        if (error)
            session.recordingError = error;
    });
}

void SpeakerModeController::failRecording(const QString &message, const File &file)
{
    // A QCoro task starts at the call and runs on after its task object is dropped, so discarding
    // it here does not stop the cleanup.
    static_cast<void>(failRecordingTask(message, file));
}

QCoro::Task<void> SpeakerModeController::failRecordingTask(QString message, File file)
{
    // The first report wins: it releases the file below, so a second error for the same recording
    // finds no match and is ignored.
    if (!file || m_file != file || !m_sessionID)
        co_return;
    QPointer<SpeakerModeController> self(this);
    const QUuid sessionID = *m_sessionID;
    // Set before the file is released, so slots called by setPhase below already see the cleanup.
    m_failureCleanupID = sessionID;
    const qint64 gapCount = m_gapCount;
    const double gapSec = m_gapSec;
    m_file.reset();
    m_sessionID.reset();
    if (m_phase != Phase::off)
        setPhase(Phase::finishing);
    m_consumeTask.cancel();
    m_consumeTask = {};
    m_tap.stop();
    // Read before stop(), so that it describes the state the failure met.
    const bool wasDelivering = m_mic.delivering();
    m_mic.stop();
    if (wasDelivering) {
        if (m_mic.onInterruption)
            m_mic.onInterruption();
    } else {
        // The device may still be streaming into the stopped tap; with no dictation stream open nothing else
        // would tell it to stop.
        m_mic.stopStream();
    }
    for (TaskHandle *task : {&m_tickTask, &m_audioWatchdog}) {
        task->cancel();
        *task = {};
    }
    setAwaitingAudio(false);
    setLinkLost(false);
    m_pausedAt.reset();
    // The message outlives the cleanup: it stays as the stall reason until the next start or a
    // disarm.
    setStallReason(message);
    m_services.alert.play();

    qint64 payloadBytes = 0;
    try {
        auto close = file->perform<qint64>([](RecorderFile &f) {
            // The recording already has its error, so a failing close is swallowed here and the
            // byte count still comes back. The outer catch leaves the count at 0.
            try {
                f.close();
            } catch (const RecorderFileError &) {
            }
            return f.payloadBytes();
        });
        payloadBytes = co_await close;
    } catch (...) {
    }
    if (!self)
        co_return;
    endSessionRecord(sessionID, payloadBytes, gapCount, gapSec, message);
    m_failureCleanupID.reset();
    // The phase may have moved on during the close: when finishRecording's own close failed,
    // stopTask can already have set it to armed.
    if (m_phase == Phase::finishing)
        setPhase(Phase::armed);
    Log::line(QStringLiteral("[Speaker] %@"), {message});
    Q_EMIT changed();
}

#include "moc_SpeakerModeController.cpp"
