#include "delivery/InjectionUndo.h"
#include "delivery/PasteInjector.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/FcitxIbusInputMethod.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11KeyHandlingProbe.h"
#include "platform/linux/X11KeySynthesizer.h"
#include "platform/linux/X11SelectionReader.h"

#include "EmacsWindow.h"
#include "SilenceWatch.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
// Xlib names a type Status, as the clipboard names its read outcomes.
#undef Status

#include <signal.h>

using namespace std::chrono_literals;

namespace {

// Waits until the field of the target reports exactly this text.
bool waitFieldText(ChildProcess &target, const QString &text, int timeoutMs = 20000)
{
    // Lines are trimmed, so an empty field reports "text".
    return target.waitExactLine(
        QString(QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64())).trimmed(), timeoutMs);
}

// GNOME Terminal's paste key as GTK 3 makes it: enabled only while the type list the clipboard announced after its
// last change has text. On a busy machine it sees the change late (the first argument, in seconds) and reads the
// text late after the key (the second). Reports "types text" or "types none" for each list, and "paste " with the
// text it pasted (base64), or "ignored", for each press of the key.
inline constexpr const char *slowTerminalScript = R"PY(
import base64, sys, time
from gi.repository import GLib
GLib.set_prgname("gnome-terminal-server")
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk

def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
state = {"can_paste": False}

def on_targets(board, atoms, *rest):
    state["can_paste"] = bool(atoms) and Gtk.targets_include_text(atoms)
    report("types " + ("text" if state["can_paste"] else "none"))

def on_owner_change(board, event):
    time.sleep(float(sys.argv[1]))
    board.request_targets(on_targets)

def on_text(board, text, *rest):
    report("paste " + base64.b64encode((text or "").encode()).decode())

def on_key(widget, event):
    control = Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK
    if Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_v and event.state & control == control:
        if state["can_paste"]:
            time.sleep(float(sys.argv[2]))
            clipboard.request_text(on_text)
        else:
            report("paste ignored")
        return True
    return False

clipboard.connect("owner-change", on_owner_change)
clipboard.request_targets(on_targets)
win = Gtk.Window(title="slow terminal")
win.set_default_size(300, 200)
win.connect("key-press-event", on_key)
win.connect("destroy", Gtk.main_quit)
win.show_all()
report("ready")
Gtk.main()
)PY";

// The terminal above, started in the folder with its two delays (seconds) and ready.
void startSlowTerminal(const QTemporaryDir &dir, ChildProcess &terminal, const QString &seeLate,
                       const QString &readLate)
{
    const QString script = dir.filePath(QStringLiteral("slow_terminal.py"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(slowTerminalScript);
    file.close();
    terminal.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script, seeLate, readLate});
    ASSERT_TRUE(terminal.waitLine(QStringLiteral("ready"))) << terminal.process().readAllStandardError().data();
}

// What a task comes to, the event loop running meanwhile; none when it has not ended in time.
template <typename T> std::optional<T> pumped(QCoro::Task<T> task, int timeoutMs = 15000)
{
    auto out = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<void> {
        *o = co_await std::move(t);
    }(std::move(task), out);
    pumpUntil([&] { return out->has_value(); }, timeoutMs);
    return *out;
}

// The clipboard's whole content as a read of it finds it, the event loop running meanwhile.
ClipboardRead readAll(Clipboard &board)
{
    auto read = std::make_shared<std::optional<ClipboardRead>>();
    [](Clipboard &b, std::shared_ptr<std::optional<ClipboardRead>> out) -> QCoro::Task<void> {
        *out = co_await b.readItems(CancelToken());
    }(board, read);
    EXPECT_TRUE(pumpUntil([&] { return read->has_value(); }, 15000)) << "the read never ended";
    return read->value_or(ClipboardRead{{}, ClipboardRead::Status::unanswered, 0});
}

