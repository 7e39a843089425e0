#include "TestUtil.h"

#include "ui/MessageBoxSizing.h"
#include "ui/WidgetTestKit.h"
#include "ui/app/ExternalAgentAlert.h"
#include "ui/app/PermissionHelp.h"
#include "platform/PermissionManager.h"

#include <QLabel>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A confirmation as the pages ask it: a short Chinese title, repeated as the text, and one sentence below.
std::unique_ptr<QMessageBox> confirmation(const QString &title, const QString &sentence)
{
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(sentence);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->addButton(QStringLiteral("清空"), QMessageBox::DestructiveRole);
    return box;
}

} // namespace

// Qt sizes a box to its texts' narrowest wrap, a few Chinese characters: the clear-history box came out 195 px wide
// with its title cut. Fitted, it is wide enough for the title bar's title and reads in whole lines.
TEST(MessageBoxSizingTest, AConfirmationIsWideEnoughForItsTitle)
{
    WidgetTestKit::useTestLook();
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("清空所有历史记录？"), QStringLiteral("这会删除所有听写历史记录，统计数据也会归零。")},
        {QStringLiteral("清空个人词典？"), QString()},
        {QStringLiteral("删除服务商「一个名字相当长的自定义服务商」？"),
         QStringLiteral("将同时删除它的 API Key 与模型，指向它的功能会回退到其它可用模型。")},
    };
    for (const auto &[title, sentence] : cases) {
        SCOPED_TRACE(title.toStdString());
        const auto box = confirmation(title, sentence);
        MessageBoxSizing::fitTitle(box.get());
        box->show();
        drainEvents();
        QFont bold = QApplication::font();
        bold.setBold(true);
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(title) + 100) << "the title bar's title fits";
        EXPECT_GE(box->width(), 320);
        EXPECT_LE(box->width(), 900);
        box->hide();
    }
    const auto unfitted = confirmation(cases[0].first, cases[0].second);
    unfitted->show();
    drainEvents();
    RecordProperty("unfittedWidth", unfitted->width());
}

// The agent link's alert shows a one-line goal in a field of one line's height, and only a long goal gets the
// scrolling field of full height; the whole goal is there either way.
TEST(MessageBoxSizingTest, TheAgentLinkAlertFitsItsGoal)
{
    WidgetTestKit::useTestLook();
    const QString shortGoal = QStringLiteral("整理下载文件夹");
    QString longGoal;
    for (int i = 0; i < 40; ++i)
        longGoal += QStringLiteral("第 %1 步：把下载文件夹里的发票按月份整理到报销目录，并且写一份清单。\n").arg(i + 1);
    const auto heightOf = [](const QString &goal) {
        std::unique_ptr<QMessageBox> box(ExternalAgentAlert::build(goal));
        auto *field = WidgetTestKit::requireChild<QPlainTextEdit>(box.get(), QStringLiteral("goal"));
        EXPECT_EQ(field->toPlainText(), goal);
        EXPECT_EQ(field->width(), ExternalAgentAlert::kGoalWidth);
        return std::pair{field->height(), QFontMetrics(field->font()).lineSpacing()};
    };
    const auto [shortHeight, line] = heightOf(shortGoal);
    EXPECT_LE(shortHeight, 2 * line + 16) << "was a 220 px area for one line";
    EXPECT_GE(shortHeight, line);
    EXPECT_EQ(heightOf(longGoal).first, ExternalAgentAlert::kGoalMaxHeight);
    QString threeLines = shortGoal + QStringLiteral("\n") + shortGoal + QStringLiteral("\n") + shortGoal;
    const int threeHeight = heightOf(threeLines).first;
    EXPECT_GE(threeHeight, 3 * line) << "three lines show whole";
    EXPECT_LT(threeHeight, ExternalAgentAlert::kGoalMaxHeight);
}

// The permission help's sentence is longer than a line: the box grows to every line of it. It came out one line high
// on the desktop, its sentence cut after "并在系统的声音设置".
TEST(MessageBoxSizingTest, ThePermissionHelpShowsItsWholeSentence)
{
    WidgetTestKit::useTestLook();
    for (const QString &anchor : {PermissionManager::kMicrophonePane, PermissionManager::kAccessibilityPane,
                                  PermissionManager::kAssistiveTechnologiesPane}) {
        SCOPED_TRACE(anchor.toStdString());
        PermissionHelp::show(anchor, nullptr);
        QMessageBox *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("quillon.permissionHelp") && w->isVisible())
                box = qobject_cast<QMessageBox *>(w);
        ASSERT_TRUE(box);
        drainEvents();
        auto *label = WidgetTestKit::requireChild<QLabel>(box, QStringLiteral("qt_msgbox_label"));
        EXPECT_EQ(label->text(), PermissionHelp::text(anchor));
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line of the sentence shows";
        EXPECT_GE(label->height(), 2 * QFontMetrics(label->font()).lineSpacing());
        box->close();
        drainEvents();
    }
}
