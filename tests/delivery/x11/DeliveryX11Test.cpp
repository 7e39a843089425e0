#include "delivery/InjectionUndo.h"
#include "delivery/PasteInjector.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11KeySynthesizer.h"

#include "TestClock.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;

namespace {

QString helperPath(const char *name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name; }

// A child process that reports lines on stdout.
class Child {
public:
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    void start(const QString &program, const QStringList &args)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, args);
    }

    qint32 pid() const { return qint32(m_process.processId()); }
    void send(const QByteArray &command) { m_process.write(command + '\n'); }

    // The newest line with the prefix, with the prefix removed; none when none came in time.
    std::optional<QString> waitLine(const QString &prefix, int timeoutMs = 5000)
    {
        std::optional<QString> found;
        pumpUntil(
            [&] {
                for (qsizetype i = m_lines.size() - 1; i >= 0; --i)
                    if (m_lines[i].startsWith(prefix)) {
                        found = m_lines[i].mid(prefix.size());
                        m_lines.remove(0, i + 1);
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }

    // Waits until the field of the target reports exactly this text.
    bool waitFieldText(const QString &text, int timeoutMs = 5000)
    {
        // Lines are trimmed, so an empty field reports "text".
        const QString expected = QString(QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64())).trimmed();
        return pumpUntil([&] { return m_lines.contains(expected); }, timeoutMs);
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

class DeliveryX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_wm = new QProcess;
        // --replace: the window manager of an earlier test process may still be leaving.
        s_wm->setProcessChannelMode(QProcess::ForwardedChannels);
        s_wm->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--replace")});
        X11Connection x;
        ASSERT_TRUE(x.display()) << "no X server";
        // The window manager is ready once it manages a window of ours; its check window comes earlier, and the
        // root's check window may even be left over from a window manager that has gone.
        // A map request made while it starts can be lost, so the probe asks again until it is managed.
        const XID probe = XCreateSimpleWindow(x.display(), x.rootWindow(), 0, 0, 10, 10, 0, 0, 0);
        QElapsedTimer lastMap;
        const bool managed = pumpUntil(
            [&] {
                const auto clients = x.property(x.rootWindow(), "_NET_CLIENT_LIST", "WINDOW");
                if (clients && clients->format == 32) {
                    const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
                    if (std::find(windows, windows + clients->items, probe) != windows + clients->items)
                        return true;
                }
                if (!lastMap.isValid() || lastMap.elapsed() > 500) {
                    XMapWindow(x.display(), probe);
                    XFlush(x.display());
                    lastMap.start();
                }
                return false;
            },
            30000);
        XDestroyWindow(x.display(), probe);
        XSync(x.display(), False);
        ASSERT_TRUE(managed) << "openbox did not start";
    }

    static void TearDownTestSuite()
    {
        s_wm->terminate();
        s_wm->waitForFinished(3000);
        delete s_wm;
        s_wm = nullptr;
    }

    // Starts the target window and waits until it is the frontmost application.
    void startTarget(Child &target)
    {
        target.start(helperPath("delivery_target"), {});
        ASSERT_TRUE(target.waitLine(QStringLiteral("ready "), 15000));
        ASSERT_TRUE(activate(target.pid())) << "the target window never became active; " << describe();
    }

    // Waits until a window of the process is the active one and has the keyboard focus. A window manager may leave
    // a new window unfocused (focus-stealing prevention), so activation is asked for the way a pager asks for it.
    // openbox names the window active before the server has moved the focus to it, and keys sent in between go to
    // the window that had the focus, so the server's focus is what counts.
    bool activate(qint32 pid)
    {
        QElapsedTimer lastAsk;
        return pumpUntil(
            [&] {
                const auto app = front.frontmost();
                const auto window = clientWindowOf(pid);
                if (app && app->pid == pid && window && hasFocus(*window))
                    return true;
                if (lastAsk.isValid() && lastAsk.elapsed() < 300)
                    return false;
                lastAsk.start();
                if (window)
                    askToActivate(*window);
                return false;
            },
            15000);
    }

    std::string describe()
    {
        const auto check = testX.windowProperty(testX.rootWindow(), "_NET_SUPPORTING_WM_CHECK");
        QString text = QStringLiteral("wm running %1 (pid %3, check window alive %4), active pid %2, client pids:")
                           .arg(s_wm->state() == QProcess::Running)
                           .arg(front.frontmost() ? front.frontmost()->pid : -1)
                           .arg(s_wm->processId())
                           .arg(check && testX.windowProperty(*check, "_NET_SUPPORTING_WM_CHECK") == check);
        if (const auto clients = testX.property(testX.rootWindow(), "_NET_CLIENT_LIST", "WINDOW")) {
            const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
            for (unsigned long i = 0; i < clients->items; ++i)
                text += QLatin1Char(' ') + QString::number(testX.cardinal(windows[i], "_NET_WM_PID").value_or(0));
        }
        return text.toStdString();
    }

    std::optional<XID> clientWindowOf(qint32 pid)
    {
        const auto clients = testX.property(testX.rootWindow(), "_NET_CLIENT_LIST", "WINDOW");
        if (!clients || clients->format != 32)
            return std::nullopt;
        const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
        for (unsigned long i = 0; i < clients->items; ++i)
            if (testX.cardinal(windows[i], "_NET_WM_PID") == static_cast<unsigned long>(pid))
                return windows[i];
        return std::nullopt;
    }

    // Whether the server's input focus is the window or one of its descendants.
    bool hasFocus(XID window)
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(testX.display(), &focus, &revert);
        while (focus > PointerRoot && focus != window) {
            Window root = 0;
            Window parent = 0;
            Window *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(testX.display(), focus, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            if (parent == root)
                return false;
            focus = parent;
        }
        return focus == window;
    }

    void askToActivate(XID window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = testX.atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // source: pager
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(testX.display(), testX.rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(testX.display());
    }

    bool keyIsDown(int keycode)
    {
        char keys[32] = {};
        XQueryKeymap(testX.display(), keys);
        return keys[keycode / 8] & (1 << (keycode % 8));
    }

    static inline QProcess *s_wm = nullptr;
    X11Connection testX; // the test's own connection, standing for the user's keyboard
    TestClock clock;
    SyntheticKeyLedger ledger{clock};
    X11Clipboard clipboard{QClipboard::Clipboard};
    X11Clipboard primary{QClipboard::Selection};
    X11KeySynthesizer keys{ledger};
    X11FrontmostApplication front;
    PasteInjector injector{clipboard, primary, keys, front, clock};
    InjectionUndo undo{keys, front, clock};
};

TEST_F(DeliveryX11Test, PastesIntoATextFieldRestoresTheClipboardAndUndoes)
{
    ASSERT_TRUE(keys.isAvailable());
    Child target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    const auto app = front.frontmost();
    EXPECT_FALSE(app->wmClass.isEmpty());
    EXPECT_EQ(app->wmInstance, QStringLiteral("delivery_target"));

    target.send("copy");
    ASSERT_TRUE(target.waitLine(QStringLiteral("copied")));
    ASSERT_TRUE(pumpUntil([&] { return clipboard.changeCount() == 1; })) << "another client's copy moves the count";
    target.send("png");
    const auto png = target.waitLine(QStringLiteral("png "));
    ASSERT_TRUE(png);

    const QString text = QStringLiteral("你好 Quillon 1");
    injector.paste(text);
    EXPECT_EQ(clipboard.changeCount(), 2) << "our own write moves the count at once";
    EXPECT_TRUE(ledger.consume(47, true)) << "the V key-down is noted as ours";
    ASSERT_TRUE(target.waitFieldText(text));
    EXPECT_EQ(injector.readClipboard().text, QStringLiteral("before text 之前"));

    clock.advance(600ms);
    EXPECT_FALSE(injector.isRestorePending());
    Child reader;
    reader.start(helperPath("delivery_target"), {QStringLiteral("--read-clipboard")});
    const auto read = reader.waitLine(QStringLiteral("clipboard "), 15000);
    ASSERT_TRUE(read);
    const QStringList parts = read->split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(parts[0].toLatin1())), QStringLiteral("before text 之前"));
    EXPECT_EQ(parts[1], *png) << "the image comes back byte for byte";
    EXPECT_EQ(clipboard.changeCount(), 3) << "our ownership is not counted a second time";

    undo.recordPaste(text, target.pid());
    EXPECT_EQ(undo.undo(), InjectionUndo::Outcome::undone);
    EXPECT_TRUE(target.waitFieldText(QString()));
}