class DeliveryX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    // Starts the target window and waits until it is the frontmost application.
    void startTarget(ChildProcess &target)
    {
        target.start(testHelperPath("delivery_target"), {});
        ASSERT_TRUE(target.waitLine(QStringLiteral("ready ")));
        ASSERT_TRUE(activate(target.pid())) << "the target window never became active; " << describe();
    }

    bool activate(qint32 pid) { return x11test::activateProcess(testX, pid); }
    // Pastes as the delivery does: the user's clipboard is read first, on a worker while the event loop runs.
    PasteInjector::ClipboardKept paste(const QString &text)
    {
        auto saved = std::make_shared<bool>(false);
        [](PasteInjector &p, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            co_await p.awaitSave();
            *done = true;
        }(injector, saved);
        EXPECT_TRUE(pumpUntil([&] { return *saved; }, 15000)) << "the save never ended";
        const std::optional<PasteInjector::ClipboardKept> kept = pumped(injector.paste(text));
        EXPECT_TRUE(kept) << "the paste never sent its keys";
        return kept.value_or(PasteInjector::ClipboardKept::unreadable);
    }
    // The clipboard's text and files as the agent reads them.
    PasteInjector::ClipboardContents readContents()
    {
        const auto contents = pumped(injector.readClipboard());
        EXPECT_TRUE(contents) << "the read never ended";
        return contents.value_or(PasteInjector::ClipboardContents{});
    }
    // The restore's time: the clock passes the delay, and the restore then waits for the window's program and its
    // input method to say that they handled the keys, which they do in real time.
    void passTheDelay()
    {
        clock.advance(PasteInjector::restoreDelay);
        EXPECT_TRUE(pumpUntil([&] { return !injector.isRestorePending(); })) << "the restore never came";
        // Keys known handled after the window's read (in real time, while the clock stood still) leave the window its
        // text for the delay after that: a later paste into it waits for that while.
        clock.advance(PasteInjector::restoreDelay);
    }
    std::string describe() { return x11test::describeDesktop(testX, X11WindowManager::shared()); }
    bool keyIsDown(int keycode) { return x11test::keyIsDown(testX, keycode); }

    X11Connection testX; // the test's own connection, standing for the user's keyboard
    TestClock clock;
    SyntheticKeyLedger ledger{clock};
    X11Clipboard clipboard{QClipboard::Clipboard};
    X11Clipboard primary{QClipboard::Selection};
    X11KeySynthesizer keys{ledger};
    X11FrontmostApplication front;
    FcitxIbusInputMethod inputMethod{clock};
    X11KeyHandlingProbe keysHandled{inputMethod, clock};
    PasteInjector injector{clipboard, primary, keys, keysHandled, front, clock};
    InjectionUndo undo{keys, front, clock};
};

TEST_F(DeliveryX11Test, PastesIntoATextFieldRestoresTheClipboardAndUndoes)
{
    ASSERT_TRUE(keys.isAvailable());
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    const auto app = front.frontmost();
    EXPECT_FALSE(app->wmClass.isEmpty());
    EXPECT_EQ(app->wmInstance, QStringLiteral("delivery_target"));

    // Counting starts at the first use of the clipboard.
    const qint64 count = clipboard.changeCount();
    target.send("copy");
    ASSERT_TRUE(target.waitLine(QStringLiteral("copied")));
    ASSERT_TRUE(pumpUntil([&] { return clipboard.changeCount() == count + 1; }))
        << "another client's copy moves the count";
    target.send("png");
    const auto png = target.waitLine(QStringLiteral("png "));
    ASSERT_TRUE(png);

    const QString text = QStringLiteral("你好 Quillon 1");
    paste(text);
    EXPECT_EQ(clipboard.changeCount(), count + 2) << "our own write moves the count at once";
    EXPECT_TRUE(ledger.consume(47, true)) << "the V key-down is noted as ours";
    ASSERT_TRUE(waitFieldText(target, text));
    EXPECT_EQ(readContents().text, QStringLiteral("before text 之前"));

    passTheDelay();
    EXPECT_FALSE(injector.isRestorePending());
    ChildProcess reader;
    reader.start(testHelperPath("delivery_target"), {QStringLiteral("--read-clipboard")});
    const auto read = reader.waitLine(QStringLiteral("clipboard "));
    ASSERT_TRUE(read);
    const QStringList parts = read->split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(parts[0].toLatin1())), QStringLiteral("before text 之前"));
    EXPECT_EQ(parts[1], *png) << "the image comes back byte for byte";
    EXPECT_EQ(clipboard.changeCount(), count + 3) << "our ownership is not counted a second time";

    undo.recordPaste(text, target.pid());
    EXPECT_EQ(undo.undo(), InjectionUndo::Outcome::undone);
    EXPECT_TRUE(waitFieldText(target, QString()));
}

// The answer to the probe's question comes by the root window, whose notices the probe chooses for the question
// alone: another program that moves its window many times afterwards wakes nothing of ours. The next question's
// answer is read behind whatever the moves brought our connection.
TEST_F(DeliveryX11Test, AWindowMovedAfterTheKeysWereAskedAboutWakesNothing)
{
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    const std::optional<quint64> window = front.activeWindow();
    ASSERT_TRUE(window);
    using Outcome = KeyHandlingProbe::Outcome;
    ASSERT_EQ(pumped(keysHandled.awaitKeysHandled(*window, 5s)), Outcome::handledByWindow);
    const quint64 before = keysHandled.eventsTaken();

    Display *d = testX.display();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window mover = XCreateWindow(d, testX.rootWindow(), 0, 0, 40, 40, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(d, mover);
    constexpr int moves = 300;
    for (int i = 0; i < moves; ++i)
        XMoveWindow(d, mover, i % 200, i % 150);
    XSync(d, False);

    ASSERT_EQ(pumped(keysHandled.awaitKeysHandled(*window, 5s)), Outcome::handledByWindow);
    EXPECT_LT(keysHandled.eventsTaken() - before, quint64(moves / 10))
        << "the moves reached our connection after the question had ended";
    XDestroyWindow(d, mover);
    XSync(d, False);
}

// The X server may refuse a connection for a moment (all its client slots taken, its authority file being rewritten):
// the frontmost application's connection is asked for again at the next question, not kept as none, which left every
// paste of a session without its target window.
TEST_F(DeliveryX11Test, TheFrontmostConnectionRefusedOnceIsAskedForAgain)
{
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    const QByteArray display = qgetenv("DISPLAY");
    // No server listens there.
    qputenv("DISPLAY", ":65000");
    X11FrontmostApplication refusedFirst;
    EXPECT_FALSE(refusedFirst.activeWindow());
    EXPECT_FALSE(refusedFirst.frontmost());
    qputenv("DISPLAY", display);
    ASSERT_TRUE(front.activeWindow());
    EXPECT_EQ(refusedFirst.activeWindow(), front.activeWindow());
    const std::optional<FrontApplication> app = refusedFirst.frontmost();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->pid, target.pid());
}

