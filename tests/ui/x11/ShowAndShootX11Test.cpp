#include "ui/WidgetTestKit.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(ShowAndShootTest, PassesForDrawableTextAndFailsForAMissingGlyph)
{
    WidgetTestKit::useTestLook();
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("跟 AI 干活，用说的。")));
        EXPECT_TRUE(WidgetTestKit::showAndShoot(&window, QStringLiteral("show-and-shoot-ok")));
    }
    // A noncharacter, which Unicode keeps out of interchanged text for good: no font on any machine draws it. A
    // private-use character did not hold, as desktops bring fonts that fill some (MathJax's draws U+E000).
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("非字符 \uFDD0")));
        const ::testing::AssertionResult result =
            WidgetTestKit::showAndShoot(&window, QStringLiteral("show-and-shoot-missing"));
        EXPECT_FALSE(result);
        EXPECT_NE(std::string(result.message()).find("\uFDD0"), std::string::npos) << result.message();
    }
}
