/*
 * Checks which Qt platform is picked from the user's choice and the display name, and that
 * NO_AT_BRIDGE is overridden only while a hold object lives. The first test passes its values as
 * arguments; the second changes the process environment and puts it back.
 */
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
    // nullopt means no platform is imposed. Blanks count as empty on both sides: " " as the choice
    // with ":0" still gives xcb, while "  " as the display gives nothing.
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

// GTK's accessibility bridge is kept off only while the application object is built: programs Quillon starts later
// inherit the user's own setting, whatever it was.
TEST(QtPlatformChoiceTest, TheGtkBridgeIsHeldOffOnlyWhileHeld)
{
    // The optional keeps an unset variable apart from one set to an empty value.
    const std::optional<QByteArray> before =
        qEnvironmentVariableIsSet("NO_AT_BRIDGE") ? std::optional(qgetenv("NO_AT_BRIDGE")) : std::nullopt;
    for (const std::optional<QByteArray> &user : {std::optional<QByteArray>(), std::optional(QByteArrayLiteral("0"))}) {
        if (user)
            qputenv("NO_AT_BRIDGE", *user);
        else
            qunsetenv("NO_AT_BRIDGE");
        {
            // The inner block ends the hold before the checks below read the restored value.
            const QtPlatformChoice::GtkBridgeHold hold;
            EXPECT_EQ(qgetenv("NO_AT_BRIDGE"), QByteArrayLiteral("1"));
        }
        EXPECT_EQ(qEnvironmentVariableIsSet("NO_AT_BRIDGE"), user.has_value());
        if (user) {
            EXPECT_EQ(qgetenv("NO_AT_BRIDGE"), *user);
        }
    }
    // A failed EXPECT does not leave the test, so this restore still runs and later tests find the
    // variable as it was.
    if (before)
        qputenv("NO_AT_BRIDGE", *before);
    else
        qunsetenv("NO_AT_BRIDGE");
}
