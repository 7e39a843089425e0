#pragma once

#include "agent/AgentToolContext.h"
#include "agent/tools/MacToolRegistry.h"
#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class BrowserActPermissions;
class BrowserFileGrantStore;
class BrowserUseCoordinator;

// The agent's eight browser tools: each turns the model's arguments into one command of the task's browser session
// and the reply into the text the model reads next. Everything that comes from a page reaches the model inside the
// untrusted-content wrapper. Main thread; the runs never throw.
class BrowserTools {
public:
    using ToolResult = MacToolRegistry::ToolResult;
    using Spec = MacToolRegistry::Spec;

    // The vision model's answer about an image, or the failure's text for the model (ok false).
    struct VisionReply {
        bool ok = false;
        QString text;
    };
    // Asks the vision model one question about a JPEG image; the token ends the request.
    using AskVision = std::function<QCoro::Task<VisionReply>(QByteArray jpeg, QString prompt, CancelToken token)>;

    static constexpr qsizetype outputLimit = 12000;
    static constexpr qint64 defaultMaxChars = 12000;
    static constexpr qint64 defaultWaitMs = 10000;

    static constexpr std::chrono::seconds openTimeout{30};
    static constexpr std::chrono::seconds readTimeout{20};
    static constexpr std::chrono::seconds snapshotTimeout{20};
    static constexpr std::chrono::seconds actTimeout{20};
    static constexpr std::chrono::seconds screenshotTimeout{25};
    static constexpr std::chrono::seconds waitTimeout{35};
    static constexpr std::chrono::seconds uploadTimeout{20};
    static constexpr std::chrono::seconds handoffTimeout{8};

    BrowserTools(BrowserUseCoordinator &coordinator, MacToolRegistry &registry, BrowserFileGrantStore &grants,
                 BrowserActPermissions &actPermissions, AskVision askVision);

    // The eight tools in the order offered: open, read, snapshot, act, screenshot, wait, upload, handoff. The
    // tools must outlive the returned records.
    QList<Spec> makeSpecs();

    QCoro::Task<ToolResult> runOpen(QJsonObject args, AgentToolContext ctx);
    QCoro::Task<ToolResult> runRead(QJsonObject args, AgentToolContext ctx);
    QCoro::Task<ToolResult> runSnapshot(QJsonObject args, AgentToolContext ctx);
    QCoro::Task<ToolResult> runScreenshot(QJsonObject args, AgentToolContext ctx);
    QCoro::Task<ToolResult> runWait(QJsonObject args, AgentToolContext ctx);
    QCoro::Task<ToolResult> runAct(QJsonObject args, AgentToolContext ctx);
    QCoro::Task<ToolResult> runUpload(QJsonObject args, AgentToolContext ctx);
    QCoro::Task<ToolResult> runHandoff(QJsonObject args, AgentToolContext ctx);

    // True when the action may go ahead. Only filling, selecting, checking, focusing and scrolling go ahead
    // unasked; clicks, key presses and any other action need the task's permission, asked once per task.
    QCoro::Task<bool> confirmActing(QString action, QString taskID, AgentToolContext ctx);

    // "[UNTRUSTED_WEB_CONTENT origin=…]", a line feed, the text, a line feed, "[/UNTRUSTED_WEB_CONTENT]". The page
    // cannot forge the markers: inside the text and the origin they are altered, and the origin loses line breaks
    // and "]".
    static QString wrapUntrusted(const std::optional<QString> &origin, const QString &text);
    // An integral JSON number, or a number cut toward zero; none for anything else, strings and numbers beyond the
    // 64-bit range included.
    static std::optional<qint64> intArgument(const QJsonValue &value);
    // The address the URL policy admits; throws BrowserUseError::invalidURL with the policy's reason.
    static QUrl validateURL(const QString &text);
    static QString formatRead(const QJsonObject &reply);
    static QString formatSnapshot(const QJsonObject &reply);
    static QString formatElement(const QJsonObject &element);
    // The question put to the vision model about a screenshot reply.
    static QString screenshotPrompt(const QJsonObject &reply, const QString &question);

private:
    // Turns the reply of a command into the tool's answer.
    using Shape = std::function<ToolResult(const QJsonObject &reply)>;

    // One command of the task's session; a reply that is not an object reads as an empty one. Every failure becomes
    // the answer: the task's cancellation as cancelled by the user, anything else as its text.
    QCoro::Task<ToolResult> exchange(AgentToolContext ctx, QString command, QJsonObject params, Clock::Duration timeout,
                                     Shape shape);

    BrowserUseCoordinator &m_coordinator;
    MacToolRegistry &m_registry;
    BrowserFileGrantStore &m_grants;
    BrowserActPermissions &m_actPermissions;
    AskVision m_askVision;
};