// What another process reads from the clipboard: the owner's target list and, for each data target, its reply type,
// format and digest.
QStringList dumpClipboard(const QString &mode = QStringLiteral("dump"))
{
    QProcess dump;
    dump.start(testHelperPath("selection_owner"), {mode});
    // Our own process may be the owner: its event loop must run to answer.
    EXPECT_TRUE(pumpUntil([&] { return dump.state() == QProcess::NotRunning; }, 15000));
    return QString::fromUtf8(dump.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList dataTargets(const QStringList &dump)
{
    QStringList names;
    for (const QString &name : dump.value(0).section(QLatin1Char(' '), 1).split(QLatin1Char(',')))
        if (!X11Clipboard::isMetaTarget(name))
            names.append(name);
    return names;
}

TEST_F(DeliveryX11Test, TheRestoredClipboardOffersExactlyTheOwnersTargetsWithTheirBytes)
{
    ChildProcess owner;
    owner.start(testHelperPath("selection_owner"), {QStringLiteral("own")});
    ASSERT_TRUE(owner.waitLine(QStringLiteral("owned")));
    const QStringList before = dumpClipboard();
    ASSERT_EQ(before.value(0), QStringLiteral("targets TARGETS,TIMESTAMP,MULTIPLE,UTF8_STRING,TEXT,text/html,image/png,"
                                              "application/x-large,application/x-refused"));
    ASSERT_EQ(before.size(), 8) << before.join('\n').toStdString();
    ASSERT_EQ(before.value(6), QStringLiteral("data application/x-refused failed"));
    owner.send("counts");
    ASSERT_TRUE(owner.waitLine(QStringLiteral("counts ")));
    // The user's clipboard comes back once the target has read the text.
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));

    paste(QStringLiteral("pasted"));
    ASSERT_TRUE(waitFieldText(target, QStringLiteral("pasted")));
    EXPECT_TRUE(owner.waitLine(QStringLiteral("lost")));
    owner.send("counts");
    const auto counts = owner.waitLine(QStringLiteral("counts "));
    ASSERT_TRUE(counts);
    // The dump read each target once as well.
    EXPECT_EQ(*counts, QStringLiteral("TARGETS=2,TEXT=2,UTF8_STRING=2,application/x-large=2,application/x-refused=2,"
                                      "image/png=2,text/html=2"));
    EXPECT_EQ(readContents().text, QStringLiteral("owner text é"));

    passTheDelay();
    // The target the owner refused to hand over cannot come back; every other one does.
    QStringList expected = before;
    expected.removeAt(6);
    const QStringList after = dumpClipboard();
    EXPECT_EQ(dataTargets(after), dataTargets(before).first(5));
    EXPECT_EQ(after.mid(1), expected.mid(1)) << "each target comes back with its type, format and bytes";

    // Several targets in one request, as ICCCM asks every owner to answer.
    const auto digest = [&](int line) { return before.value(line).section(QLatin1Char(' '), -1); };
    EXPECT_EQ(dumpClipboard(QStringLiteral("multiple")),
              QStringList{QStringLiteral("multiple %1 %2 none").arg(digest(1), digest(4))});
}

// An owner whose answers all come late (here: only once every target it offers has been asked for) costs the save
// one wait, not one per target: every target is asked for at once, and each comes back.
TEST_F(DeliveryX11Test, TheSaveAsksTheOwnerForEveryTargetAtOnce)
{
    ChildProcess owner;
    owner.start(testHelperPath("selection_owner"), {QStringLiteral("own"), QStringLiteral("together")});
    ASSERT_TRUE(owner.waitLine(QStringLiteral("owned")));
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    paste(QStringLiteral("pasted"));
    ASSERT_TRUE(waitFieldText(target, QStringLiteral("pasted")));
    EXPECT_TRUE(owner.waitLine(QStringLiteral("lost")));
    owner.send("counts");
    const auto counts = owner.waitLine(QStringLiteral("counts "));
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, QStringLiteral("TARGETS=1,TEXT=1,UTF8_STRING=1,application/x-large=1,application/x-refused=1,"
                                      "image/png=1,text/html=1"));
    EXPECT_EQ(readContents().text, QStringLiteral("owner text é"));

    passTheDelay();
    EXPECT_EQ(dataTargets(dumpClipboard()),
              (QStringList{"UTF8_STRING", "TEXT", "text/html", "image/png", "application/x-large"}));
}

