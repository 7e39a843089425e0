#include "ClipboardOwnerChange.h"
#include "DictationAppHarness.h"
#include "LogCapture.h"
#include "SilenceWatch.h"
#include "TestUtil.h"

#include "delivery/PasteInjector.h"
#include "dictation/AppController.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

#include <signal.h>

namespace {

using HUD = AppController::HUDPhase;

const QString kOwnerText = QStringLiteral("owner text é");

// Every HUD message the application shows, in order.
struct HudMessages {
    explicit HudMessages(AppController &controller)
    {
        QObject::connect(&controller, &AppController::changed, &m_context, [this, &controller] {
            const QString message = controller.hud().message;
            if (!message.isEmpty() && (messages.isEmpty() || messages.last() != message))
                messages.append(message);
        });
    }
    QStringList messages;

private:
    QObject m_context;
};

// The clipboard's owner in another program, as the user left it: the delivery tests' selection owner in one of its
// modes ("own", "own big", "own dies").
struct UserClipboard {
    std::optional<QString> start(const QStringList &mode)
    {
        owner.start(testHelperPath("selection_owner"), mode);
        if (mode.contains(QStringLiteral("big")) && !(bigMd5 = owner.waitLine(QStringLiteral("big "))))
            return QStringLiteral("the owner did not make its image");
        if (!owner.waitLine(QStringLiteral("owned")))
            return QStringLiteral("the owner did not take the clipboard");
        return std::nullopt;
    }
    ChildProcess owner;
    std::optional<QString> bigMd5;
};

// A picture copied in a GTK 3 program, run with python3: a photograph's worth of noise of the given width and height
// on the clipboard through Gtk.Clipboard.set_image, which offers it in every encoding its pixbuf writers know and
// makes each one when it is asked for. Prints "owned" once it holds the clipboard and stays.
inline constexpr const char *gtkPictureScript = R"PY(
import os, sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk

width, height = int(sys.argv[1]), int(sys.argv[2])
pixels = GLib.Bytes.new(os.urandom(width * height * 3))
picture = GdkPixbuf.Pixbuf.new_from_bytes(pixels, GdkPixbuf.Colorspace.RGB, False, 8, width, height, width * 3)
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_image(picture)
sys.stdout.write("owned\n")
sys.stdout.flush()
Gtk.main()
)PY";

// What another program reads from the clipboard (the delivery tests' selection owner in its "dump" mode): the
// offered targets, then "data <name> <type> <format> <md5>" for each named target.
QStringList dumpClipboard(const QStringList &targets)
{
    QProcess dump;
    dump.start(testHelperPath("selection_owner"), QStringList{QStringLiteral("dump")} + targets);
    // Our own process may be the owner: its event loop must run to answer.
    EXPECT_TRUE(pumpUntil([&] { return dump.state() == QProcess::NotRunning; }, 60000));
    return QString::fromUtf8(dump.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The data types of a dump's "targets" line: all but the selection protocol's own targets.
QStringList dataTargets(const QString &targetsLine)
{
    static const QStringList protocol = {QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                         QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS")};
    QStringList types = targetsLine.section(u' ', 1).split(u',', Qt::SkipEmptyParts);
    types.removeIf([](const QString &type) { return protocol.contains(type); });
    return types;
}

} // namespace

// A busy target (a swapping program, a loaded machine) reads the clipboard long after the paste keys: here it is
// stopped from the stop chord until 2 s after the keys. It still gets the dictation, never the user's previous
// clipboard, and the user's clipboard comes back once it has read.
TEST(ClipboardDuringDictationX11Test, ATargetThatReadsTwoSecondsAfterThePasteKeysGetsTheDictation)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    UserClipboard user;
    if (const std::optional<QString> failure = user.start({QStringLiteral("own")}))
        FAIL() << failure->toStdString();

    const qint32 target = h.targetPid();
    std::unique_ptr<OwnerChangeWatch> watch;
    h.beforeStop = [&]() -> std::optional<QString> {
        ::kill(target, SIGSTOP);
        watch = std::make_unique<OwnerChangeWatch>(
            [target] { QTimer::singleShot(2000, [target] { ::kill(target, SIGCONT); }); });
        return std::nullopt;
    };
    const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished);
    ::kill(target, SIGCONT);
    if (failure)
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto seen = readClipboardInAnotherProgram();
            return seen && seen->text == kOwnerText;
        },
        20000))
        << "the user's clipboard came back after the read";
}

