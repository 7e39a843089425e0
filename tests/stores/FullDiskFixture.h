#pragma once

#include "LogCapture.h"
#include "SmallFileSystem.h"
#include "TestClock.h"

#include "StoreFakes.h"

#include "stores/StoreIO.h"
#include "support/SaveFailures.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using DiskItem = NamedItem;

// Points XDG_RUNTIME_DIR at a folder while it lives (unset for an empty path): a session's runtime folder of the
// test's own, which the store I/O made meanwhile keeps its copies in.
class ScopedRuntimeFolder {
public:
    explicit ScopedRuntimeFolder(const QString &folder)
        : m_before(qgetenv("XDG_RUNTIME_DIR"))
        , m_wasSet(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    {
        if (folder.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
            return;
        }
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    }
    ~ScopedRuntimeFolder()
    {
        if (m_wasSet)
            qputenv("XDG_RUNTIME_DIR", m_before);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    ScopedRuntimeFolder(const ScopedRuntimeFolder &) = delete;
    ScopedRuntimeFolder &operator=(const ScopedRuntimeFolder &) = delete;

private:
    QByteArray m_before;
    bool m_wasSet;
};

// The data folder on a small file system of the test's own, which the test fills up or turns read-only under the
// writers, and the session's runtime folder on another, a memory file system as a session's is.
class FullDiskFixture : public ::testing::Test {
protected:
    FullDiskFixture()
        : disk(dir.filePath("disk"), 1 << 20)
        , runtimeDisk(runtimePath(), qint64(512) << 20)
        , runtime(runtimePath())
        , queue(kStoreIOQueueLabel)
        , io(dir.filePath("disk/Quillon"), queue, clock)
    {}

    void SetUp() override
    {
        if (disk.failure())
            GTEST_SKIP() << disk.failure()->toStdString();
        if (runtimeDisk.failure())
            GTEST_SKIP() << runtimeDisk.failure()->toStdString();
    }

    QString runtimePath() const { return dir.filePath("runtime"); }
    // The one folder of copies the data folder has in the runtime folder; empty while there is none.
    QString heldFolder() const
    {
        const QDir held(runtimePath() + "/Quillon/held");
        const QStringList folders = held.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        return folders.size() == 1 ? held.filePath(folders.first()) : QString();
    }
    // The files below a folder, by their paths within it, in order.
    static QStringList filesUnder(const QString &folder)
    {
        QStringList files;
        if (folder.isEmpty())
            return files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(folder).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    // What the writers reported, once the queue has run and the reports have reached this thread.
    QList<SaveFailures::Data> failing() { return failingOf(io); }
    static QList<SaveFailures::Data> failingOf(StoreIO &storeIO)
    {
        storeIO.flush();
        QCoreApplication::sendPostedEvents();
        return storeIO.saveFailures().failing();
    }
    // A retry comes due on the clock and runs.
    void retryDue() { retryDue(clock, io); }
    static void retryDue(TestClock &testClock, StoreIO &storeIO)
    {
        testClock.advance(SaveFailures::kRetryInterval);
        storeIO.flush();
        QCoreApplication::sendPostedEvents();
    }
    qsizetype logged(const QString &start) const
    {
        const QStringList lines = log.lines();
        return std::count_if(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.startsWith(start); });
    }

    // The two ways a disk refuses writes, and how each ends.
    struct Refusal {
        const char *name;
        std::function<bool()> refuse;
        std::function<bool()> allow;
    };
    QList<Refusal> refusals()
    {
        return {{"full", [this] { return disk.fill(); },
                 [this] {
                     disk.makeRoom();
                     return true;
                 }},
                {"read-only", [this] { return disk.setReadOnly(true); }, [this] { return disk.setReadOnly(false); }}};
    }

    QTemporaryDir dir;
    SmallFileSystem disk;
    SmallFileSystem runtimeDisk;
    ScopedRuntimeFolder runtime;
    TestClock clock;
    LogCapture log;
    SerialQueue queue;
    StoreIO io;
};
