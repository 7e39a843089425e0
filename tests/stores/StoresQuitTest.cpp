/*
 * Runs a child process that changes three stores and quits at once, then parses the JSON files it
 * left in a temporary folder, so a write cut short shows up as a parse error or a wrong count.
 */
#include "TestUtil.h"

#include "support/Json.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(StoresQuitTest, QuittingRightAfterAChangeLeavesEveryFileWhole)
{
    QTemporaryDir dir;
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + "/stores_quit_child", {dir.path()});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const auto load = [&](const char *name) {
        QString error;
        auto value = Json::parse(readFileBytes(dir.filePath(name)), &error);
        EXPECT_TRUE(value) << name << ": " << error.toStdString();
        return value.value_or(QJsonValue());
    };
    // The child sets 5000 entries in bulk and adds one more, hence 5001; the correction it
    // observes is expected among the learning candidates instead.
    EXPECT_EQ(load("dictionary.json").toArray().size(), 5001);
    EXPECT_EQ(load("dictionary-learning.json").toObject().value("candidates").toArray().size(), 1);
    EXPECT_EQ(load("history.json").toArray().size(), 40);
}
