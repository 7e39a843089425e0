/*
 * These tests operate the history page as a user would, through its lists, row menus, buttons and
 * dialogs, and then check the stores, the files and the fakes behind it. A test writes its records
 * or run logs, calls open(), builds a page and finds the widgets by object name. Menus are
 * triggered through their actions and need not be on screen. Row widgets are made when the event
 * loop turns and agent logs load in the background, so many checks first drain events or pump
 * until a condition holds. The later tests cover which rows have widgets, what the list's model
 * says about each row, and row heights.
 */
#include "HistoryFixture.h"

#include "ui/ApplicationFontFollower.h"
#include "ui/main-window/history/AgentRunLog.h"
#include "ui/main-window/history/HistoryFormat.h"
#include "ui/main-window/history/HistoryRow.h"

#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using WidgetTestKit::requireChild;

namespace {

// Hidden items and separators are left out, and disabled ones stay in. An item that should be
// offered but greyed is therefore checked through action() and isEnabled().
QStringList texts(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator() && action->isVisible())
            out.append(action->text());
    return out;
}

// The text must match in full, including the "…" character. Hidden items are found too, so a hit
// here doesn't prove that the user sees the item; texts() does.
QAction *action(const QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    ADD_FAILURE() << "no menu item " << text.toStdString() << "; present: " << texts(menu).join(", ").toStdString();
    return nullptr;
}

class HistoryPageTest : public HistoryFixture {
protected:
    // The stores must be open before this. The fixed size matters to the tests that count rows,
    // because the viewport decides how many rows get a widget.
    std::unique_ptr<HistoryPage> page(HistoryPageViews views = {})
    {
        auto p = std::make_unique<HistoryPage>(services(), std::move(views));
        p->resize(800, 600);
        p->show();
        return p;
    }

    static HistoryPageViews withMining()
    {
        HistoryPageViews views;
        // A plain dialog stands in for the mining sheet: the page has something to open, and these
        // tests need nothing of its content.
        views.mining = [](QWidget *parent) { return new QDialog(parent); };
        return views;
    }

    QListWidget *list(HistoryPage &p, const char *name = "quillon.history.dictationList")
    {
        return requireChild<QListWidget>(&p, name);
    }

    // Opens the menu of the row at index and returns it.
    QMenu *rowMenu(HistoryPage &p, int index, const char *name = "quillon.history.dictationList")
    {
        QListWidget *l = list(p, name);
        // The signal is emitted directly, with no mouse event. Its position is in viewport
        // coordinates, which visualItemRect() also uses, so the centre lands on the wanted row.
        // The row has to exist, as item() gives null beyond the end.
        Q_EMIT l->customContextMenuRequested(l->visualItemRect(l->item(index)).center());
        EXPECT_TRUE(p.contextMenu());
        return p.contextMenu();
    }

    QToolButton *button(HistoryPage &p, const QString &name)
    {
        return requireChild<QToolButton>(&p, "quillon.history." + name);
    }
};

} // namespace

TEST_F(HistoryPageTest, EmptyHistoryShowsTheHintAndNothingToActOn)
{
    open();
    auto p = page(withMining());
    auto *empty = requireChild<QWidget>(p.get(), "quillon.history.empty");
    EXPECT_EQ(requireChild<QLabel>(empty, "title")->text(), "暂无听写记录");
    EXPECT_EQ(requireChild<QLabel>(empty, "description")->text(), "每次成功听写都会记录在这里");
    EXPECT_FALSE(button(*p, "deleteSelected")->isVisible());
    EXPECT_TRUE(button(*p, "mining")->isVisible());
    // The view is supplied, so the button shows; it is the empty history that disables it.
    EXPECT_FALSE(button(*p, "mining")->isEnabled());
    EXPECT_FALSE(action(p->optionsMenu(), "清空全部历史…")->isEnabled());

    // The audio switch changes its setting and the note below it, nothing else.
    EXPECT_TRUE(action(p->optionsMenu(), "保存原始语音")->isChecked());
    EXPECT_TRUE(texts(p->optionsMenu()).contains("每条记录会附带原音，可回放"));
    action(p->optionsMenu(), "保存原始语音")->trigger();
    EXPECT_EQ(settings.boolValue("history.saveAudio"), false);
    EXPECT_TRUE(texts(p->optionsMenu()).contains("仅存文字，不保留录音"));
    // open() has written an empty list, so the file exists and the check rests on onDisk():
    // switching audio off must add no record.
    EXPECT_FALSE(QFile::exists(io.filePath("history.json")) && !onDisk().isEmpty());
}

