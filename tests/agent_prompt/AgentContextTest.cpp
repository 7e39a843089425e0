/*
 * Checks the text that tells the agent about its surroundings: the environment, the recent tasks
 * and the remembered lessons. The fixture fixes the clock at Friday 2026-03-06 10:30:15 UTC and
 * the shell at /bin/bash, and supplies a fake application catalogue, session logs in a temporary
 * directory and an AgentMemory that the context reads. Tests change these inputs and compare the
 * resulting blocks, mostly word for word. The environment is cached inside each AgentContext, so
 * the order of catalogue changes, clock steps and calls matters.
 */
#include "AgentPromptFixture.h"

#include <QLocale>

namespace {

class AgentContextTest : public AgentPromptFixture {
protected:
    // The home directory and system name are read from the machine running the test, so the
    // expected text holds on any of them. No browser is included; tests that set one append it.
    QString firstLine() const
    {
        return QStringLiteral("用户目录 ") + QDir::homePath() + QStringLiteral(" (桌面/下载/文稿在标准位置); ") +
               QSysInfo::prettyProductName() + QStringLiteral("; shell bash");
    }
};

} // namespace

TEST_F(AgentContextTest, EnvironmentAloneIsOneSectionWithoutATrailingBlankLine)
{
    // The weekday is Chinese whatever the process locale says.
    const QLocale previous;
    // The default locale belongs to the whole process, so it is put back right after the call and
    // before the check.
    QLocale::setDefault(QLocale::c());
    const QString text = context.promptContext(QStringLiteral("T1"));
    QLocale::setDefault(previous);
    EXPECT_EQ(text, QStringLiteral("## 工作环境\n") + firstLine() + QStringLiteral("\n现在 2026-03-06 星期五 10:30"));
}

TEST_F(AgentContextTest, ShellIsTheLastComponentOfShellOrZsh)
{
    const struct {
        std::optional<QByteArray> shell;
        const char *expected;
    } cases[] = {{QByteArray("/usr/bin/fish"), "; shell fish\n"}, {std::nullopt, "; shell zsh\n"}};
    for (const auto &c : cases) {
        // Lasts for one round and then restores the fixture's value; none unsets the variable,
        // which is the case that falls back to zsh.
        ScopedEnv env("SHELL", c.shell);
        // A new context for each case, because one that had already built its environment would go
        // on returning the first shell.
        AgentContext fresh(data(), clock, apps, memory);
        EXPECT_TRUE(fresh.environmentBlock().contains(QString::fromUtf8(c.expected))) << c.expected;
    }
}

TEST_F(AgentContextTest, BrowserAndApplicationsComeFromTheCatalogue)
{
    apps.browser = QStringLiteral("Firefox");
    QStringList names{QStringLiteral("zed"),     QStringLiteral("Blender"), QStringLiteral("GIMP"),
                      QStringLiteral("blender"), QStringLiteral("Blender"), QStringLiteral("终端")};
    // The numbers are padded to two digits, so that x-02 sorts before x-10. With the five distinct
    // names above this makes 45, of which 40 are kept: Blender, blender, GIMP and x-00 to x-36.
    // zed and 终端 fall off the end.
    for (int i = 0; i < 40; ++i)
        names.append(QStringLiteral("x-%1").arg(i, 2, 10, QLatin1Char('0')));
    apps.setApplicationNames(names);
    // A different desktop file with the same display name: duplicates are judged by the name
    // shown.
    apps.applications.append({QStringLiteral("other-blender.desktop"), QStringLiteral("Blender"), QString()});

    const QStringList installed = context.installedApplications();
    ASSERT_EQ(installed.size(), 40);
    // Duplicates go; case does not order the names; the 41st name onwards is dropped.
    EXPECT_EQ(installed.mid(0, 4), (QStringList{"Blender", "blender", "GIMP", "x-00"}));
    EXPECT_EQ(installed.last(), QStringLiteral("x-36"));

    const QStringList lines = context.environmentBlock().split(u'\n');
    // One line each for the system, the applications and the time; the indexing below relies on
    // this count.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], firstLine() + QStringLiteral("; 默认浏览器 Firefox"));
    EXPECT_EQ(lines[1], QStringLiteral("已装应用: ") + installed.join(QStringLiteral(", ")));
}

TEST_F(AgentContextTest, EnvironmentIsKeptTenMinutesButTheTimeIsAlwaysNow)
{
    apps.setApplicationNames({QStringLiteral("Firefox")});
    const QString first = context.environmentBlock();
    EXPECT_TRUE(first.endsWith(QStringLiteral("\n现在 2026-03-06 星期五 10:30"))) << first.toStdString();

    // Two minutes later: the same environment (the catalogue is not asked again), but the current time.
    apps.setApplicationNames({QStringLiteral("Firefox"), QStringLiteral("GIMP")});
    apps.browser = QStringLiteral("Chromium");
    clock.advance(std::chrono::minutes(2));
    const QString second = context.environmentBlock();
    EXPECT_EQ(apps.applicationQueries, 1);
    EXPECT_EQ(apps.browserQueries, 1);
    // Everything before the last line break has to be unchanged, so the new browser and GIMP must
    // not appear yet; only the minute moves from 30 to 32.
    EXPECT_EQ(second, first.left(first.lastIndexOf(u'\n')) + QStringLiteral("\n现在 2026-03-06 星期五 10:32"));

    // 600 s after it was built, the environment is built afresh.
    clock.advance(std::chrono::seconds(479));
    // Called only for its effect on the query counter. The cache is now 120 + 479 = 599 s old and
    // still valid; the next second makes it 600 and forces a rebuild.
    context.environmentBlock();
    EXPECT_EQ(apps.applicationQueries, 1);
    clock.advance(std::chrono::seconds(1));
    const QString third = context.environmentBlock();
    EXPECT_EQ(apps.applicationQueries, 2);
    EXPECT_TRUE(third.contains(QStringLiteral("; 默认浏览器 Chromium\n已装应用: Firefox, GIMP\n")))
        << third.toStdString();
}

