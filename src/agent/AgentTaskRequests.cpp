/*
 * Lets a running tool call stop and wait for its user: for an approval, for files, or for an
 * answer to a question. A request coroutine logs itself, leaves a pending record and a one-shot
 * continuation on the task, then suspends. The answering method clears the record, writes the log
 * line and the card step, and resumes the call last. Abandoning takes the same way out with a
 * negative value but no log line or step. File requests can also be fed from the file chooser or
 * the clipboard, both of which end in completeInput.
 */
#include "agent/AgentTask.h"
#include "agent/AgentTaskManager.h"
#include "agent/tools/AgentTools.h"
#include "platform/FileChooser.h"
#include "platform/FrontmostApplication.h"
#include "stores/StoreIO.h"
#include "support/Clock.h"
#include "support/Text.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

// QUuid prints lower-case hex, so the session log's ids are raised to upper case here.
QString upperId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// "Allow always" covers the same action again, not every action that shares the card's title: one Shift+Return on
// "执行命令？" must not approve every later command of the task.
QString approvalKey(const QString &title, const QString &detail)
{
    // The JSON array keeps the border between the two strings: "a" with "bc" gives ["a","bc"]
    // while "ab" with "c" gives ["ab","c"], where plain joining would make both "abc".
    return QString::fromUtf8(QJsonDocument(QJsonArray{title, detail}).toJson(QJsonDocument::Compact));
}

QString pathOf(const QUrl &file)
{
    return file.isLocalFile() ? file.toLocalFile() : file.path();
}

// Resumes a waiting request's call with the value, once, and forgets it.
template <typename T> void resumeOnce(std::optional<OneShot<T>> &continuation, T value)
{
    // The slot is emptied before the call resumes, so a second answer finds nothing to resume, and
    // a new request made by the resumed call isn't wiped afterwards.
    if (auto waiting = std::exchange(continuation, std::nullopt))
        waiting->resume(std::move(value));
}

// Clears a pending request without an answer of the user's: its call gets the negative value; nothing is logged.
template <typename Pending, typename T>
void abandonRequest(AgentTask *task, const std::optional<Pending> &(AgentTask::*pending)() const,
                    void (AgentTask::*setPending)(const std::optional<Pending> &),
                    std::optional<OneShot<T>> &(AgentTask::*continuation)(), T negative)
{
    if (!task)
        return;
    // The record goes before the call resumes, so the resumed code doesn't find its own old
    // request still pending.
    if ((task->*pending)())
        (task->*setPending)(std::nullopt);
    resumeOnce((task->*continuation)(), std::move(negative));
}

} // namespace

QCoro::Task<bool> AgentTaskManager::requestApproval(AgentTask *task, QString title, QString detail, bool allowAlways)
{
    if (!task || !task->status().isRunning())
        co_return false;
    // Only a request that offers "always" may use an earlier one; a one-time approval asks again
    // even for the same title and detail.
    if (allowAlways && task->autoApproved().contains(approvalKey(title, detail)))
        co_return true;
    // One tool call at a time asks; should an earlier request still wait, it is answered no rather than lost.
    abandonApproval(task);
    AgentTask::Approval approval{QUuid::createUuid(), title, detail, allowAlways, m_services.clock.now()};
    task->log().append(QStringLiteral("approval_request"), {{QStringLiteral("id"), upperId(approval.id)},
                                                            {QStringLiteral("title"), title},
                                                            {QStringLiteral("detail"), detail},
                                                            {QStringLiteral("allow_always"), allowAlways}});
    // The task holds a copy of the one-shot while this coroutine waits on its own. It is stored
    // before the pending record is set, so whoever reacts to the new record can already answer it.
    const OneShot<bool> answer;
    task->approvalContinuation() = answer;
    task->setPendingApproval(approval);
    co_return co_await answer.wait();
}