// A picture's owner offers it in several encodings and makes each one when asked for it: the save asks for one
// lossless encoding (PNG first, else BMP or TIFF, else the owner's first image type), never for the others (the
// names GTK's writers add beside the image types included), and keeps every other type (an SVG drawing among them).
// What comes back is the chosen encoding with everything else.
TEST_F(DeliveryX11Test, TheSaveAsksForOneLosslessEncodingOfAPicture)
{
    struct Case {
        const char *pictures; // the owner's picture types, in its order
        QStringList read;     // the data types read, in the owner's order
    };
    const Case cases[] = {
        {"image/png,image/jpeg,image/bmp,image/x-MS-bmp,image/tiff,image/x-icon,application/ico,text/ico,image/svg+xml",
         {"UTF8_STRING", "text/html", "image/png", "image/svg+xml"}},
        {"image/jpeg,image/tiff,image/x-MS-bmp,text/ico", {"UTF8_STRING", "text/html", "image/x-MS-bmp"}},
        {"image/jpeg,image/webp", {"UTF8_STRING", "text/html", "image/jpeg"}},
        // GTK with the WebP writer installed: its encoding under its container's name too.
        {"image/png,image/webp,audio/x-riff,image/jpeg", {"UTF8_STRING", "text/html", "image/png"}},
        // A sound alone is no picture's encoding.
        {"audio/x-riff", {"UTF8_STRING", "text/html", "audio/x-riff"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pictures);
        ChildProcess owner;
        owner.start(testHelperPath("selection_owner"),
                    {QStringLiteral("own"), QStringLiteral("images"), QString::fromLatin1(c.pictures)});
        ASSERT_TRUE(owner.waitLine(QStringLiteral("owned")));
        const ClipboardRead read = readAll(clipboard);
        ASSERT_EQ(read.status, ClipboardRead::Status::complete);
        ASSERT_EQ(read.items.size(), 1);
        QStringList types;
        for (const auto &[type, bytes] : read.items[0].types) {
            types.append(type);
            if (type.startsWith(QStringLiteral("image/"))) {
                EXPECT_EQ(bytes, "picture as " + type.toLatin1());
            }
        }
        EXPECT_EQ(types, c.read);
        owner.send("counts");
        QStringList asked;
        for (const QString &count : owner.waitLine(QStringLiteral("counts ")).value_or(QString()).split(u','))
            asked.append(count.section(u'=', 0, 0));
        QStringList expected = c.read + QStringList{QStringLiteral("TARGETS")};
        expected.sort();
        EXPECT_EQ(asked, expected) << "no other encoding is asked for";
    }
}

// Each type has a bound of its own: one larger than it is left out, said by name, and the others are kept, whether
// it comes at once or in pieces (an incremental transfer, given up once its announced size passes the bound).
TEST_F(DeliveryX11Test, ATypeLargerThanItsBoundIsLeftOutAndTheOthersKept)
{
    ChildProcess owner;
    owner.start(testHelperPath("selection_owner"), {QStringLiteral("own")});
    ASSERT_TRUE(owner.waitLine(QStringLiteral("owned")));
    struct Case {
        qsizetype perType;
        QStringList leftOut;
    };
    // image/png has 200 bytes and comes at once; application/x-large has 300 KB and comes in pieces.
    const Case cases[] = {
        {1024, {QStringLiteral("application/x-large")}},
        {100, {QStringLiteral("image/png"), QStringLiteral("application/x-large")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.perType);
        QElapsedTimer timer;
        timer.start();
        const X11SelectionReader::Result read =
            X11SelectionReader::read("CLIPBOARD", CancelToken(), {c.perType, Clipboard::maxReadBytes}, std::nullopt);
        EXPECT_LT(timer.elapsed(), X11SelectionReader::idleTimeoutMs) << "nothing waits for the type left out";
        EXPECT_EQ(read.status, ClipboardRead::Status::complete);
        EXPECT_EQ(read.leftOut, c.leftOut);
        QStringList kept;
        for (const X11SelectionReader::Target &t : read.targets)
            kept.append(selectionAtomName(testX.display(), t.name));
        QStringList expected{"UTF8_STRING", "TEXT", "text/html", "image/png", "application/x-large"};
        for (const QString &type : c.leftOut)
            expected.removeAll(type);
        EXPECT_EQ(kept, expected);
    }
    // The whole content's bound still keeps nothing beyond it.
    const X11SelectionReader::Result bounded =
        X11SelectionReader::read("CLIPBOARD", CancelToken(), {Clipboard::maxTypeBytes, 1024}, std::nullopt);
    EXPECT_EQ(bounded.status, ClipboardRead::Status::tooLarge);
    EXPECT_TRUE(bounded.targets.isEmpty());
}

TEST_F(DeliveryX11Test, AClipboardOurOwnProcessHoldsIsReadWithoutWaitingForAnAnswer)
{
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    QGuiApplication::clipboard()->setText(QStringLiteral("own copy"));
    ASSERT_TRUE(pumpUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); }));
    QElapsedTimer timer;
    timer.start();
    paste(QStringLiteral("pasted"));
    EXPECT_LT(timer.elapsed(), 1000) << "our own Qt clipboard cannot answer while we wait";
    ASSERT_TRUE(waitFieldText(target, QStringLiteral("pasted")));
    EXPECT_EQ(readContents().text, QStringLiteral("own copy"));

    passTheDelay();
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(QByteArrayLiteral("own copy"), QCryptographicHash::Md5).toHex());
    EXPECT_TRUE(dumpClipboard().contains(QStringLiteral("data UTF8_STRING UTF8_STRING 8 ") + digest));
}

