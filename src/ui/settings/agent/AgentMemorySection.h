#pragma once

#include <QString>
#include <QWidget>

class AgentMemory;
class DesktopServices;
class QLabel;
class QPushButton;

// The agent tab's section "记忆": how many lessons the agent keeps, "打开记忆文件" (creating the file with an example
// lesson when there is none) and "清空". The count starts from the file when the section is built and is taken again
// each time it comes on screen; edits made meanwhile in the editor show at the next showing. Main thread.
class AgentMemorySection final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kExampleLesson =
        QStringLiteral("示例：用户说「周报」指的是 ~/Documents/周报/ 里最新那份（删掉这行）");

    AgentMemorySection(AgentMemory &memory, DesktopServices &desktop, QWidget *parent = nullptr);

    int lessonCount() const { return m_lessonCount; }
    QLabel *countLine() const { return m_line; }
    QPushButton *openButton() const { return m_open; }
    QPushButton *clearButton() const { return m_clear; }

    // "已记住 N 条经验（上限 30 条，满了淘汰最旧的）。", or "还没有记下任何经验。" at 0.
    static QString countText(int lessons);

    void openMemoryFile();
    void clearMemory();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setLessonCount(int count);

    AgentMemory &m_memory;
    DesktopServices &m_desktop;
    QLabel *m_line = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_clear = nullptr;
    int m_lessonCount = 0;
};
