/*
 * Checks the bytes RecorderFile puts on disk and how it fails. A recording is an eight-byte magic
 * followed by records: a two-byte little-endian length and its payload, or FFFF and a four-byte
 * gap in milliseconds. The tests write records, then read the file back and compare it whole.
 * Errors arrive as RecorderFileError, and after a first failure later writes, flushes and closes
 * on the same object repeat its message.
 */
#include "TestUtil.h"

#include "audio/RecorderFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Turns the outcome of a call into a string that tests can compare; empty means nothing was
// thrown. An exception of another type passes through and fails the test.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const RecorderFileError &error) {
        return error.message();
    }
    return {};
}

// Opens the system's always-full device in place of the recording, so every write fails with no space left.
std::unique_ptr<QFileDevice> openFullDevice(const QString &, QString *error)
{
    auto device = std::make_unique<QFile>(QStringLiteral("/dev/full"));
    // Unbuffered, so the refusal comes from the write itself; with QFile's buffer a small record
    // would seem to succeed and fail only at a flush.
    if (!device->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = device->errorString();
        return nullptr;
    }
    return device;
}

} // namespace

TEST(RecorderFileTest, RecordsAreWrittenByteExact)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("speaker-audio/A.qlop");
    writeFileBytes(path, "an older recording that create replaces");

    struct Case {
        const char *name;
        QByteArray payload;
        QByteArray prefix; // empty: nothing written
    };
    // 120 is 0x78, written as 78 00. A length of 65535 would read FF FF, which marks a gap, so
    // 65534 (FE FF) is the longest packet; empty and oversized payloads are dropped without an
    // error.
    const Case cases[] = {
        {"120 bytes", QByteArray(120, 'a'), QByteArray::fromHex("7800")},
        {"empty", QByteArray(), {}},
        {"65535 bytes", QByteArray(65535, 'b'), {}},
        {"65534 bytes", QByteArray(65534, 'c'), QByteArray::fromHex("FEFF")},
    };
    for (const Case &c : cases) {
        RecorderFile file;
        file.create(path);
        EXPECT_EQ(readFileBytes(path), "QLOP0001") << c.name;
        file.appendPacket(c.payload);
        file.close();
        const bool written = !c.prefix.isEmpty();
        EXPECT_EQ(readFileBytes(path), written ? "QLOP0001" + c.prefix + c.payload : QByteArray("QLOP0001")) << c.name;
        EXPECT_EQ(file.packetCount(), written ? 1 : 0) << c.name;
        EXPECT_EQ(file.payloadBytes(), written ? c.payload.size() : 0) << c.name;
    }

    RecorderFile file;
    file.create(path);
    // 1500 is 0x05DC, hence DC 05 00 00 after the marker. The file is read before close, so flush
    // has to get the bytes out.
    file.appendGap(1500);
    file.flush();
    EXPECT_EQ(readFileBytes(path), "QLOP0001" + QByteArray::fromHex("FFFFDC050000"));
    EXPECT_EQ(file.packetCount(), 0) << "a gap is no packet";
    file.close();
}

TEST(RecorderFileTest, WritingWithoutAnOpenFileFailsForGood)
{
    QTemporaryDir dir;
    writeFileBytes(dir.filePath("not-a-folder"), "x");
    // A regular file stands where the folder should be, so making the folder fails whatever rights
    // the test runs with.
    const QString underAFile = dir.filePath("not-a-folder/A.qlop");

    for (const bool triedCreate : {false, true}) {
        RecorderFile file;
        if (triedCreate) {
            EXPECT_FALSE(messageOf([&] { file.create(underAFile); }).isEmpty()) << "the folder cannot be made";
        }
        const QString first = messageOf([&] { file.appendPacket(QByteArray(60, 'a')); });
        EXPECT_FALSE(first.isEmpty()) << triedCreate;
        EXPECT_EQ(messageOf([&] { file.appendGap(10); }), first);
        EXPECT_EQ(messageOf([&] { file.flush(); }), first);
        EXPECT_EQ(messageOf([&] { file.close(); }), first);
        EXPECT_EQ(messageOf([&] { file.create(dir.filePath("B.qlop")); }), QString());
        EXPECT_EQ(messageOf([&] { file.appendPacket(QByteArray(60, 'a')); }), first)
            << "a later create does not clear the failure";
        EXPECT_EQ(file.packetCount(), 0);
        EXPECT_EQ(messageOf([&] { file.close(); }), first);
        EXPECT_FALSE(file.isOpen());
    }
}

