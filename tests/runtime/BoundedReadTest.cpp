#include "TestUtil.h"

#include "support/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using State = FileUtil::BoundedRead::State;

// Only a regular file within the bound is read; a FIFO, a device, a folder and a file over the bound are unreadable
// and not a byte of them is read (opening the FIFO without a writer would wait for ever, /dev/zero never ends).
TEST(BoundedReadTest, OnlyRegularFilesWithinTheBoundAreRead)
{
    QTemporaryDir dir;
    const auto at = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    writeFileBytes(at("exact"), QByteArray(64, 'x'));
    writeFileBytes(at("over"), QByteArray(65, 'x'));
    writeFileBytes(at("empty"), QByteArray());
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", at("zero")));
    ASSERT_TRUE(QFile::link(at("exact"), at("link-to-file")));
    ASSERT_TRUE(QFile::link(at("nowhere"), at("dangling")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));

    struct Case {
        const char *name;
        State state;
        qsizetype bytes;
        const char *error;
    };
    const Case cases[] = {
        {"exact", State::read, 64, ""},
        {"empty", State::read, 0, ""},
        {"link-to-file", State::read, 64, ""},
        {"missing", State::missing, 0, ""},
        {"over", State::unreadable, 0, "larger than 64 bytes"},
        {"fifo", State::unreadable, 0, "not a regular file"},
        {"zero", State::unreadable, 0, "not a regular file"},
        {"folder", State::unreadable, 0, "not a regular file"},
        {"dangling", State::unreadable, 0, "No such file or directory"},
    };
    for (const Case &c : cases) {
        const FileUtil::BoundedRead r = FileUtil::readRegularFile(at(c.name), 64);
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.bytes.size(), c.bytes) << c.name;
        EXPECT_EQ(r.error, QString::fromLatin1(c.error)) << c.name;
    }
}

// A file whose size says one thing while its content is longer (/proc files say 0) is read to its end, within the
// bound; past the bound it is unreadable.
TEST(BoundedReadTest, TheBoundHoldsWhateverTheSizeSays)
{
    const FileUtil::BoundedRead status = FileUtil::readRegularFile("/proc/self/status", 1 << 20);
    ASSERT_EQ(status.state, State::read);
    EXPECT_TRUE(status.bytes.startsWith("Name:")) << status.bytes.left(40).toStdString();
    const FileUtil::BoundedRead small = FileUtil::readRegularFile("/proc/self/status", 16);
    EXPECT_EQ(small.state, State::unreadable);
    EXPECT_EQ(small.error, "larger than 16 bytes");
}