TEST_F(HistoryPageTest, WithoutTheirViewsMiningAndCorrectionAreHidden)
{
    open({record("一")});
    auto p = page();
    EXPECT_FALSE(button(*p, "mining")->isVisible());
    EXPECT_FALSE(texts(rowMenu(*p, 0)).contains("纠正并学习…"));

    HistoryPageViews views = withMining();
    // The factory notes the text it was called with, which proves that the clicked row's record
    // reaches it.
    QList<QString> corrected;
    views.correction = [&](const DictationRecord &r, QWidget *parent) {
        corrected.append(r.renderText);
        return new QDialog(parent);
    };
    // A second page on the same stores, this time with both factories. The first page stays open
    // beside it and keeps its own views.
    auto withViews = page(views);
    EXPECT_TRUE(button(*withViews, "mining")->isEnabled());
    button(*withViews, "mining")->click();
    ASSERT_TRUE(withViews->sheet());
    // The mining dialog is dismissed before the correction one is opened, so the page has one
    // sheet at a time.
    withViews->sheet()->reject();
    action(rowMenu(*withViews, 0), "纠正并学习…")->trigger();
    EXPECT_EQ(corrected, QList<QString>{"一"});
}

TEST_F(HistoryPageTest, DeletingTheSelectionRemovesRecordsAndTheirAudio)
{
    const QList<DictationRecord> records{record("一"), record("二"), record("三"), record("四")};
    open(records);
    auto p = page();
    QListWidget *l = list(*p);
    ASSERT_EQ(l->count(), 4);

    // One selected row gives the plain label; from the second on, the label carries the count,
    // here 3 in full-width brackets.
    l->item(0)->setSelected(true);
    EXPECT_TRUE(button(*p, "deleteSelected")->isVisible());
    EXPECT_EQ(button(*p, "deleteSelected")->text(), "删除");
    l->item(1)->setSelected(true);
    l->item(2)->setSelected(true);
    EXPECT_EQ(button(*p, "deleteSelected")->text(), "删除所选（3）");
    EXPECT_EQ(button(*p, "deleteSelected")->toolTip(), "删除选中的记录（含原音）");

    button(*p, "deleteSelected")->click();
    EXPECT_TRUE(p->selection().isEmpty());
    EXPECT_FALSE(button(*p, "deleteSelected")->isVisible());
    // onDisk() flushes the queue before it reads, so the checks on the audio files below also come
    // after the queued work is done.
    const auto kept = onDisk();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].id, records[3].id);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(QFile::exists(audioPath(records[i]))) << i;
    EXPECT_TRUE(QFile::exists(audioPath(records[3])));
    EXPECT_EQ(list(*p)->count(), 1);
}

TEST_F(HistoryPageTest, DeletingThePlayingRecordStopsItFirst)
{
    struct Case {
        const char *name;
        bool bySelection;
        int deleted; // row index; row 0 plays
        bool stillPlaying;
    };
    // Row 0 plays in every case. Deleting row 0 must stop it and deleting row 1 must leave it
    // playing, and both ways of deleting, the button and the row's menu, are held to the same
    // rule.
    for (const Case c : {Case{"selection, playing", true, 0, false}, Case{"menu, playing", false, 0, false},
                         Case{"selection, another", true, 1, true}, Case{"menu, another", false, 1, true}}) {
        const QList<DictationRecord> records{record("甲"), record("乙")};
        open(records);
        auto p = page();
        player.toggle(records[0].id, audioURL(records[0]));
        ASSERT_TRUE(clip.playing);
        if (c.bySelection) {
            list(*p)->item(c.deleted)->setSelected(true);
            button(*p, "deleteSelected")->click();
        } else {
            action(rowMenu(*p, c.deleted), "删除")->trigger();
        }
        EXPECT_EQ(player.playingID().has_value(), c.stillPlaying) << c.name;
        EXPECT_EQ(clip.playing, c.stillPlaying) << c.name;
        EXPECT_EQ(history->records().size(), 1) << c.name;
        // The player belongs to the fixture and outlives this round's page, so the cases that
        // leave it playing are stopped here.
        player.stop();
    }
}

TEST_F(HistoryPageTest, ClearAllAsksAndOnlyClearClears)
{
    const QList<DictationRecord> records{record("甲"), record("乙")};
    open(records);
    auto p = page();
    // Row 1 is selected and row 0 plays, so the clearing below has both a selection and a clip to
    // get rid of.
    list(*p)->item(1)->setSelected(true);
    player.toggle(records[0].id, audioURL(records[0]));

    // Each call triggers the menu item and fetches the page's current question anew. The three
    // calls answer with cancel, Escape and clear, in that order, so the first two must leave the
    // records in place for the third.
    const auto ask = [&] {
        action(p->optionsMenu(), "清空全部历史…")->trigger();
        QMessageBox *box = p->confirmation();
        EXPECT_TRUE(box && box->isVisible());
        return box;
    };
    QMessageBox *box = ask();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "清空所有历史记录？");
    EXPECT_EQ(box->informativeText(), "这会删除所有听写历史记录，统计数据也会归零。");
    EXPECT_EQ(box->buttonRole(requireChild<QPushButton>(box, "cancel")), QMessageBox::RejectRole);
    // The roles tell Qt which button Escape stands for, which the next question relies on.
    EXPECT_EQ(box->buttonRole(requireChild<QPushButton>(box, "clear")), QMessageBox::DestructiveRole);
    requireChild<QPushButton>(box, "cancel")->click();
    EXPECT_EQ(history->records().size(), 2);

    box = ask();
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(history->records().size(), 2);
    EXPECT_TRUE(player.playingID());

    box = ask();
    requireChild<QPushButton>(box, "clear")->click();
    EXPECT_TRUE(history->records().isEmpty());
    EXPECT_TRUE(p->selection().isEmpty());
    EXPECT_FALSE(player.playingID()) << "its audio is gone with it";
    EXPECT_FALSE(clip.playing);
    // The folder and the file are changed through the queue, so a look at the disk before this
    // flush could still find them.
    io.flush();
    EXPECT_FALSE(QDir(io.filePath("audio")).exists());
    EXPECT_TRUE(onDisk().isEmpty());
    EXPECT_TRUE(requireChild<QWidget>(p.get(), "quillon.history.empty")->isVisible());
}

