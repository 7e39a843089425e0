#include "AgentPromptFixture.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"

#include <QDir>

#include <cstring>
#include <unistd.h>

namespace {

class AgentMemoryTest : public AgentPromptFixture {
protected:
    QByteArray file() const { return readFileBytes(memory.memoryFilePath()); }
    void setFile(const QByteArray &bytes) { writeFileBytes(memory.memoryFilePath(), bytes); }
    static QByteArray header() { return AgentMemory::headerLine().toUtf8(); }
};

} // namespace

TEST_F(AgentMemoryTest, FirstLessonWritesTheHeaderAndLaterOnesGoFirst)
{
    EXPECT_EQ(AgentMemory::headerLine(),
              QStringLiteral("# Quillon Agent 记忆 —— 一行一条「- 」开头, 新的在前, 可直接编辑; 最多 30 条"));
    EXPECT_EQ(memory.remember(QStringLiteral("微信的设置在左下角")), QStringLiteral("微信的设置在左下角"));
    EXPECT_EQ(memory.remember(QStringLiteral("  WPS 要用 menu_click \t")), QStringLiteral("WPS 要用 menu_click"));
    EXPECT_EQ(file(), header() + "\n- WPS 要用 menu_click\n- 微信的设置在左下角\n");
    EXPECT_EQ(memory.entries(), (QStringList{"WPS 要用 menu_click", "微信的设置在左下角"}));

    // After clearing, the next lesson writes the header again.
    memory.clear();
    EXPECT_FALSE(QFile::exists(memory.memoryFilePath()));
    memory.clear();
    memory.remember(QStringLiteral("新的一条"));
    EXPECT_EQ(file(), header() + "\n- 新的一条\n");
}

TEST_F(AgentMemoryTest, ALessonThatSaysTheSameReplacesTheStoredOne)
{
    const struct {
        const char *stored;
        const char *lesson;
        bool same;
    } cases[] = {
        {"Finder 在 Dock 左边", "finder 在 dock 左边", true},
        {"用 apt 装 ripgrep", "用apt装ripgrep", true},
        {"打开 Safari。", "打开safari!", true},
        {"「设置」在右上角…", "设置在右上角", true},
        // Only the first 20 characters that remain without spaces and punctuation count.
        {"abcdefghijklmnopqrst 之后不同", "abcdefghij klmnopqrst 后面另说", true},
        {"abcdefghijklmnopqrsX", "abcdefghijklmnopqrst", false},
        {"打开终端", "关闭终端", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lesson);
        memory.clear();
        memory.remember(QStringLiteral("别的经验"));
        memory.remember(QString::fromUtf8(c.stored));
        memory.remember(QString::fromUtf8(c.lesson));
        const QStringList expected =
            c.same ? QStringList{QString::fromUtf8(c.lesson), QStringLiteral("别的经验")}
                   : QStringList{QString::fromUtf8(c.lesson), QString::fromUtf8(c.stored), QStringLiteral("别的经验")};
        EXPECT_EQ(memory.entries(), expected);
    }
}

TEST_F(AgentMemoryTest, LessonsAreCleanedCutAndCapped)
{
    // 75 characters (one of them a two-unit emoji) keep their first 60.
    const QString seventyFive = QStringLiteral("😀") + QString(74, u'长');
    EXPECT_EQ(memory.remember(seventyFive), QStringLiteral("😀") + QString(59, u'长'));
    // Line breaks of every kind join the lines with one space; the file keeps one lesson per line.
    EXPECT_EQ(memory.remember(QStringLiteral("第一行\r\n\n第二行\u2028第三行 ")),
              QStringLiteral("第一行 第二行 第三行"));
    EXPECT_EQ(file().count('\n'), 3);

    // Blank input stores nothing and leaves the file as it was, byte for byte.
    const QByteArray before = file();
    for (const QString &blank : {QString(), QStringLiteral(" \n\t\r\n\u3000 ")})
        EXPECT_EQ(memory.remember(blank), std::nullopt);
    EXPECT_EQ(file(), before);

    // The 31st lesson drops the oldest.
    memory.clear();
    for (int i = 1; i <= 31; ++i)
        memory.remember(QStringLiteral("经验 %1 号").arg(i));
    const QStringList lessons = memory.entries();
    ASSERT_EQ(lessons.size(), 30);
    EXPECT_EQ(lessons.first(), QStringLiteral("经验 31 号"));
    EXPECT_EQ(lessons.last(), QStringLiteral("经验 2 号"));
}

