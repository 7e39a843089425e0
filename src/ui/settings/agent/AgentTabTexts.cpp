/*
 * Composes the agent tab's texts that depend on the machine, putting paths through homeWrittenPath
 * before they are shown.
 */
#include "ui/settings/agent/AgentTabTexts.h"

#include "agent/AgentContext.h"
#include "ui/settings/ControlTexts.h"

namespace AgentMachineTexts {

QString agentHelp(const QString &sessionsDirectory)
{
    // The closing slash is added here, so sessionsDirectory is expected without one.
    return QStringLiteral("任务记录在「历史 › 任务」，原始日志在 ") + homeWrittenPath(sessionsDirectory) +
           QLatin1Char('/');
}

QString computerUseHint()
{
    // Other applications' controls are read through AT-SPI on this desktop.
    return QStringLiteral("允许 Agent 读取界面并操作控件，需要开启系统辅助功能（AT-SPI）。设备回车只发送普通 "
                          "Return，不读取页面或调用模型，不受此开关影响。");
}

QString memoryHelp(const QString &memoryFile)
{
    // The count comes from the constant in AgentContext, so the sentence follows when that limit
    // is changed.
    return QStringLiteral("每个任务开始时，Agent 会看到这台电脑的工作环境（目录、默认浏览器、已装应用）、最近 ") +
           QString::number(AgentContext::kMaxRecentTasks) +
           QStringLiteral(" 次任务的结果，以及它自己记下的经验（任务成功时顺手记一句路径、名称或做法）。经验存在 ") +
           homeWrittenPath(memoryFile) +
           QStringLiteral("，一行一条，可以直接改；托管模式下这些内容会随提示词发给云端模型。");
}

QString appendixExample()
{
    return QStringLiteral(
        "额外要求，例：不要动我的下载目录、单次任务不超过 10 步、装软件优先用 apt、整理文件前先备份。");
}

} // namespace AgentMachineTexts
