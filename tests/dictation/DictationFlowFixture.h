#pragma once

#include "CoordinatorFixture.h"
#include "FakeASRSession.h"
#include "FakeClipboard.h"
#include "FakeInputMethod.h"
#include "FakeKeyHandlingProbe.h"
#include "FakeWatchedFieldReader.h"
#include "FakeKeySynthesizer.h"
#include "FakeKeyboardMapping.h"
#include "FakeRunningApplications.h"
#include "LogCapture.h"
#include "PostProcessEnvironment.h"

#include "delivery/InjectionUndo.h"
#include "delivery/PasteInjector.h"
#include "delivery/WorkingContext.h"
#include "llm/ManagedASRInfo.h"
#include "stores/DictationStatisticsSink.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"

#include <QPointer>

#include <deque>

// Reaches the coordinator's session fields, which the start and stop steps of the session own.
struct DictationFlowProbe {
    AppController &c;

    // A new session as the start leaves it, in the given state; returns its generation.
    int begin(AppController::DictationState state = AppController::DictationState::connecting)
    {
        ++c.m_captureGeneration;
        c.m_taskStarted = false;
        c.m_wantFinish = false;
        c.m_asrDone = false;
        c.m_delivered = false;
        c.m_assembler = TranscriptAssembler();
        c.m_sessionAudio.clear();
        c.m_sessionAudioBytes = 0;
        c.m_pendingAudio.clear();
        c.setState(state);
        return c.m_captureGeneration;
    }
    // The session task's recognition step over the capture stream.
    void run(AsyncStream<QByteArray>::Ptr audio)
    {
        QPointer<AppController> self(&c);
        const int generation = c.m_captureGeneration;
        c.m_eventTask = TaskHandle::start([self, audio, generation](CancelToken) -> QCoro::Task<void> {
            if (!self)
                co_return;
            self->startAudioPump(audio);
            co_await self->connectASR(generation, true);
        });
    }
    // The user's stop, with the capture stream standing for the stopped source.
    void stop(const AsyncStream<QByteArray>::Ptr &audio)
    {
        audio->finish();
        c.setState(AppController::DictationState::finishing);
        c.showHUD(AppController::HUDPhase::thinking());
        if (!c.m_taskStarted) {
            c.m_wantFinish = true;
            c.beginFinishing(nullptr);
        } else {
            TaskHandle::start([task = c.m_audioTask, client = c.m_client, self = QPointer<AppController>(&c)](
                                  CancelToken) { return AppController::finishAfterDrain(task, client, self); });
        }
    }
    // Finishing as the stop leaves it, with a client whose task has started and the sentences recognized so far.
    void finishingWith(std::shared_ptr<ASRSession> client, const QStringList &sentences)
    {
        begin(AppController::DictationState::finishing);
        c.m_taskStarted = true;
        c.m_client = client;
        for (int i = 0; i < sentences.size(); ++i)
            c.m_assembler.apply({i, sentences[i], true});
    }
    void sentence(qint64 id, const QString &text) { c.m_assembler.apply({id, text, true}); }
    void setContext(std::optional<DictationContext> context) { c.m_context = std::move(context); }
    void setTargetWindow(std::optional<quint64> window) { c.m_targetWindow = window; }
    void setRecordAudio(bool on) { c.m_recordAudio = on; }
    void setAudio(const QList<QByteArray> &chunks)
    {
        c.m_sessionAudio = chunks;
        c.m_sessionAudioBytes = 0;
        for (const QByteArray &chunk : chunks)
            c.m_sessionAudioBytes += chunk.size();
    }
    void setOnboarding(std::optional<QUuid> id, OnboardingPractice practice)
    {
        c.m_sessionOnboardingID = id;
        c.m_onboardingPractice = std::move(practice);
    }
    void setUsesBLE(bool on) { c.m_sessionUsesBLE = on; }
    // The assistant's command line as the voice command sets it.
    void setCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter)
    {
        c.setAssistantCommand(phase, dismissAfter);
    }
    void cancelPostProcessing()
    {
        if (c.m_llmTask)
            c.m_llmTask->token.cancel();
    }

    bool taskStarted() const { return c.m_taskStarted; }
    bool asrDone() const { return c.m_asrDone; }
    bool delivered() const { return c.m_delivered; }
    qint64 sessionAudioBytes() const { return c.m_sessionAudioBytes; }
    const QList<QByteArray> &sessionAudio() const { return c.m_sessionAudio; }
    const QList<QByteArray> &pendingAudio() const { return c.m_pendingAudio; }
    bool hasClient() const { return bool(c.m_client); }
    // The token the running voice tool was given.
    CancelToken commandTaskToken() const { return c.m_commandTask.token(); }
};

