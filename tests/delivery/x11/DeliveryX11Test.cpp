#include "delivery/InjectionUndo.h"
#include "delivery/PasteInjector.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11KeySynthesizer.h"

#include "TestClock.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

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

// Waits until the field of the target reports exactly this text.
bool waitFieldText(ChildProcess &target, const QString &text, int timeoutMs = 5000)
{
    // Lines are trimmed, so an empty field reports "text".
    return target.waitExactLine(
        QString(QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64())).trimmed(), timeoutMs);
}

class DeliveryX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_wm = new X11WindowManager;
        ASSERT_TRUE(s_wm->start()) << "openbox did not start";
    }

    static void TearDownTestSuite()
    {
        delete s_wm;
        s_wm = nullptr;
    }

    // Starts the target window and waits until it is the frontmost application.
    void startTarget(ChildProcess &target)
    {
        target.start(testHelperPath("delivery_target"), {});
        ASSERT_TRUE(target.waitLine(QStringLiteral("ready "), 15000));
        ASSERT_TRUE(activate(target.pid())) << "the target window never became active; " << describe();
    }

    bool activate(qint32 pid) { return x11test::activateProcess(testX, pid); }
    std::string describe() { return x11test::describeDesktop(testX, s_wm); }
    bool keyIsDown(int keycode) { return x11test::keyIsDown(testX, keycode); }

    static inline X11WindowManager *s_wm = nullptr;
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
    ChildProcess target;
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
    ASSERT_TRUE(waitFieldText(target, text));
    EXPECT_EQ(injector.readClipboard().text, QStringLiteral("before text 之前"));

    clock.advance(600ms);
    EXPECT_FALSE(injector.isRestorePending());
    ChildProcess reader;
    reader.start(testHelperPath("delivery_target"), {QStringLiteral("--read-clipboard")});
    const auto read = reader.waitLine(QStringLiteral("clipboard "), 15000);
    ASSERT_TRUE(read);
    const QStringList parts = read->split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(parts[0].toLatin1())), QStringLiteral("before text 之前"));
    EXPECT_EQ(parts[1], *png) << "the image comes back byte for byte";
    EXPECT_EQ(clipboard.changeCount(), 3) << "our ownership is not counted a second time";

    undo.recordPaste(text, target.pid());
    EXPECT_EQ(undo.undo(), InjectionUndo::Outcome::undone);
    EXPECT_TRUE(waitFieldText(target, QString()));
}

TEST_F(DeliveryX11Test, HeldModifiersAreReleasedForThePasteAndPressedAgain)
{
    ChildProcess target;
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
        EXPECT_TRUE(waitFieldText(target, text));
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
    ChildProcess terminal;
    terminal.start(QStringLiteral("xterm"),
                   {QStringLiteral("-u8"), QStringLiteral("-e"), testHelperPath("tty_reader"), report});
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