TEST_F(DeliveryX11Test, HeldModifiersAreReleasedForThePasteAndPressedAgain)
{
    Child target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    for (const KeySym held : {XK_Control_R, XK_Shift_R}) {
        SCOPED_TRACE(XKeysymToString(held));
        target.send("clear");
        ASSERT_TRUE(target.waitLine(QStringLiteral("cleared")));
        const int keycode = XKeysymToKeycode(testX.display(), held);
        ASSERT_NE(keycode, 0);
        XTestFakeKeyEvent(testX.display(), keycode, True, CurrentTime);
        XSync(testX.display(), False);
        ASSERT_TRUE(keyIsDown(keycode));

        const QString text = QStringLiteral("plain ") + QString::fromLatin1(XKeysymToString(held));
        injector.paste(text);
        EXPECT_TRUE(target.waitFieldText(text));
        EXPECT_TRUE(keyIsDown(keycode)) << "the user's key is down again after the paste";

        XTestFakeKeyEvent(testX.display(), keycode, False, CurrentTime);
        XSync(testX.display(), False);
        clock.advance(600ms);
    }
}

TEST_F(DeliveryX11Test, TerminalGetsItsPasteChordAndBackspaces)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("tty.txt"));
    Child terminal;
    terminal.start(QStringLiteral("xterm"), {QStringLiteral("-u8"), QStringLiteral("-e"), helperPath("tty_reader"),
                                             report});
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(report); }, 15000)) << "the tty reader never started";
    ASSERT_TRUE(activate(terminal.pid())) << "xterm never became active";
    EXPECT_EQ(front.frontmost()->bundleID, QStringLiteral("com.apple.Terminal"));

    const QString text = QStringLiteral("echo 你好");
    injector.paste(text);
    EXPECT_TRUE(pumpUntil([&] { return readFileBytes(report) == text.toUtf8(); }))
        << readFileBytes(report).toStdString();

    clock.advance(600ms);
    undo.recordPaste(text, terminal.pid());
    EXPECT_EQ(undo.undo(), InjectionUndo::Outcome::undone);
    EXPECT_TRUE(pumpUntil([&] { return readFileBytes(report).isEmpty(); })) << readFileBytes(report).toStdString();
}

} // namespace
