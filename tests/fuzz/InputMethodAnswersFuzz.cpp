// What the input methods answer: fcitx5's DebugInfo dump (its input contexts, their programs, the focused one), the
// introspection of ibus's engine folder, and ibus's address file in the user's configuration folder. Each is another
// program's output, of a version we never saw. Each input is read as all three.
//
// Invariants: every input context has its program; the focused context is one of those listed; an engine's name is
// a single path element; an address file names a daemon only when its PID can be one.

#include "FuzzQt.h"
#include "FuzzTarget.h"

#include "platform/linux/FcitxIbusInputMethod.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <limits>
#include <optional>

#include <sys/types.h>

namespace {

QTemporaryDir *g_folder = nullptr;

void checkDebugInfo(const QString &text)
{
    const auto contexts = FcitxIbusInputMethod::fcitxContexts(text);
    if (!contexts)
        return;
    FUZZ_CHECK(contexts->all.size() == contexts->programs.size(), "every input context has its program");
    if (contexts->focused)
        FUZZ_CHECK(contexts->all.contains(*contexts->focused), "the focused context is one of those listed");
    static const QRegularExpression lowerHex(QStringLiteral("^[0-9a-f]{1,64}$"));
    for (const QString &context : contexts->all)
        FUZZ_CHECK(lowerHex.match(context).hasMatch(), "a context is named by its hexadecimal id in lower case");
}

void checkIntrospection(const QString &text)
{
    for (const QString &node : FcitxIbusInputMethod::engineNodes(text))
        FUZZ_CHECK(!node.isEmpty() && !node.contains(u'/'), "an engine's name is a single path element");
}

void checkAddressFile(const QByteArray &bytes)
{
    const QString path = g_folder->filePath(QStringLiteral("address"));
    // A new file each time: rewriting one in place makes ext4 flush it to the disk at every close.
    QFile::remove(path);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "the address file is written");
    file.close();
    FcitxIbusInputMethod::IbusLocation where;
    where.ibusAddressFile = path;
    const std::optional<QString> address = FcitxIbusInputMethod::ibusAddress(where);
    if (!address)
        return;
    FUZZ_CHECK(!address->isEmpty(), "an address is never empty");
    // The last PID line counts, as for the address; one no process can have means the daemon is gone.
    std::optional<qint64> pid;
    for (const QString &line : QString::fromUtf8(bytes).split(u'\n'))
        if (line.startsWith(QStringLiteral("IBUS_DAEMON_PID=")))
            pid = line.mid(16).trimmed().toLongLong();
    if (pid)
        FUZZ_CHECK(*pid > 0 && *pid <= std::numeric_limits<pid_t>::max(),
                   "a PID no process can have names no running daemon");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQtForFuzzing(argc, argv);
    g_folder = new QTemporaryDir(fuzzScratchTemplate());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    checkDebugInfo(text);
    checkIntrospection(text);
    checkAddressFile(bytes);
    return 0;
}
