/*
 * These tests drive the correction sheet through its real widgets on real stores, and then compare
 * the dictionary and the history with what was typed. A test writes its records with open(),
 * builds a sheet on one of them, sets the editor's text and clicks save or cancel. The outcome is
 * read from three places: the dialog's result, the learned terms, and the record in memory or on
 * disk. The sheet works on the very stores the test inspects, so a change shows as soon as the
 * click returns.
 */
#include "HistoryFixture.h"

#include "stores/DictionaryStore.h"
#include "ui/main-window/history/CorrectionSheet.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

using WidgetTestKit::requireChild;

namespace {

class CorrectionSheetTest : public HistoryFixture {
protected:
    // The base constructor has run by now, so io already points at the temporary folder. The
    // dictionary and the history write through the same queue, and one io.flush() covers both.
    CorrectionSheetTest() { dict = std::make_unique<DictionaryStore>(io); }

    // Call open() first: history is null until then, and it is dereferenced here. The sheet gets
    // its own record argument, which may differ from what the store holds by the time it is saved.
    std::unique_ptr<CorrectionSheet> sheetFor(const DictationRecord &r)
    {
        auto sheet = std::make_unique<CorrectionSheet>(r, *dict, *history);
        sheet->show();
        return sheet;
    }
    static QPlainTextEdit *editor(CorrectionSheet &s)
    {
        return requireChild<QPlainTextEdit>(&s, "quillon.correction.editor");
    }
    static QPushButton *save(CorrectionSheet &s) { return requireChild<QPushButton>(&s, "quillon.correction.save"); }

    // A record whose delivered text came out of a failed polish.
    DictationRecord polished(const QString &text)
    {
        DictationRecord r = record(text, 60, false);
        r.rawTextFromASR = "原始识别";
        r.polishFailureReason = "超时";
        r.schemaVersion = 2;
        return r;
    }

    // Each entry becomes "term←alias|alias", so one list comparison checks terms, aliases and
    // their order. An entry without aliases ends in a bare arrow.
    QStringList terms() const
    {
        QStringList out;
        for (const DictEntry &e : dict->entries())
            out.append(e.text + "←" + e.aliases.value_or(QStringList{}).join("|"));
        return out;
    }

    std::unique_ptr<DictionaryStore> dict;
};

} // namespace

TEST_F(CorrectionSheetTest, SaveIsOfferedOnlyForAChangedNonBlankText)
{
    const DictationRecord r = polished("今天用 reaction 写了个页面");
    open({r});
    auto sheet = sheetFor(r);
    EXPECT_EQ(sheet->width(), CorrectionSheet::kWidth);
    EXPECT_GE(editor(*sheet)->height(), CorrectionSheet::kEditorMinHeight);
    EXPECT_EQ(editor(*sheet)->toPlainText(), r.renderText);
    EXPECT_FALSE(save(*sheet)->isEnabled());
    // The second sample holds a space, a newline, a tab and U+3000, the full-width space that
    // Chinese input methods type. All of them count as blank, so a save can't empty a record.
    for (const QString &blank : {QString(), QStringLiteral(" \n\t\u3000")}) {
        editor(*sheet)->setPlainText(blank);
        EXPECT_FALSE(save(*sheet)->isEnabled()) << blank.toStdString();
    }
    editor(*sheet)->setPlainText(r.renderText);
    EXPECT_FALSE(save(*sheet)->isEnabled());

    // Only a trailing space: offered, learns nothing, stores the trimmed text and clears the polish failure.
    editor(*sheet)->setPlainText(r.renderText + " ");
    // The button compares the text as typed, while the save trims it. That is why one added space
    // enables saving and yet leaves renderText equal to the original.
    EXPECT_TRUE(save(*sheet)->isEnabled());
    save(*sheet)->click();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(dict->entries().isEmpty());
    const DictationRecord stored = history->records().first();
    EXPECT_EQ(stored.renderText, r.renderText);
    EXPECT_EQ(stored.textAfterHUDReview, r.renderText);
    EXPECT_EQ(stored.polishFailureReason, std::nullopt);
    EXPECT_EQ(stored.rawTextFromASR, "原始识别");
    // The checks above read the store in memory. This one flushes the queue and parses the file,
    // so the cleared failure is known to be written too.
    EXPECT_EQ(onDisk().first().polishFailureReason, std::nullopt);
}