TEST_F(DeliveryX11Test, ModifiersTheUserHoldsStayTheUsersAndLeaveNoKeyOnTheXTestDevice)
{
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    UserKeyboard user;
    ASSERT_TRUE(user.isOpen()) << "needs Xvfb's own keyboard device";
    // evdev codes of left Ctrl, left Shift, right Ctrl.
    for (const int held : {29, 42, 97}) {
        SCOPED_TRACE(held);
        target.send("clear");
        ASSERT_TRUE(target.waitLine(QStringLiteral("cleared")));
        const int keycode = held + 8;
        user.key(held, true);
        ASSERT_TRUE(keyIsDown(keycode));

        paste(QStringLiteral("one"));
        EXPECT_TRUE(waitFieldText(target, QStringLiteral("one")));
        EXPECT_TRUE(keyIsDown(keycode)) << "the user's key is down again after the paste";
        EXPECT_EQ(user.keysHeldByXTestDevice(), std::set<int>{});

        user.key(held, false);
        EXPECT_FALSE(keyIsDown(keycode)) << "letting go of the key lets go of it";
        paste(QStringLiteral("two"));
        EXPECT_TRUE(waitFieldText(target, QStringLiteral("onetwo")));
        EXPECT_EQ(user.keysHeldByXTestDevice(), std::set<int>{});
        passTheDelay();
    }
}

TEST_F(DeliveryX11Test, TerminalGetsItsPasteChordAndBackspaces)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("tty.txt"));
    ChildProcess terminal;
    terminal.start(QStringLiteral("xterm"),
                   {QStringLiteral("-u8"), QStringLiteral("-e"), testHelperPath("tty_reader"), report});
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(report); }, 15000)) << "the tty reader never started";
    ASSERT_TRUE(activate(terminal.pid())) << "xterm never became active";
    EXPECT_EQ(front.frontmost()->bundleID, QStringLiteral("com.apple.Terminal"));

    // The tty erases one code point per Backspace: a letter with a combining accent and an emoji sequence each
    // need several.
    const QString text = QStringLiteral("echo 你好 e\u0301 👨‍👩‍👧");
    paste(text);
    EXPECT_TRUE(pumpUntil([&] { return readFileBytes(report) == text.toUtf8(); }))
        << readFileBytes(report).toStdString();

    passTheDelay();
    undo.recordPaste(text, terminal.pid());
    EXPECT_EQ(undo.undo(), InjectionUndo::Outcome::undone);
    EXPECT_TRUE(pumpUntil([&] { return readFileBytes(report).isEmpty(); })) << readFileBytes(report).toStdString();
}

// Emacs scrolls on Ctrl+V and suspends its frame on Ctrl+Z: it gets Shift+Insert, which yanks the clipboard's text,
// and C-/ to undo.
TEST_F(DeliveryX11Test, EmacsGetsTheKeysItUnderstands)
{
    EmacsWindow emacs;
    if (const std::optional<QString> failure = emacs.start())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(activate(emacs.pid())) << "Emacs never became active; " << describe();
    EXPECT_EQ(front.frontmost()->bundleID, QStringLiteral("org.gnu.Emacs"));

    const QString text = QStringLiteral("你好 Emacs 1");
    paste(text);
    EXPECT_TRUE(emacs.waitText(text)) << emacs.text().value_or(QStringLiteral("(unchanged)")).toStdString();
    passTheDelay();

    undo.recordPaste(text, emacs.pid());
    EXPECT_EQ(undo.undo(), InjectionUndo::Outcome::undone);
    EXPECT_TRUE(emacs.waitText(QString())) << emacs.text().value_or(QStringLiteral("(unchanged)")).toStdString();
    ASSERT_EQ(front.frontmost()->pid, emacs.pid()) << "the frame is still there, not suspended";
}

