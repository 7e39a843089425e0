/*
 * Tests the process table that reads Linux procfs in two ways. The static parsers get fixed byte
 * strings and must answer malformed input with nullopt. A table object is then asked about the
 * test process itself, so its answers can be compared with what getpid, Qt and the terminal calls
 * report.
 */
#include "platform/linux/ProcfsProcessTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(ProcfsProcessTable, StatLinesGoodAndMalformed)
{
    struct Case {
        const char *line;
        std::optional<ProcessInfo> expected;
    };
    // After the name come state, parent, group, session and terminal: in the first row 7 is the
    // parent and 34816 the terminal. A line that ends before the terminal, or has a parent that is
    // not a number, gives nothing.
    const Case cases[] = {
        {"42 (bash) S 7 42 42 34816 42 4194304", ProcessInfo{42, 7, 34816, QStringLiteral("bash")}},
        // A name with spaces and parentheses: the fields start after the last ')'.
        {"42 (a) b (c)) R 9 1 1 0 -1", ProcessInfo{42, 9, 0, QStringLiteral("a) b (c)")}},
        {"42 (bash) S 7", std::nullopt},
        {"42 bash S 7 1 1 0", std::nullopt},
        {"42 (bash) S x 1 1 0 0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProcfsProcessTable::parseStat(42, QByteArray(c.line)), c.expected) << c.line;
}

TEST(ProcfsProcessTable, ArgumentBlocksJoinWithSpacesAndDropAnUnterminatedTail)
{
    using namespace Qt::StringLiterals;
    // The _ba literal takes its length from the literal, so the embedded NULs survive; a
    // conversion from const char * would stop after "node".
    EXPECT_EQ(ProcfsProcessTable::joinArguments("node\0/usr/lib/claude-code/cli.js\0--resume\0"_ba),
              u"node /usr/lib/claude-code/cli.js --resume"_s);
    EXPECT_EQ(ProcfsProcessTable::joinArguments("vim\0half"_ba), u"vim"_s);
    EXPECT_EQ(ProcfsProcessTable::joinArguments("half"_ba), std::nullopt);
    EXPECT_EQ(ProcfsProcessTable::joinArguments(QByteArray()), std::nullopt);
}

TEST(ProcfsProcessTable, ReadsThisProcess)
{
    ProcfsProcessTable table;
    const qint32 self = qint32(::getpid());
    EXPECT_TRUE(table.allProcessIDs().contains(self));
    const auto info = table.info(self);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parentPid, qint32(::getppid()));
    // The kernel keeps only 15 characters of a process name.
    EXPECT_EQ(info->name, QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15));
    EXPECT_EQ(table.executablePath(self), QCoreApplication::applicationFilePath());
    EXPECT_TRUE(table.arguments(self).value_or(QString()).startsWith(QCoreApplication::arguments().first()));
    EXPECT_EQ(table.workingDirectory(self), QDir::currentPath());
    EXPECT_TRUE(table.exists(self));
    EXPECT_FALSE(table.exists(0));
    // Far above the largest pid Linux hands out, so no process can have it.
    EXPECT_FALSE(table.info(0x7ffffff0));
    EXPECT_EQ(table.terminalPath(0), std::nullopt);
    // ttyname needs a terminal on standard input, and device 0 means no controlling terminal, as
    // in an unattended run.
    if (::isatty(0) && info->terminalDevice != 0) {
        EXPECT_EQ(table.terminalPath(info->terminalDevice), QString::fromLocal8Bit(::ttyname(0)));
    }
}
