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
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("私用区 \uE000")));
        const ::testing::AssertionResult result =
            WidgetTestKit::showAndShoot(&window, QStringLiteral("show-and-shoot-missing"));
        EXPECT_FALSE(result);
        EXPECT_NE(std::string(result.message()).find("\uE000"), std::string::npos) << result.message();
    }
}
