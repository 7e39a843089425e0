/*
 * Checks how the input method layer reads what ibus and fcitx5 say about themselves. For ibus it
 * follows the path of a connection: the name of the address file, the address in it if its daemon
 * still runs, then the engines listed in introspection XML. For fcitx5 it reads the text dump of
 * input contexts and finds the focused one. The functions take their input as arguments, so no
 * input method has to run; files come from a temporary folder or from the fixtures.
 */
#include "TestUtil.h"

#include "platform/linux/FcitxIbusInputMethod.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Location = FcitxIbusInputMethod::IbusLocation;

// ibus's clients find its daemon by a file named after the machine and the display, in the configuration folder.
TEST(FcitxIbusInputMethodTest, TheAddressFileIsNamedAsIbusNamesIt)
{
    struct Case {
        const char *display;
        const char *wayland;
        const char *file;
    };
    // An X display is split into host and number, and the screen is dropped: "host:3.1" becomes
    // "host-3", and ":150.0", with no host, becomes "unix-150". An empty display counts as number
    // 0. A Wayland display goes before the X one: with ":1" and "wayland-0" both set, the name
    // ends in "unix-wayland-0".
    for (const Case c : {Case{":0", "", "/c/ibus/bus/m1-unix-0"}, Case{":150.0", "", "/c/ibus/bus/m1-unix-150"},
                         Case{"host:3.1", "", "/c/ibus/bus/m1-host-3"}, Case{"", "", "/c/ibus/bus/m1-unix-0"},
                         Case{":1", "wayland-0", "/c/ibus/bus/m1-unix-wayland-0"}}) {
        const Location where{{}, {}, QString::fromLatin1(c.display), QString::fromLatin1(c.wayland), "/c", "m1"};
        EXPECT_EQ(FcitxIbusInputMethod::ibusAddressFile(where), QString::fromLatin1(c.file)) << c.display;
    }
    // A file path given outright is returned as it stands, and display, folder and machine play no
    // part.
    EXPECT_EQ(FcitxIbusInputMethod::ibusAddressFile({{}, "/elsewhere/bus", ":0", {}, "/c", "m1"}), "/elsewhere/bus");
}

// The address comes from the environment, else from the file of a daemon that still runs; a file that is not one
// (missing, stale, damaged, too large, a folder) gives none.
TEST(FcitxIbusInputMethodTest, TheAddressFileOfARunningDaemonOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bus");
    // The second field points at the one file that the rows rewrite; the first, the address from
    // the environment, stays empty, or the file would not matter.
    const Location where{{}, path, ":0", {}, dir.path(), "m1"};
    // The test's own process stands in for a running daemon: its ID is sure to exist while the
    // test runs. There is no line end here, so the rows add one where they need it.
    const QByteArray live = "IBUS_DAEMON_PID=" + QByteArray::number(::getpid());
    struct Case {
        const char *what;
        QByteArray content;
        std::optional<QString> address;
    };
    // A missing pid line is accepted, but one that is there must name a living process. 2147483646
    // fits into 32 bits yet lies above the highest pid Linux hands out. 4294967297 is 2^32 + 1,
    // which would be 1 if cut to 32 bits. The bytes that are not text are given with their length,
    // 7, as they hold a zero byte. The oversized file starts with a good address line, so its size
    // alone is the reason to refuse it.
    const QList<Case> cases{
        {"a running daemon", "# comment\nIBUS_ADDRESS=unix:abstract=/tmp/x,guid=1\n" + live + "\n",
         QStringLiteral("unix:abstract=/tmp/x,guid=1")},
        {"no pid line", "IBUS_ADDRESS=unix:path=/tmp/y\n", QStringLiteral("unix:path=/tmp/y")},
        {"a daemon that is gone", "IBUS_ADDRESS=unix:path=/tmp/y\nIBUS_DAEMON_PID=2147483646\n", std::nullopt},
        {"a damaged pid", "IBUS_ADDRESS=unix:path=/tmp/y\nIBUS_DAEMON_PID=abc\n", std::nullopt},
        // Cut to 32 bits they would name init (always there) and our own process group.
        {"a pid no process can have", "IBUS_ADDRESS=unix:path=/tmp/y\nIBUS_DAEMON_PID=4294967297\n", std::nullopt},
        {"a pid of zero past 32 bits", "IBUS_ADDRESS=unix:path=/tmp/y\nIBUS_DAEMON_PID=4294967296\n", std::nullopt},
        {"no address", live + "\n", std::nullopt},
        {"an empty address", "IBUS_ADDRESS=\n" + live, std::nullopt},
        {"empty", QByteArray(), std::nullopt},
        {"not text", QByteArray("\xff\xfe\x00IBUS", 7), std::nullopt},
        {"too large", "IBUS_ADDRESS=unix:path=/tmp/y\n" + QByteArray(8192, '#'), std::nullopt},
    };
    for (const Case &c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        EXPECT_EQ(FcitxIbusInputMethod::ibusAddress(where), c.address) << c.what;
    }
    // The file has to go first: the folder made below takes the same name.
    QFile::remove(path);
    EXPECT_EQ(FcitxIbusInputMethod::ibusAddress(where), std::nullopt) << "missing";
    ASSERT_TRUE(QDir(dir.path()).mkdir("bus"));
    EXPECT_EQ(FcitxIbusInputMethod::ibusAddress(where), std::nullopt) << "a folder";

    // The path still names a folder here, so this address can come from nowhere but the first
    // field.
    EXPECT_EQ(FcitxIbusInputMethod::ibusAddress({"unix:path=/env", path, ":0", {}, dir.path(), "m1"}),
              QStringLiteral("unix:path=/env"))
        << "the environment wins";
}

