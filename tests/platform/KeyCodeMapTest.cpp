#include "platform/KeyCodeMap.h"

#include <gtest/gtest.h>

TEST(KeyCodeMapTest, PhysicalPositionsBothWays)
{
    struct Case {
        quint16 mac;
        int evdev;
    };
    // A (0) / KEY_A, Return / KEY_ENTER, Delete / KEY_BACKSPACE, right Command / KEY_RIGHTMETA,
    // right Option / KEY_RIGHTALT, Escape, F1, keypad Enter, forward delete / KEY_DELETE, V.
    const Case cases[] = {{0, 30}, {36, 28}, {51, 14}, {54, 126}, {61, 100},
                          {53, 1}, {122, 59}, {76, 96}, {117, 111}, {9, 47}};
    for (const auto &c : cases) {
        EXPECT_EQ(KeyCodeMap::evdevFromMac(c.mac), c.evdev) << c.mac;
        EXPECT_EQ(KeyCodeMap::macFromEvdev(c.evdev), c.mac) << c.evdev;
    }
    EXPECT_FALSE(KeyCodeMap::evdevFromMac(63)) << "fn has no PC key";
    EXPECT_FALSE(KeyCodeMap::macFromEvdev(0));
    EXPECT_EQ(KeyCodeMap::x11KeycodeFromEvdev(30), 38);
}
