/*
 * Builds an AppController whose surroundings are replaced by fakes that record what they are asked
 * and answer with values the test sets. The fixture owns everything the controller is given and
 * passes its members to it, so a test changes a member, drives the controller, then reads the
 * recorded calls and counters back from the same object. Settings and stored data live in a
 * temporary directory, and one TestClock is shared by the parts that need time. Members are built
 * in declaration order, and later ones are constructed from earlier ones, so their order matters.
 */
#pragma once

#include "FakeAccountSession.h"
#include "FakeAudioInput.h"
#include "FakeFrontmostApplication.h"
#include "FakeGlobalKeyboardSource.h"
#include "FakeKeyboardMapping.h"
#include "FakePermissionManager.h"
#include "FakeSecretStore.h"
#include "FakeSpeakerMode.h"
#include "FakeWatchedFieldReader.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "account/AccountAPIClient.h"
#include "account/UpdateChecker.h"
#include "agent/AgentTasks.h"
#include "agent/tools/PresentControl.h"
#include "audio/AudioCaptureEngine.h"
#include "browser/BrowserUse.h"
#include "delivery/CorrectionObserver.h"
#include "delivery/FocusContextSource.h"
#include "delivery/WorkingContext.h"
#include "device/BleMicrophone.h"
#include "dictation/AppController.h"
#include "dictation/ChordTakeGate.h"
#include "input/HotkeyMonitor.h"
#include "input/SwitchRing.h"
#include "llm/ModelCatalog.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <memory>

// The state getters return plain fields that only the test changes; no call made on the fake
// alters them.
class RecordingBleMicrophone final : public BleMicrophone {
public:
    bool connected() const override { return isConnected; }
    bool firmwareUpdating() const override { return updating; }
    // Keeps the sequence and not just the last value, so a repeated or missing switch shows: on,
    // off, on leaves {true, false, true}.
    void setDoubleTapReporting(bool enabled) override { doubleTap.append(enabled); }
    // Only counts the call: nothing here ends a stream that start() handed out.
    void stopStream() override { ++stopStreams; }
    // A device that streams gives an open stream; otherwise the start fails as without a device.
    AsyncStream<QByteArray>::Ptr start() override
    {
        // Counted before the outcome is chosen, so a start that fails is counted too.
        ++starts;
        return streams ? AsyncStream<QByteArray>::create() : BleMicrophone::start();
    }

    bool updating = false;
    bool isConnected = false;
    QList<bool> doubleTap;
    bool streams = false;
    int starts = 0;
    int stopStreams = 0;
};

// Keeps the step of each call in a list of its own by kind. begin() does not set isScanning or
// isShowing; a test that needs the ring scanning or showing sets them itself.
class RecordingSwitchRing final : public SwitchRing {
public:
    void begin(int step) override { steps.append(step); }
    bool scanning() const override { return isScanning; }
    bool showing() const override { return isShowing; }
    void move(int step) override { moves.append(step); }
    void queueSteps(int step) override { queued.append(step); }
    QList<int> steps;
    bool isScanning = false;
    bool isShowing = false;
    QList<int> moves;
    QList<int> queued;
};

// Queries answer from fields the test sets, and actions are logged. Of the answers, only
// awaitingApproval is changed by a call, in resolveApproval().
class FakeAgentTasks final : public AgentTasks {
public:
    bool hasRunningTask() const override { return running; }
    std::optional<QString> taskAwaitingApproval() const override { return awaitingApproval; }
    std::optional<QString> taskAwaitingAnswer() const override { return awaitingAnswer; }
    void resolveApproval(const QString &taskID, bool granted, bool always) override
    {
        // Logged before the reset below, because taskID may refer to the string inside
        // awaitingApproval, which the reset destroys.
        approvals.append({taskID, granted, always});
        // An approval is answered once: the next taskAwaitingApproval() gives nothing until the
        // test sets another.
        awaitingApproval.reset();
    }
    void setCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter,
                    const QString &result) override
    {
        // The three lists grow together, so one index describes one call: after two calls,
        // commands[1], dismissDelays[1] and results[1] all belong to the second.
        commands.append(phase);
        dismissDelays.append(dismissAfter);
        results.append(result);
    }
    void setCommandLevel(float level) override { levels.append(level); }
    bool handleEscape() override
    {
        ++escapes;
        return escapeResult;
    }
    bool confirmPendingByKey(bool shift) override
    {
        // Holds the shift state of each call, so the list's size is also the number of calls.
        confirms.append(shift);
        return confirmResult;
    }
    bool cancelDisplayedTask() override
    {
        ++cancelDisplayed;
        return cancelResult;
    }
    bool dismissFinishedByKey() override
    {
        ++dismissals;
        return dismissResult;
    }

    // Comparable, so a test can check the whole approvals list against an expected one in a single
    // step.
    struct Approval {
        QString taskID;
        bool granted = false;
        bool always = false;
        bool operator==(const Approval &) const = default;
    };

    bool running = false;
    std::optional<QString> awaitingApproval;
    std::optional<QString> awaitingAnswer;
    QList<Approval> approvals;
    // Every phase the assistant's command line was given, in order.
    QList<AssistantCommandPhase> commands;
    // The hiding delay and result text given with each phase.
    QList<std::optional<double>> dismissDelays;
    QStringList results;
    // Every level the assistant's face was given.
    QList<float> levels;
    // The key actions: how often each was asked and what it answers.
    int escapes = 0;
    bool escapeResult = false;
    QList<bool> confirms;
    bool confirmResult = false;
    int cancelDisplayed = 0;
    bool cancelResult = false;
    int dismissals = 0;
    bool dismissResult = false;
};