// The sheet as it shows: its title bar names it and no heading inside says it again, and the editor's text stands
// clear of the field's outline, on the left as at the top.
TEST_F(CorrectionSheetTest, TheTextStandsClearOfTheFieldAndNoHeadingRepeatsTheTitle)
{
    const DictationRecord r = polished("今天用 reaction 写了个页面");
    open({r});
    auto sheet = sheetFor(r);
    ASSERT_FALSE(sheet->windowTitle().isEmpty());
    for (const QLabel *label : sheet->findChildren<QLabel *>())
        EXPECT_NE(label->text(), sheet->windowTitle()) << "a heading repeats the sheet's title";
    QPlainTextEdit *field = editor(*sheet);
    // A cursor on the document without a position stands at its start, so this is where the first
    // character is drawn. cursorRect() answers in viewport coordinates, and mapTo() adds the
    // viewport's offset inside the field, so that the margin is measured from the outline.
    const QRect caret = field->cursorRect(QTextCursor(field->document()));
    const QPoint first = field->viewport()->mapTo(field, caret.topLeft());
    // The outline's pixel and a clear margin inside it.
    const int clear = 8;
    EXPECT_GE(first.x(), clear) << "the text starts " << first.x() << " px from the field's left edge";
    EXPECT_GE(first.y(), clear) << "the text starts " << first.y() << " px from the field's top";
}

TEST_F(CorrectionSheetTest, LearnsTheSmallestChangeAndStoresTheWholeText)
{
    // 45 characters on each side put the change past the limit of 40 that the table names. The
    // save must still store the text; it just learns nothing from it.
    const QString longOld = QString(45, u'甲');
    const QString longNew = QString(45, u'乙');
    const struct {
        QString before;
        QString typed;
        QStringList learned; // the dictionary afterwards
        QString stored;
    } cases[] = {
        {"今天用 reaction 写了个页面，很顺利",
         "今天用 React 写了个页面，很顺利\n",
         {"React←reaction"},
         "今天用 React 写了个页面，很顺利"},
        {"开头" + longOld + "结尾", "开头" + longNew + "结尾", {}, "开头" + longNew + "结尾"}, // over 40 characters
        {"连接 server 失败", "连接 service 失败", {"ice←er"}, "连接 service 失败"}, // no widening to the word
        {"两个 reactions", "两个 reaction", {}, "两个 reaction"},                   // deletion only
        {"发给拖维克", "发给 torvek", {"Torvek←拖维克"}, "发给 torvek"},            // an existing term in another case
    };
    // The learned pair is what remains once the common start and end are taken off. "server" and
    // "service" share "serv", which leaves "er" and "ice", hence "ice←er". "reaction" and "React"
    // differ from their first letter, since case counts, so the whole words are paired.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The dictionary outlives the round, so it is emptied to make terms() show this case's
        // learning alone.
        dict->setEntries({});
        if (c.typed.contains("torvek"))
            dict->add("Torvek", "人名", {}, DictEntry::Source::manual);
        const DictationRecord r = record(c.before, 60, false);
        open({r});
        auto sheet = sheetFor(r);
        editor(*sheet)->setPlainText(c.typed);
        save(*sheet)->click();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(terms(), c.learned);
        EXPECT_EQ(history->records().first().renderText, c.stored);
    }
    // The dictionary still holds the last case's entry. Its hint shows that the alias was added to
    // the existing "Torvek" and that no new entry took its place.
    EXPECT_EQ(dict->entries().first().hint, "人名");
}

TEST_F(CorrectionSheetTest, RecordDeletedMeanwhileStillLearnsAndCloses)
{
    const DictationRecord gone = record("用 reaction 写", 60, false);
    const DictationRecord other = record("另一条", 120, false);
    open({gone, other});
    auto sheet = sheetFor(gone);
    // The removal happens between showing the sheet and saving, so the sheet holds a record the
    // store no longer has. The save must neither bring it back nor write into the other record.
    history->remove({gone.id});
    editor(*sheet)->setPlainText("用 React 写");
    save(*sheet)->click();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(terms(), QStringList{"React←reaction"});
    ASSERT_EQ(history->records().size(), 1);
    EXPECT_EQ(history->records().first().id, other.id);
    EXPECT_EQ(history->records().first().renderText, "另一条");
}

TEST_F(CorrectionSheetTest, CancelChangesNothingAndNoBreakSpacesAreNoEdit)
{
    // The editor keeps no-break spaces as they are: an untouched text is no change.
    const DictationRecord r = record("共\u00a0100\u00a0元", 60, false);
    open({r});
    auto sheet = sheetFor(r);
    // QPlainTextEdit::toPlainText() turns U+00A0 into an ordinary space. A comparison built on it
    // would find this untouched text changed and would offer the save.
    EXPECT_FALSE(save(*sheet)->isEnabled());
    editor(*sheet)->setPlainText("共 200 元");
    requireChild<QPushButton>(sheet.get(), "quillon.correction.cancel")->click();
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    ASSERT_EQ(history->records().size(), 1);
    EXPECT_EQ(history->records().first().renderText, r.renderText);
    EXPECT_TRUE(dict->entries().isEmpty());
}
