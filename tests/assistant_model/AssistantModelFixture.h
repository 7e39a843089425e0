/*
 * Shared ground for the assistant model tests. A test makes tasks, hands them to the fake manager
 * and changes them directly; the model observes the manager once attach is called. Refreshes are
 * queued and timers use the virtual clock, so a test calls settle or advance before checking their
 * effects.
 */
#pragma once

#include "FakeAgentTaskManager.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "agent/AgentTask.h"
#include "agent/AssistantPresentation.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A presentation on virtual time whose cues land in a list, attached to a fake task manager whose tasks the test
// makes and changes.
class AssistantModelFixture : public ::testing::Test {
protected:
    using Phase = AssistantCommandPhase;
    using Status = AgentTask::Status;
    using Cue = AgentWakeSound::Cue;

    static QString cueName(Cue cue)
    {
        switch (cue) {
        case Cue::listening:
            return QStringLiteral("listening");
        case Cue::working:
            return QStringLiteral("working");
        case Cue::done:
            return QStringLiteral("done");
        case Cue::attention:
            return QStringLiteral("attention");
        }
        return {};
    }

    // Lets queued refreshes and woken timers run without moving virtual time.
    static void settle() { drainEvents(); }
    // Settling first lets a queued refresh start its timers at the old time, so they get the whole
    // of d. Settling again runs what the move woke.
    void advance(Clock::Duration d)
    {
        settle();
        clock.advance(d);
        settle();
    }
    void advanceMs(qint64 ms) { advance(Clock::Duration(ms)); }

    // A running task, newest last in the manager's list once added.
    AgentTask *makeTask(const QString &goal = QStringLiteral("整理下载文件夹"))
    {
        // The fixture owns the task and the manager gets a plain pointer, which stays valid as the
        // vector grows and after the manager drops the task.
        tasks.push_back(std::make_unique<AgentTask>(goal, io, clock));
        return tasks.back().get();
    }
    AgentTask *addTask(const QString &goal = QStringLiteral("整理下载文件夹"))
    {
        AgentTask *task = makeTask(goal);
        QList<AgentTask *> list = manager.tasks();
        list.append(task);
        manager.setTasks(list);
        return task;
    }
    void attach()
    {
        model.attach(&manager);
        settle();
    }
    AgentTask::Approval approval(bool allowAlways = false)
    {
        return AgentTask::Approval{QUuid::createUuid(), QStringLiteral("删除文件"), QStringLiteral("rm a.txt"),
                                   allowAlways, clock.now()};
    }
    static AgentTask::Question question()
    {
        return AgentTask::Question{QUuid::createUuid(), QStringLiteral("用哪个?")};
    }
    AgentTask::InputRequest input()
    {
        return AgentTask::InputRequest{QUuid::createUuid(), QStringLiteral("简历"), clock.now()};
    }

    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
    std::vector<std::unique_ptr<AgentTask>> tasks;
    FakeAgentTaskManager manager;
    QStringList cues;
    // Stays last: its callback writes to cues, and it is destroyed before the clock and manager it
    // uses.
    AssistantPresentation model{clock, [this](Cue cue) { cues.append(cueName(cue)); }};
};
