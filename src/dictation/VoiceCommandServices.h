#pragma once

#include "agent/AssistantActivity.h"
#include "agent/tools/MacToolRegistry.h"
#include "llm/DictationContext.h"
#include "speech/OmniSession.h"
#include "support/CancelToken.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What a voice command uses of the tool set, the agent's task manager and the assistant panel beyond AgentTasks.
// Each member starts inert: no tools offered, an empty prompt, every tool run a failure, no agent task started, the
// panel's activity and transcript lines dropped. The composition root replaces members as their owners exist.
struct VoiceCommandServices {
    // Opens the omni model's session; none: the realtime WebSocket client.
    std::function<std::shared_ptr<OmniSession>(const OmniSessionRequest &)> makeOmniSession;
    // The one-step tools offered to the model in function-call form; the front application decides some of them.
    std::function<QJsonArray(const std::optional<QString> &bundleID)> voiceToolsJSON = [](const auto &) {
        return QJsonArray();
    };
    // The voice-command model's instructions for the session's context.
    std::function<QString(const std::optional<DictationContext> &)> buildPrompt = [](const auto &) {
        return QString();
    };
    // Runs one tool the model called. offered: the names of the tools the session was given; any other name fails.
    // cancel stops a started tool (the command's timeout and every other cancel of the command fire it).
    std::function<QCoro::Task<MacToolRegistry::ToolResult>(QString name, QString argumentsJSON, QSet<QString> offered,
                                                           CancelToken cancel)>
        runByName = unknownTool;
    // Answers a task's pending question with the spoken text.
    std::function<void(const QString &taskID, const QString &answer)> answerQuestion = [](const QString &,
                                                                                          const QString &) {};
    // Starts an agent task with the goal and the session's context.
    std::function<void(const QString &goal, const std::optional<DictationContext> &context)> startAgentTask =
        logUnstartedGoal;
    // The panel's activity line of the running tool, and when the command's phase changed.
    std::function<void(const AssistantActivity &activity, const QDateTime &changedAt)> setCommandAction =
        [](const AssistantActivity &, const QDateTime &) {};
    // The user's words as heard, shown while the command is heard.
    std::function<void(const QString &text)> updateCommandTranscript = [](const QString &) {};

    // The names of a function-call tool list: "name" of each entry, or of its "function" object.
    static QSet<QString> toolNames(const QJsonArray &tools);

    static QCoro::Task<MacToolRegistry::ToolResult> unknownTool(QString name, QString argumentsJSON,
                                                                QSet<QString> offered, CancelToken cancel);
    static void logUnstartedGoal(const QString &goal, const std::optional<DictationContext> &context);
};