TEST_F(HistoryPageTest, ChoosingAShorterRetentionRemovesOldRecordsAtOnce)
{
    // One minute past a full day, 86460 seconds, so "1d" drops this record and keeps the one of a
    // minute ago.
    const DictationRecord old = record("旧", 86400 + 60);
    const DictationRecord fresh = record("新", 60);
    open({fresh, old});
    // Stored while no page watched: opening the page applies nothing.
    settings.setValue("history.retention", "1d");
    auto p = page();
    // The expired record is still there although the stored setting is "1d": building the page
    // reads the setting and deletes nothing.
    EXPECT_EQ(history->records().size(), 2);
    // Back to "forever", so that picking one day from the menu below is a real change. Lengthening
    // the period deletes nothing either.
    settings.setValue("history.retention", "forever");
    EXPECT_EQ(history->records().size(), 2);

    QStringList choices;
    // The retention choices are what remains of the checkable items once the audio switch is taken
    // out, in menu order.
    for (QAction *a : p->optionsMenu()->actions())
        if (a->isCheckable() && a->text() != "保存原始语音")
            choices.append(a->text());
    EXPECT_EQ(choices, QStringList({"保留 1 天", "保留 1 周", "保留 1 个月", "保留 1 年", "永久保留"}));
    EXPECT_TRUE(action(p->optionsMenu(), "永久保留")->isChecked());

    action(p->optionsMenu(), "保留 1 天")->trigger();
    EXPECT_EQ(settings.stringValue("history.retention"), "1d");
    EXPECT_TRUE(action(p->optionsMenu(), "保留 1 天")->isChecked());
    EXPECT_FALSE(action(p->optionsMenu(), "永久保留")->isChecked());
    ASSERT_EQ(history->records().size(), 1);
    const auto saved = onDisk();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].id, fresh.id);
    EXPECT_FALSE(QFile::exists(audioPath(old)));

    action(p->optionsMenu(), "永久保留")->trigger();
    // Choosing "forever" again keeps what is left and brings nothing back.
    EXPECT_EQ(history->records().size(), 1);
}

TEST_F(HistoryPageTest, RowMenusFollowVerboseAndCopyTextsAsStored)
{
    DictationRecord reviewed = record("你好。\n");
    // The three texts of this record differ in more than surrounding blanks, so a verbose menu has
    // a copy item for each. The second record's stages differ from its text by trailing blanks
    // alone, and its verbose menu stays as short as the plain one.
    reviewed.rawTextFromASR = "你好";
    reviewed.textBeforeHUDReview = "你好。";
    reviewed.textAfterHUDReview = "你好！ ";
    DictationRecord spaced = record("同样");
    spaced.textAfterHUDReview = "同样 \n";
    spaced.rawTextFromASR = "同样\n";
    open({reviewed, spaced});

    struct Case {
        bool verbose;
        int row;
        QStringList items;
    };
    const Case cases[] = {
        {false, 0, {"查看详情…", "复制文字", "删除"}},
        {true, 0, {"查看详情…", "复制文字", "复制 textAfterHUDReview", "复制 rawTextFromASR", "删除"}},
        {true, 1, {"查看详情…", "复制文字", "删除"}},
    };
    for (const Case &c : cases) {
        // The setting is written before the page is built, and each case gets a page of its own.
        settings.setValue("debug.verbose", c.verbose);
        auto p = page();
        EXPECT_EQ(texts(rowMenu(*p, c.row)), c.items) << c.verbose << " row " << c.row;
    }

    // The last case left verbose on, so this page's menu has the extra copy items that the table
    // needs.
    auto p = page();
    const struct {
        const char *item;
        // The trailing newline and space are part of what is expected. Blanks are ignored when the
        // menu decides what to offer, but not when it copies.
        QString copied;
    } copies[] = {{"复制文字", "你好。\n"}, {"复制 textAfterHUDReview", "你好！ "}, {"复制 rawTextFromASR", "你好"}};
    for (const auto &copy : copies) {
        // A known text goes in first, so an action that copies nothing can't pass on what the
        // round before left behind.
        QGuiApplication::clipboard()->setText("before");
        action(rowMenu(*p, 0), copy.item)->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), copy.copied) << copy.item;
    }

    action(rowMenu(*p, 0), "查看详情…")->trigger();
    ASSERT_TRUE(p->sheet());
    EXPECT_EQ(p->sheet()->objectName(), "quillon.historyDetail");
    EXPECT_TRUE(p->sheet()->isVisible());
    EXPECT_EQ(p->sheet()->windowModality(), Qt::WindowModal);
}

