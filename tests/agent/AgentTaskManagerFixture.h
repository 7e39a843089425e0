/*
 * Gives agent task tests a manager whose surroundings can be scripted and observed. A test scripts
 * the chat service with reply() or hold(), starts a task, pumps until a request arrives or the
 * status changes, and then looks at the entries in memory, the file on disk or the messages the
 * model was sent. The manager reaches the fixture through callbacks that read its fields when
 * called, so changing a field also affects a manager that is already built.
 */
#pragma once

#include "../agent_tools/ToolTestSupport.h"
#include "AgentToolsTestKit.h"
#include "AgentChatEnvironment.h"
#include "FakeAlertPresenter.h"
#include "FakeAppCatalog.h"
#include "FakeAssistantFocus.h"
#include "FakeBrowserTaskSessions.h"
#include "FakeChatServer.h"
#include "FakeFileChooser.h"
#include "FakeFileGrantIssuer.h"
#include "FakeFrontmostApplication.h"
#include "FakeSecretStore.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "account/AccountAPIClient.h"
#include "agent/AgentContext.h"
#include "agent/AgentMemory.h"
#include "agent/AgentSystemPrompt.h"
#include "agent/AgentTask.h"
#include "agent/AgentTaskManager.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/MacToolRegistry.h"
#include "agent/tools/ShellRunner.h"
#include "llm/LLMClient.h"
#include "llm/ModelCatalog.h"
#include "stores/CredentialStore.h"
#include "stores/StoreIO.h"
#include "support/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A task manager over a temporary data directory, a fake chat service and fakes for the panel, the browser side,
// the file chooser and the clipboard; time runs on the test clock.
class AgentTaskManagerFixture : public ::testing::Test, protected AgentChatEnvironment {
protected:
    // The manager is made in the body, not in an initializer, so that every member it refers to
    // exists and the setting is already stored.
    AgentTaskManagerFixture()
    {
        settings.setValue("agent.enabled", true);
        manager = makeManager();
    }

    // Can be called again for another manager over the same data directory and fakes. The
    // callbacks capture this, so no manager may outlive the fixture.
    std::unique_ptr<AgentTaskManager> makeManager()
    {
        auto made = std::make_unique<AgentTaskManager>(AgentTaskManagerServices{
            settings, clock, io, client, tools, prompt, memory, browser, chooser, frontmost,
            [this](ModelSlot slot) { return slot == ModelSlot::agent && agentConfigured; },
            [this] {
                LLMClient::Config cfg;
                cfg.baseURL = server.baseURL();
                cfg.apiKey = QStringLiteral("sk-own");
                cfg.model = QStringLiteral("agent-model");
                return cfg;
            },
            [this](const std::optional<DictationContext> &) { return frontAppLine; },
            [this](const std::optional<DictationContext> &) { return promptBlock; }, [this] { return readClipboard(); },
            [this] { ++historyReloads; }, [this] { ++shellKills; },
            [this](QString goal) -> QCoro::Task<bool> {
                // Recorded before the wait, so a test can see which goal is being asked about
                // while the question is still open.
                confirmations.append(goal);
                co_return co_await confirmGate.wait();
            }});
        return made;
    }

    // In the chat completions format, arguments is a string that holds JSON, not a nested object,
    // so it is serialized on its own first.
    static QJsonObject call(const QString &id, const QString &name, const QJsonObject &arguments)
    {
        const QJsonObject function{{"name", name}, {"arguments", QString::fromUtf8(QJsonDocument(arguments).toJson())}};
        return {{"id", id}, {"type", "function"}, {"function", function}};
    }
    // Without calls the tool_calls key is left out altogether, which makes the message a plain
    // text answer.
    void reply(const QJsonArray &calls, const QString &content = QString())
    {
        QJsonObject message{{"role", "assistant"}, {"content", content}};
        if (!calls.isEmpty())
            message.insert("tool_calls", calls);
        server.script(FakeChatServer::completion(message));
    }
    // The next chat call never gets an answer: the task keeps running.
    void hold() { server.script(FakeHttpServer::Reply::silence()); }