// The user's clipboard held by a program that answers slowly or not at all: a 30 MB image, an owner that never
// answers (stopped), one that exits in the middle of handing its content over. The interface never stands still
// (the longest silence of the main thread from the stop chord on is printed), the
// dictation is pasted, and the user's copy comes back or the user is told that it could not be kept.
TEST(ClipboardDuringDictationX11Test, AClipboardOwnerThatIsSlowHungOrDyingNeitherFreezesNorLosesTheCopySilently)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    // A first dictation warms what every dictation loads once.
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
        FAIL() << failure->toStdString();

    const QString unreadable = QStringLiteral("原剪贴板内容无法读取，未能保留");
    const QString late = QStringLiteral("原剪贴板的程序没有及时交出内容，未能保留");
    struct Case {
        const char *what;
        QStringList mode;
        bool stopOwner;
        // Whether the copy can come back: a 30 MB image does when its transfer ends before the paste's bound, and
        // the user is told otherwise; the others cannot.
        bool canComeBack;
        // What the user is told when it does not.
        QString message;
    };
    const Case cases[] = {
        {"a 30 MB image", {QStringLiteral("own"), QStringLiteral("big")}, false, true, late},
        {"an owner that never answers", {QStringLiteral("own")}, true, false, late},
        {"an owner that exits mid-transfer", {QStringLiteral("own"), QStringLiteral("dies")}, false, false, unreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UserClipboard user;
        if (const std::optional<QString> failure = user.start(c.mode))
            FAIL() << failure->toStdString();
        if (c.stopOwner)
            ::kill(user.owner.pid(), SIGSTOP);
        HudMessages hud(h.app().controller());
        std::unique_ptr<SilenceWatch> silence;
        h.beforeStop = [&]() -> std::optional<QString> {
            silence = std::make_unique<SilenceWatch>();
            return std::nullopt;
        };
        const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished);
        const double longest = silence ? silence->longestMs() : 0;
        if (c.stopOwner)
            ::kill(user.owner.pid(), SIGCONT);
        ASSERT_FALSE(failure) << failure->toStdString();
        const bool told = hud.messages.contains(c.message);
        std::printf("%s: longest silence of the main thread from the stop chord on: %.1f ms; %s\n", c.what, longest,
                    told ? "the user was told" : "the copy is back");
        // Generous for a loaded machine: the save used to hold the main thread for 1.5 to 2 s.
        EXPECT_LT(longest, 500);
        if (told || !c.canComeBack) {
            EXPECT_TRUE(told) << hud.messages.join(' ').toStdString();
        } else {
            EXPECT_TRUE(hud.messages.isEmpty()) << hud.messages.join(' ').toStdString();
            std::optional<ClipboardSeen> seen;
            EXPECT_TRUE(pumpUntil(
                [&] { return (seen = readClipboardInAnotherProgram()) && seen->pngMd5 == *user.bigMd5; }, 30000))
                << "the image came back: " << (seen ? seen->pngMd5.toStdString() : "nothing read");
        }
        user.owner.process().kill();
        user.owner.process().waitForFinished(10000);
        h.beforeStop = {};
    }
}

