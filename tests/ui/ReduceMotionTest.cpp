#include "TestUtil.h"

#include "ui/ReduceMotion.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A gsettings that answers only once the test lets it, as a gsettings stuck on a busy machine or a hung dconf does:
// asking the desktop's animation switch never waits for it, and its answer is used once it has come. (The answer is
// read once per process; ctest runs this test in a process of its own.)
TEST(ReduceMotionTest, AStuckGsettingsNeverHoldsTheCallerAndItsLateAnswerCounts)
{
    QTemporaryDir bin;
    const QString latch = bin.filePath(QStringLiteral("answer"));
    QFile tool(bin.filePath(QStringLiteral("gsettings")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write(QStringLiteral("#!/bin/sh\nwhile [ ! -e '%1' ]; do sleep 0.05; done\necho false\n").arg(latch).toUtf8());
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

    EXPECT_EQ(ReduceMotion::gnomeAnimations(), std::nullopt) << "no answer yet: animations as if unknown";
    EXPECT_EQ(ReduceMotion::gnomeAnimations(), std::nullopt);

    QFile(latch).open(QIODevice::WriteOnly);
    EXPECT_TRUE(pumpUntil([] { return ReduceMotion::gnomeAnimations() == std::optional<bool>(false); }, 30000));
    qputenv("PATH", path);
}

} // namespace