TEST_F(AgentMemoryTest, TheUsersOwnLinesStayAtTheTop)
{
    setFile("# 我自己的备注\n\n  - 旧经验  \n");
    memory.remember(QStringLiteral("新经验"));
    EXPECT_EQ(file(), "# 我自己的备注\n- 新经验\n- 旧经验\n");

    // Hand-written lines are read as the user typed them: spaces and tabs around the dash, CR line ends, and a dash
    // with nothing after it, which is no lesson (and is kept as a line of the user's).
    setFile("注释\r\n\t-   带空格的  \r\n-\n- \u3000\n-不是经验\n- 第二条\n");
    EXPECT_EQ(memory.entries(), (QStringList{"带空格的", "第二条"}));
    memory.update({QStringLiteral("甲"), QStringLiteral("乙")});
    EXPECT_EQ(file(), "注释\n-\n- \u3000\n-不是经验\n- 甲\n- 乙\n");
}

TEST_F(AgentMemoryTest, AnUnreadableFileGivesNoLessonsAndGoesAsideBeforeTheNextWrite)
{
    EXPECT_EQ(memory.entries(), QStringList{});
    // One byte that is not UTF-8 among the user's own lines: no lessons, and nothing of it is destroyed.
    const QByteArray handWritten = "# 我的笔记\n- 好的\n- \xff\xfe 坏的\n";
    setFile(handWritten);
    EXPECT_EQ(memory.entries(), QStringList{});
    EXPECT_EQ(file(), handWritten) << "reading changes nothing";

    const QString seconds = QString::number(clock.now().toSecsSinceEpoch());
    const QString asideName = ".memory.md.corrupt-" + seconds;
    const QString folder = data() + QStringLiteral("/agent/");
    LogCapture log;
    memory.remember(QStringLiteral("重新开始"));
    EXPECT_EQ(file(), header() + "\n- 重新开始\n");
    EXPECT_EQ(readFileBytes(folder + asideName), handWritten);
    memory.remember(QStringLiteral("再一条"));
    EXPECT_EQ(memory.entries(), (QStringList{"再一条", "重新开始"}));
    EXPECT_EQ(log.lines(), QStringList{"[AgentMemory] memory.md 无法读取 (不是 UTF-8 文本), 已移到 " + asideName})
        << "moved and logged once";

    // Another unreadable file within the same second keeps the first one's copy and gets a name of its own.
    setFile("\xc3");
    memory.remember(QStringLiteral("第三条"));
    EXPECT_EQ(readFileBytes(folder + asideName), handWritten);
    EXPECT_EQ(readFileBytes(folder + asideName + "-1"), "\xc3");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{asideName, asideName + "-1", "memory.md"}));

    // Where it cannot be moved aside, it is not replaced either.
    if (::geteuid() != 0) {
        setFile(handWritten);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        LogCapture refused;
        memory.remember(QStringLiteral("写不进去"));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(file(), handWritten);
        EXPECT_EQ(refused.lines().size(), 1);
        EXPECT_TRUE(refused.text().startsWith("[AgentMemory] 写 memory.md 失败: ")) << refused.text().toStdString();
    }
}

TEST_F(AgentMemoryTest, AFailedWriteIsLoggedAndKeepsTheOldFile)
{
    const QString agentFolder = data() + QStringLiteral("/agent");
    const auto logLine = [](int err) -> QString {
        return QStringLiteral("[AgentMemory] 写 memory.md 失败: ") + QString::fromLocal8Bit(std::strerror(err));
    };

    {
        SCOPED_TRACE("folder without write access");
        memory.remember(QStringLiteral("旧的"));
        const QByteArray before = file();
        if (::geteuid() != 0) {
            QFile::setPermissions(agentFolder, QFile::ReadOwner | QFile::ExeOwner);
            LogCapture log;
            EXPECT_EQ(memory.remember(QStringLiteral("新的")), QStringLiteral("新的"));
            QFile::setPermissions(agentFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            EXPECT_EQ(log.lines(), QStringList{logLine(EACCES)});
            EXPECT_EQ(file(), before);
        }
    }
    {
        SCOPED_TRACE("file system refuses the bytes");
        const QByteArray before = file();
        LogCapture log;
        {
            FileSizeLimit limit(8);
            memory.remember(QStringLiteral("也写不进去"));
        }
        EXPECT_EQ(log.lines(), QStringList{logLine(EFBIG)});
        EXPECT_EQ(file(), before);
    }
    {
        SCOPED_TRACE("a file where the folder should be");
        QDir(agentFolder).removeRecursively();
        writeFileBytes(agentFolder, "不是文件夹");
        LogCapture log;
        memory.remember(QStringLiteral("无处可写"));
        EXPECT_EQ(log.lines(), QStringList{logLine(ENOTDIR)});
        EXPECT_EQ(readFileBytes(agentFolder), "不是文件夹");
        EXPECT_EQ(memory.entries(), QStringList{});
        memory.clear();
    }
}