TEST(RecorderFileTest, ClosingIsHarmlessWithoutAFailure)
{
    QTemporaryDir dir;
    RecorderFile never;
    EXPECT_EQ(messageOf([&] { never.close(); }), QString());
    EXPECT_EQ(messageOf([&] { never.close(); }), QString());

    RecorderFile file;
    file.create(dir.filePath("A.qlop"));
    file.appendPacket(QByteArray(60, 'a'));
    EXPECT_EQ(messageOf([&] { file.close(); }), QString());
    EXPECT_EQ(messageOf([&] { file.close(); }), QString());
    EXPECT_FALSE(file.isOpen());
}

TEST(RecorderFileTest, AFailedWriteStaysAndKeepsWhatWasWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("A.qlop");
    RecorderFile file(&openFullDevice);
    // create succeeds although the device refuses writes, and the magic is found at the real path
    // at the end: the header does not go through the device the opener supplies.
    file.create(path);
    const QString first = messageOf([&] { file.appendPacket(QByteArray(120, 'a')); });
    EXPECT_EQ(first, QString::fromLocal8Bit(strerror(ENOSPC)));
    EXPECT_EQ(file.packetCount(), 0) << "a failed record is not counted";
    EXPECT_EQ(messageOf([&] { file.appendPacket(QByteArray(60, 'a')); }), first);
    EXPECT_EQ(messageOf([&] { file.flush(); }), first);
    EXPECT_EQ(messageOf([&] { file.close(); }), first);
    EXPECT_FALSE(file.isOpen()) << "closing gives up the handle even when it fails";
    EXPECT_EQ(messageOf([&] { file.close(); }), first);
    EXPECT_EQ(readFileBytes(path), "QLOP0001");
}

TEST(RecorderFileTest, OperationsRunOnTheFilesOwnExecutorInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("A.qlop");
    RecorderFile file;
    QThread *const mainThread = QThread::currentThread();
    // The lambda has to stay a named variable until waitFor returns, because the suspended
    // coroutine reaches its captures through it. It yields true only if the work ran off the main
    // thread and the last step threw.
    auto run = [&]() -> QCoro::Task<bool> {
        // Awaiters are named: GCC 12 destroys temporaries of an awaited expression twice.
        auto create = file.perform<void>([&](RecorderFile &f) { f.create(path); });
        co_await create;
        for (int i = 1; i <= 20; ++i) {
            auto append = file.perform<void>([i](RecorderFile &f) { f.appendPacket(QByteArray(i, char(i))); });
            co_await append;
        }
        auto where = file.perform<bool>([&](RecorderFile &) { return QThread::currentThread() != mainThread; });
        const bool offMain = co_await where;
        try {
            // The first gap is written before the close; the second finds no open file and throws
            // on the executor, and that exception has to surface at the co_await.
            auto closeEarly = file.perform<void>([](RecorderFile &f) {
                f.appendGap(1);
                f.close();
                f.appendGap(2);
            });
            co_await closeEarly;
        } catch (const RecorderFileError &) {
            co_return offMain;
        }
        co_return false;
    };
    EXPECT_TRUE(QCoro::waitFor(run())) << "work runs off the calling thread and its errors reach the caller";
    QByteArray expected("QLOP0001");
    // For i = 3 the record is 03 00 03 03 03. Length and fill differ from packet to packet, so a
    // swapped order shows.
    for (int i = 1; i <= 20; ++i)
        expected += char(i) + QByteArray(1, '\0') + QByteArray(i, char(i));
    expected += QByteArray::fromHex("FFFF01000000");
    EXPECT_EQ(readFileBytes(path), expected);
    // 1 + 2 + ... + 20 = 210; the magic, the lengths and the gap are not counted.
    EXPECT_EQ(file.payloadBytes(), 210);
}