// An engine process lists its engines as the children of ibus's engine folder; anything else is no engine.
TEST(FcitxIbusInputMethodTest, EnginesAreTheChildrenOfTheEngineFolder)
{
    struct Case {
        const char *what;
        const char *xml;
        QStringList nodes;
    };
    // Direct children of the root count, not the root's own name and not deeper nodes: "deep"
    // inside "3" is left out. Text cut off in the middle of a tag still gives the engines read
    // before the cut, here "5". Names that are empty or hold path parts such as "../../x" are
    // dropped, while the document itself is not refused.
    const QList<Case> cases{
        {"two engines",
         R"(<!DOCTYPE node><node><interface name="org.freedesktop.DBus.Peer"/><node name="1"/><node name="12"/></node>)",
         {"1", "12"}},
        {"named root",
         R"(<node name="/org/freedesktop/IBus/Engine"><node name="3"><node name="deep"/></node></node>)",
         {"3"}},
        {"no engines", R"(<node><interface name="x"/></node>)", {}},
        {"empty", "", {}},
        {"not XML", "engine 1", {}},
        {"truncated", R"(<node><node name="5"/><node name=")", {"5"}},
        {"a path for a name", R"(<node><node name="../../x"/><node name=""/></node>)", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FcitxIbusInputMethod::engineNodes(QString::fromUtf8(c.xml)), c.nodes) << c.what;
}

// Reads a recorded answer from the source tree.
QString fixture(const char *name)
{
    return QString::fromUtf8(
        readFileBytes(sourcePath(QStringLiteral("tests/platform/fixtures/") + QLatin1String(name))));
}

// fcitx5 names its input contexts, their programs and the one with its focus in its controller's DebugInfo answer: here
// an answer of the installed fcitx5 with two GTK windows open. An answer in another wording, or that does not hold
// what it announces, cannot be read: it names none, rather than no focused field.
TEST(FcitxIbusInputMethodTest, FcitxNamesItsInputContextsAndTheFocusedOne)
{
    const QString real = fixture("fcitx5-debuginfo.txt");
    // Tells a fixture that could not be read from an answer that could not be parsed.
    ASSERT_FALSE(real.isEmpty());
    const std::optional<FcitxIbusInputMethod::FcitxContexts> contexts = FcitxIbusInputMethod::fcitxContexts(real);
    ASSERT_TRUE(contexts);
    EXPECT_EQ(contexts->all, (QStringList{"5fc6dc2153be4617897717905ac5a90a", "549066552014478085a2361598c73400"}));
    EXPECT_EQ(contexts->focused, QStringLiteral("5fc6dc2153be4617897717905ac5a90a"));
    EXPECT_EQ(contexts->programOf("549066552014478085a2361598c73400"), QStringLiteral("target.py"));

    // Covers what the recorded answer may not: the ID "0a1B" comes out in lower case, a program's
    // name may hold a space and so runs up to " frontend:", a group may be empty, and a context
    // without a group counts like the others, even with no program name.
    const QString own = QStringLiteral("Group [x11::] has 2 InputContext(s)\n"
                                       "  IC [0a1B] program:gedit frontend:dbus cap:6000000072 focus:0\n"
                                       "  IC [ff00] program:my editor frontend:dbus cap:72 focus:1\n"
                                       "Group [wayland:] has 0 InputContext(s)\n"
                                       "Input Context without group\n"
                                       "  IC [77] program: frontend:dbus cap:0 focus:0\n");
    const std::optional<FcitxIbusInputMethod::FcitxContexts> many = FcitxIbusInputMethod::fcitxContexts(own);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->all, (QStringList{"0a1b", "ff00", "77"}));
    EXPECT_EQ(many->focused, QStringLiteral("ff00"));
    EXPECT_EQ(many->programOf("ff00"), QStringLiteral("my editor"));
    // Turns focus on in the other contexts as well, so all three claim it. The dump is still
    // readable, hence value(), but no focused context is named.
    QString twoFocused = own;
    twoFocused.replace(QStringLiteral("focus:0"), QStringLiteral("focus:1"));
    EXPECT_FALSE(FcitxIbusInputMethod::fcitxContexts(twoFocused).value().focused) << "no one field has the focus";
    // Zero contexts is a valid answer and differs from an unreadable one: the result is there,
    // with an empty list and no focus.
    const std::optional<FcitxIbusInputMethod::FcitxContexts> none = FcitxIbusInputMethod::fcitxContexts(
        QStringLiteral("Group [x11::0] has 0 InputContext(s)\nInput Context without group\n"));
    ASSERT_TRUE(none) << "no field at all";
    EXPECT_TRUE(none->all.isEmpty());
    EXPECT_FALSE(none->focused);

    struct Case {
        const char *what;
        QString answer;
    };
    // A well-formed context line, so the rows built with it fail for what is around it and not for
    // the line itself.
    const QString ic = QStringLiteral("  IC [ab] program:x frontend:dbus cap:12 focus:1\n");
    // The announced number must match the lines that follow, in both directions. The "truncated"
    // row has the right number but lacks the "Input Context without group" line, which must be
    // there even with nothing under it, as its absence shows that the end was lost. Unknown fields
    // and lines are refused, not skipped. The oversized answer repeats a line of 49 characters
    // 30000 times, about 1.47 million characters.
    const QList<Case> unreadable{
        {"another wording", fixture("fcitx5-debuginfo-reworded.txt")},
        {"empty", QString()},
        {"not the dump", QStringLiteral("IC [zz] focus:1\ngarbage")},
        {"fewer contexts than announced", QStringLiteral("Group [x11::0] has 2 InputContext(s)\n") + ic +
                                              QStringLiteral("Input Context without group\n")},
        {"more contexts than announced", QStringLiteral("Group [x11::0] has 0 InputContext(s)\n") + ic +
                                             QStringLiteral("Input Context without group\n")},
        {"truncated", QStringLiteral("Group [x11::0] has 1 InputContext(s)\n") + ic},
        {"a context before any group", ic + QStringLiteral("Input Context without group\n")},
        {"a new field on a line", QString(real).replace(QStringLiteral(" focus:1"), QStringLiteral(" focus:1 seat:0"))},
        {"an unknown line", real + QStringLiteral("Virtual keyboard: off\n")},
        {"oversized", QStringLiteral("Input Context without group\n") + ic.repeated(30000)},
    };
    for (const Case &c : unreadable)
        EXPECT_FALSE(FcitxIbusInputMethod::fcitxContexts(c.answer)) << c.what;
}

} // namespace