TEST_F(AgentContextTest, RecentTasksListTheNewestFiveFinishedRuns)
{
    // Lengths right at the limits: a goal of 61 characters loses its last one without a mark, a
    // summary of 80 stays whole, and one of 81 is cut to 80 and gets an ellipsis.
    const QString goal61 = QString(60, u'目') + QStringLiteral("尾");
    const QString summary80 = QString(79, u'总') + QStringLiteral("结");
    const QString summary81 = QString(80, u'败') + QStringLiteral("X");
    // Newest modification first; the start dates below give the relative texts.
    writeRun(QStringLiteral("T-now"), QStringLiteral("正在开始的任务"), QStringLiteral("done"), QStringLiteral("x"), 0,
             1);
    // The last two arguments are the age of the start, which gives the relative text (185 s reads
    // as 3 minutes), and the age of the file, which gives the order. Line breaks in the summary
    // become one space.
    writeRun(QStringLiteral("r1"), QStringLiteral("整理下载文件夹"), QStringLiteral("done"),
             QStringLiteral("第一行\n\n第二行"), 185, 2);
    // This run has no final status, the next one was cancelled and broken.jsonl is not JSON. None
    // of the three is listed or takes up one of the five places.
    writeRun(QStringLiteral("r2"), QStringLiteral("还在跑"), std::nullopt, QString(), 200, 3);
    writeRun(QStringLiteral("r3"), QStringLiteral("取消了"), QStringLiteral("cancelled"), QStringLiteral("用户取消"),
             300, 4);
    // 7209 s reads as 2 hours, rounded down. An empty summary leaves out the arrow as well.
    writeRun(QStringLiteral("r4"), QStringLiteral("装 VS Code"), QStringLiteral("failed"), QString(), 2 * 3600 + 9, 5);
    writeRaw(QStringLiteral("broken.jsonl"), "not json\n", 6);
    writeRun(QStringLiteral("r5"), QStringLiteral("填报销单"), QStringLiteral("failed"), summary81, 3 * 86400, 7);
    writeRun(QStringLiteral("r6"), goal61, QStringLiteral("done"), summary80, 15 * 86400, 8);
    // Started only 40 s ago and yet listed last, because the file's modification time decides the
    // order. The age counts from the goal line; the status line is stamped 5 s later and would
    // give 35.
    writeRun(QStringLiteral("r7"), QStringLiteral("发邮件"), QStringLiteral("done"), QStringLiteral("已发送"), 40, 9);
    writeRun(QStringLiteral("r8"), QStringLiteral("第六个不列出"), QStringLiteral("done"), QString(), 50, 10);

    const QString expected =
        QStringList{
            QStringLiteral("- 3分钟前 ✓「整理下载文件夹」 → 第一行 第二行"),
            QStringLiteral("- 2小时前 ✗「装 VS Code」"),
            QStringLiteral("- 3天前 ✗「填报销单」 → 失败: ") + QString(80, u'败') + QStringLiteral("…"),
            QStringLiteral("- 2周前 ✓「") + QString(60, u'目') + QStringLiteral("」 → ") + summary80,
            QStringLiteral("- 40秒前 ✓「发邮件」 → 已发送"),
        }
            .join(u'\n');
    // The id is the log's file name without its extension, which is how the task now starting is
    // kept out of its own list.
    EXPECT_EQ(context.recentTasksBlock(QStringLiteral("T-now")), expected);
    // Without an id to leave out, the task being started counts too and pushes the fifth line out.
    EXPECT_TRUE(context.recentTasksBlock(std::nullopt).startsWith(QStringLiteral("- 现在 ✓「正在开始的任务」 → x\n")));
    EXPECT_FALSE(context.recentTasksBlock(std::nullopt).contains(QStringLiteral("发邮件")));
}

TEST_F(AgentContextTest, AllThreeSectionsAreSeparatedByABlankLine)
{
    // Exactly 60 s already reads as one minute, not as 60 seconds.
    writeRun(QStringLiteral("r1"), QStringLiteral("打开计算器"), QStringLiteral("done"), QStringLiteral("已打开"), 60,
             1);
    // Stored through the same AgentMemory object the context reads from. The later lesson goes in
    // front, so the expected text has them in reverse order.
    memory.remember(QStringLiteral("旧的经验"));
    memory.remember(QStringLiteral("新的经验"));
    EXPECT_EQ(context.promptContext(QStringLiteral("T2")),
              QStringLiteral("## 工作环境\n") + firstLine() +
                  QStringLiteral("\n现在 2026-03-06 星期五 10:30\n\n"
                                 "## 最近任务 (新的在前; 用户说「刚才那个」「再来一次」多半指这些)\n"
                                 "- 1分钟前 ✓「打开计算器」 → 已打开\n\n"
                                 "## 经验 (你之前的任务里验证过的事实, 可直接用)\n"
                                 "- 新的经验\n- 旧的经验"));
}
