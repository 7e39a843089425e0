// The real Quillon3 process on a read-only data folder, killed as a crash ends it: what it held for the disk is taken
// back by the next start.
#include "OwnServerLoginStart.h"
#include "SmallFileSystem.h"

#include "stores/DictationRecord.h"
#include "support/Json.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// The history file's records; none when it cannot be read.
std::optional<QList<DictationRecord>> historyIn(const QString &path)
{
    const auto value = Json::parse(readFileBytes(path), nullptr);
    return value ? Json::decodeList<DictationRecord>(*value, nullptr) : std::nullopt;
}

class HeldWritesX11Test : public OwnServerDictationTest {
protected:
    HeldWritesX11Test()
        : OwnServerDictationTest(QStringLiteral("磁盘只读时说的话"))
    {
    }
};

} // namespace

// Two dictations on a read-only data folder, then Quillon is killed (SIGKILL: no quit, no flush). The folder takes
// writes again, and the next start writes both dictations into the history on disk, recordings included, and leaves
// nothing held. Before, what the disk refused was only in the killed process's memory.
TEST_F(HeldWritesX11Test, DictationsHeldOnAReadOnlyDiskSurviveAKillAndReachTheDiskAtTheNextStart)
{
    OwnServerLoginStart desktop;
    ASSERT_TRUE(desktop.startServer()) << "Xvfb did not start";
    UserSessionFolders &session = desktop.session;
    SmallFileSystem disk(session.home.filePath(QStringLiteral("data")), 16 << 20);
    if (disk.failure())
        GTEST_SKIP() << disk.failure()->toStdString();
    ASSERT_TRUE(desktop.settle(recognition()));
    ASSERT_TRUE(disk.setReadOnly(true));
    const QString held = session.home.filePath(QStringLiteral("runtime/Quillon/held"));
    const auto heldHistory = [&] {
        const QStringList folders = QDir(held).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return folders.size() == 1 ? historyIn(held + "/" + folders.first() + "/history.json") : std::nullopt;
    };

    QByteArray output;
    auto app = desktop.start(output);
    ASSERT_TRUE(app) << output.toStdString();
    const auto stopApp = qScopeGuard([&] { OwnServerLoginStart::stop(*app); });
    auto keyboard = desktop.keyboard();
    ASSERT_TRUE(keyboard->isOpen());
    for (int dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE(dictation);
        ASSERT_TRUE(OwnServerLoginStart::dictate(*app, *keyboard, output)) << output.toStdString();
        ASSERT_TRUE(pumpUntil([&] {
            const auto records = heldHistory();
            return records && records->size() == dictation;
        })) << "the history was not held\n"
            << QByteArray(output + app->readAll()).toStdString();
        output.clear();
    }
    keyboard.reset();
    app->kill();
    ASSERT_TRUE(app->waitForFinished(10000));
    ASSERT_EQ(app->exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(QFileInfo::exists(session.dataPath() + "/history.json")) << "the disk took nothing meanwhile";

    ASSERT_TRUE(disk.setReadOnly(false));
    auto next = session.startQuillon({QStringLiteral("--login-item")});
    const auto stopNext = qScopeGuard([&] { OwnServerLoginStart::stop(*next); });
    output.clear();
    // The stores load after the icon is tried: the history reaches the disk a moment after that line.
    ASSERT_TRUE(waitForOutput(*next, output, "[StoreIO] 暂存的 history.json 已写盘")) << output.toStdString();
    const auto onDisk = historyIn(session.dataPath() + "/history.json");
    ASSERT_TRUE(onDisk.has_value()) << output.toStdString();
    ASSERT_EQ(onDisk->size(), 2) << output.toStdString();
    for (const DictationRecord &r : *onDisk) {
        EXPECT_EQ(r.renderText, said);
        if (r.audioFile) {
            EXPECT_GT(QFileInfo(session.dataPath() + "/audio/" + *r.audioFile).size(), 44)
                << r.audioFile->toStdString();
        }
    }
    QStringList left;
    for (QDirIterator it(held, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        left.append(it.next());
    EXPECT_EQ(left, QStringList{}) << "nothing stays held once it is on disk";
}
