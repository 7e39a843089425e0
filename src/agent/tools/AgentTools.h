#pragma once

#include "agent/AgentToolContext.h"
#include "agent/tools/MacToolRegistry.h"
#include "delivery/PasteInjector.h"
#include "llm/ModelCatalogVocabulary.h"
#include "support/Clock.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <mutex>
#include <optional>

class AccountAPIClient;
class AccountSession;
class FileGrantIssuer;
class ModelCatalog;
class QNetworkAccessManager;
class Settings;
class ShellRunner;

// Where the search slot's requests go: the user's own provider or the account service's hosted proxy.
struct AgentSearchEndpoint {
    QString apiKey;
    QString model;
    QString restBase;
};
struct AgentSearchAccess {
    // The hosted proxy serves the search slot.
    std::function<bool()> isManaged;
    // The search slot on the user's own provider.
    std::function<AgentSearchEndpoint()> resolve;
    // A valid account access token; fails with the reason when there is none.
    std::function<QCoro::Task<QString>()> accessToken;
    // The account service's base URL, without a trailing "/".
    std::function<QString()> serviceBaseURL;
};

// What the built-in tools work with. Every member is required (the constructor refuses an empty function): the
// running application always has each of them, and a missing one would switch a tool off without a word.
struct AgentToolServices {
    MacToolRegistry &registry;
    ShellRunner &shell;
    QNetworkAccessManager &network;
    Clock &clock;
    AgentSearchAccess search;
    // Read without making the main thread wait for the clipboard's owner.
    std::function<QCoro::Task<PasteInjector::ClipboardContents>()> readClipboard;
    // The credentials file, which read_file and write_file refuse like the settings file.
    std::function<QString()> credentialsFilePath;
    // The one-step desktop tools and the browser tools, each asked once when the tool list is first built.
    std::function<QList<MacToolRegistry::Spec>()> desktopTools;
    std::function<QList<MacToolRegistry::Spec>()> browserTools;
};

// The rules and texts around tool calls: whether a tool may be offered now, what a switched-off tool answers, the
// middle cut of long output, one-line labels per call, and the forms of arguments and output that go into the
// session log; and the bodies of the eight built-in tools. Every count is in user-perceived characters.
class AgentTools {
public:
    using ToolResult = MacToolRegistry::ToolResult;
    using Spec = MacToolRegistry::Spec;

    // Whether a model slot can be used now; asked on every availability question.
    using IsSlotConfigured = std::function<bool(ModelSlot)>;
    // Whether an element reference of the current accessibility snapshot is a secure (password) field.
    using IsSecureRef = std::function<bool(const QString &ref)>;

    using SearchEndpoint = AgentSearchEndpoint;
    using SearchAccess = AgentSearchAccess;
    using Services = AgentToolServices;

    static constexpr Clock::Duration kShellTimeout = std::chrono::seconds(60);
    static constexpr Clock::Duration kSearchTimeout = std::chrono::seconds(25);
    static constexpr qint64 kMaxReadBytes = 2 * 1024 * 1024;
    static constexpr qsizetype kListLimit = 200;

    // Every function is required: an empty one throws std::invalid_argument naming it.
    AgentTools(Settings &settings, IsSlotConfigured isConfigured, FileGrantIssuer &grants, IsSecureRef isSecureRef,
               Services services);

    AgentTools(const AgentTools &) = delete;
    AgentTools &operator=(const AgentTools &) = delete;

    // Every tool the agent knows, in the order offered: the desktop tools, the browser tools, the built-in tools,
    // then plan and finish. Built once, on first use.
    const QList<Spec> &allSpecs() const;
    // Those of allSpecs that may be offered now.
    QList<Spec> availableSpecs() const;
    // The chat request's "tools" array of the available tools, compact; empty when it cannot be written.
    QByteArray toolsJSON() const;
    // The tool of exactly this name (case-sensitive), available or not.
    const Spec *lookup(const QString &name) const;
    // Runs one call of the model: unknown and unavailable tools are refused, argument text that is no JSON object
    // counts as {}, and in rehearsal nothing runs. Main thread; never throws.
    QCoro::Task<ToolResult> execute(QString name, QString arguments, bool rehearsal, AgentToolContext ctx);

