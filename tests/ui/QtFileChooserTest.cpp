/*
 * Checks the dialog that QtFileChooser builds and the coroutine that asks with it. The first test
 * only builds dialogs and reads back title, labels, file mode and filters. The second runs a full
 * round: the coroutine suspends in choose(), the test pumps events until a dialog is visible,
 * answers it from outside, and pumps again until the result has arrived.
 */
#include "TestUtil.h"

#include "ui/QtFileChooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(QtFileChooserTest, TheDialogPicksExistingFilesWithOurLabels)
{
    const FileChooser::Options options{"选择要给 Agent 的文件", "投喂给 Agent", "要上个月的报表", true, {}};
    std::unique_ptr<QFileDialog> dialog(QtFileChooser::build(options));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->windowTitle(), "选择要给 Agent 的文件");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "投喂给 Agent");
    EXPECT_EQ(dialog->labelText(QFileDialog::LookIn), "要上个月的报表");

    // The fourth option alone moves the mode from ExistingFiles to ExistingFile.
    const std::unique_ptr<QFileDialog> single(QtFileChooser::build({"固件", "打开", {}, false, "固件 (*.bin)"}));
    EXPECT_EQ(single->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(single->nameFilters(), QStringList{"固件 (*.bin)"});
}

TEST(QtFileChooserTest, ChoosingAnswersTheSelectionAndCancellingNothing)
{
    QTemporaryDir dir;
    writeFileBytes(dir.filePath("a.txt"), "a");
    QtFileChooser chooser;
    for (const bool accept : {true, false}) {
        // The outer optional says whether the coroutine has finished, the inner one is its answer.
        // With one layer, a cancelled dialog would look like one still waiting.
        std::optional<std::optional<QList<QUrl>>> outcome;
        // Named: the closure must outlive the suspended coroutine that reads its captures.
        const auto choose = [&]() -> QCoro::Task<void> {
            const FileChooser::Options options{"选择", "投喂给 Agent", {}, true, {}};
            QCoro::Task<std::optional<QList<QUrl>>> asked = chooser.choose(options);
            outcome = co_await std::move(asked);
        };
        QCoro::Task<void> choosing = choose();
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                // Visibility matters: a dialog that exists but is not on screen yet, or is hidden,
                // must not be answered.
                if (auto *found = qobject_cast<QFileDialog *>(widget); found && found->isVisible())
                    dialog = found;
            }
            return dialog != nullptr;
        }));
        if (accept) {
            dialog->selectFile(dir.filePath("a.txt"));
            // accept() is protected in QFileDialog, so it is reached by name through the
            // meta-object; reject() is public.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
        if (accept)
            EXPECT_EQ(*outcome, std::optional(QList<QUrl>{QUrl::fromLocalFile(dir.filePath("a.txt"))}));
        else
            EXPECT_EQ(*outcome, std::nullopt);
    }
}