    // A running task whose model is waiting for a reply that never comes.
    AgentTask *runningTask(const QString &goal = QStringLiteral("目标"))
    {
        // Scripted before the start, so the task's first request already finds the silent reply.
        hold();
        // Comparing with the earlier count keeps requests of previous tasks from ending the wait
        // too soon.
        const qsizetype before = server.requests().size();
        AgentTask *task = manager->start(goal, std::nullopt);
        EXPECT_TRUE(pumpUntil([&] { return server.requests().size() > before; }));
        return task;
    }

    // Any status that is no longer running ends the wait, whether the task succeeded or not, so
    // callers still have to check which one it is.
    bool runUntilFinished(AgentTask *task)
    {
        return pumpUntil([&] { return !task->status().isRunning(); }, 10000);
    }

    // Reads the entries in memory, so unlike fileLines() it does not depend on pending writes.
    static QStringList types(const AgentTask *task)
    {
        QStringList out;
        for (const AgentEntry &entry : task->log().entries())
            out.append(entry.type);
        return out;
    }
    // The lines of the task's session file as they are on disk now.
    QList<QJsonObject> fileLines(const QString &taskID)
    {
        // Does not wait for the queue: a caller that wants the latest appends must let it go idle
        // first.
        QList<QJsonObject> out;
        const QString path = AgentSessionLog::sessionsDirectory(io.directory()) + "/" + taskID + ".jsonl";
        for (const QByteArray &line : readFileBytes(path).split('\n')) {
            if (!line.isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        }
        return out;
    }
    static QStringList stepTexts(const AgentTask *task)
    {
        QStringList out;
        for (const AgentTask::Step &step : task->steps())
            out.append(step.text);
        return out;
    }
    // The content of the last tool message the model was sent.
    QString lastToolMessage() const
    {
        // Needs at least one request, since last() on an empty list is invalid. The search runs
        // backwards because other messages may follow the tool message; without one the result is
        // empty.
        const QJsonArray messages = server.requests().last().json().value("messages").toArray();
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            if (messages[i].toObject().value("role") == "tool")
                return messages[i].toObject().value("content").toString();
        }
        return {};
    }

    // From here on the order of declaration counts: io takes the queue, registry takes alerts,
    // tools takes registry, shell and grants, and prompt takes context, which itself takes apps
    // and memory.
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
    FakeAlertPresenter alerts;
    MacToolRegistry registry{settings, clock, alerts, {}, {}};
    ShellRunner shell{clock, QStringLiteral("/bin/sh")};
    FakeFileGrantIssuer grants;
    PasteInjector::ClipboardContents clipboard;
    // A copy, as the clipboard's owner hands it over.
    QCoro::Task<PasteInjector::ClipboardContents> readClipboard()
    {
        co_return PasteInjector::ClipboardContents(clipboard);
    }
    QNetworkAccessManager toolNetwork;
    // The lambda is called on the spot: it starts from inert services and replaces just the
    // clipboard reader, so the tools and the manager see the same clipboard. The slot callback
    // here answers false for every model slot, independently of agentConfigured.
    AgentTools tools{settings, [](ModelSlot) { return false; }, grants, noSecureRefs, [this] {
                         AgentToolServices services = inertAgentToolServices(registry, shell, toolNetwork, clock);
                         services.readClipboard = [this] { return readClipboard(); };
                         return services;
                     }()};
    AgentMemory memory{io.directory(), clock};
    FakeAppCatalog apps;
    AgentContext context{io.directory(), clock, apps, memory};
    AgentSystemPrompt prompt{io.directory(), settings, [this](const QString &name) { return tools.isAvailable(name); },
                             [] { return QStringList(); }, context};
    FakeBrowserTaskSessions browser;
    FakeFileChooser chooser;
    FakeFrontmostApplication frontmost;
    FakeAssistantFocus focus;
    // Set to false to make the manager see no model for the agent slot; other slots count as not
    // configured either way.
    bool agentConfigured = true;
    QString frontAppLine;
    QString promptBlock;
    // This and shellKills are bare counters: the callbacks that raise them reload and stop
    // nothing.
    int historyReloads = 0;
    int shellKills = 0;
    QStringList confirmations;
    // Supplies the answer to a confirmation; until it is given, the asking coroutine stays
    // suspended.
    OneShot<bool> confirmGate;
    // Declared last so that it is destroyed first, while everything its references and callbacks
    // use is still alive.
    std::unique_ptr<AgentTaskManager> manager;
};
