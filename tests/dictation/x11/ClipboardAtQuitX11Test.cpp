// What becomes of the user's clipboard when the application ends while it holds it: after a paste has put the user's
// copy back, or while the target has not read the dictation yet. A clipboard manager of the tests' own, written from
// the desktop's clipboard-manager convention, takes over what the application hands it at its quit.
#include "DictationAppHarness.h"
#include "LogCapture.h"
#include "TestUtil.h"

#include "app/UnixSignalWatcher.h"
#include "platform/Clipboard.h"
#include "platform/linux/X11ClipboardManagers.h"
#include "platform/linux/X11Connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace {

const QString kOwnerText = QStringLiteral("owner text é");

// What another program reads from the clipboard, target by target: "data <target> <type> <format> <md5>" lines.
QStringList clipboardData()
{
    QProcess dump;
    dump.start(testHelperPath("selection_owner"), {QStringLiteral("dump")});
    // The application in this process may be the owner: its event loop must run to answer.
    EXPECT_TRUE(pumpUntil([&] { return dump.state() == QProcess::NotRunning; }, 15000));
    QStringList data;
    for (const QString &line :
         QString::fromUtf8(dump.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QStringLiteral("data ")))
            data.append(line);
    return data;
}

bool clipboardTextIs(const QString &text)
{
    return pumpUntil(
        [&] {
            const std::optional<ClipboardSeen> seen = readClipboardInAnotherProgram();
            return seen && seen->text == text;
        },
        20000);
}

// The two ends a user's desktop gives the application: its own quit (退出, Ctrl+Q) and SIGTERM (a logout, an
// update's restart), which main turns into a quit through the event loop.
struct QuitWay {
    const char *what;
    bool signal;
};
const QuitWay kQuitWays[] = {{"the application's quit", false}, {"SIGTERM", true}};

void quitBy(DictationAppHarness &h, const QuitWay &way)
{
    if (!way.signal) {
        h.quit();
        return;
    }
    UnixSignalWatcher watcher;
    QObject::connect(&watcher, &UnixSignalWatcher::terminationRequested, qApp, &QCoreApplication::quit);
    h.quit([] { ::kill(::getpid(), SIGTERM); });
}

// The clipboard's owner in another program, as the user left it.
struct UserClipboard {
    std::optional<QString> start()
    {
        owner.start(testHelperPath("selection_owner"), {QStringLiteral("own")});
        if (!owner.waitLine(QStringLiteral("owned")))
            return QStringLiteral("the owner did not take the clipboard");
        return std::nullopt;
    }
    ChildProcess owner;
};

std::optional<QString> startSavingManager(ChildProcess &manager)
{
    manager.start(testHelperPath("selection_owner"), {QStringLiteral("manage"), QStringLiteral("saves")});
    if (!manager.waitLine(QStringLiteral("managing")))
        return QStringLiteral("the clipboard manager did not start");
    return std::nullopt;
}

} // namespace

// After a dictation the user's copy is back on the clipboard, served by the application alone (the program it came
// from has gone): at the quit it goes to the clipboard manager, every type with its bytes (a large one handed over in
// pieces), and another program pastes it afterwards.
TEST(ClipboardAtQuitX11Test, AQuitAfterTheUsersCopyCameBackHandsItToTheClipboardManager)
{
    for (const QuitWay &way : kQuitWays) {
        SCOPED_TRACE(way.what);
        DictationAppHarness h;
        if (const std::optional<QString> failure = h.start())
            FAIL() << failure->toStdString();
        ChildProcess manager;
        if (const std::optional<QString> failure = startSavingManager(manager))
            FAIL() << failure->toStdString();
        UserClipboard user;
        if (const std::optional<QString> failure = user.start())
            FAIL() << failure->toStdString();

        if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
            FAIL() << failure->toStdString();
        ASSERT_TRUE(user.owner.waitLine(QStringLiteral("lost")));
        ASSERT_TRUE(clipboardTextIs(kOwnerText)) << "the user's copy came back";
        user.owner.process().kill();
        user.owner.process().waitForFinished(10000);
        const QStringList restored = clipboardData();
        // Each type the owner handed over; the one it refused never came.
        ASSERT_EQ(restored.size(), 5) << restored.join('\n').toStdString();

        quitBy(h, way);
        EXPECT_TRUE(manager.waitLine(QStringLiteral("saved "), 10000)) << "the manager was asked to save";
        EXPECT_EQ(clipboardData(), restored) << "every type with its type, format and bytes";
        EXPECT_TRUE(clipboardTextIs(kOwnerText)) << "another program pastes the user's copy after the quit";
    }
}

