/*
 * Checks the translations between AT-SPI and the AX names and codes the program works with: roles,
 * press actions, text offsets and D-Bus errors. The tests call plain functions with literal input,
 * so they need no bus and no running application, and share no state. The two role tests go
 * through the same function, the second one adding the arguments that matter for controls.
 */
#include "platform/linux/AtspiAccessibility.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

TEST(AtspiTables, RolesMapByRoleStateAndPlaceInTheTree)
{
    // The number alone does not settle the role. Role 20 is a window as a child of the application
    // and a group elsewhere; roles 61 and 79 are a text area when multi-line and a text field
    // otherwise. Role 29 stays static text even with the multi-line flag. A number outside the
    // table, such as 9999, gives AXUnknown rather than a near match.
    const struct {
        quint32 role;
        bool multiLine;
        bool childOfApplication;
        const char *expected;
    } cases[] = {
        {75, false, false, "AXApplication"}, {20, false, true, "AXWindow"},
        {23, false, true, "AXWindow"},       {95, false, false, "AXWebArea"},
        {49, false, false, "AXScrollArea"},  {40, false, false, "AXSecureTextField"},
        {61, true, false, "AXTextArea"},     {61, false, false, "AXTextField"},
        {79, false, false, "AXTextField"},   {79, true, false, "AXTextArea"},
        {11, false, false, "AXPopUpButton"}, {29, true, false, "AXStaticText"},
        {116, false, false, "AXStaticText"}, {83, false, false, "AXHeading"},
        {88, false, false, "AXLink"},        {73, false, false, "AXGroup"},
        {85, false, false, "AXGroup"},       {39, false, false, "AXGroup"},
        {20, false, false, "AXGroup"},       {43, false, false, "AXButton"},
        {9999, false, false, "AXUnknown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Atspi::roleName(c.role, c.multiLine, c.childOfApplication), QString::fromLatin1(c.expected))
            << c.role << ' ' << c.multiLine << ' ' << c.childOfApplication;
}

// An editable paragraph (a word processor's, where the user types) is a text area.
TEST(AtspiTables, ControlRolesMapForAutomation)
{
    // Rows in pairs show what each flag changes: role 33 is a menu bar item under a menu bar and a
    // menu elsewhere, and role 11 is a combo box when editable and a pop-up button otherwise.
    // Being editable makes role 73 a text area but leaves role 85 a group.
    const struct {
        quint32 role;
        bool editable;
        bool underMenuBar;
        const char *expected;
    } cases[] = {
        {43, false, false, "AXButton"},      {62, false, false, "AXCheckBox"},
        {7, false, false, "AXCheckBox"},     {44, false, false, "AXRadioButton"},
        {130, false, false, "AXSwitch"},     {11, true, false, "AXComboBox"},
        {11, false, false, "AXPopUpButton"}, {88, false, false, "AXLink"},
        {51, false, false, "AXSlider"},      {52, false, false, "AXIncrementor"},
        {34, false, false, "AXMenuBar"},     {33, false, true, "AXMenuBarItem"},
        {33, false, false, "AXMenu"},        {35, false, false, "AXMenuItem"},
        {8, false, false, "AXMenuItem"},     {45, false, false, "AXMenuItem"},
        {37, false, false, "AXTab"},         {16, false, false, "AXSheet"},
        {2, false, false, "AXSheet"},        {64, false, false, "AXPopover"},
        {41, false, false, "AXPopover"},     {40, false, false, "AXSecureTextField"},
        {73, true, false, "AXTextArea"},     {73, false, false, "AXGroup"},
        {85, true, false, "AXGroup"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Atspi::roleName(c.role, false, false, c.editable, c.underMenuBar), QString::fromLatin1(c.expected))
            << c.role;
}

// The result is a position in the list as the toolkit gave it, so skipped names still count:
// "Press" behind "SetFocus" is 1. The first match wins, and "Click" with a capital is not taken
// for a press. No match, or an empty list, gives no index, which differs from index 0.
TEST(AtspiTables, PressIsTheFirstPressingActionAsTheToolkitNamesIt)
{
    EXPECT_EQ(Atspi::pressActionIndex({QStringLiteral("SetFocus"), QStringLiteral("Press")}), 1);
    EXPECT_EQ(Atspi::pressActionIndex({QStringLiteral("Toggle"), QStringLiteral("click")}), 0);
    EXPECT_EQ(Atspi::pressActionIndex({QStringLiteral("SetFocus"), QStringLiteral("Click")}), std::nullopt);
    EXPECT_EQ(Atspi::pressActionIndex({}), std::nullopt);
}

TEST(AtspiTables, OffsetsConvertBetweenCodePointsAndUtf16)
{
    // The emoji is one code point but two UTF-16 units, while the two Chinese characters are one
    // unit each. So both counts agree up to 9, in front of the emoji, and differ by one from
    // there: 10 code points are 11 units. The text ends at 16 and 17; the row {18, 19} lies two
    // past the end, and the excess is carried over, not clamped.
    const QString text = QStringLiteral("hello 世界 😀 field");
    const struct {
        qint64 codePoints;
        qint64 units;
    } cases[] = {{0, 0}, {9, 9}, {10, 11}, {16, 17}, {18, 19}};
    // Each row is run in both directions, so the two functions stay inverse to each other at whole
    // characters.
    for (const auto &c : cases) {
        EXPECT_EQ(Atspi::codePointsToUtf16(text, c.codePoints), c.units) << c.codePoints;
        EXPECT_EQ(Atspi::utf16ToCodePoints(text, c.units), c.codePoints) << c.units;
    }
    // An offset inside a surrogate pair counts the whole character; a lone surrogate counts as one.
    EXPECT_EQ(Atspi::utf16ToCodePoints(text, 10), 10);
    EXPECT_EQ(Atspi::codePointsToUtf16(QString(QChar(0xD83D)) + QStringLiteral("a"), 2), 2);
}

TEST(AtspiTables, DBusErrorsMapToAFixedSmallTable)
{
    // Several names share a code: no reply and a timeout both mean the call could not complete,
    // while an unknown service and a lost connection both mean the element is no longer valid. A
    // name outside the table, the empty one included, falls back to the general failure.
    const struct {
        const char *name;
        qint32 code;
    } cases[] = {
        {"org.freedesktop.DBus.Error.NoReply", AxError::cannotComplete},
        {"org.freedesktop.DBus.Error.Timeout", AxError::cannotComplete},
        {"org.freedesktop.DBus.Error.ServiceUnknown", AxError::invalidElement},
        {"org.freedesktop.DBus.Error.Disconnected", AxError::invalidElement},
        {"org.freedesktop.DBus.Error.UnknownMethod", AxError::attributeUnsupported},
        {"org.freedesktop.DBus.Error.InvalidArgs", AxError::illegalArgument},
        {"org.freedesktop.DBus.Error.AccessDenied", AxError::apiDisabled},
        {"org.example.Whatever", AxError::failure},
        {"", AxError::failure},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Atspi::errorCode(QString::fromLatin1(c.name)), c.code) << c.name;
}