TEST_F(HistoryPageTest, AgentTabLoadsOnEveryVisitAndKeepsRunningRuns)
{
    writeRun("done1", "整理下载", "done", "整理好了");
    writeRun("done2", "装软件", "failed", "");
    writeRun("live", "填表格");
    // The log of "live" has no status line, and its id is also in the running set, which is what
    // protects it from deletion below.
    running.running = {"live"};
    open();
    settings.setValue("debug.verbose", true);
    auto p = page();
    EXPECT_FALSE(agents->everLoaded()) << "the dictation tab reads nothing";

    requireChild<QToolButton>(p.get(), "agent")->click();
    EXPECT_EQ(p->tab(), HistoryPage::Tab::agent);
    // The click just starts the reading. No events have been processed since, so the page must
    // still show its loading text.
    ASSERT_TRUE(agents->loading());
    EXPECT_EQ(requireChild<QLabel>(requireChild<QWidget>(p.get(), "quillon.history.empty"), "description")->text(),
              "正在读取任务日志…");
    ASSERT_TRUE(pumpUntil([&] { return !agents->loading(); }));
    QListWidget *l = list(*p, "quillon.history.agentList");
    ASSERT_EQ(l->count(), 3);
    EXPECT_FALSE(button(*p, "options")->isVisible());
    EXPECT_TRUE(button(*p, "agentOptions")->isVisible());

    // Rows are found by run id, so the test doesn't depend on how runs with equal start times are
    // sorted. It gives -1 for an unknown id, which rowMenu() can't take.
    const auto rowOf = [&](const QString &id) {
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->data(Qt::UserRole).toString() == id)
                return i;
        return -1;
    };
    QMenu *menu = rowMenu(*p, rowOf("done1"), "quillon.history.agentList");
    EXPECT_EQ(texts(menu), QStringList({"复制目标", "复制总结", "在文件管理器中显示日志", "删除"}));
    action(menu, "复制总结")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "整理好了");
    action(rowMenu(*p, rowOf("done1"), "quillon.history.agentList"), "在文件管理器中显示日志")->trigger();
    EXPECT_EQ(desktop.revealed, QStringList{sessions() + "/done1.jsonl"});
    // This run's summary is empty, so there is nothing to copy and the item is left out. Deleting
    // a running task is different: that item stays and is disabled.
    EXPECT_FALSE(texts(rowMenu(*p, rowOf("done2"), "quillon.history.agentList")).contains("复制总结"));
    EXPECT_FALSE(action(rowMenu(*p, rowOf("live"), "quillon.history.agentList"), "删除")->isEnabled());
    action(p->agentOptionsMenu(), "在文件管理器中显示日志目录")->trigger();
    EXPECT_EQ(desktop.revealed.last(), sessions());

    // Deleting all three by selection keeps the running one.
    l->selectAll();
    // The label counts what is selected, so it says 3 although the running task will be kept.
    EXPECT_EQ(button(*p, "agentDeleteSelected")->text(), "删除所选（3）");
    button(*p, "agentDeleteSelected")->click();
    // The deletion is queued; without this flush the log files could still be there when they are
    // looked for.
    io.flush();
    EXPECT_TRUE(p->agentSelection().isEmpty());
    EXPECT_TRUE(QFile::exists(sessions() + "/live.jsonl"));
    EXPECT_FALSE(QFile::exists(sessions() + "/done1.jsonl"));

    // A run that ended in the background shows after "刷新"; clearing all keeps the running one again.
    writeRun("later", "新任务", "done", "好");
    action(p->agentOptionsMenu(), "刷新")->trigger();
    ASSERT_TRUE(pumpUntil([&] { return !agents->loading(); }));
    // The kept "live" and the new "later" make two.
    EXPECT_EQ(list(*p, "quillon.history.agentList")->count(), 2);
    action(p->agentOptionsMenu(), "清空全部任务记录…")->trigger();
    ASSERT_TRUE(p->confirmation());
    EXPECT_EQ(p->confirmation()->text(), "清空所有任务记录？");
    requireChild<QPushButton>(p->confirmation(), "clear")->click();
    io.flush();
    EXPECT_TRUE(QFile::exists(sessions() + "/live.jsonl"));
    EXPECT_FALSE(QFile::exists(sessions() + "/later.jsonl"));

    // Every switch back to the tab reads the folder again.
    requireChild<QToolButton>(p.get(), "dictation")->click();
    writeRun("another", "再一个", "done", "");
    requireChild<QToolButton>(p.get(), "agent")->click();
    ASSERT_TRUE(pumpUntil([&] { return !agents->loading(); }));
    // Again two: "live", which outlasted the clearing, and "another", written while the other tab
    // was showing.
    EXPECT_EQ(list(*p, "quillon.history.agentList")->count(), 2);
}