// A quit while the target has not read the dictation yet (it is stopped): the dictation is what the clipboard holds,
// and it goes to the clipboard manager, for the target's late paste or any other.
TEST(ClipboardAtQuitX11Test, AQuitBeforeTheTargetReadTheDictationHandsTheDictationToTheClipboardManager)
{
    for (const QuitWay &way : kQuitWays) {
        SCOPED_TRACE(way.what);
        DictationAppHarness h;
        if (const std::optional<QString> failure = h.start())
            FAIL() << failure->toStdString();
        ChildProcess manager;
        if (const std::optional<QString> failure = startSavingManager(manager))
            FAIL() << failure->toStdString();
        UserClipboard user;
        if (const std::optional<QString> failure = user.start())
            FAIL() << failure->toStdString();

        const qint32 target = h.targetPid();
        const auto resume = qScopeGuard([target] { ::kill(target, SIGCONT); });
        h.beforeStop = [target]() -> std::optional<QString> {
            ::kill(target, SIGSTOP);
            return std::nullopt;
        };
        if (const std::optional<QString> failure = h.dictateWithoutWaiting())
            FAIL() << failure->toStdString();
        // The paste has written the dictation: the user's program no longer holds the clipboard.
        ASSERT_TRUE(user.owner.waitLine(QStringLiteral("lost"), 20000));

        quitBy(h, way);
        EXPECT_TRUE(manager.waitLine(QStringLiteral("saved "), 10000)) << "the manager was asked to save";
        EXPECT_TRUE(clipboardTextIs(DictationAppHarness::kPolished))
            << "another program pastes the unread dictation after the quit";
    }
}

