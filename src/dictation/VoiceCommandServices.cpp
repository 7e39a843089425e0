/*
 * Supplies the tool-name reader and two of the inert defaults for voice commands. The defaults
 * answer or log instead of acting, so a command can run before the real owners are installed.
 */
#include "dictation/VoiceCommandServices.h"

#include "support/Log.h"

#include <QJsonObject>

QSet<QString> VoiceCommandServices::toolNames(const QJsonArray &tools)
{
    QSet<QString> names;
    for (const QJsonValue &entry : tools) {
        const QJsonObject object = entry.toObject();
        // Reads both shapes of entry, {"name": "x"} and {"function": {"name": "x"}}; the outer
        // name wins if it is a string. Entries that are not objects or have no usable name are
        // skipped, and duplicates collapse in the set.
        QJsonValue name = object.value(QStringLiteral("name"));
        if (!name.isString())
            name = object.value(QStringLiteral("function")).toObject().value(QStringLiteral("name"));
        if (name.isString() && !name.toString().isEmpty())
            names.insert(name.toString());
    }
    return names;
}

// The parameters are taken by value because a coroutine keeps its own copies, while a reference
// could dangle if the body were ever suspended.
QCoro::Task<MacToolRegistry::ToolResult> VoiceCommandServices::unknownTool(QString name, QString argumentsJSON,
                                                                           QSet<QString> offered, CancelToken cancel)
{
    Q_UNUSED(argumentsJSON)
    Q_UNUSED(offered)
    Q_UNUSED(cancel)
    co_return MacToolRegistry::ToolResult{false, QStringLiteral("未知工具: ") + name, false};
}

// The number logged is QString's size in UTF-16 units, so a character outside the basic plane
// counts as two.
void VoiceCommandServices::logUnstartedGoal(const QString &goal, const std::optional<DictationContext> &context)
{
    // The goal may be private: only its size goes to the journal.
    Q_UNUSED(context)
    Log::line(QStringLiteral("[Agent] 语音目标未执行 (Agent 尚不可用), %@ 字"), {QString::number(goal.size())});
}