// A clipboard manager takes over every text put on the clipboard, the dictation included: the target then reads
// from the manager, where Quillon cannot see the read. A target that reads late (stopped for 7 s here) still pastes
// the dictation, never the user's older clipboard written back blind, and the user is told that the older clipboard
// did not come back.
TEST(ClipboardDuringDictationX11Test, BehindAManagerThatTakesEachTextOverALateTargetStillPastesTheDictation)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    ChildProcess manager;
    manager.start(testHelperPath("selection_owner"), {QStringLiteral("manage")});
    ASSERT_TRUE(manager.waitLine(QStringLiteral("managing")));
    UserClipboard user;
    if (const std::optional<QString> failure = user.start({QStringLiteral("own")}))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(manager.waitLine(QStringLiteral("took "))) << "the manager holds the user's copy";

    HUDMessages hud(h.app().controller());
    const qint32 target = h.targetPid();
    // The manager takes the dictation over at once, faster than a look at the owner would see ours: the target goes
    // on 7 s after the manager says so.
    const QString tookDictation =
        QStringLiteral("took ") + QString::fromLatin1(DictationAppHarness::kPolished.toUtf8().toBase64());
    QTimer tookWatch;
    tookWatch.setInterval(5);
    QObject::connect(&tookWatch, &QTimer::timeout, [&] {
        if (!manager.lines().contains(tookDictation))
            return;
        tookWatch.stop();
        QTimer::singleShot(7000, [target] { ::kill(target, SIGCONT); });
    });
    h.beforeStop = [&]() -> std::optional<QString> {
        ::kill(target, SIGSTOP);
        tookWatch.start();
        return std::nullopt;
    };
    const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished);
    ::kill(target, SIGCONT);
    ASSERT_FALSE(failure) << failure->toStdString() << " (hud: " << hud.list.join(' ').toStdString() << ")";
    EXPECT_TRUE(hud.list.contains(QStringLiteral("剪贴板管理器接管了文字，原剪贴板内容未恢复")))
        << hud.list.join(' ').toStdString();
}

// Two dictations into one window that is busy from the first stop chord until 4 s after it, the second ended before
// then: each text arrives once, in order (the second waited for the first's read), and neither is reported lost.
TEST(ClipboardDuringDictationX11Test, TwoDictationsIntoABusyWindowArriveOnceEachInOrder)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    h.target().send("clear");
    ASSERT_TRUE(h.target().waitLine(QStringLiteral("cleared")));
    HUDMessages hud(h.app().controller());
    const qint32 target = h.targetPid();
    QElapsedTimer sinceStop;
    h.beforeStop = [&]() -> std::optional<QString> {
        ::kill(target, SIGSTOP);
        sinceStop.start();
        QTimer::singleShot(4000, [target] { ::kill(target, SIGCONT); });
        return std::nullopt;
    };
    std::optional<QString> failure = h.dictateIntoFront();
    h.beforeStop = {};
    h.setPolish(false);
    if (!failure)
        failure = h.dictateIntoFront();
    std::printf("the second dictation ended %lld ms after the first stop chord\n", qint64(sinceStop.elapsed()));
    if (failure) {
        ::kill(target, SIGCONT);
        FAIL() << failure->toStdString();
    }
    const QString both = DictationAppHarness::kPolished + DictationAppHarness::kTranscript;
    EXPECT_TRUE(
        h.target().waitExactLine(QStringLiteral("text ") + QString::fromLatin1(both.toUtf8().toBase64()), 20000))
        << "the field shows both texts once, in order (hud: " << hud.list.join(' ').toStdString() << ")";
    EXPECT_TRUE(hud.list.isEmpty()) << hud.list.join(' ').toStdString();
}

// The user copies exactly the dictated text (a terminal or an entry offers it in text types alone) while the paste
// still waits for its target's read: that is the user's newest copy, which stays; the older clipboard never comes
// back over it.
TEST(ClipboardDuringDictationX11Test, TheUsersCopyOfTheDictatedTextDuringTheHoldStays)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    UserClipboard user;
    if (const std::optional<QString> failure = user.start({QStringLiteral("own")}))
        FAIL() << failure->toStdString();

    const qint32 target = h.targetPid();
    ChildProcess copy;
    std::unique_ptr<OwnerChangeWatch> watch;
    h.beforeStop = [&]() -> std::optional<QString> {
        ::kill(target, SIGSTOP);
        watch = std::make_unique<OwnerChangeWatch>([&copy, target] {
            QTimer::singleShot(2000, [&copy] {
                copy.start(testHelperPath("selection_owner"), {QStringLiteral("copy"), DictationAppHarness::kPolished});
            });
            QTimer::singleShot(3000, [target] { ::kill(target, SIGCONT); });
        });
        return std::nullopt;
    };
    const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished);
    ::kill(target, SIGCONT);
    ASSERT_FALSE(failure) << failure->toStdString();
    ASSERT_TRUE(copy.waitLine(QStringLiteral("owned"))) << "the user's copy was made";
    ASSERT_TRUE(pumpUntil([&] { return !h.app().paster().isRestorePending(); }, 10000))
        << "the paste's hold on the clipboard ended";
    const auto seen = readClipboardInAnotherProgram();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->text, DictationAppHarness::kPolished) << "the user's copy, not the older clipboard";
}