void AgentTaskManager::resolveApproval(AgentTask *task, bool granted, bool always)
{
    if (!task || !task->pendingApproval())
        return;
    // Copied because clearing the pending approval on the next line would leave a reference to it
    // dangling.
    const AgentTask::Approval approval = *task->pendingApproval();
    task->setPendingApproval(std::nullopt);
    // All three must hold: "always" with a refusal, or on a request that didn't offer it, is
    // remembered nowhere.
    if (granted && always && approval.allowAlways)
        task->autoApproved().insert(approvalKey(approval.title, approval.detail));
    task->log().append(QStringLiteral("approval"), {{QStringLiteral("id"), upperId(approval.id)},
                                                    {QStringLiteral("granted"), granted},
                                                    {QStringLiteral("always"), always}});
    QString title = approval.title;
    // Drops the full-width question mark, so "执行命令？" is noted as "已允许: 执行命令".
    title.remove(QChar(0xFF1F));
    task->addStep(AgentTask::Step::Kind::note,
                  (granted ? QStringLiteral("已允许: ") : QStringLiteral("已拒绝: ")) + title);
    resumeOnce(task->approvalContinuation(), granted);
}

void AgentTaskManager::abandonApproval(AgentTask *task)
{
    abandonRequest(task, &AgentTask::pendingApproval, &AgentTask::setPendingApproval, &AgentTask::approvalContinuation,
                   false);
}

QCoro::Task<QList<QUrl>> AgentTaskManager::requestInput(AgentTask *task, QString purpose)
{
    // A task that isn't running gets the empty list at once, the same value as a user who
    // declines.
    if (!task || !task->status().isRunning())
        co_return QList<QUrl>();
    abandonInput(task);
    AgentTask::InputRequest request{QUuid::createUuid(), purpose, m_services.clock.now()};
    task->log().append(QStringLiteral("input_request"),
                       {{QStringLiteral("id"), upperId(request.id)}, {QStringLiteral("purpose"), purpose}});
    const OneShot<QList<QUrl>> answer;
    task->inputContinuation() = answer;
    task->setPendingInput(request);
    co_return co_await answer.wait();
}

// An empty list is a valid answer here: it logs no paths, notes the skip and resumes the call with
// no files. Without a pending request nothing happens, so a late second answer is dropped.
void AgentTaskManager::completeInput(AgentTask *task, const QList<QUrl> &files)
{
    if (!task || !task->pendingInput())
        return;
    task->setPendingInput(std::nullopt);
    QJsonArray paths;
    QStringList names;
    for (const QUrl &file : files) {
        paths.append(pathOf(file));
        names.append(AgentTools::lastPathComponent(pathOf(file)));
    }
    task->log().append(QStringLiteral("input"), {{QStringLiteral("files"), paths}});
    task->addStep(AgentTask::Step::Kind::user, files.isEmpty()
                                                   ? QStringLiteral("跳过了投喂")
                                                   : QStringLiteral("投喂: ") + names.join(QStringLiteral(", ")));
    resumeOnce(task->inputContinuation(), files);
}

void AgentTaskManager::abandonInput(AgentTask *task)
{
    abandonRequest(task, &AgentTask::pendingInput, &AgentTask::setPendingInput, &AgentTask::inputContinuation,
                   QList<QUrl>());
}

void AgentTaskManager::provideFiles(AgentTask *task, const QList<QUrl> &files)
{
    // An empty list is ignored rather than passed on, since completeInput would take it as
    // declining the request.
    if (!task || !task->status().isRunning() || files.isEmpty())
        return;
    if (task->pendingInput()) {
        completeInput(task, files);
        return;
    }
    // With no request waiting, the files reach the agent as a steering message that describes
    // them.
    steer(task, m_services.tools.describeProvidedFiles(files, task->id()));
}

void AgentTaskManager::chooseFiles(AgentTask *task)
{
    if (!task || !task->pendingInput())
        return;
    // A QCoro task starts at once and keeps running after its handle is dropped, so the chooser
    // doesn't block this method. The coroutine's first part runs before this call returns, which
    // is why it may read the pending request just checked.
    QCoro::Task<void> choosing = runFileChooser(task);
    Q_UNUSED(choosing)
}

QCoro::Task<void> AgentTaskManager::runFileChooser(QPointer<AgentTask> task)
{
    const QPointer<AgentTaskManager> self(this);
    // Taken before the wait because the manager may be gone afterwards, while the services outlive
    // it.
    FrontmostApplication &frontmost = m_services.frontmost;
    const std::optional<quint64> before = frontmost.activeWindow();
    FileChooser::Options options;
    options.title = QStringLiteral("选择要给 Agent 的文件");
    options.acceptLabel = QStringLiteral("投喂给 Agent");
    options.message = task->pendingInput()->purpose;
    options.multiple = true;
    QCoro::Task<std::optional<QList<QUrl>>> choosing = m_services.fileChooser.choose(options);
    const std::optional<QList<QUrl>> files = co_await std::move(choosing);
    // Focus returns to the earlier window whether files were chosen or the dialog was cancelled.
    if (before)
        frontmost.activateWindow(*before);
    // Cancelling the dialog leaves the request pending, so the user can still answer it another
    // way.
    if (self && task && files && !files->isEmpty())
        self->completeInput(task, *files);
}

