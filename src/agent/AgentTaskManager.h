#pragma once

#include "agent/AgentLoop.h"
#include "agent/AgentLoopEvent.h"
#include "agent/AgentTaskBoard.h"
#include "agent/AgentToolContext.h"
#include "delivery/PasteInjector.h"
#include "llm/LLMClient.h"
#include "llm/ModelCatalogVocabulary.h"
#include "support/TaskHandle.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AgentMemory;
class AgentSystemPrompt;
class AgentTask;
class AgentTools;
class AssistantFocus;
class BrowserTaskSessions;
class Clock;
class ExternalAgentRequest;
class FileChooser;
class FrontmostApplication;
class Settings;
class StoreIO;

// What the task manager is built from; the objects outlive it. Every function is required (an empty one is refused
// at construction).
struct AgentTaskManagerServices {
    Settings &settings;
    Clock &clock;
    StoreIO &io;
    LLMClient &llm;
    AgentTools &tools;
    AgentSystemPrompt &systemPrompt;
    AgentMemory &memory;
    BrowserTaskSessions &browser;
    FileChooser &fileChooser;
    FrontmostApplication &frontmost;
    // Whether a model slot can be used now, and the agent slot's chat settings.
    std::function<bool(ModelSlot)> isConfigured;
    std::function<LLMClient::Config()> agentConfig;
    // The context lines of the first message: the front application, and the screen and recent work.
    std::function<QString(const std::optional<DictationContext> &)> frontAppLine;
    std::function<QString(const std::optional<DictationContext> &)> promptBlock;
    // Read without making the main thread wait for the clipboard's owner.
    std::function<QCoro::Task<PasteInjector::ClipboardContents>()> readClipboard;
    // The agent-run list's reload; called whenever a run ends or a task is cancelled.
    std::function<void()> reloadHistory;
    // Kills every live shell process group (ShellRunner::killAll in the application).
    std::function<void()> killShells;
    // The confirmation of a task from an external link: true only when the user allows it.
    std::function<QCoro::Task<bool>(QString goal)> confirmExternalTask;
};

// The single owner of all agent tasks: starts a goal as a task with its own agent loop, applies the loop's events to
// the task and its session log, runs the loop's tool calls with the task's context, answers the tools' requests for
// approval, files and answers from the card, the keys and the voice, closes cards and cancels everything at quit.
// It shows nothing: the assistant panel observes its tasks. Main thread.
class AgentTaskManager final : public AgentTaskBoard {
    Q_OBJECT
public:
    static constexpr qsizetype kKeptSessionFiles = 200;
    static constexpr int kDefaultTurns = 30;
    static constexpr int kMinimumTurns = 5;
    static constexpr qsizetype kLiveTextLength = 600;
    // A pending approval or file request must be older than this before a key may confirm it.
    static constexpr Clock::Duration kKeyConfirmAge = std::chrono::milliseconds(300);

    static inline const QString kFinishedText = QStringLiteral("任务已结束");
    static inline const QString kRefusedText =
        QStringLiteral("用户拒绝了该操作。不要重复同样的操作; 换个思路, 或用 finish 说明需要用户手动完成。");
    static inline const QString kMaxTurnsText = QStringLiteral("超过最大轮数仍未完成");

    explicit AgentTaskManager(AgentTaskManagerServices services, QObject *parent = nullptr);
    ~AgentTaskManager() override;

    // The presentation whose command line and focused task the key actions read; without one the command line counts
    // as hidden and the focus follows focusedTaskAmong.
    void attachPresentation(AssistantFocus *presentation);

    // The turn limit for the stored "agent.maxTurns" value.
    static int turnLimit(qint64 stored);
    // The task a panel focuses without a user's choice: the newest awaiting an approval, else a question, else files,
    // else the newest running, else the newest task.
    static AgentTask *focusedTaskAmong(const QList<AgentTask *> &tasks);

    AgentTask *start(const QString &goal, const std::optional<DictationContext> &context) override;
    QList<AgentTask *> tasks() const override { return m_tasks; }
    void cancel(AgentTask *task) override;
    void dismissTask(AgentTask *task) override;
    void steer(AgentTask *task, const QString &text) override;
    // Ends a task as cancelled: pending requests answered negatively, status, log line, browser, run list.
    void markCancelled(AgentTask *task);
    // The loops' executor: runs one tool call of the task with its context; "任务已结束" without running when the
    // manager or the task is gone, the task no longer runs or its run was cancelled.
    static QCoro::Task<AgentLoop::ToolOutcome> executeToolCall(QPointer<AgentTaskManager> self,
                                                               QPointer<AgentTask> task, bool rehearsal, QString name,
                                                               QString arguments);
    // The will-terminate work: running tasks cancelled, shells killed, the store queue drained. Synchronous.
    void terminate();