TEST_F(HistoryPageTest, VerboseOffHidesTheRevealItems)
{
    writeRun("done1", "整理下载", "done", "整理好了");
    open();
    auto p = page();
    p->setTab(HistoryPage::Tab::agent);
    // The tab is set by a call here, not a click, and loads in the same way.
    ASSERT_TRUE(pumpUntil([&] { return !agents->loading(); }));
    EXPECT_FALSE(texts(rowMenu(*p, 0, "quillon.history.agentList")).contains("在文件管理器中显示日志"));
    EXPECT_FALSE(texts(p->agentOptionsMenu()).contains("在文件管理器中显示日志目录"));
    EXPECT_TRUE(texts(p->agentOptionsMenu()).contains("只保留最近 200 个任务"));
}

TEST_F(HistoryPageTest, ClickingARowsTextSelectsTheRowAndTheTextStaysSelectable)
{
    open({record("明天上午十点在三楼会议室开周会"), record("帮我把这段话翻译成英文"), record("好的，收到。")});
    settings.setValue("debug.verbose", true);
    auto p = page();
    QListWidget *l = list(*p);
    ASSERT_EQ(l->count(), 3);
    const auto rowText = [&](int index) {
        return requireChild<QLabel>(l->itemWidget(l->item(index)), QStringLiteral("text"));
    };
    // findChild() gives null for a row without a stage label, so the use below is guarded by an
    // assertion. Verbose is switched on above for the sake of these labels.
    const auto stageValue = [&](int index) {
        return l->itemWidget(l->item(index))->findChild<QLabel *>(QStringLiteral("value"));
    };

    QLabel *text = rowText(1);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The click goes to the label and not to the list. A label with selectable text takes mouse
    // presses itself, so the page has to pass the selection on to the row.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(l->selectedItems(), QList<QListWidgetItem *>{l->item(1)});
    EXPECT_TRUE(button(*p, "deleteSelected")->isVisible());
    EXPECT_EQ(button(*p, "deleteSelected")->text(), "删除");

    // Ctrl adds a row, also from a stage's text; a plain click on another text selects only that row.
    ASSERT_TRUE(stageValue(2));
    QTest::mouseClick(stageValue(2), Qt::LeftButton, Qt::ControlModifier, QPoint(4, 4));
    EXPECT_EQ(button(*p, "deleteSelected")->text(), "删除所选（2）");
    QTest::mouseClick(rowText(0), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(l->selectedItems(), QList<QListWidgetItem *>{l->item(0)});

    // Dragging over the text still selects part of it for copying.
    QLabel *first = rowText(0);
    // Half a line height keeps the drag on the first line. Its end lies at the measured width of
    // the first four characters, so the drag covers part of the text in any font.
    const int y = first->fontMetrics().height() / 2;
    QTest::mousePress(first, Qt::LeftButton, {}, QPoint(1, y));
    QTest::mouseMove(first, QPoint(first->fontMetrics().horizontalAdvance(QStringLiteral("明天上午")), y));
    QTest::mouseRelease(first, Qt::LeftButton, {},
                        QPoint(first->fontMetrics().horizontalAdvance(QStringLiteral("明天上午")), y));
    EXPECT_TRUE(first->hasSelectedText());
    WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(p.get()), QStringLiteral("history-row-selected-by-text"));
}

TEST_F(HistoryPageTest, TheOptionsMenuShowsItsNoteWholeTheFirstTime)
{
    open({record("一")});
    auto p = page();
    QToolButton *options = button(*p, "options");
    QMenu *menu = options->menu();
    ASSERT_TRUE(menu);
    // As the button opens it: below the button, the first time.
    menu->popup(options->mapToGlobal(QPoint(0, options->height())));
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    drainEvents();
    QAction *note = action(menu, QStringLiteral("每条记录会附带原音，可回放"));
    ASSERT_TRUE(note);
    const QRect item = menu->actionGeometry(note);
    // The item needs its text's width and at least 8 pixels more; a menu sized before the note was
    // laid out would fall short of that.
    const int textWidth = QFontMetrics(menu->font()).horizontalAdvance(note->text());
    EXPECT_GE(item.width(), textWidth + 8) << "the note is cut";
    // A wide enough item could still run past the menu's edge, so its right side is checked as
    // well.
    EXPECT_LE(item.right(), menu->width());
    WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(menu), QStringLiteral("history-options-menu"));
    menu->hide();
}