void AgentTaskManager::provideClipboard(AgentTask *task)
{
    if (!task || !task->pendingInput())
        return;
    QCoro::Task<void> reading = runClipboardInput(task);
    Q_UNUSED(reading)
}

QCoro::Task<void> AgentTaskManager::runClipboardInput(QPointer<AgentTask> task)
{
    const QPointer<AgentTaskManager> self(this);
    // The id tells this request from a later one on the same task, which must not receive
    // clipboard content meant for the first.
    const QUuid request = task->pendingInput()->id;
    const PasteInjector::ClipboardContents contents = co_await m_services.readClipboard();
    // The request may have been answered or the task ended while the clipboard's owner handed its content over.
    if (!self || !task || !task->pendingInput() || task->pendingInput()->id != request)
        co_return;
    // Copied files win over text when the clipboard holds both.
    if (!contents.files.isEmpty()) {
        completeInput(task, contents.files);
        co_return;
    }
    const QString text = contents.text ? Text::trimmed(*contents.text) : QString();
    // Blank text only adds a note; the request stays open for another try.
    if (text.isEmpty()) {
        task->addStep(AgentTask::Step::Kind::note, QStringLiteral("剪贴板是空的"));
        co_return;
    }
    const QString folder = QDir(m_services.io.directory()).filePath(QStringLiteral("clipboard"));
    // Text is handed over as a file because the request expects URLs; the name carries the clock's
    // time in whole seconds, such as clip-1700000000.txt.
    const QString path = QDir(folder).filePath(
        QStringLiteral("clip-") + QString::number(m_services.clock.now().toSecsSinceEpoch()) + QStringLiteral(".txt"));
    QString error;
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("无法创建文件夹 ") + folder;
    } else {
        // QSaveFile puts the file in place only at commit, so a failed write leaves no partial
        // file under this name.
        QSaveFile file(path);
        const QByteArray bytes = text.toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            error = file.errorString();
    }
    // A failed write also keeps the request pending, with the reason shown as a step.
    if (!error.isEmpty()) {
        task->addStep(AgentTask::Step::Kind::note, QStringLiteral("剪贴板内容写入失败: ") + error);
        co_return;
    }
    completeInput(task, {QUrl::fromLocalFile(path)});
}

// Follows the same order as the other requests; no value back means the question was skipped,
// abandoned or never asked.
QCoro::Task<std::optional<QString>> AgentTaskManager::requestQuestion(AgentTask *task, QString question)
{
    if (!task || !task->status().isRunning())
        co_return std::nullopt;
    abandonQuestion(task);
    AgentTask::Question pending{QUuid::createUuid(), question};
    task->log().append(QStringLiteral("question_request"),
                       {{QStringLiteral("id"), upperId(pending.id)}, {QStringLiteral("question"), question}});
    const OneShot<std::optional<QString>> answer;
    task->questionContinuation() = answer;
    task->setPendingQuestion(pending);
    co_return co_await answer.wait();
}

void AgentTaskManager::answerQuestion(AgentTask *task, const std::optional<QString> &answer)
{
    if (!task || !task->pendingQuestion())
        return;
    const AgentTask::Question question = *task->pendingQuestion();
    task->setPendingQuestion(std::nullopt);
    // No answer and a blank one become the same thing: "  " is logged as an empty answer, noted as
    // skipped and resumes the call with no value.
    const QString text = answer ? Text::trimmed(*answer) : QString();
    task->log().append(QStringLiteral("question"),
                       {{QStringLiteral("id"), upperId(question.id)}, {QStringLiteral("answer"), text}});
    if (text.isEmpty())
        task->addStep(AgentTask::Step::Kind::note, QStringLiteral("跳过了提问"));
    else
        task->addStep(AgentTask::Step::Kind::user, text);
    resumeOnce(task->questionContinuation(), text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void AgentTaskManager::abandonQuestion(AgentTask *task)
{
    abandonRequest(task, &AgentTask::pendingQuestion, &AgentTask::setPendingQuestion, &AgentTask::questionContinuation,
                   std::optional<QString>());
}