// A GTK 3 terminal reads the clipboard's type list only after it has seen the change, and late on a busy machine: the
// paste key must not reach it before that list has been handed over, or it ignores the key. It then reads the text
// late too: the user's content must not come back before.
TEST_F(DeliveryX11Test, ATerminalThatReadsTheClipboardLateStillGetsEveryPaste)
{
    QTemporaryDir dir;
    ChildProcess terminal;
    ASSERT_NO_FATAL_FAILURE(startSlowTerminal(dir, terminal, QStringLiteral("0.4"), QStringLiteral("0.3")));
    ASSERT_TRUE(activate(terminal.pid())) << describe();
    ASSERT_EQ(front.frontmost()->name, QStringLiteral("GNOME Terminal"));

    // The user's clipboard holds an image: the terminal's paste key is off.
    const QList<ClipboardItem> image{ClipboardItem{{{QStringLiteral("image/png"), QByteArray("\x89PNG\r\n", 6)}}}};
    clipboard.writeItems(image);
    ASSERT_EQ(terminal.waitLine(QStringLiteral("types ")), QStringLiteral("none"));

    for (const QString &text : {QStringLiteral("echo 你好 1"), QStringLiteral("echo 你好 2")}) {
        paste(text);
        // The restore's time comes before the busy terminal has read the text.
        clock.advance(600ms);
        const auto pasted = terminal.waitLine(QStringLiteral("paste "));
        ASSERT_TRUE(pasted) << "the key never reached the terminal, or it pasted no text";
        EXPECT_EQ(*pasted, QString::fromLatin1(text.toUtf8().toBase64()));
        ASSERT_TRUE(pumpUntil([&] { return !injector.isRestorePending(); }));
        EXPECT_EQ(readAll(clipboard).items, image) << "the user's image is back";
        ASSERT_EQ(terminal.waitLine(QStringLiteral("types ")), QStringLiteral("none"));
    }
}

// The managed window of the process with this title.
std::optional<XID> windowTitled(const X11Connection &x, qint32 pid, const QString &title)
{
    const auto clients = x.property(x.rootWindow(), "_NET_CLIENT_LIST", "WINDOW");
    if (!clients)
        return std::nullopt;
    const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
    for (unsigned long i = 0; i < clients->items; ++i)
        if (x.cardinal(windows[i], "_NET_WM_PID") == quint64(pid) &&
            x.utf8Property(windows[i], "_NET_WM_NAME") == title)
            return windows[i];
    return std::nullopt;
}

// Two windows of one program are one X client, which the clipboard answers as one. The program stands still at each
// paste and reads it late: the first window's late read keeps the program answered with its text for a while, and a
// paste into the second window meanwhile waits for the end of that while and is then the program's answer: the second
// window gets its own text, and the user's clipboard comes back for everyone else.
TEST_F(DeliveryX11Test, TwoWindowsOfOneProgramThatReadLateEachGetTheirTextAndTheClipboardComesBack)
{
    ChildProcess owner;
    owner.start(testHelperPath("selection_owner"), {QStringLiteral("own")});
    ASSERT_TRUE(owner.waitLine(QStringLiteral("owned")));
    ChildProcess target;
    target.start(testHelperPath("delivery_target"), {QStringLiteral("--second-window")});
    ASSERT_TRUE(target.waitLine(QStringLiteral("ready ")));
    // The first window is brought to the front once the second is mapped: a window manager gives the focus to a
    // window as it maps, which a slow start would do after the first had it.
    std::optional<XID> second;
    ASSERT_TRUE(pumpUntil([&] {
        second = windowTitled(testX, target.pid(), QStringLiteral("second window"));
        return second.has_value();
    }));
    ASSERT_TRUE(activate(target.pid())) << describe();
    const qint32 pid = target.pid();
    const QString first = QStringLiteral("第一段 one");
    const QString next = QStringLiteral("第二段 two");

    ::kill(pid, SIGSTOP);
    paste(first);
    clock.advance(PasteInjector::restoreDelay + 100ms);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(waitFieldText(target, first));
    ASSERT_TRUE(pumpUntil([&] { return !injector.isRestorePending(); }));
    clock.advance(1s);

    // Within the first read's bound the user dictates into the second window, and the program stands still again.
    const bool secondInFront = pumpUntil([&] {
        if (testX.windowProperty(testX.rootWindow(), "_NET_ACTIVE_WINDOW") == second &&
            x11test::hasFocus(testX, *second))
            return true;
        x11test::askToActivate(testX, *second);
        return false;
    });
    ASSERT_TRUE(secondInFront) << describe();
    ::kill(pid, SIGSTOP);
    // The program may still read the first text with a key queued behind its late read: the paste goes once that
    // read's bound has ended.
    const auto sent = std::make_shared<std::optional<PasteInjector::ClipboardKept>>();
    [](PasteInjector &p, QString text,
       std::shared_ptr<std::optional<PasteInjector::ClipboardKept>> out) -> QCoro::Task<void> {
        co_await p.awaitSave();
        *out = co_await p.paste(text);
    }(injector, next, sent);
    ASSERT_TRUE(pumpUntil([&] {
        if (!*sent)
            clock.advance(100ms);
        return sent->has_value();
    })) << "the second paste never sent its keys";
    const auto restore = std::make_shared<std::optional<PasteInjector::Restore>>();
    [](PasteInjector &p, std::shared_ptr<std::optional<PasteInjector::Restore>> out) -> QCoro::Task<void> {
        *out = co_await p.awaitRestore();
    }(injector, restore);
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(target.waitExactLine(QStringLiteral("second ") + QString::fromLatin1(next.toUtf8().toBase64())));
    clock.advance(PasteInjector::restoreDelay);
    EXPECT_TRUE(pumpUntil([&] { return restore->has_value(); }));
    EXPECT_EQ(restore->value_or(PasteInjector::Restore::givenUp), PasteInjector::Restore::back);
    const std::optional<ClipboardSeen> seen = readClipboardInAnotherProgram();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->text, QStringLiteral("owner text é")) << "the user's clipboard is back";
}

