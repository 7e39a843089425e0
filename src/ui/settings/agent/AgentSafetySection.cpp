/*
 * Builds the confirmation switch and the editor for the user's extra requirements, and has no
 * logic past construction. The switch is bound straight to its setting, while the editor holds a
 * draft of its own that AgentTab reloads through appendix().
 */
#include "ui/settings/agent/AgentSafetySection.h"

#include "support/Settings.h"
#include "ui/settings/SavedDraftEditor.h"
#include "ui/settings/SettingsBinding.h"
#include "ui/settings/agent/AgentTabLayout.h"
#include "ui/settings/agent/AgentTabTexts.h"

#include <QAbstractButton>
#include <QVBoxLayout>

AgentSafetySection::AgentSafetySection(Settings &settings, QWidget *parent)
    : QWidget(parent)
{
    QVBoxLayout *rows = AgentTabLayout::fillSection(
        this, QStringLiteral("safety"), QStringLiteral("安全与额外要求"),
        QStringLiteral(
            "额外要求会追加给每个 Agent 任务（下一个任务生效，改完点「保存」），可以写偏好，也可以写安全边界（"
            "不碰哪些目录、不超过多少步）。与内置约定冲突时以你写的为准；危险操作仍按上面的开关确认。"));
    m_confirm = AgentTabLayout::addSwitchRow(
        rows, QStringLiteral("quillon.agent.confirmDangerous"), QStringLiteral("危险操作先确认"),
        QStringLiteral(
            "删除、清空、关机、危险脚本这类操作先问你一次：快命令弹窗确认，Agent 在任务卡片上问（点按星芒键 = "
            "允许，Esc = 拒绝，也可选「本次任务都允许」）。其余操作直接执行。"),
        QStringLiteral("开启后，危险命令执行前请求确认。"));
    // Defaults to true, so with the key absent the switch shows confirmation as on.
    SettingsBinding::bindBool(m_confirm, settings, kConfirmDangerousKey, true);

    // The texts in braces are matched by position. Swapping two of these string literals would
    // still compile but put a name or hint on the wrong control.
    m_appendix = new SavedDraftEditor(
        settings, kAppendixKey,
        {QStringLiteral("quillon.agent.appendix"), QStringLiteral("Agent 额外要求草稿"),
         QStringLiteral("编辑后点击保存 Agent 额外要求，下个任务生效。"), QStringLiteral("清空 Agent 额外要求"),
         QStringLiteral("立即清空草稿与已保存的额外要求。"), QStringLiteral("保存 Agent 额外要求"),
         QStringLiteral("保存草稿，下个任务生效；未修改时不可用。"), AgentMachineTexts::appendixExample()},
        64, this);
    rows->addWidget(m_appendix);
}

#include "moc_AgentSafetySection.cpp"