// A full history costs the rows in sight, not a widget per record; scrolling makes the rows it reaches and drops
// the ones it leaves.
TEST_F(HistoryPageTest, RowsAreMadeAsTheyComeIntoSight)
{
    // Each record is one second older than the one before, so row i shows record i. The first
    // three get a recording file, enough for the play button checked below.
    QList<DictationRecord> records;
    for (int i = 0; i < 500; ++i)
        records.append(record(QStringLiteral("第 %1 条听写").arg(i), 60 + i, i < 3));
    open(records);
    auto p = page();
    QListWidget *l = list(*p);
    ASSERT_EQ(l->count(), 500);
    // Counting the HistoryRow children counts the widgets that exist. The bound of 40 leaves room
    // for rows made ahead and still fails at once if all 500 are built.
    const auto rows = [&] { return p->findChildren<HistoryRow *>().size(); };
    EXPECT_GE(rows(), 5);
    EXPECT_LE(rows(), 40) << "rows are made for what is in sight";
    ASSERT_TRUE(l->itemWidget(l->item(0)));
    EXPECT_TRUE(l->itemWidget(l->item(0))->findChild<QToolButton *>("play")) << "its recording was found";

    l->scrollToBottom();
    // Scrolling makes no row by itself; the widget appears after the event loop has turned. Events
    // are then drained again, so that the rows left behind are gone before the next checks.
    ASSERT_TRUE(pumpUntil([&] { return l->itemWidget(l->item(499)) != nullptr; }));
    drainEvents();
    EXPECT_EQ(requireChild<QLabel>(l->itemWidget(l->item(499)), "text")->text(), QStringLiteral("第 499 条听写"));
    EXPECT_FALSE(l->itemWidget(l->item(0))) << "a row far out of sight is dropped";
    EXPECT_LE(rows(), 40);

    // Selection and menus work on rows that have no widget now.
    l->item(0)->setSelected(true);
    EXPECT_EQ(p->selection(), QSet<QUuid>{records[0].id});
}

// A dictation adds its record before its text is pasted: the page puts in that one row and keeps the others, and a
// page that is not on screen takes the change in only when it is shown.
TEST_F(HistoryPageTest, ANewRecordAddsOneRowAndAHiddenPageWaitsUntilShown)
{
    QList<DictationRecord> records;
    for (int i = 0; i < 20; ++i)
        records.append(record(QStringLiteral("旧 %1").arg(i), 60 + i, false));
    open(records);
    auto p = page();
    // Rows are made during event handling, so this must come before the first row's widget is
    // taken as a reference.
    drainEvents();
    QListWidget *l = list(*p);
    QWidget *firstRow = l->itemWidget(l->item(0));
    ASSERT_TRUE(firstRow);
    // This row is selected to be followed: the insertion at the top moves it from index 1 to 2,
    // and its selection has to move with it.
    l->item(1)->setSelected(true);

    HistoryStore::NewDictation dictation;
    dictation.rawTextFromASR = dictation.renderText = QStringLiteral("新的一条");
    const QUuid added = history->add(dictation);
    // The same pointer means the same list. A rebuilt list would lose the scroll position and
    // every row widget.
    ASSERT_EQ(list(*p), l) << "the list is not made again";
    ASSERT_EQ(l->count(), 21);
    EXPECT_EQ(l->item(0)->data(Qt::UserRole).toUuid(), added);
    EXPECT_EQ(l->itemWidget(l->item(1)), firstRow) << "the other rows stay as they are";
    EXPECT_TRUE(l->item(2)->isSelected());
    drainEvents();
    ASSERT_TRUE(l->itemWidget(l->item(0)));
    EXPECT_EQ(requireChild<QLabel>(l->itemWidget(l->item(0)), "text")->text(), QStringLiteral("新的一条"));

    // The correction sheet's change makes that one row again.
    QWidget *addedRow = l->itemWidget(l->item(0));
    history->update(added, QStringLiteral("改过的"));
    drainEvents();
    ASSERT_TRUE(l->itemWidget(l->item(0)));
    // The corrected row gets a new widget while its neighbour keeps the old one, so an update is
    // confined to the record it concerns.
    EXPECT_NE(l->itemWidget(l->item(0)), addedRow);
    EXPECT_EQ(requireChild<QLabel>(l->itemWidget(l->item(0)), "text")->text(), QStringLiteral("改过的"));
    EXPECT_EQ(l->itemWidget(l->item(1)), firstRow);

    // Closing the window only hides it: nothing happens until the page is shown again.
    p->hide();
    // The number of row widgets is noted to show that the hidden page builds and drops none while
    // the store changes under it.
    const int rowsBefore = p->findChildren<HistoryRow *>().size();
    dictation.renderText = QStringLiteral("窗口关着时");
    const QUuid whileHidden = history->add(dictation);
    // One record is added and one removed, so the count is 21 before and after. The ids at both
    // ends, checked below, tell whether the change was taken in.
    history->remove({records[19].id});
    drainEvents();
    ASSERT_EQ(list(*p), l);
    EXPECT_EQ(l->count(), 21);
    EXPECT_EQ(p->findChildren<HistoryRow *>().size(), rowsBefore);
    p->show();
    ASSERT_EQ(list(*p), l);
    ASSERT_EQ(l->count(), 21);
    EXPECT_EQ(l->item(0)->data(Qt::UserRole).toUuid(), whileHidden);
    // The new order is the hidden addition, the earlier one, then records 0 to 18, which puts
    // record 18 at index 20.
    EXPECT_EQ(l->item(20)->data(Qt::UserRole).toUuid(), records[18].id);
    // The selection is kept by record: it still names record 1 after both additions and the wait
    // while hidden.
    EXPECT_EQ(p->selection(), QSet<QUuid>{records[1].id});
}

