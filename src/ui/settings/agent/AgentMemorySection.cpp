/*
 * Shows how many lessons the agent's memory holds and lets the user open or clear them. The count
 * is read from the memory object at construction, at each showing and after the example lesson is
 * written; setLessonCount() then updates the number, the line and the clear button together.
 * Opening goes through the desktop service, so later edits happen outside this widget.
 */
#include "ui/settings/agent/AgentMemorySection.h"

#include "agent/AgentMemory.h"
#include "platform/DesktopServices.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/agent/AgentTabLayout.h"
#include "ui/settings/agent/AgentTabTexts.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AgentMemorySection::AgentMemorySection(AgentMemory &memory, DesktopServices &desktop, QWidget *parent)
    : QWidget(parent)
    , m_memory(memory)
    , m_desktop(desktop)
{
    QVBoxLayout *rows = AgentTabLayout::fillSection(this, QStringLiteral("memory"), QStringLiteral("记忆"),
                                                    AgentMachineTexts::memoryHelp(m_memory.memoryFilePath()));
    auto *line = new QHBoxLayout;
    m_line = AgentTabLayout::note({}, this);
    m_line->setObjectName(QStringLiteral("quillon.agent.memory.count"));
    line->addWidget(m_line, 1, Qt::AlignVCenter);
    m_open = new QPushButton(QStringLiteral("打开记忆文件"), this);
    m_open->setObjectName(QStringLiteral("quillon.agent.memory.open"));
    connect(m_open, &QPushButton::clicked, this, &AgentMemorySection::openMemoryFile);
    line->addWidget(m_open, 0, Qt::AlignVCenter);
    m_clear = new QPushButton(QStringLiteral("清空"), this);
    describeControl(m_clear, QStringLiteral("quillon.agent.memory.clear"), QStringLiteral("清空 Agent 记忆"),
                    QStringLiteral("删除全部已保存经验，不清空任务历史。"));
    connect(m_clear, &QPushButton::clicked, this, &AgentMemorySection::clearMemory);
    line->addWidget(m_clear, 0, Qt::AlignVCenter);
    rows->addLayout(line);
    setLessonCount(int(m_memory.entries().size()));
}

// Zero and negative counts share the empty sentence. For 3 the text names 3 lessons and takes the
// limit from AgentMemory::kMaxLessons, so it follows a change of that constant.
QString AgentMemorySection::countText(int lessons)
{
    if (lessons <= 0)
        return QStringLiteral("还没有记下任何经验。");
    return QStringLiteral("已记住 ") + QString::number(lessons) + QStringLiteral(" 条经验（上限 ") +
           QString::number(AgentMemory::kMaxLessons) + QStringLiteral(" 条，满了淘汰最旧的）。");
}

void AgentMemorySection::openMemoryFile()
{
    const QString path = m_memory.memoryFilePath();
    // Only a missing file gets the example. A file that exists but holds no lessons is opened as
    // it is, so a deleted example does not return.
    if (!QFileInfo::exists(path)) {
        // The example shows the format of a lesson and asks, in its own words, to be deleted.
        m_memory.remember(kExampleLesson);
        setLessonCount(int(m_memory.entries().size()));
    }
    // As plain text whatever the desktop associates with ".md": the user is meant to edit the lines.
    m_desktop.openTextFile(path);
}

void AgentMemorySection::clearMemory()
{
    m_memory.clear();
    setLessonCount(0);
}

// Spontaneous events are not filtered out, so a window restored from minimised recounts too.
void AgentMemorySection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setLessonCount(int(m_memory.entries().size()));
}

void AgentMemorySection::setLessonCount(int count)
{
    m_lessonCount = count;
    m_line->setText(countText(count));
    // With nothing to delete the button is disabled, so it must be set along with the count.
    m_clear->setEnabled(count > 0);
}

#include "moc_AgentMemorySection.cpp"
