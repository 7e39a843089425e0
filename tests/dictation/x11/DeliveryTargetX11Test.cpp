/*
 * Hands finished dictation text to the coordinator and checks where it ends up on a real X
 * desktop: in a window that has to be brought forward first, or on the clipboard when the target
 * process is gone. Helper processes play the target and the bystander, and report their field's
 * text as output lines. The coordinator's polls run on a virtual clock, so a test has to keep
 * turning runUntil for a delivery to progress.
 */
#include "../DictationFlowFixture.h"

#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11KeySynthesizer.h"
#include "platform/linux/X11RunningApplications.h"

#include "TypedMarker.h"
#include "X11TestDesktop.h"

#include <gtest/gtest.h>

namespace {

using HUD = AppController::HUDPhase;

// The real desktop under openbox: windows and processes through EWMH and /proc, the X clipboard and XTest keys.
struct X11Desktop {
    // Members are initialised in declaration order: the clock has to precede the ledger built on
    // it, and the ledger the key synthesizer.
    SystemClock ledgerClock;
    SyntheticKeyLedger ledger{ledgerClock};
    X11FrontmostApplication frontmost;
    X11RunningApplications running;
    X11Clipboard clipboard{QClipboard::Clipboard};
    X11Clipboard primary{QClipboard::Selection};
    X11KeySynthesizer keys{ledger};
};

class DeliveryTargetX11Test : public ::testing::Test, public DictationFlowFixtureOn<X11Desktop> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    // The helper started last ends up in front, which the tests use to put an earlier one behind.
    // A failed ASSERT only leaves this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void startTarget(ChildProcess &target)
    {
        target.start(testHelperPath("delivery_target"), {});
        ASSERT_TRUE(target.waitLine(QStringLiteral("ready ")));
        ASSERT_TRUE(x11test::activateProcess(testX, target.pid()))
            << x11test::describeDesktop(testX, X11WindowManager::shared());
    }
    // A dictation aimed at the target process finishes with this text.
    void deliverTo(qint32 pid, const QString &text)
    {
        DictationContext context;
        context.frontAppName = QStringLiteral("delivery_target");
        context.targetPID = pid;
        context.startedAt = clock.now();
        probe().setContext(context);
        // Entering at finishing lets deliver run without a recording or recognition before it.
        probe().begin(AppController::DictationState::finishing);
        c().deliver(text, std::nullopt, text, text, text, text);
    }
    // Real time for the window manager, virtual time for the coordinator's polls, until pred holds.
    bool runUntil(const std::function<bool()> &pred, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!pred()) {
            if (deadline.hasExpired())
                return false;
            // The predicate never holds, so this spends its full 60 ms handling real events; then
            // the coordinator's clock moves 80 ms. The default 30000 ms thus allows about 500
            // rounds, or 40 s of virtual time.
            pumpUntil([] { return false; }, 60);
            clock.advance(std::chrono::milliseconds(80));
        }
        return true;
    }
    static QString fieldLine(const QString &text)
    {
        // Base64 keeps any text on one ASCII line: "7" becomes "text Nw==".
        return QString(QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64())).trimmed();
    }

    X11Connection testX;
};

TEST_F(DeliveryTargetX11Test, ATargetBehindAnotherWindowIsActivatedAndPastedInto)
{
    ASSERT_TRUE(keys.isAvailable());
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    ChildProcess other;
    ASSERT_NO_FATAL_FAILURE(startTarget(other));
    ASSERT_EQ(frontmost.frontmost()->pid, other.pid());
    ASSERT_TRUE(running.topWindowOf(target.pid()));

    deliverTo(target.pid(), QStringLiteral("送到后面的窗口"));
    bool arrived = false;
    EXPECT_TRUE(runUntil([&] { return arrived = target.waitExactLine(fieldLine("送到后面的窗口"), 50); }))
        << x11test::describeDesktop(testX, X11WindowManager::shared());
    EXPECT_EQ(frontmost.frontmost()->pid, target.pid());
    ASSERT_TRUE(undo.lastRecord());
    EXPECT_EQ(undo.lastRecord()->pid, target.pid());
    EXPECT_EQ(c().hud(), HUD::hidden());
}

TEST_F(DeliveryTargetX11Test, ATargetThatQuitLeavesTheTextOnTheClipboard)
{
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target));
    // Kept before the kill, since a QProcess that has ended reports no process ID.
    const qint32 gone = target.pid();
    target.process().kill();
    ASSERT_TRUE(target.process().waitForFinished(20000));
    EXPECT_FALSE(running.topWindowOf(gone));
    ChildProcess other;
    ASSERT_NO_FATAL_FAILURE(startTarget(other));

    deliverTo(gone, QStringLiteral("目标已退出"));
    ASSERT_TRUE(runUntil([&] { return c().hud() == HUD::error("目标应用已切换，文字已复制到剪贴板"); }));
    UserKeyboard user;
    constexpr int kSeven = 8; // evdev
    // An exact "7" also shows that the field held no dictated text before the marker was typed.
    EXPECT_EQ(typeMarker(user, other, QStringLiteral("text "), kSeven, u'7'), QStringLiteral("7"))
        << "nothing is typed into another window";

    const std::optional<ClipboardSeen> seen = readClipboardInAnotherProgram();
    ASSERT_TRUE(seen) << "another program read the clipboard";
    EXPECT_EQ(seen->text, QStringLiteral("目标已退出"));
}

} // namespace