// Every row carries its text in the list's model, whether its widget is made or not: type-ahead finds a row by its
// text, a screen reader reads the whole row through the list's accessible items, and the list's delegate paints the
// text of a row whose widget a fast scroll has not made yet.
TEST_F(HistoryPageTest, RowsCarryTheirTextForReadersTypeAheadAndPainting)
{
    DictationRecord meeting = record(QStringLiteral("明天上午十点开会"));
    meeting.appName = QStringLiteral("Gedit");
    // Seconds are cut, not rounded: 3.9 is read out as 3. The text has eight characters, hence "8
    // 字" in the spoken line.
    meeting.durationSec = 3.9;
    const DictationRecord empty = record(QString(), 90, false);
    QList<DictationRecord> records{meeting, empty};
    for (int i = 0; i < 300; ++i)
        records.append(record(QStringLiteral("第 %1 条听写").arg(i), 120 + i, false));
    // Dated 9000 seconds back, well behind the 300 records before it, the newest of which is 120
    // and the oldest 419 seconds old. So it is the last row, index 302.
    const DictationRecord last = record(QStringLiteral("帮我翻译成英文"), 9000, false);
    records.append(last);
    open(records);
    auto p = page();
    QListWidget *l = list(*p);
    ASSERT_EQ(l->count(), 303);
    const int lastRow = 302;
    ASSERT_FALSE(l->itemWidget(l->item(lastRow))) << "far out of sight: no widget";

    // Both helpers ask the model and not a widget, so they work for rows out of sight. One reads
    // the text that is painted and searched, the other the line for screen readers.
    const auto shown = [&](int row) { return l->model()->index(row, 0).data(Qt::DisplayRole).toString(); };
    const auto read = [&](int row) { return l->model()->index(row, 0).data(Qt::AccessibleTextRole).toString(); };
    EXPECT_EQ(shown(0), QStringLiteral("明天上午十点开会"));
    EXPECT_EQ(shown(1), QStringLiteral("（空）"));
    EXPECT_EQ(shown(lastRow), QStringLiteral("帮我翻译成英文"));
    EXPECT_EQ(read(0), QStringLiteral("明天上午十点开会，") + HistoryFormat::dateText(meeting.date) +
                           QStringLiteral("，Gedit，8 字，3 秒"));
    // The placeholder stands for the missing text but isn't counted, hence 0 characters. No
    // application is named, so that part drops out along with its comma.
    EXPECT_EQ(read(1),
              QStringLiteral("（空），") + HistoryFormat::dateText(empty.date) + QStringLiteral("，0 字，3 秒"));

    // The list's accessible items are the rows, named by their text.
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(l);
    ASSERT_TRUE(view && view->tableInterface());
    // The first row has a widget and the last has none; both must be reported alike.
    for (const int row : {0, lastRow}) {
        QAccessibleInterface *cell = view->tableInterface()->cellAt(row, 0);
        ASSERT_TRUE(cell) << row;
        EXPECT_EQ(cell->role(), QAccessible::ListItem) << row;
        EXPECT_EQ(cell->text(QAccessible::Name), read(row)) << row;
    }

    // The delegate paints the text of a row whose widget is not made, and leaves a made row to its widget.
    const auto inkOf = [&](int row) {
        // The delegate paints one row on a white image of its own, and pixels darker than mid-grey
        // are counted as ink. No widget is part of this picture, so the result is the delegate's
        // work alone.
        QImage image(400, 60, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(l);
        // A focus frame would count as ink and spoil the expected zero.
        option.state &= ~QStyle::State_HasFocus;
        option.rect = image.rect();
        option.widget = l;
        l->itemDelegate()->paint(&painter, option, l->model()->index(row, 0));
        painter.end();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        return dark;
    };
    ASSERT_TRUE(l->itemWidget(l->item(0)));
    // If the delegate drew here too, its text would show through or around the row's own labels.
    EXPECT_EQ(inkOf(0), 0) << "the row's widget draws it";
    EXPECT_GT(inkOf(lastRow), 0) << "its text until its widget is made";

    // Type-ahead goes to the row whose text begins with what is typed, out of sight or not (as an input method
    // commits it: a key event carrying the text).
    l->setFocus();
    // Key code 0 with a text leaves the list nothing but the text to go by. Qt's type-ahead
    // matches it against the start of each display text, and the last record is the one that
    // begins with this character.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("帮"));
    QCoreApplication::sendEvent(l, &typed);
    ASSERT_TRUE(l->currentItem());
    EXPECT_EQ(l->currentItem()->data(Qt::UserRole).toUuid(), last.id);

    // A corrected text is the row's text at once.
    history->update(meeting.id, QStringLiteral("改过的文字"));
    // No events are processed after the update, so the model's text must change within the call,
    // ahead of the new row widget.
    EXPECT_EQ(shown(0), QStringLiteral("改过的文字"));
    EXPECT_TRUE(read(0).startsWith(QStringLiteral("改过的文字，"))) << read(0).toStdString();

    // The agent runs' rows too.
    writeRun("done1", "整理下载", "done", "整理好了");
    writeRun("live", "填表格");
    running.running = {"live"};
    p->setTab(HistoryPage::Tab::agent);
    // Both conditions are needed: before the first load begins, loading() alone could be false and
    // the list still empty.
    ASSERT_TRUE(pumpUntil([&] { return agents->everLoaded() && !agents->loading(); }));
    QListWidget *runs = list(*p, "quillon.history.agentList");
    ASSERT_EQ(runs->count(), 2);
    for (int i = 0; i < runs->count(); ++i) {
        const QModelIndex index = runs->model()->index(i, 0);
        // The list and the store keep the same order, so row i is compared with run i whichever of
        // the two comes first.
        const AgentHistoryRow &run = agents->rows().at(i);
        const QString when = AgentRunLog::dateText(run.date, QDateTime::currentDateTime());
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), run.goal);
        // The spoken line is goal, state, summary, then date. The running task has no summary and
        // goes from its state straight to the date.
        EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(),
                  run.id == "done1" ? QStringLiteral("整理下载，已完成，整理好了，") + when
                                    : QStringLiteral("填表格，进行中，") + when);
    }
}

