// gtest first: Xlib's macros (None, Bool, ...) break its headers.
#include <gtest/gtest.h>

#include "platform/linux/X11Connection.h"

#include <QDir>

#include <memory>

namespace {

qsizetype openFiles()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

} // namespace

// Most services hold a connection from the start but speak to the server only when the user asks for them: the
// start opens none of theirs.
TEST(X11ConnectionTest, OpensAtItsFirstUseAndClosesWithIt)
{
    const qsizetype before = openFiles();
    auto x = std::make_unique<X11Connection>();
    EXPECT_EQ(openFiles(), before) << "nothing opened before the first use";
    ASSERT_NE(x->display(), nullptr) << "needs an X server";
    EXPECT_EQ(openFiles(), before + 1);
    EXPECT_EQ(x->display(), x->display()) << "one connection";
    EXPECT_NE(x->atom("WM_NAME"), 0u);
    x.reset();
    EXPECT_EQ(openFiles(), before);
}
