#include "app/QtPlatformChoice.h"

#include <gtest/gtest.h>

TEST(QtPlatformChoiceTest, XcbWheneverADisplayIsNamedUnlessTheUserChose)
{
    struct Case {
        const char *name;
        QByteArray qpaPlatform;
        QByteArray display;
        std::optional<QByteArray> expected;
    };
    const Case cases[] = {
        {"a Wayland session with XWayland", "", ":0", QByteArrayLiteral("xcb")},
        {"an X11 session", "", ":1", QByteArrayLiteral("xcb")},
        {"the user chose Wayland", "wayland", ":0", std::nullopt},
        {"the user chose offscreen", "offscreen", ":0", std::nullopt},
        {"no display: Qt's own choice and its own message", "", "", std::nullopt},
        {"a blank display is none", "", "  ", std::nullopt},
        {"a blank choice is none", " ", ":0", QByteArrayLiteral("xcb")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QtPlatformChoice::platformFor(c.qpaPlatform, c.display), c.expected) << c.name;
}