// Another program's content is read on a worker: the main thread goes on while an owner hands over 30 MB, never
// answers (stopped) or exits mid-transfer; the read ends at once when the owner goes away, and a read can be
// cancelled. The longest silence of the main thread during each read is printed.
TEST_F(DeliveryX11Test, AWholeReadOfAnotherProgramsClipboardNeverHoldsUpTheMainThread)
{
    using Status = ClipboardRead::Status;
    struct Started {
        std::optional<ClipboardRead> read;
    };
    const auto startRead = [&](CancelToken token) {
        auto started = std::make_shared<Started>();
        [](Clipboard &b, CancelToken t, std::shared_ptr<Started> out) -> QCoro::Task<void> {
            out->read = co_await b.readItems(t);
        }(clipboard, token, started);
        return started;
    };

    {
        SCOPED_TRACE("30 MB");
        ChildProcess owner;
        owner.start(testHelperPath("selection_owner"), {QStringLiteral("own"), QStringLiteral("big")});
        const auto md5 = owner.waitLine(QStringLiteral("big "));
        ASSERT_TRUE(md5 && owner.waitLine(QStringLiteral("owned")));
        SilenceWatch silence;
        const auto started = startRead(CancelToken());
        ASSERT_TRUE(pumpUntil([&] { return bool(started->read); }, 30000));
        std::printf("longest silence while 30 MB were read: %.1f ms\n", silence.longestMs());
        EXPECT_EQ(started->read->status, Status::complete);
        ASSERT_EQ(started->read->items.size(), 1);
        const auto png = started->read->items[0].data(QStringLiteral("image/png"));
        ASSERT_TRUE(png);
        EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(*png, QCryptographicHash::Md5).toHex()), *md5);
        // Beyond the bound nothing is kept.
        const X11SelectionReader::Result bounded =
            X11SelectionReader::read("CLIPBOARD", CancelToken(), {Clipboard::maxTypeBytes, 1024 * 1024}, std::nullopt);
        EXPECT_EQ(bounded.status, Status::tooLarge);
        EXPECT_TRUE(bounded.targets.isEmpty());
    }
    {
        SCOPED_TRACE("an owner that never answers");
        ChildProcess owner;
        owner.start(testHelperPath("selection_owner"), {QStringLiteral("own"), QStringLiteral("hangs")});
        ASSERT_TRUE(owner.waitLine(QStringLiteral("owned")));
        SilenceWatch silence;
        CancelToken token;
        const auto cancelled = startRead(token);
        // Both reads have asked the owner before it stops: a read that asks only after the owner is gone finds the
        // clipboard empty, and would prove nothing of the wait.
        ASSERT_TRUE(owner.waitLine(QStringLiteral("request "), 20000));
        const auto ended = startRead(CancelToken());
        ASSERT_TRUE(owner.waitLine(QStringLiteral("request "), 20000));
        ::kill(owner.pid(), SIGSTOP);
        EXPECT_FALSE(cancelled->read || ended->read) << "the owner has not answered";
        token.cancel();
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(pumpUntil([&] { return bool(cancelled->read); }, 20000));
        EXPECT_EQ(cancelled->read->status, Status::unanswered);
        EXPECT_FALSE(ended->read) << "the other read still waits";
        // The owner exits: the wait ends with it, long before the read's own bound.
        owner.process().kill();
        ASSERT_TRUE(pumpUntil([&] { return bool(ended->read); }, 20000));
        EXPECT_LT(timer.elapsed(), X11SelectionReader::idleTimeoutMs);
        EXPECT_EQ(ended->read->status, Status::ownerGone);
        std::printf("longest silence while the owner did not answer: %.1f ms\n", silence.longestMs());
        EXPECT_LT(silence.longestMs(), 1000) << "nothing waits for the owner on the main thread";
    }
    {
        SCOPED_TRACE("an owner that exits mid-transfer");
        ChildProcess owner;
        owner.start(testHelperPath("selection_owner"), {QStringLiteral("own"), QStringLiteral("dies")});
        ASSERT_TRUE(owner.waitLine(QStringLiteral("owned")));
        QElapsedTimer timer;
        timer.start();
        const auto started = startRead(CancelToken());
        ASSERT_TRUE(pumpUntil([&] { return bool(started->read); }, 20000));
        EXPECT_TRUE(owner.waitLine(QStringLiteral("dying"), 1000));
        EXPECT_EQ(started->read->status, Status::ownerGone);
        EXPECT_LT(timer.elapsed(), X11SelectionReader::idleTimeoutMs);
    }
}

