// gtest first: Xlib's macros (None, Bool, ...) break its headers.
#include <gtest/gtest.h>

#include "platform/linux/X11KeyboardMapping.h"

#include <X11/keysym.h>

// The character a keysym types, as a chord's key is named: printable Latin-1 and Unicode keysyms and the keypad's
// digits and operators; nothing for keys that type no visible character.
TEST(X11KeysymTextTest, PrintableKeysymsNameTheirCharacter)
{
    struct Case {
        unsigned long keysym;
        const char *text; // nullptr: none
    };
    const Case cases[] = {
        {XK_a, "a"},
        {XK_1, "1"},
        {XK_comma, ","},
        {XK_grave, "`"},
        {XK_adiaeresis, "ä"},
        {XK_ssharp, "ß"},
        {0x1000439, "й"}, // a Unicode keysym (U+0439)
        {0x100263A, "☺"},
        {XK_KP_1, "1"},
        {XK_KP_Add, "+"},
        {XK_KP_Divide, "/"},
        {XK_KP_Equal, "="},
        {XK_space, nullptr},
        {XK_nobreakspace, nullptr},
        {XK_Return, nullptr},
        {XK_F1, nullptr},
        {XK_dead_acute, nullptr},
        {XK_Cyrillic_shorti, nullptr}, // legacy keysym: the layout's Latin group names the key instead
        {0x1000007, nullptr},          // a control character
        {0x100D800, nullptr},          // a lone surrogate
        {0, nullptr},
    };
    for (const Case &c : cases) {
        const std::optional<QString> text = X11KeyboardMapping::keysymText(c.keysym);
        if (c.text)
            EXPECT_EQ(text, QString::fromUtf8(c.text)) << std::hex << c.keysym;
        else
            EXPECT_FALSE(text) << std::hex << c.keysym << " gave " << text->toStdString();
    }
}
