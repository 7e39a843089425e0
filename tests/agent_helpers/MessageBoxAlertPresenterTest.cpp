/*
 * Drives the real QMessageBox behind the presenter, once for each way of closing it. Each round
 * starts the question, runs the event loop until the box is visible, checks its content, closes it
 * and waits for the index of the button used. The answer is asynchronous, so events have to be
 * pumped both before the box can be found and after it is closed.
 */
#include "ui/MessageBoxAlertPresenter.h"

#include "QtPrinters.h"
#include "TaskOutcome.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Searches the application's top-level widgets on each pass and returns null if no visible box was
// found, so callers must check the result.
QMessageBox *openBox()
{
    QMessageBox *found = nullptr;
    pumpUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                found = box;
        }
        return found != nullptr;
    });
    return found;
}

} // namespace

TEST(MessageBoxAlertPresenterTest, ShowsTheWarningAndAnswersTheButtonUsed)
{
    MessageBoxAlertPresenter presenter;
    // Which way the box is closed, and the index it answers.
    const QList<std::pair<QString, int>> cases{{"执行", 0}, {"取消", 1}, {"Escape", 1}};
    for (const auto &[way, expected] : cases) {
        std::optional<int> answer;
        answerInto(presenter.askWarning("执行命令？", "sudo reboot", {"执行", "取消"}), answer);
        QMessageBox *box = openBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->text(), "执行命令？");
        EXPECT_EQ(box->informativeText(), "sudo reboot");
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), "执行");
        QStringList texts;
        QAbstractButton *target = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            texts.append(button->text());
            if (button->text() == way)
                target = button;
        }
        // Compared as sets, because the order in which the box returns its buttons does not matter
        // here.
        EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()), QSet<QString>({"执行", "取消"}));
        EXPECT_FALSE(answer.has_value());

        // No button is labelled "Escape", so in that round the target stays null and the key is
        // sent instead. It has to give 1, the same as 取消.
        if (target) {
            target->click();
        } else {
            // sendEvent delivers at once and does not take ownership, so the event can live on the
            // stack.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &escape);
        }
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); })) << qPrintable(way);
        EXPECT_EQ(*answer, expected) << qPrintable(way);
        drainEvents();
    }
}
