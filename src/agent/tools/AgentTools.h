#pragma once

#include "llm/ModelCatalogVocabulary.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class FileGrantIssuer;
class Settings;

// The rules and texts around tool calls: whether a tool may be offered now, what a switched-off tool answers, the
// middle cut of long output, one-line labels per call, and the forms of arguments and output that go into the
// session log. Every count is in user-perceived characters.
class AgentTools {
public:
    // Whether a model slot can be used now; asked on every availability question.
    using IsSlotConfigured = std::function<bool(ModelSlot)>;
    // Whether an element reference of the current accessibility snapshot is a secure (password) field.
    using IsSecureRef = std::function<bool(const QString &ref)>;

    AgentTools(Settings &settings, IsSlotConfigured isConfigured, FileGrantIssuer &grants,
               IsSecureRef isSecureRef = {});

    static const QSet<QString> &visionToolNames();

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

    Settings &m_settings;
    IsSlotConfigured m_isConfigured;
    FileGrantIssuer &m_grants;
    IsSecureRef m_isSecureRef;
};