// Without a clipboard manager nothing can keep the clipboard, and a manager that never answers (stopped) cannot hold
// the quit: it ends within its bound (3 s for the manager, plus the quit's other work), and the log says what was
// lost.
TEST(ClipboardAtQuitX11Test, AQuitWithoutAClipboardManagerOrWithAStoppedOneEndsWithinItsBound)
{
    struct Case {
        const char *what;
        bool manager;
        QString logged;
    };
    const Case cases[] = {
        {"no manager", false, QStringLiteral("[Clipboard] 没有剪贴板管理器, 剪贴板的内容随退出消失")},
        {"a stopped manager", true,
         QStringLiteral("[Clipboard] 剪贴板管理器没有及时接管剪贴板, 剪贴板的内容随退出消失")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DictationAppHarness h;
        if (const std::optional<QString> failure = h.start())
            FAIL() << failure->toStdString();
        ChildProcess manager;
        if (c.manager) {
            if (const std::optional<QString> failure = startSavingManager(manager))
                FAIL() << failure->toStdString();
            ::kill(manager.pid(), SIGSTOP);
        }
        const auto resume = qScopeGuard([&] {
            if (c.manager)
                ::kill(manager.pid(), SIGCONT);
        });
        // An empty clipboard: the dictation stays on it, ours.
        if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
            FAIL() << failure->toStdString();

        LogCapture log;
        QElapsedTimer quitting;
        quitting.start();
        h.quit();
        const qint64 took = quitting.elapsed();
        std::printf("%s: the quit took %lld ms\n", c.what, static_cast<long long>(took));
        EXPECT_LT(took, 6000);
        EXPECT_TRUE(log.contains(c.logged)) << log.text().toStdString();
    }
}

// A password copied from a password manager that marks it secret and clears it 3 s later, where the clipboard still
// holds it, as KeePassXC does. The dictation's paste takes the clipboard before that moment and the target reads only
// after it (stopped meanwhile), so the manager leaves the clipboard alone: the password must not come back after the
// dictation, where nobody would clear it any more, nor go to the clipboard manager at the quit. The dictation stays on
// the clipboard in its place, and the user is told.
TEST(ClipboardAtQuitX11Test, APasswordMarkedSecretOutlivesItsManagerNeitherAfterADictationNorAtTheQuit)
{
    const QString password = QStringLiteral("correct horse battery staple");
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    ChildProcess manager;
    if (const std::optional<QString> failure = startSavingManager(manager))
        FAIL() << failure->toStdString();
    HUDMessages hud(h.app().controller());

    ChildProcess passwords;
    const qint32 target = h.targetPid();
    const auto resume = qScopeGuard([target] { ::kill(target, SIGCONT); });
    QTimer afterTheClearing;
    h.beforeStop = [&]() -> std::optional<QString> {
        passwords.start(testHelperPath("password_manager"), {password, QStringLiteral("3000")});
        if (!passwords.waitLine(QStringLiteral("owned")))
            return QStringLiteral("the password manager did not copy the password");
        ::kill(target, SIGSTOP);
        afterTheClearing.setInterval(10);
        QObject::connect(&afterTheClearing, &QTimer::timeout, [&] {
            const QStringList &lines = passwords.lines();
            if (lines.contains(QStringLiteral("spared")) || lines.contains(QStringLiteral("cleared"))) {
                afterTheClearing.stop();
                ::kill(target, SIGCONT);
            }
        });
        afterTheClearing.start();
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(passwords.waitExactLine(QStringLiteral("spared"), 0))
        << "the paste came after the password manager's moment: " << passwords.lines().join(' ').toStdString();

    const QString hint = ClipboardItem::secretHintType;
    const auto holdsNoSecret = [&](const QStringList &data) {
        return std::none_of(data.cbegin(), data.cend(), [&](const QString &line) { return line.contains(hint); });
    };
    const QStringList afterDictation = clipboardData();
    EXPECT_TRUE(holdsNoSecret(afterDictation)) << afterDictation.join('\n').toStdString();
    const std::optional<ClipboardSeen> seen = readClipboardInAnotherProgram();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->text, DictationAppHarness::kPolished) << "the dictation stays in the password's place";
    EXPECT_TRUE(hud.list.contains(QStringLiteral("原剪贴板内容被密码管理器标为机密，不再恢复")))
        << hud.list.join('\n').toStdString();

    h.quit();
    const std::optional<QString> saved = manager.waitLine(QStringLiteral("saved "), 10000);
    ASSERT_TRUE(saved) << "the manager was asked to save";
    EXPECT_FALSE(saved->contains(hint)) << saved->toStdString();
    EXPECT_TRUE(clipboardTextIs(DictationAppHarness::kPolished)) << "the manager keeps the dictation, not the password";
}

// Xfce's clipboard manager, xfce4-clipman 1.6 as Xfce starts it at login, holds CLIPBOARD_MANAGER but never answers a
// request to save: it reads every target of each new clipboard owner itself (all but the first it reads are kept) and
// offers that copy again once the owner has gone. The quit does not wait for it, and the user's copy that came back
// after a dictation stays on the clipboard in the forms programs paste: UTF8_STRING (a terminal's) and its picture.
TEST(ClipboardAtQuitX11Test, XfceClipmanKeepsTheClipboardWithoutHoldingUpTheQuit)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    ChildProcess clipman;
    clipman.start(QStringLiteral("xfce4-clipman"), {});
    X11Connection x;
    ASSERT_TRUE(pumpUntil(
        [&] {
            const XID owner = XGetSelectionOwner(x.display(), x.atom("CLIPBOARD_MANAGER"));
            return owner && X11ClipboardManagers::keepsContentUnasked(x, owner);
        },
        30000))
        << "xfce4-clipman did not take CLIPBOARD_MANAGER (installed by scripts/setup --tests)";
    UserClipboard user;
    if (const std::optional<QString> failure = user.start())
        FAIL() << failure->toStdString();
    // Once it copies the user's clipboard, it copies each owner's.
    ASSERT_TRUE(user.owner.waitLine(QStringLiteral("request image/png")));

    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(clipboardTextIs(kOwnerText)) << "the user's copy came back";
    user.owner.process().kill();
    user.owner.process().waitForFinished(10000);
    const QStringList pasted = {QStringLiteral("UTF8_STRING"), QStringLiteral("image/png")};
    // In any order: the manager lists what it kept in its own.
    const auto kept = [&](const QStringList &data) {
        QStringList lines;
        for (const QString &line : data)
            if (pasted.contains(line.section(QLatin1Char(' '), 1, 1)))
                lines.append(line);
        lines.sort();
        return lines;
    };
    const QStringList restored = kept(clipboardData());
    ASSERT_EQ(restored.size(), 2) << restored.join('\n').toStdString();

    LogCapture log;
    QElapsedTimer quitting;
    quitting.start();
    h.quit();
    const qint64 took = quitting.elapsed();
    std::printf("the quit took %lld ms\n", static_cast<long long>(took));
    EXPECT_TRUE(log.contains(QStringLiteral("[Clipboard] 剪贴板管理器 xfce4-clipman 自行保留剪贴板的内容, 不请它接管")))
        << log.text().toStdString();
    EXPECT_LT(took, 3000) << "the quit waited for an answer that never comes";
    QStringList after;
    EXPECT_TRUE(pumpUntil(
        [&] {
            after = kept(clipboardData());
            return after == restored;
        },
        20000))
        << "before the quit:\n"
        << restored.join('\n').toStdString() << "\nafter:\n"
        << after.join('\n').toStdString();
}