// At a 14-point desktop font every row is as tall as its content, the first and the later ones alike, whether the font
// is set before the page is built or changes while it shows (the rows grow with their texts, none keeps the height
// of an estimate or of the wrapping label's guess at a narrower width), and the same again at the default font.
TEST_F(HistoryPageTest, EveryRowFitsItsContentAtEveryFontSize)
{
    // The font belongs to the whole application, so it is kept here and put back at the end;
    // otherwise later tests would run at 14 points.
    const QFont before = QApplication::font();
    // The follower has to exist before the first font change below, and it stays until the test
    // ends.
    ApplicationFontFollower follower{nullptr};
    open({record(QStringLiteral("短的一条")),
          record(QStringLiteral("把这段话发给产品组，明天上午十点开会，记得带上上周的数据和新版的设计稿。"), 120),
          record(QStringLiteral("第一行\n第二行\n第三行\n第四行"), 180, false),
          record(QStringLiteral("Quillon turns speech into text in any application on the desktop."), 240)});
    const auto setPoints = [](qreal points) {
        QFont font = QApplication::font();
        font.setPointSizeF(points);
        QApplication::setFont(font);
        drainEvents();
    };
    // Each made row's height against the height its content needs at its width; the rows that differ by more
    // than a pixel or two.
    const auto misfits = [&](HistoryPage &p) {
        // Rows are made and resized in the event loop, so measuring has to wait until that has
        // settled.
        drainEvents();
        QListWidget *l = list(p);
        QStringList out;
        int made = 0;
        for (int row = 0; row < l->count(); ++row) {
            QWidget *widget = l->itemWidget(l->item(row));
            if (!widget)
                continue;
            ++made;
            // Wrapped text needs a different height at each width, so the row is asked for the
            // height at the width it really has. A row that doesn't depend on width is judged by
            // its size hint.
            const int needed =
                widget->hasHeightForWidth() ? widget->heightForWidth(widget->width()) : widget->sizeHint().height();
            const int shown = l->visualItemRect(l->item(row)).height();
            // The list's item may be off by up to 2 pixels either way, but the widget itself must
            // not be a pixel too short, since that would cut its text.
            if (std::abs(shown - needed) > 2 || widget->height() < needed)
                out << QStringLiteral("row %1: %2 px for %3 px of content").arg(row).arg(shown).arg(needed);
        }
        // Rows without a widget are skipped above. Without this line, a page that made no rows
        // would return an empty list and pass.
        if (made < 4)
            out << QStringLiteral("only %1 rows made").arg(made);
        return out;
    };

    auto shown = page();
    EXPECT_EQ(misfits(*shown), QStringList()) << "at the default font";
    setPoints(14);
    EXPECT_EQ(misfits(*shown), QStringList()) << "changed while the page shows";
    // The first page stays open beside this one. One had to grow its rows and the other starts
    // with the large font, and both must come out right.
    auto built = page();
    EXPECT_EQ(misfits(*built), QStringList()) << "set before the page is built";
    QApplication::setFont(before);
    drainEvents();
    // Going back is checked on the first page, whose rows now have to shrink; a row that kept its
    // larger height would be listed.
    EXPECT_EQ(misfits(*shown), QStringList()) << "back at the default font";
}
