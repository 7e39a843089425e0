#include "ui/settings/agent/AgentSafetySection.h"

#include "support/Settings.h"
#include "ui/TextStyles.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/DraftFrame.h"
#include "ui/settings/SettingsBinding.h"
#include "ui/settings/agent/AgentTabLayout.h"
#include "ui/settings/agent/AgentTabTexts.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace AgentTabLayout;

AgentSafetySection::AgentSafetySection(Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    QVBoxLayout *rows = fillSection(
        this, QStringLiteral("safety"), QStringLiteral("安全与额外要求"),
        QStringLiteral(
            "额外要求会追加给每个 Agent 任务（下一个任务生效，改完点「保存」），可以写偏好，也可以写安全边界（"
            "不碰哪些目录、不超过多少步）。与内置约定冲突时以你写的为准；危险操作仍按上面的开关确认。"));
    m_confirm = addSwitchRow(
        rows, QStringLiteral("quillon.agent.confirmDangerous"), QStringLiteral("危险操作先确认"),
        QStringLiteral(
            "删除、清空、关机、危险脚本这类操作先问你一次：快命令弹窗确认，Agent 在任务卡片上问（点按星芒键 = "
            "允许，Esc = 拒绝，也可选「本次任务都允许」）。其余操作直接执行。"),
        QStringLiteral("开启后，危险命令执行前请求确认。"));
    SettingsBinding::bindBool(m_confirm, m_settings, kConfirmDangerousKey, true);

    m_editor = new QPlainTextEdit;
    describeControl(m_editor, QStringLiteral("quillon.agent.appendix"), QStringLiteral("Agent 额外要求草稿"),
                    QStringLiteral("编辑后点击保存 Agent 额外要求，下个任务生效。"));
    m_editor->setFont(textFont(TextStyle::body));
    m_editor->setMinimumHeight(64);
    // A few lines; the form does not stretch it.
    m_editor->setMaximumHeight(120);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString typed = m_editor->toPlainText();
        m_draft = typed == m_shown ? saved() : typed;
        redraw();
    });
    rows->addWidget(new DraftFrame(m_editor, 6, true, this));

    auto *line = new QHBoxLayout;
    m_status = new StatusMark(QStringLiteral("quillon.agent.appendix.status"), this);
    line->addWidget(m_status, 0, Qt::AlignVCenter);
    m_example = note(AgentMachineTexts::appendixExample(), this);
    m_example->setObjectName(QStringLiteral("quillon.agent.appendix.example"));
    line->addWidget(m_example, 1, Qt::AlignVCenter);
    line->addStretch();
    m_clear = new QPushButton(QStringLiteral("清空"), this);
    describeControl(m_clear, QStringLiteral("quillon.agent.appendix.clear"), QStringLiteral("清空 Agent 额外要求"),
                    QStringLiteral("立即清空草稿与已保存的额外要求。"));
    connect(m_clear, &QPushButton::clicked, this, &AgentSafetySection::clear);
    line->addWidget(m_clear, 0, Qt::AlignVCenter);
    m_save = new QPushButton(QStringLiteral("保存"), this);
    describeControl(m_save, QStringLiteral("quillon.agent.appendix.save"), QStringLiteral("保存 Agent 额外要求"),
                    QStringLiteral("保存草稿，下个任务生效；未修改时不可用。"));
    // The prominent style: the accent fill of a default button, without taking Return from the editor.
    m_save->setDefault(true);
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &AgentSafetySection::save);
    line->addWidget(m_save, 0, Qt::AlignVCenter);
    rows->addLayout(line);

    // A change of the saved text elsewhere changes what the draft is compared with.
    connect(&m_settings, &Settings::changed, this, [this](const QString &key) {
        if (key == kAppendixKey)
            redraw();
    });
    reloadDraft();
}

QString AgentSafetySection::saved() const
{
    return m_settings.stringOr(kAppendixKey, QString());
}

void AgentSafetySection::reloadDraft()
{
    setDraftText(saved());
}

void AgentSafetySection::save()
{
    m_settings.setValue(kAppendixKey, m_draft);
    // What the editor shows is now the saved text.
    m_shown = m_editor->toPlainText();
    redraw();
}

void AgentSafetySection::clear()
{
    setDraftText(QString());
    m_settings.setValue(kAppendixKey, QString());
    redraw();
}

void AgentSafetySection::setDraftText(const QString &text)
{
    m_draft = text;
    {
        // Loading is no edit.
        const QSignalBlocker quiet(m_editor);
        m_editor->setPlainText(text);
    }
    m_shown = m_editor->toPlainText();
    redraw();
}

void AgentSafetySection::redraw()
{
    const QString savedText = saved();
    const bool dirty = m_draft != savedText;
    if (dirty)
        m_status->setMark(QStringLiteral("pencil"), QStringLiteral("未保存"));
    else if (!savedText.isEmpty())
        m_status->setMark(QStringLiteral("checkmark"), QStringLiteral("已保存"));
    else
        m_status->setMark({}, {});
    m_example->setVisible(!dirty && savedText.isEmpty());
    m_clear->setEnabled(!m_draft.isEmpty() || !savedText.isEmpty());
    m_save->setEnabled(dirty);
}