// A GTK 3 terminal that does not ask for the type list (stopped, as a swapping program is) holds up nothing but its
// own paste key: the main thread goes on while the paste waits, and the key goes at the bound on the clock. The
// longest silence of the main thread during the paste is printed.
TEST_F(DeliveryX11Test, ATerminalThatNeverAsksForTheTypeListNeverHoldsUpTheMainThread)
{
    QTemporaryDir dir;
    ChildProcess terminal;
    ASSERT_NO_FATAL_FAILURE(startSlowTerminal(dir, terminal, QStringLiteral("0"), QStringLiteral("0")));
    ASSERT_TRUE(activate(terminal.pid())) << describe();
    ASSERT_EQ(front.frontmost()->name, QStringLiteral("GNOME Terminal"));
    ASSERT_TRUE(terminal.waitLine(QStringLiteral("types ")));

    ::kill(terminal.pid(), SIGSTOP);
    auto saved = std::make_shared<bool>(false);
    [](PasteInjector &p, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await p.awaitSave();
        *done = true;
    }(injector, saved);
    ASSERT_TRUE(pumpUntil([&] { return *saved; }, 15000));
    SilenceWatch silence;
    auto kept = std::make_shared<std::optional<PasteInjector::ClipboardKept>>();
    [](PasteInjector &p, std::shared_ptr<std::optional<PasteInjector::ClipboardKept>> out) -> QCoro::Task<void> {
        *out = co_await p.paste(QStringLiteral("echo 你好"));
    }(injector, kept);
    // The bound is on the test clock, which stands still: only the terminal's request could end the wait.
    drainEvents();
    EXPECT_FALSE(*kept) << "the key waits for the type list";
    clock.advance(PasteInjector::typeListWait);
    EXPECT_TRUE(pumpUntil([&] { return kept->has_value(); }, 15000)) << "the key went at the bound";
    std::printf("longest silence while the terminal did not ask: %.1f ms\n", silence.longestMs());
    EXPECT_LT(silence.longestMs(), 1000) << "nothing waits for the terminal on the main thread";
    ::kill(terminal.pid(), SIGCONT);
}

// The agent's read of the clipboard's text and files: an owner that never answers (stopped) holds up nothing, and the
// read ends at once, with nothing read, when the owner goes away. The longest silence of the main thread is printed.
TEST_F(DeliveryX11Test, TheAgentsReadOfAnotherProgramsClipboardNeverHoldsUpTheMainThread)
{
    ChildProcess owner;
    owner.start(testHelperPath("selection_owner"), {QStringLiteral("own")});
    ASSERT_TRUE(owner.waitLine(QStringLiteral("owned")));
    EXPECT_EQ(readContents().text, QStringLiteral("owner text é"));

    ::kill(owner.pid(), SIGSTOP);
    SilenceWatch silence;
    auto read = std::make_shared<std::optional<PasteInjector::ClipboardContents>>();
    [](PasteInjector &p, std::shared_ptr<std::optional<PasteInjector::ClipboardContents>> out) -> QCoro::Task<void> {
        *out = co_await p.readClipboard();
    }(injector, read);
    drainEvents();
    EXPECT_FALSE(*read) << "the owner has not answered";
    QElapsedTimer timer;
    timer.start();
    owner.process().kill();
    ASSERT_TRUE(pumpUntil([&] { return read->has_value(); }, 20000));
    EXPECT_LT(timer.elapsed(), X11SelectionReader::idleTimeoutMs) << "the read ended with its owner";
    EXPECT_EQ(**read, PasteInjector::ClipboardContents{});
    std::printf("longest silence while the owner did not answer: %.1f ms\n", silence.longestMs());
    EXPECT_LT(silence.longestMs(), 1000) << "nothing waits for the owner on the main thread";
}

} // namespace
