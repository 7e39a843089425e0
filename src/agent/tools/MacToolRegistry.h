#pragma once

#include "agent/AgentToolContext.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <mutex>
#include <optional>

class AlertPresenter;
class Clock;
class Settings;

// The records that describe and answer every tool the agent or a voice command can call, and the gate in front of
// the tool calls that can destroy data or disturb the machine.
class MacToolRegistry {
public:
    // No operation branches on the risk: confirmations are asked inside the tool bodies that need them.
    enum class Risk { safe, write, dangerous };

    // The answer of every tool body. userCancelled: the user refused a confirmation or declined what the tool asked
    // for (ok is then false).
    struct ToolResult {
        bool ok = false;
        QString output;
        bool userCancelled = false;

        bool operator==(const ToolResult &) const = default;
    };

    // A tool body runs on the main thread and never throws.
    using Run = std::function<QCoro::Task<ToolResult>(QJsonObject args, const AgentToolContext &ctx)>;

    struct Spec {
        QString name;
        QString description;    // what the model reads
        QJsonObject parameters; // JSON schema of the arguments
        Run run;
        Risk risk = Risk::safe;
    };

    // The tools offered only while computer use is allowed.
    static const QSet<QString> &computerUseToolNames();

    // The danger list used while the user keeps none: the main text, then its Linux counterparts.
    static const QString &builtInDangerText();
    static const QString &linuxDangerText();
    // Entries one a line, stripped of spaces and tabs, lower-cased; comments ("#"), blank lines and repeats dropped.
    static QStringList parseDangerWords(const QString &text);
    // Maximal runs of letters, marks, numbers, "-", "_" and "."; everything else separates.
    static QStringList commandTokens(const QString &text);

    // The shortcut text lower-cased, trimmed piece by piece, aliases replaced ("cmd" -> "command", "backspace" ->
    // "delete"), modifiers sorted before the key; empty when there is no key.
    static QString normalizeCombo(const QString &combo);
    // The normalised shortcuts that quit applications or delete files.
    static const QSet<QString> &riskyHotkeys();

    // Remembers the window that is active now and returns the way back to it; an empty function when there is none.
    using RememberActiveWindow = std::function<std::function<void()>()>;

    MacToolRegistry(Settings &settings, Clock &clock, AlertPresenter &alerts,
                    RememberActiveWindow rememberActiveWindow);

    // The entries of "cmd.dangerWords", or of the built-in texts while it is absent or blank. Any thread.
    QStringList dangerWordList() const;
    // Whether the text holds a danger entry: phrases (with a space or "=") as substrings, words as whole tokens.
    // Any thread.
    bool dangerousWordMatch(const QString &text) const;

    // True = go ahead. Asks unless "cmd.confirmDangerous" is the bool false: in the task's card when the context
    // can ask, else by alert. Tests no text itself. Main thread.
    QCoro::Task<bool> confirmIfDangerous(QString title, QString detail, const AgentToolContext &ctx);
    // Asks every time, whatever the setting: in the task's card without the rest-of-task choice, else by alert.
    QCoro::Task<bool> confirmOnce(QString title, QString detail, const AgentToolContext &ctx);
    // Our own alert with "执行" and "取消"; the window that was active before is active again afterwards, whichever
    // button closed it. True only for "执行".
    QCoro::Task<bool> askByAlert(QString title, QString detail);

private:
    Settings &m_settings;
    Clock &m_clock;
    AlertPresenter &m_alerts;
    RememberActiveWindow m_rememberActiveWindow;

    mutable std::mutex m_cacheMutex;
    mutable std::optional<QString> m_cachedSource;
    mutable QStringList m_cachedList;
};
