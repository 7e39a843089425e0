/*
 * Checks the widget test helpers first, then the geometry and painting of SettingsCard. The
 * geometry tests resize a card, activate its layout and read the children's rectangles; the
 * painting test grabs the card into an image and compares single pixels. The fixture sets the test
 * look before each card test.
 */
#include "ui/settings/SettingsCard.h"

#include "ui/Palette.h"
#include "ui/WidgetTestKit.h"

#include <QLabel>
#include <QLayout>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST(WidgetTestKitTest, MissingChildNamesWhatIsPresent)
{
    QWidget root;
    auto *a = new QLabel(&root);
    a->setObjectName(QStringLiteral("alpha"));
    // Placed under alpha instead of the root, so the list of present names expected below proves
    // that the helper looks at nested children too.
    auto *b = new QWidget(a);
    b->setObjectName(QStringLiteral("beta"));
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&root, QStringLiteral("alpha")), a);
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // A missing child is reported as a test failure as well as a null result; the reporter
        // above collects these failures so that they do not fail this test.
        EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&root, QStringLiteral("gamma")), nullptr);
        EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&root, QStringLiteral("beta")), nullptr)
            << "wrong type is missing too";
    }
    // Fatal on purpose: asking the array for a result it does not hold aborts the program.
    ASSERT_EQ(failures.size(), 2);
    EXPECT_THAT(failures.GetTestPartResult(0).message(), ::testing::HasSubstr("\"gamma\""));
    EXPECT_THAT(failures.GetTestPartResult(0).message(), ::testing::HasSubstr("present: alpha, beta"));
    // A quarter of black over white leaves 255 * 0.75 = 191.25, stored as 191.
    EXPECT_EQ(WidgetTestKit::blend(QColor(255, 255, 255), QColor(0, 0, 0), 0.25), QColor(191, 191, 191));
}

class SettingsCardTest : public ::testing::Test {
protected:
    void SetUp() override { WidgetTestKit::useTestLook(); }
};

TEST_F(SettingsCardTest, LayoutMarginsSpacingAndGap)
{
    auto *trailing = new QLabel(QStringLiteral("状态"));
    auto *content = new QWidget;
    content->setFixedHeight(40);
    SettingsCard card(QStringLiteral("设备按键"), trailing, content);
    card.resize(400, card.sizeHint().height());
    // The card is never shown, so the layout has to be run by hand before any geometry is read.
    card.layout()->activate();
    EXPECT_EQ(card.layout()->contentsMargins(), QMargins(18, 18, 18, 18));
    EXPECT_EQ(content->geometry().left(), 18);
    EXPECT_EQ(content->geometry().width(), 400 - 36) << "content takes the full width";
    const int headingBottom = std::max(card.titleLabel()->geometry().bottom(), trailing->geometry().bottom());
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a heading ending at
    // row 40 and content starting at row 55 have 14 rows between them.
    EXPECT_EQ(content->geometry().top() - headingBottom - 1, 14);
    EXPECT_EQ(trailing->geometry().right(), 400 - 18 - 1) << "trailing at the right end";
    EXPECT_EQ(card.titleLabel()->font().pixelSize(), 13);
    EXPECT_EQ(card.titleLabel()->font().weight(), QFont::DemiBold);
}

TEST_F(SettingsCardTest, LongTitleKeepsTheGap)
{
    const QString longTitle = QString(QStringLiteral("很长的标题")).repeated(20);
    for (QWidget *trailing : {static_cast<QWidget *>(nullptr), static_cast<QWidget *>(new QLabel("x"))}) {
        SettingsCard card(longTitle, trailing, nullptr);
        card.resize(300, 80);
        card.layout()->activate();
        const int headingRight = 300 - 18;
        // With no trailing widget the title is measured against the inner edge of the right
        // margin, 300 - 18 = 282.
        const int limit = trailing ? trailing->geometry().left() : headingRight;
        EXPECT_GE(limit - (card.titleLabel()->geometry().right() + 1), 12) << "trailing " << (trailing != nullptr);
    }
}

TEST_F(SettingsCardTest, PaintsTheSharedCard)
{
    SettingsCard card(QStringLiteral("键盘快捷键"), nullptr, nullptr);
    card.resize(200, 100);
    const QImage img = WidgetTestKit::grabImage(&card);
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << "corner outside the rounding";
    const QColor base = controlBackground(&card);
    EXPECT_PIXEL(img, QPoint(100, 50), base, 0);
    // The 1-wide hairline straddles the edge, so half of it lands on the outermost row, over the background.
    EXPECT_PIXEL(img, QPoint(100, 99), WidgetTestKit::blend(base, primaryColor(&card), 0.08 * 0.5), 2);
    // The left edge gets the same half share: 0.08 * 0.5 = 0.04 of the primary colour over the
    // background.
    EXPECT_PIXEL(img, QPoint(0, 50), WidgetTestKit::blend(base, primaryColor(&card), 0.08 * 0.5), 2);
}
