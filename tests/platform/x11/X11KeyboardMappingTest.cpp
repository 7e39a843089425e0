// gtest first: Xlib's macros (None, Bool, ...) break its headers.
#include <gtest/gtest.h>

#include "platform/linux/X11KeyboardMapping.h"

#include <QProcess>

namespace {

bool setLayout(const QString &layout)
{
    return QProcess::execute(QStringLiteral("setxkbmap"), {layout}) == 0;
}

// The server's layout for the test; the US layout again afterwards, as the other X11 tests expect it.
class X11KeyboardMappingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(setLayout(QStringLiteral("us"))) << "needs an X server and setxkbmap"; }
    void TearDown() override { setLayout(QStringLiteral("us")); }
};

} // namespace

// Keys are named by what they type in the layout in use at the moment of asking, by physical position.
TEST_F(X11KeyboardMappingTest, KeysTypeWhatTheCurrentLayoutGivesThem)
{
    const X11KeyboardMapping mapping;
    // Mac key codes: A 0, D 2, Z 6, 1 18, comma 43, semicolon 41, Return 36, F1 122, fn 63.
    EXPECT_EQ(mapping.typedText(0), QStringLiteral("a"));
    EXPECT_EQ(mapping.typedText(2), QStringLiteral("d"));
    EXPECT_EQ(mapping.typedText(6), QStringLiteral("z"));
    EXPECT_EQ(mapping.typedText(18), QStringLiteral("1"));
    EXPECT_EQ(mapping.typedText(43), QStringLiteral(","));
    EXPECT_EQ(mapping.typedText(41), QStringLiteral(";"));
    EXPECT_FALSE(mapping.typedText(36)) << "Return types no visible character";
    EXPECT_FALSE(mapping.typedText(122));
    EXPECT_FALSE(mapping.typedText(63)) << "fn has no PC key";

    // German: Y and Z swap places, and the semicolon key types ö.
    ASSERT_TRUE(setLayout(QStringLiteral("de")));
    EXPECT_EQ(mapping.typedText(6), QStringLiteral("y"));
    EXPECT_EQ(mapping.typedText(41), QStringLiteral("ö"));
    EXPECT_EQ(mapping.typedText(0), QStringLiteral("a"));
}