    // Requests of a task's tool calls; each waits for its answer, or answers negatively at once when the task is
    // not running.
    QCoro::Task<bool> requestApproval(AgentTask *task, QString title, QString detail, bool allowAlways);
    QCoro::Task<QList<QUrl>> requestInput(AgentTask *task, QString purpose);
    QCoro::Task<std::optional<QString>> requestQuestion(AgentTask *task, QString question);
    void abandonApproval(AgentTask *task);
    void abandonInput(AgentTask *task);
    void abandonQuestion(AgentTask *task);

    void resolveApproval(AgentTask *task, bool granted, bool always) override;
    void answerQuestion(AgentTask *task, const std::optional<QString> &answer) override;
    void provideFiles(AgentTask *task, const QList<QUrl> &files) override;
    void chooseFiles(AgentTask *task) override;
    void provideClipboard(AgentTask *task) override;
    void completeInput(AgentTask *task, const QList<QUrl> &files) override;

    // Lookups and key actions.
    bool hasRunningTask() const override;
    AgentTask *awaitingApproval() const;
    AgentTask *awaitingInput() const;
    AgentTask *awaitingAnswer() const;
    AgentTask *keyboardActionableTask() const override;
    bool confirmPendingByKey(bool always) override;
    bool handleEscape() override;
    bool dismissFinishedByKey() override;
    bool cancelDisplayedTask() override;

    // The coordinator's and the keyboard tap's view, by task id.
    bool hasTaskAwaitingApproval() const override { return awaitingApproval() != nullptr; }
    bool hasTaskAwaitingAnswer() const override { return awaitingAnswer() != nullptr; }
    bool hasTaskAwaitingInput() const override { return awaitingInput() != nullptr; }
    bool hasKeyboardActionableTask() const override { return keyboardActionableTask() != nullptr; }
    QSet<QString> runningTaskIds() const override;
    std::optional<QString> taskAwaitingApproval() const override;
    std::optional<QString> taskAwaitingAnswer() const override;
    void resolveApproval(const QString &taskID, bool granted, bool always) override;
    void answerQuestion(const QString &taskID, const std::optional<QString> &answer) override;
    void handleExternalRequest(const QString &url) override;
    // The coordinator's voice-command line and level go to the attached presentation.
    void setCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter,
                    const QString &result) override;
    void setCommandLevel(float level) override;

    ExternalAgentRequest &externalRequests() { return *m_external; }
    // The loop of a started task until its dismissal; null otherwise.
    AgentLoop *loopOf(const AgentTask *task) const;

private:
    static QCoro::Task<void> consumeEvents(QPointer<AgentTaskManager> self, QPointer<AgentTask> task,
                                           AsyncStream<AgentLoopEvent>::Ptr stream, CancelToken token);
    QCoro::Task<void> runFileChooser(QPointer<AgentTask> task);
    QCoro::Task<void> runClipboardInput(QPointer<AgentTask> task);

    void consume(const AgentLoopEvent &event, AgentTask *task);
    void endRun(const AgentRunOutcome &outcome, AgentTask *task);
    void refuse(AgentTask *task, const QString &reason);
    QString composeMessage(const QString &goal, const std::optional<DictationContext> &context) const;
    bool rehearsalMode() const;
    AgentToolContext toolContext(AgentTask *task) const;
    void endBrowserSession(const QString &taskID, const QString &reason);
    AgentTask *newest(const std::function<bool(const AgentTask *)> &matches) const;
    AgentTask *taskById(const QString &taskID) const;
    AgentTask *focusedTask() const;
    bool isOldEnough(const QDateTime &createdAt) const;
    void pendingChanged();
    void watch(AgentTask *task);
    void reloadHistory();

    AgentTaskManagerServices m_services;
    QList<AgentTask *> m_tasks;
    QHash<QString, AgentLoop *> m_loops;
    QHash<QString, TaskHandle> m_consumers;
    AssistantFocus *m_presentation = nullptr;
    std::unique_ptr<ExternalAgentRequest> m_external;
};
