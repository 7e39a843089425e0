#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/Log.h"

// The Qt side of a fuzz target: one application object for the process, and the user's folders pointed at a
// temporary home, as every test's main() does, so that nothing a target runs touches real settings or data. The
// diagnostic lines that bad input makes (thousands a run) are dropped unless QUILLON_FUZZ_LOG is set.
inline void startQtForFuzzing(int *argc, char ***argv)
{
    if (qEnvironmentVariableIsEmpty("QUILLON_FUZZ_LOG"))
        Log::setSink([](const QString &) {});
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    // The session's runtime folder holds what the stores could not write: never the user's own.
    const QString runtime = home.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    static QCoreApplication app(*argc, *argv);
}

// A target that needs Qt starts it as libFuzzer (and the suite's driver) set a target up, once, before the inputs.
#define QUILLON_FUZZ_WITH_QT                                                                                           \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                                       \
    {                                                                                                                  \
        startQtForFuzzing(argc, argv);                                                                                 \
        return 0;                                                                                                      \
    }

// A folder for files a target writes at every input (settings, an address file): in memory where the system offers
// one, since the settings are flushed to the disk at every write and the disk would set the pace of the whole run.
inline QString fuzzScratchTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    if (QFileInfo(shm).isDir() && QFileInfo(shm).isWritable())
        return shm + QStringLiteral("/quillon-fuzz-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/quillon-fuzz-XXXXXX");
}