// Forwards to a fake the test keeps, so the coordinator can own its client.
class SharedASRSession final : public ASRSession {
public:
    explicit SharedASRSession(std::shared_ptr<FakeASRSession> fake)
        : m_fake(std::move(fake))
    {}
    ASRFinalizationPolicy finalizationPolicy() const override { return m_fake->finalizationPolicy(); }
    AsyncStream<ASREvent>::Ptr events() override { return m_fake->events(); }
    QCoro::Task<void> send(QByteArray chunk) override { return m_fake->send(std::move(chunk)); }
    QCoro::Task<void> finish() override { return m_fake->finish(); }
    void cancel() override { m_fake->cancel(); }

private:
    std::shared_ptr<FakeASRSession> m_fake;
};

class RecordingStatistics final : public DictationStatisticsSink {
public:
    void record(const QUuid &, const QDateTime &, double, qint64 characters,
                const std::optional<StatisticsScope> &) override
    {
        counts.append(characters);
    }
    QList<qint64> counts;
};

class LinkReportingMicrophone final : public BleMicrophone {
public:
    std::optional<LinkReport> lastLinkReport() const override { return report; }
    std::optional<LinkReport> report;

    // With streaming set, the device gives a capture stream that its stop ends.
    AsyncStream<QByteArray>::Ptr start() override
    {
        if (!streaming)
            return BleMicrophone::start();
        audio = AsyncStream<QByteArray>::create();
        return audio;
    }
    void stop() override
    {
        if (audio)
            audio->finish();
    }
    bool streaming = false;
    AsyncStream<QByteArray>::Ptr audio;

    bool connected() const override { return isConnected; }
    bool firmwareUpdating() const override { return updating; }
    void send(const QString &command) override { sent.append(command); }
    void stopStream() override { ++stopStreams; }
    bool isConnected = false;
    bool updating = false;
    QStringList sent;
    int stopStreams = 0;
};

// The desktop of the tests on fakes: another application in front (pid 4242, one window), which is the target of
// the dictations unless a test says otherwise.
struct FakeDesktop {
    FakeDesktop()
    {
        frontmost.setApp(4242, QStringLiteral("Gedit"));
        running.windows.insert(4242, 0x4242);
    }

    FakeFrontmostApplication frontmost;
    FakeRunningApplications running;
    FakeClipboard clipboard;
    FakeClipboard primary;
    FakeKeySynthesizer keys;
};

// The coordinator with everything recognition, finishing and delivery use: the polish slot on the fake chat server
// of the post-processing environment, recognizers the test hands out, stores over the temporary folder, the
// desktop's windows, processes, clipboard and keys, and the microphone input under the real capture engine (a fake
// unless the test names another).
template <typename Desktop, typename Input = FakeAudioInput>
struct DictationFlowFixtureOn : PostProcessEnvironment, Desktop {
    DictationFlowFixtureOn()
    {
        permissions.setGrants(true, true);
        controller = std::make_unique<AppController>(
            AppController::Collaborators{settings, clock, permissions, hotkeys, micEngine, bleMic, speaker, ring,
                                         browserUse, updates, agent, presentControl, this->frontmost, takeGate},
            AppController::SessionServices{
                session, catalog, focus, workingContext, [this] { return post.isTranslateEnabled(); },
                // These flows dictate into ordinary applications: no coding tool is ever in front.
                [](const std::optional<QString> &, qint32) { return std::optional<QString>(); }, 1, correctionObserver,
                credentials});
        controller->attachDeliveryServices(AppController::DeliveryServices{
            [this](QList<Hotword> words, std::optional<DictationScene>) -> QCoro::Task<std::unique_ptr<ASRSession>> {
                hotwordRequests.append(words);
                auto fake = std::make_shared<FakeASRSession>(policy);
                clients.push_back(fake);
                co_return std::make_unique<SharedASRSession>(fake);
            },
            hostedInfo, post, dictionary, history, paster, this->clipboard, undo, this->running, inputMethod});
    }
    ~DictationFlowFixtureOn() { controller.reset(); }

