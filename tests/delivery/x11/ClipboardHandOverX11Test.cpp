#include "platform/linux/X11Clipboard.h"

#include "TestUtil.h"
#include "X11TestDesktop.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

// What we hold goes to the clipboard manager at the quit, unless its program marked it secret (a password manager's
// copy, which that program clears after a while): nobody may keep it longer than its program does.
TEST(ClipboardHandOverX11Test, ContentMarkedSecretIsNeverHandedToTheClipboardManager)
{
    struct Case {
        const char *what;
        QByteArray hint;
        X11Clipboard::HandOver expected;
    };
    const Case cases[] = {
        {"marked secret", "secret", X11Clipboard::HandOver::secret},
        {"a hint that marks nothing secret", "public", X11Clipboard::HandOver::saved},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess manager;
        manager.start(testHelperPath("selection_owner"), {QStringLiteral("manage"), QStringLiteral("saves")});
        ASSERT_TRUE(manager.waitLine(QStringLiteral("managing")));
        X11Clipboard clipboard(QClipboard::Clipboard);
        clipboard.writeItems({ClipboardItem{
            {{QStringLiteral("UTF8_STRING"), QByteArray("hunter2")}, {ClipboardItem::secretHintType, c.hint}}}});
        EXPECT_EQ(clipboard.handOverToManager(QDeadlineTimer(5000)), c.expected);
        // The manager says what it saved once it has answered; asked nothing, it says nothing.
        const bool saves = c.expected == X11Clipboard::HandOver::saved;
        const int wait = saves ? ChildProcess::kChildLineMs : 0;
        EXPECT_EQ(manager.waitLine(QStringLiteral("saved "), wait).has_value(), saves);
    }
}