// The focused field as the test sets it; counts the reads.
class FakeFocusContextSource final : public FocusContextSource {
public:
    QCoro::Task<FocusContext::Snapshot> captureSnapshot() override
    {
        // Counted before the wait, so a test can see that a read has begun while it is still held.
        ++snapshotReads;
        // The local pointer is used across the wait, so the test may clear or replace hold
        // meanwhile without affecting this read.
        if (const AsyncStream<int>::Ptr gate = hold) {
            try {
                co_await gate->next();
            } catch (...) {
            }
        }
        // Taken after the wait: a snapshot the test changes while the read is held is the one
        // returned. The member is copied, so later reads still find it.
        co_return FocusContext::Snapshot(snapshot);
    }
    QCoro::Task<std::optional<FocusContext::EditTarget>> captureEditTarget() override
    {
        ++editTargetReads;
        if (const AsyncStream<int>::Ptr gate = editTargetHold) {
            try {
                co_await gate->next();
            } catch (...) {
            }
        }
        // There is no edit target to offer, held or not; a test can only observe that the read
        // happened and when it finished.
        co_return std::nullopt;
    }

    FocusContext::Snapshot snapshot;
    int snapshotReads = 0;
    int editTargetReads = 0;
    // While set, a read waits until the test ends this stream.
    AsyncStream<int>::Ptr hold;
    // Separate from hold, so either kind of read can be delayed while the other goes through.
    AsyncStream<int>::Ptr editTargetHold;
};

class CountingUpdateChecker final : public UpdateChecker {
public:
    void showPendingReminder() override { ++reminders; }
    std::optional<QString> availableVersion() const override { return available; }
    int reminders = 0;
    std::optional<QString> available;
};

class ScriptedPresentControl final : public PresentControl {
public:
    QCoro::Task<Outcome> perform(Action action, bool speakerModeOn) override
    {
        // Every requested action is logged, whatever outcome is set to answer.
        actions.append(action);
        Q_UNUSED(speakerModeOn)
        co_return outcome;
    }
    std::optional<Status> status(const std::optional<QString> &bundleID, qint32 pid) override
    {
        statusQueries.append({bundleID, pid});
        return statusAnswer;
    }
    // Unless a test replaces it, perform() answers false with the message that no presentation
    // window was found.
    Outcome outcome{false, QStringLiteral("没有找到演示窗口")};
    QList<Action> actions;
    std::optional<Status> statusAnswer;
    QList<QPair<std::optional<QString>, qint32>> statusQueries;
};

// A coordinator over fakes and virtual time.
struct CoordinatorFixture {
    CoordinatorFixture()
    {
        // Set before the controller is built, so it finds both permissions granted from its
        // construction on.
        permissions.setGrants(true, true);
        controller = makeController(account, frontmost);
    }

    // A coordinator over this fixture's fakes with another account or another source of the active window.
    std::unique_ptr<AppController> makeController(AccountSession &session, FrontmostApplication &front)
    {
        // The caller owns the result and must destroy it before the fixture, since the callbacks
        // below capture this. It shares the fakes with the fixture's own controller, so calls from
        // both land in the same lists and counters.
        return std::make_unique<AppController>(
            AppController::Collaborators{settings, clock, permissions, hotkeys, micEngine, bleMic, speaker, ring,
                                         browserUse, updates, agent, presentControl, front, takeGate},
            AppController::SessionServices{session, catalog, focus, workingContext,
                                           [this] {
                                               ++translateQueries;
                                               // Read at each query, so a test can flip translate
                                               // after the controller exists.
                                               return translate;
                                           },
                                           [this](const std::optional<QString> &bundleID, qint32 pid) {
                                               codingToolQueries.append({bundleID, pid});
                                               return codingTool;
                                           },
                                           selfPid, correctionObserver, credentials});
    }

    // Declared first, so the directory is there before the settings and credentials that use paths
    // in it, and is removed only after they are destroyed.
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakePermissionManager permissions{clock};
    FakeGlobalKeyboardSource keyboard;
    FakeKeyboardMapping keyboardLayout;
    // Given to both the hotkey monitor and the controller, so the calls of both are recorded here.
    FakeAgentTasks agent;
    HotkeyMonitor hotkeys{settings, clock, keyboard, keyboardLayout, agent, [] { return false; }};
    FakeAudioInput audioInput;
    AudioCaptureEngine micEngine{audioInput, settings};
    ChordTakeGate takeGate{true, true};
    RecordingBleMicrophone bleMic;
    FakeSpeakerMode speaker;
    RecordingSwitchRing ring;
    BrowserUse browserUse;
    CountingUpdateChecker updates;
    ScriptedPresentControl presentControl;
    FakeFrontmostApplication frontmost;
    FakeSecretStore keyring;
    CredentialStore credentials{dir.filePath("data"), settings, keyring, clock};
    AccountAPIClient accountClient{settings, clock, QStringLiteral("https://svc.example.com")};
    ModelCatalog catalog{settings, credentials, accountClient};
    FakeAccountSession account;
    FakeFocusContextSource focus;
    WorkingContext workingContext{clock};
    bool translate = false;
    // How often the coordinator asked whether smart translation is on; a derivation of the take gate asks once.
    int translateQueries = 0;
    // The answer to each coding tool query, whichever application is asked about;
    // codingToolQueries keeps what was asked.
    std::optional<QString> codingTool;
    QList<QPair<std::optional<QString>, qint32>> codingToolQueries;
    qint32 selfPid = 4242;
    // A coordinator that never pastes here watches no field.
    FakeWatchedFieldReader watchedField;
    CorrectionObserver correctionObserver{{settings, clock, watchedField, [] { return std::optional<Clock::Duration>(); },
                                           [](const QString &, const QString &, const QUuid &) {}}};
    // Declared last, so it is destroyed first, while everything it was given still exists.
    std::unique_ptr<AppController> controller;
};