    AppController &c() { return *controller; }
    DictationFlowProbe probe() { return DictationFlowProbe{*controller}; }
    // A session whose target is Gedit (pid 4242), with every paste noted as the clipboard's text at the keystroke.
    void targetGeditAndNotePastes()
    {
        this->keys.onSend = [this] { pasted.append(this->clipboard.text().value_or(QString())); };
        DictationContext context;
        context.frontAppName = QStringLiteral("Gedit");
        context.targetPID = 4242;
        context.startedAt = this->clock.now();
        probe().setContext(context);
        // The window in front, which the paste's keys go to and whose read the paste awaits.
        if (!this->frontmost.window)
            this->frontmost.window = 0x4242;
    }
    QStringList pasted;
    FakeASRSession &client(int i = 0) { return *clients.at(size_t(i)); }

    // Virtual time in 50 ms steps, letting every started task run between them.
    void advance(Clock::Duration total)
    {
        const Clock::Duration step{50};
        drainEvents();
        for (Clock::Duration done{0}; done < total; done += step) {
            clock.advance(std::min(step, total - done));
            drainEvents();
        }
    }
    void advanceSeconds(double s) { advance(Clock::Duration(qint64(s * 1000))); }

    // History as written.
    QList<DictationRecord> records()
    {
        history.flush();
        return history.records();
    }

    // Own keys for everything but the polish slot, which the environment points at the fake chat server.
    void polishOff() { settings.setValue(PostProcess::kPolishEnabledKey, false); }
    void translateOff() { settings.setValue(PostProcess::kTranslateEnabledKey, false); }

    LogCapture log;
    FakePermissionManager permissions{clock};
    FakeGlobalKeyboardSource keyboard;
    FakeKeyboardMapping keyboardLayout;
    FakeAgentTasks agent;
    HotkeyMonitor hotkeys{settings, clock, keyboard, keyboardLayout, agent, [] { return false; }};
    Input audioInput;
    AudioCaptureEngine micEngine{audioInput, settings};
    ChordTakeGate takeGate{true, true};
    LinkReportingMicrophone bleMic;
    FakeSpeakerMode speaker;
    RecordingSwitchRing ring;
    BrowserUse browserUse;
    CountingUpdateChecker updates;
    ScriptedPresentControl presentControl;
    FakeFocusContextSource focus;

    ManagedASRInfo hostedInfo{account, clock};
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
    RecordingStatistics statistics;
    HistoryStore history{io, settings, statistics};
    DictionaryStore dictionary{io};
    WorkingContext workingContext{clock};
    FakeKeyHandlingProbe keysHandled{clock};
    PasteInjector paster{this->clipboard, this->primary, this->keys, this->keysHandled, this->frontmost, clock};
    InjectionUndo undo{this->keys, this->frontmost, clock};
    // No composition is open unless a test says so.
    FakeInputMethod inputMethod;
    // The field a paste lands in is read for the user's later corrections (the fake focus finds none).
    FakeWatchedFieldReader watchedField;
    CorrectionObserver correctionObserver{{settings, clock, watchedField, [] { return std::optional<Clock::Duration>(); },
                                           [](const QString &, const QString &, const QUuid &) {}}};

    ASRFinalizationPolicy policy = ASRFinalizationPolicy::explicitFinal(10.0);
    std::deque<std::shared_ptr<FakeASRSession>> clients;
    QList<QList<Hotword>> hotwordRequests;
    std::unique_ptr<AppController> controller;
};

using DictationFlowFixture = DictationFlowFixtureOn<FakeDesktop>;