// A picture copied in a GTK 3 program comes back after a dictation as its PNG, byte for byte. The program offers it in
// eight or so encodings, each made when asked for and each as large as the picture: only the PNG is read, from the
// dictation's start, so that it has the time the user speaks. The user stops once the picture is read, as one who
// speaks for a few seconds does. The main thread never stands still meanwhile (its longest silence from the chord on
// is printed, with the part it waited for a processor taken out).
TEST(ClipboardDuringDictationX11Test, APictureCopiedInAGtkProgramComesBackAfterADictation)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    // A first dictation warms what every dictation loads once.
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
        FAIL() << failure->toStdString();
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("gtk_picture.py"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(gtkPictureScript) > 0);
    file.close();

    for (const QSize size : {QSize(2000, 1500), QSize(3000, 2000)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        ChildProcess gtk;
        gtk.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-u"), script, QString::number(size.width()), QString::number(size.height())});
        ASSERT_TRUE(gtk.waitLine(QStringLiteral("owned"), 30000)) << gtk.process().readAllStandardError().data();
        const QStringList offered = dumpClipboard({QStringLiteral("image/png")});
        ASSERT_EQ(offered.size(), 3) << offered.join('\n').toStdString();
        // Which encodings GTK offers besides PNG depends on the pixbuf writers the machine has (a desktop adds WebP's,
        // under an image and an audio name): every one of them is the same picture.
        const QStringList encodings = dataTargets(offered[0]);
        ASSERT_TRUE(encodings.contains(QStringLiteral("image/png"))) << offered[0].toStdString();
        ASSERT_GT(encodings.size(), 1) << "GTK offers the picture in more encodings than PNG";
        ASSERT_TRUE(offered[1].startsWith(QStringLiteral("data image/png image/png 8 "))) << offered[1].toStdString();

        LogCapture log;
        HudMessages hud(h.app().controller());
        SilenceWatch silence;
        h.beforeStop = [&]() -> std::optional<QString> {
            if (!pumpUntil([&] { return log.text().contains(QStringLiteral("[Paste] 原剪贴板已读取")); }, 60000))
                return QStringLiteral("the picture was never read");
            return std::nullopt;
        };
        const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished);
        h.beforeStop = {};
        ASSERT_FALSE(failure) << failure->toStdString();
        EXPECT_TRUE(hud.messages.isEmpty()) << hud.messages.join(' ').toStdString();
        QStringList after;
        EXPECT_TRUE(pumpUntil(
            [&] {
                after = dumpClipboard({QStringLiteral("image/png")});
                return after.value(1) == offered[1];
            },
            30000))
            << "the PNG came back: " << after.join('\n').toStdString();
        EXPECT_EQ(dataTargets(after.value(0)), QStringList{QStringLiteral("image/png")})
            << "no other encoding is kept: " << after.value(0).toStdString();
        const double longest = silence.longestMs();
        const double own = silence.longestOwnMs();
        std::printf("%dx%d: longest silence of the main thread from the chord on: %.1f ms (its own part %.1f ms)\n",
                    size.width(), size.height(), longest, own);
        EXPECT_LT(own, 100);
        EXPECT_LT(longest, 500) << "generous for a loaded machine";
        gtk.process().kill();
        gtk.process().waitForFinished(10000);
    }
}
