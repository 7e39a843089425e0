#pragma once

#include "agent/AgentToolContext.h"
#include "support/CancelToken.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <mutex>
#include <optional>

class AXControl;
class AlertPresenter;
class AppSwitcher;
class Clock;
class DesktopServices;
class PresentControl;
class ScreenVision;
class ScriptRunner;
class Settings;
class TextInputTools;

// The records that describe and answer every tool the agent or a voice command can call, the gate in front of the
// tool calls that can destroy data or disturb the machine, and the table of the sixteen one-step desktop tools that
// both the agent and the voice commands call.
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

    // The input-mode switch of the dictation coordinator (true = speaker mode, false = standard mode), which
    // set_input_mode calls; an empty one answers "模式控制器不可用". Main thread.
    using InputModeSwitch = std::function<ToolResult(bool speaker)>;

    MacToolRegistry(Settings &settings, Clock &clock, AlertPresenter &alerts, RememberActiveWindow rememberActiveWindow,
                    InputModeSwitch inputMode);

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

    // The engines of open_search_page, in the order of its "engine" argument.
    enum class SearchEngine { baidu, google, bing, github, youtube, zhihu };

    // What the bodies of the table work with; each object outlives the registry.
    struct DesktopTools {
        AppSwitcher &switcher;
        AXControl &accessibility;
        PresentControl &present;
        ScreenVision &vision;
        TextInputTools &textInput;
        ScriptRunner &scripts;
        DesktopServices &desktop;
    };

    // Hands the table its tools; called once, before the table is first read.
    void attachTools(DesktopTools tools);

    // The sixteen one-step tools in the order offered; built once, on the first read after attachTools (empty
    // before). Any thread.
    const QList<Spec> &table() const;
    // The ten tools always offered to a voice command.
    static const QSet<QString> &voiceToolNames();
    // Whether a presentation is in play: the front application has a presentation profile, or the presentation
    // program driven last still runs. Main thread.
    bool presentationInPlay(const std::optional<QString> &frontBundleID) const;
    // The voice command's tools in function-call form, in table order: the ten, and present_control while a
    // presentation is in play. Main thread.
    QJsonArray voiceToolsJSON(const std::optional<QString> &frontBundleID) const;

    // Runs one call of the voice-command model. Only a name of offered (the tools the model was given) runs; the
    // arguments text counts as {} unless it holds a JSON object; with "cmd.execute" the bool false nothing runs and
    // the rehearsal text answers. The tool gets a context without a task whose token is cancel. userCancelled is
    // always false in the answer. Main thread; never throws.
    QCoro::Task<ToolResult> runByName(QString name, QString arguments, QSet<QString> offered, CancelToken cancel);
    // "name", or "name { key=value, … }" in the object's key order, each value in its plain textual form.
    static QString describeCall(const QString &name, const QJsonObject &arguments);

    // Awaits an accessibility operation (its work runs on the accessibility worker) and answers its ok and message.
    template <typename Operation> static QCoro::Task<ToolResult> runDetached(Operation operation)
    {
        const auto result = co_await operation();
        co_return ToolResult{result.ok, result.message, false};
    }

    // Argument readers.
    // A list of texts; other list elements in their plain textual form; one text as a one-element list; else none.
    static std::optional<QStringList> stringList(const QJsonValue &value);
    // An integer; a number truncated toward zero (none when not finite or outside 64 bits); a text of an optional
    // sign and decimal digits between spaces and tabs; else none.
    static std::optional<qint64> intArgument(const QJsonValue &value);

    static QString toString(SearchEngine engine);
    static const QStringList &searchEngineNames();
    static QString displayName(SearchEngine engine);
    // The engine a text names (a case name, or a name in Chinese or English within it); baidu otherwise.
    static SearchEngine searchEngine(const std::optional<QString> &text);
    // The engine's search page for the query: letters, marks and numbers of every script and "-._~" stay, the rest
    // is percent-encoded UTF-8. None when the query is not valid UTF-16.
    static std::optional<QUrl> searchURL(const QString &query, SearchEngine engine);

private:
    QList<Spec> buildTable();
    QCoro::Task<ToolResult> setInputMode(QJsonObject args, AgentToolContext ctx);
    QCoro::Task<ToolResult> switchApp(QJsonObject args);
    QCoro::Task<ToolResult> openURL(QJsonObject args, AgentToolContext ctx);
    QCoro::Task<ToolResult> openSearchPage(QJsonObject args);
    QCoro::Task<ToolResult> presentControl(QJsonObject args);
    QCoro::Task<ToolResult> screenLook(QJsonObject args);
    QCoro::Task<ToolResult> screenClick(QJsonObject args);
    QCoro::Task<ToolResult> appleScript(QJsonObject args, AgentToolContext ctx);

    Settings &m_settings;
    Clock &m_clock;
    AlertPresenter &m_alerts;
    RememberActiveWindow m_rememberActiveWindow;
    InputModeSwitch m_inputMode;

    std::optional<DesktopTools> m_tools;
    mutable std::mutex m_tableMutex;
    mutable std::optional<QList<Spec>> m_table;

    mutable std::mutex m_cacheMutex;
    mutable std::optional<QString> m_cachedSource;
    mutable QStringList m_cachedList;
};
