/*
 * Checks that the X11 keyboard source, pointed at a display it cannot reach, refuses to start,
 * logs the reason with the display name, and still accepts later calls.
 */
#include "LogCapture.h"
#include "TestClock.h"

#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/X11GlobalKeyboardSource.h"
#include "platform/linux/X11KeyboardWatcher.h"

#include <gtest/gtest.h>

TEST(X11GlobalKeyboardSourceTest, WithoutAnXServerItReportsWhyAndStaysOff)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":4711");
    LogCapture log;
    TestClock clock;
    SyntheticKeyLedger ledger(clock);
    X11KeyboardWatcher keys;
    X11GlobalKeyboardSource source(ledger, keys);
    EXPECT_FALSE(source.start([](const GlobalKeyEvent &) { return false; }));
    EXPECT_TRUE(log.contains("[Hotkey] 全局快捷键不可用：无法连接 X 服务器（:4711）")) << log.text().toStdString();
    EXPECT_TRUE(source.setGrabs({{{Hotkey::leftCommand}, 40, false}}).isEmpty());
    source.setKeyboardCaptured(true);
    source.stop();
    // The environment belongs to the whole process, so later tests would inherit the unreachable
    // display.
    qputenv("DISPLAY", saved);
}
