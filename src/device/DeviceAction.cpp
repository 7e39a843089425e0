/*
 * Keeps one table row per device action and answers lookups from it, by enum value for the texts
 * and by stored text for the action. resolveDeviceAction turns a saved setting into the action to
 * use, with a default for absent or unknown values. A new action needs a row at the position of
 * its enum value and a larger array size.
 */
#include "device/DeviceAction.h"

#include <array>

namespace {

struct ActionInfo {
    DeviceAction action;
    const char *text;
    const char *title;
    const char *symbol;
    const char *detail;
};

// Indexed by the case's ordinal.
constexpr std::array<ActionInfo, 12> kActions{{
    {DeviceAction::dictation, "dictation", "听写", "mic", "开始或结束听写"},
    {DeviceAction::translation, "translation", "翻译", "globe", "开始或结束翻译"},
    {DeviceAction::command, "command", "语音命令", "command", "开始或结束语音命令"},
    {DeviceAction::injectKey, "injectKey", "回车", "return",
     "按普通回车；绑定星芒键点按时，双击按 Ctrl + 回车。由当前应用决定作用；Agent 等待确认或资料时优先处理"},
    {DeviceAction::switchNext, "switchNext", "切换编辑器", "arrow.right", "在最近用过的编辑器与终端 CLI 之间切换"},
    {DeviceAction::switchPrev, "switchPrev", "切换编辑器（反向）", "arrow.left", "反向切换到上一个编辑器或终端 CLI"},
    {DeviceAction::presentNext, "presentNext", "演示下一页", "chevron.right.2", "演示翻到下一页"},
    {DeviceAction::presentPrev, "presentPrev", "演示上一页", "chevron.left.2", "演示翻回上一页"},
    {DeviceAction::approve, "approve", "允许待确认操作", "checkmark.circle", "允许 Agent 卡片上待确认的操作"},
    {DeviceAction::stopAgent, "stopAgent", "停止 Agent 任务", "stop.circle",
     "停止当前显示的 Agent 任务；没有运行中的任务时不执行"},
    {DeviceAction::undoInjection, "undoInjection", "撤销上次注入", "arrow.uturn.backward", "收回上一次注入的整段文字"},
    {DeviceAction::none, "none", "无", "minus", "什么都不做"},
}};

// For a value outside the 12 rows, at() throws std::out_of_range rather than reading past the
// table.
const ActionInfo &actionInfo(DeviceAction action)
{
    return kActions.at(static_cast<size_t>(action));
}

} // namespace

const QList<DeviceAction> &allDeviceActions()
{
    static const QList<DeviceAction> all = [] {
        QList<DeviceAction> out;
        for (const auto &a : kActions)
            out.append(a.action);
        return out;
    }();
    return all;
}

QString toString(DeviceAction action)
{
    return QString::fromLatin1(actionInfo(action).text);
}

std::optional<DeviceAction> deviceActionFromString(const QString &text)
{
    for (const auto &a : kActions)
        if (text == QLatin1String(a.text))
            return a.action;
    return std::nullopt;
}

// Titles and details hold Chinese text, so they are read as UTF-8; fromLatin1 would garble them.
QString title(DeviceAction action)
{
    return QString::fromUtf8(actionInfo(action).title);
}
QString symbolName(DeviceAction action)
{
    return QString::fromLatin1(actionInfo(action).symbol);
}
QString detail(DeviceAction action)
{
    return QString::fromUtf8(actionInfo(action).detail);
}

DeviceAction resolveDeviceAction(const std::optional<QString> &stored, DeviceAction defaultAction)
{
    if (!stored)
        return defaultAction;
    // This stored name has no row in the table, so it must be mapped before the lookup, which
    // would otherwise lead to the default.
    if (*stored == QLatin1String("injectCommandReturn"))
        return DeviceAction::injectKey;
    const auto action = deviceActionFromString(*stored);
    if (!action)
        return defaultAction;
    // A stored translation becomes dictation, but a default of translation is returned unchanged.
    // A stored "none" stays none.
    if (*action == DeviceAction::translation)
        return DeviceAction::dictation;
    return *action;
}
