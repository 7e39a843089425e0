// gtest first: Xlib's macros (None, Bool, ...) break its headers.
#include <gtest/gtest.h>

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11ErrorTrap.h"

#include <X11/Xlib.h>

namespace {

// A request on a window id that does not exist: the server answers with BadWindow.
void provokeError(Display *display)
{
    XWindowAttributes attributes;
    XGetWindowAttributes(display, 0x7ffffff0, &attributes);
    XSync(display, False);
}

} // namespace

// Several parts of the product open their own Xlib connections; each one's errors are counted for it and never end
// the process, whichever connection was opened first.
TEST(X11ErrorTrapTest, EveryConnectionKeepsItsOwnCountWhateverTheOrder)
{
    Display *first = XOpenDisplay(nullptr);
    ASSERT_NE(first, nullptr) << "needs an X server";
    X11ErrorTrap::watch(first);
    {
        X11Connection later; // watches its own connection after the first one
        ASSERT_NE(later.display(), nullptr);
        provokeError(first);
        EXPECT_EQ(X11ErrorTrap::errorCount(first), 1u);
    }
    Display *second = XOpenDisplay(nullptr);
    X11ErrorTrap::watch(second);
    provokeError(second);
    provokeError(first);
    EXPECT_EQ(X11ErrorTrap::errorCount(second), 1u);
    EXPECT_EQ(X11ErrorTrap::errorCount(first), 2u);
    X11ErrorTrap::unwatch(second);
    X11ErrorTrap::unwatch(first);
    XCloseDisplay(second);
    XCloseDisplay(first);
}