    // The eight built-in tools, and plan and finish, as offered to the model.
    QList<Spec> schemas();
    static QList<Spec> planSchemas();

    // The built-in tools, each a MacToolRegistry::Run: main thread, never throws.
    QCoro::Task<ToolResult> bash(QJsonObject args, const AgentToolContext &ctx);
    QCoro::Task<ToolResult> webSearchTool(QJsonObject args, const AgentToolContext &ctx);
    QCoro::Task<ToolResult> readFile(QJsonObject args, const AgentToolContext &ctx);
    QCoro::Task<ToolResult> writeFile(QJsonObject args, const AgentToolContext &ctx);
    QCoro::Task<ToolResult> requestFile(QJsonObject args, const AgentToolContext &ctx);
    QCoro::Task<ToolResult> askUser(QJsonObject args, const AgentToolContext &ctx);
    QCoro::Task<ToolResult> readClipboard(QJsonObject args, const AgentToolContext &ctx);
    QCoro::Task<ToolResult> listDir(QJsonObject args, const AgentToolContext &ctx);

    // Web search as the application wires it: the catalogue's search slot, the account's fresh access token and the
    // account service's base URL. The objects must outlive the tools.
    static AgentSearchAccess searchAccess(const ModelCatalog &catalog, AccountSession &account,
                                          const AccountAPIClient &client);

    // The search itself; count is clamped to 1 to 10. The token ends the request.
    QCoro::Task<ToolResult> webSearch(QString query, qint64 count, CancelToken token = {});
    static QString formatSearchResult(qsizetype index, const QJsonObject &result);

    static const QSet<QString> &visionToolNames();

    // A JSON value as plain text: a text as it is, a number in its shortest decimal form, other values as JSON.
    static QString plainText(const QJsonValue &value);

    // {"type": "object", "properties": properties, "required": required}.
    static QJsonObject objectSchema(const QJsonObject &properties, const QStringList &required);

    // Reads the settings and the catalogue at every call.
    bool isAvailable(const QString &name) const;
    // What a known tool answers while it is not available.
    QString unavailableText(const QString &name) const;

    // The first and last limit/2 characters around "\n…[中间省略 N 字]…\n" once the text is longer than limit.
    static QString truncateMiddle(const QString &text, qsizetype limit);

    // The label of a call for the task card and the history; none when the tool has no label or an argument is
    // missing or of another type.
    std::optional<QString> stepLabel(const QString &name, const QJsonObject &arguments) const;
    // name + " · " + the first 80 characters of the label, or the name alone.
    QString describeCall(const QString &name, const QString &arguments) const;
    // The call as a person reads it, without tool names: what was done (the assistant's activity title, "读取文件：
    // a.txt") and, for a command, text or question that title does not name, "：" and the first 80 characters of it
    // ("执行本机操作：ls -la"). An unknown tool reads "执行当前操作".
    QString readableCall(const QString &name, const QString &arguments) const;

    // Scheme, host, port and path only; the text unchanged when it is no URL.
    static QString sanitizeURL(const QString &text);
    // The argument text as it goes into the session log: typed values and URL secrets removed.
    QString redactBrowserResult(const QString &name, const QString &arguments) const;
    // The output as it goes into the session log: bulky page and search content left out.
    static QString compactOldResults(const QString &name, const QString &output);

    // The tool output for files the user handed to the task, with one-time upload grants when any are issued.
    QString describeProvidedFiles(const QList<QUrl> &files, const QString &taskID) const;

    // The last component of a path; a trailing "/" does not count ("~/Desktop/" gives "Desktop").
    static QString lastPathComponent(const QString &path);

private:
    bool isSecureValue(const QString &name, const QJsonObject &arguments) const;
    // Whether the path names the settings or the credentials file, through any link or "..".
    bool isOwnFile(const QString &path) const;

    Settings &m_settings;
    IsSlotConfigured m_isConfigured;
    FileGrantIssuer &m_grants;
    IsSecureRef m_isSecureRef;
    Services m_services;

    mutable std::once_flag m_specsOnce;
    mutable QList<Spec> m_allSpecs;
};
