/*
 * Checks which modifiers arrive with a Return that the coordinator injects, both on an idle
 * keyboard and while the user holds Shift. SetUp builds a controller on the real frontmost lookup
 * and key synthesizer, then puts the recorder window in front, because XTest keys go to whichever
 * window has the focus. Each injection is followed by returnStates, which reads the recorder's
 * lines for that one key before another is sent.
 */
#include "../CoordinatorFixture.h"

#include "LogCapture.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11KeySynthesizer.h"
#include "stores/DictationMetricsStore.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"

#include <gtest/gtest.h>

namespace {

// An X keycode is the evdev code plus 8, so Return, evdev 28, is 36 here, while the Shift below
// stays an evdev code.
constexpr int kReturnKeycode = 36;
constexpr int kLeftShiftEvdev = 42;
// The core protocol's modifier bits of a key event's state.
constexpr unsigned kShiftBit = 1u << 0;
constexpr unsigned kControlBit = 1u << 2;
constexpr unsigned kAltBit = 1u << 3;
constexpr unsigned kSuperBit = 1u << 6;
// Lock bits are left out so that Caps Lock or Num Lock cannot upset a comparison: 0x14, Control
// with Mod2, is reduced to 0x4.
constexpr unsigned kModifierMask = kShiftBit | kControlBit | kAltBit | kSuperBit;

// The device's Return key sent by the coordinator through XTest to a window of another process, which reports the
// keys and modifier state it receives.
class DeviceReturnX11Test : public ::testing::Test, public CoordinatorFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void SetUp() override
    {
        ASSERT_TRUE(user.isOpen()) << "needs an X server with the \"Xvfb keyboard\" device";
        ASSERT_TRUE(keys.isAvailable());
        onDesktop = makeController(account, front);
        onDesktop->attachActionServices(AppController::ActionServices{metrics, keys});
        target.start(testHelperPath("key_recorder_window"), {QStringLiteral("--state")});
        ASSERT_TRUE(target.waitLine(QStringLiteral("ready ")));
        ASSERT_TRUE(x11test::activateProcess(testX, target.pid()))
            << x11test::describeDesktop(testX, X11WindowManager::shared());
    }
    void TearDown() override
    {
        // Runs after a failed test too, so a Shift left down by an early exit does not reach the
        // next test.
        user.releaseAll();
        EXPECT_TRUE(user.keysHeldByXTestDevice().empty()) << "a synthesised key is still down";
    }

    // The modifier state that came with the Return key's press and release.
    std::pair<unsigned, unsigned> returnStates()
    {
        const auto press = target.waitLine(QStringLiteral("press %1 ").arg(kReturnKeycode));
        const auto release = target.waitLine(QStringLiteral("release %1 ").arg(kReturnKeycode));
        EXPECT_TRUE(press && release) << "the Return key did not arrive";
        // A line that did not arrive counts as state 0, which avoids reading an empty optional;
        // the expectation above has already failed the test by then.
        return {press.value_or("0").toUInt() & kModifierMask, release.value_or("0").toUInt() & kModifierMask};
    }

    SystemClock realClock;
    SyntheticKeyLedger ledger{realClock};
    X11KeySynthesizer keys{ledger};
    X11FrontmostApplication front;
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
    DictationMetricsStore metrics{io};
    X11Connection testX;
    UserKeyboard user;
    ChildProcess target;
    // Declared last and so destroyed first, while the metrics, keys and frontmost lookup it was
    // given still exist.
    std::unique_ptr<AppController> onDesktop;
};

TEST_F(DeviceReturnX11Test, ReturnAndCtrlReturnReachTheWindowInFront)
{
    LogCapture log;
    onDesktop->injectCommandReturn(false);
    EXPECT_EQ(returnStates(), std::make_pair(0u, 0u));
    EXPECT_TRUE(log.contains(QStringLiteral("[DeviceReturn] dispatch=return modifiers=none pid=%1").arg(target.pid())));

    onDesktop->injectCommandReturn(true);
    // Control in both states means it went down before Return and came up only after it.
    EXPECT_EQ(returnStates(), std::make_pair(kControlBit, kControlBit));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[DeviceReturn] dispatch=command_return modifiers=command pid=%1").arg(target.pid())));
}

TEST_F(DeviceReturnX11Test, TheUsersHeldShiftDoesNotJoinTheChord)
{
    user.key(kLeftShiftEvdev, true);
    onDesktop->injectCommandReturn(true);
    // A Shift that leaked in would add its bit and give 5 instead of 4.
    EXPECT_EQ(returnStates(), std::make_pair(kControlBit, kControlBit));
    user.key(kLeftShiftEvdev, false);
}

} // namespace
