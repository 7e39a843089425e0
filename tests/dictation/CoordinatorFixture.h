#pragma once

#include "FakeAudioInput.h"
#include "FakeFrontmostApplication.h"
#include "FakeGlobalKeyboardSource.h"
#include "FakePermissionManager.h"
#include "FakeSpeakerMode.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "account/UpdateChecker.h"
#include "agent/AgentTasks.h"
#include "agent/tools/PresentControl.h"
#include "audio/AudioCaptureEngine.h"
#include "browser/BrowserUse.h"
#include "device/BleMicrophone.h"
#include "dictation/AppController.h"
#include "input/HotkeyMonitor.h"
#include "input/SwitchRing.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <memory>

class RecordingBleMicrophone final : public BleMicrophone {
public:
    bool firmwareUpdating() const override { return updating; }
    void setDoubleTapReporting(bool enabled) override { doubleTap.append(enabled); }

    bool updating = false;
    QList<bool> doubleTap;
};

class RecordingSwitchRing final : public SwitchRing {
public:
    void begin(int step) override { steps.append(step); }
    QList<int> steps;
};

class FakeAgentTasks final : public AgentTasks {
public:
    bool hasRunningTask() const override { return running; }
    bool running = false;
};

class CountingUpdateChecker final : public UpdateChecker {
public:
    void showPendingReminder() override { ++reminders; }
    int reminders = 0;
};

class ScriptedPresentControl final : public PresentControl {
public:
    QCoro::Task<Outcome> perform(Action action, bool speakerModeOn) override
    {
        actions.append(action);
        Q_UNUSED(speakerModeOn)
        co_return outcome;
    }
    Outcome outcome{false, QStringLiteral("没有找到演示窗口")};
    QList<Action> actions;
};

// A coordinator over fakes and virtual time.
struct CoordinatorFixture {
    CoordinatorFixture()
    {
        permissions.setGrants(true, true);
        controller = std::make_unique<AppController>(
            AppController::Collaborators{settings, clock, permissions, hotkeys, micEngine, bleMic, speaker, ring,
                                         browserUse, updates, agent, presentControl, frontmost});
    }

    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakePermissionManager permissions{clock};
    FakeGlobalKeyboardSource keyboard;
    FakeAgentTasks agent;
    HotkeyMonitor hotkeys{settings, clock, keyboard, agent, [] { return false; }};
    FakeAudioInput audioInput;
    AudioCaptureEngine micEngine{audioInput, settings};
    RecordingBleMicrophone bleMic;
    FakeSpeakerMode speaker;
    RecordingSwitchRing ring;
    BrowserUse browserUse;
    CountingUpdateChecker updates;
    ScriptedPresentControl presentControl;
    FakeFrontmostApplication frontmost;
    std::unique_ptr<AppController> controller;
};
