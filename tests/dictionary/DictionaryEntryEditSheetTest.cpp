/*
 * Drives the dictionary's edit sheet through its real widgets and checks what ends up in the
 * store. The alias parser is tested alone with a table of inputs; the other tests add entries,
 * open a sheet on one of them, type into its fields and then save or cancel. The sheet and the
 * tests share one dictionary, so entries added or removed while a sheet is open affect its checks
 * and its save.
 */
#include "DictionaryFixture.h"

#include "ui/main-window/dictionary/DictionaryEntryEditSheet.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using WidgetTestKit::requireChild;

namespace {

class DictionaryEntryEditSheetTest : public DictionaryFixture {
protected:
    std::unique_ptr<DictionaryEntryEditSheet> open(const DictEntry &entry)
    {
        auto sheet = std::make_unique<DictionaryEntryEditSheet>(*dict, entry);
        sheet->show();
        return sheet;
    }
    static QLineEdit *field(DictionaryEntryEditSheet &s, const QString &name)
    {
        return requireChild<QLineEdit>(&s, "quillon.dictEdit." + name);
    }
    static QPushButton *button(DictionaryEntryEditSheet &s, const QString &name)
    {
        return requireChild<QPushButton>(&s, "quillon.dictEdit." + name);
    }
    // The red line under the fields; empty when it is hidden.
    static QString message(DictionaryEntryEditSheet &s)
    {
        auto *label = requireChild<QLabel>(&s, "quillon.dictEdit.message");
        // A Qt widget counts as visible only while its parents are shown too, so this also reads
        // empty once the sheet has closed.
        return label->isVisible() ? label->text() : QString();
    }
};

} // namespace

// Repeats are found by comparing lower-case forms. "STRASSE" becomes "strasse", which differs from
// "straße", so both stay; "İst" becomes an i with a combining dot, the same as "i̇ST", so the
// later one is dropped.
TEST(DictionaryAliasParseTest, SplitsAtEverySeparatorAndDropsBlanksTheTermAndRepeats)
{
    const struct {
        QString text;
        QString term;
        QStringList expected;
    } cases[] = {
        {"", "React", {}},
        {"reakt, 瑞艾克特，re act;瑞克；reac\nriact",
         "React",
         {"reakt", "瑞艾克特", "re act", "瑞克", "reac", "riact"}},
        {",,， ；\n\u3000 ;", "React", {}},                          // separators and blanks only
        {" \treakt\u00a0 ,\u3000瑞克 ", "React", {"reakt", "瑞克"}}, // each piece trimmed
        {"REACT，reakt", " React ", {"reakt"}},                    // the term in another case, against the trimmed term
        {"Reakt，reakt，REAKT，瑞克", "React", {"Reakt", "瑞克"}}, // first form wins
        {"a\r\nb", "React", {"a", "b"}},                           // a carriage return is trimmed off its piece
        {"Straße，STRASSE，İst，i̇ST", "x", {"Straße", "STRASSE", "İst"}}, // lower-casing, not folding
    };
    for (const auto &c : cases)
        EXPECT_EQ(DictionaryEntryEditSheet::parseAliases(c.text, c.term), c.expected) << c.text.toStdString();
}

TEST_F(DictionaryEntryEditSheetTest, OpensWithTheEntryAndSavesAllFourValues)
{
    addTerm("Torvek", "人名");
    const DictEntry entry = addTerm("React", "前端", {"reakt", "瑞克"});
    auto sheet = open(entry);
    EXPECT_EQ(sheet->width(), DictionaryEntryEditSheet::kWidth);
    EXPECT_EQ(field(*sheet, "text")->text(), "React");
    EXPECT_EQ(field(*sheet, "hint")->text(), "前端");
    EXPECT_EQ(field(*sheet, "aliases")->text(), "reakt，瑞克");
    EXPECT_TRUE(requireChild<QAbstractButton>(sheet.get(), "quillon.dictEdit.enabled")->isChecked());
    EXPECT_TRUE(button(*sheet, "save")->isEnabled());
    EXPECT_EQ(message(*sheet), "");
    // An entry without aliases opens with an empty field. The temporary sheet lives until the end
    // of this statement.
    EXPECT_EQ(open(*find("Torvek"))->findChild<QLineEdit *>("quillon.dictEdit.aliases")->text(), "");

    field(*sheet, "text")->setText("  react.js\u3000");
    field(*sheet, "hint")->setText(" 框架 ");
    // Aliases are checked against the term as edited, not as opened: "REACT.JS" equals the new
    // "react.js" and goes, as does the blank between the two commas, which leaves two aliases.
    field(*sheet, "aliases")->setText("瑞克；REACT.JS,,\nreakt js");
    requireChild<QAbstractButton>(sheet.get(), "quillon.dictEdit.enabled")->click();
    // Return in a field presses the default button.
    QTest::keyClick(field(*sheet, "hint"), Qt::Key_Return);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_FALSE(sheet->isVisible());
    const DictEntry *saved = find("react.js");
    ASSERT_TRUE(saved);
    // The same id shows that the entry was changed in place, not replaced by a new one.
    EXPECT_EQ(saved->id, entry.id);
    EXPECT_EQ(saved->hint, "框架");
    EXPECT_EQ(saved->aliases, (QStringList{"瑞克", "reakt js"}));
    EXPECT_FALSE(saved->enabled);
    EXPECT_EQ(saved->source, DictEntry::Source::manual);

    // An empty misrecognition field removes every alias.
    auto again = open(*saved);
    field(*again, "aliases")->clear();
    button(*again, "save")->click();
    // No aliases is stored as an absent value, not as an empty list.
    EXPECT_EQ(find("react.js")->aliases, std::nullopt);
}

TEST_F(DictionaryEntryEditSheetTest, DuplicateTermsAreFlaggedAsTypedAndWhenTheStoreChanges)
{
    addTerm("Torvek", "", {}, false); // disabled entries count
    const DictEntry entry = addTerm("React");
    auto sheet = open(entry);

    // The comparison ignores case and surrounding blanks, so this matches "Torvek".
    field(*sheet, "text")->setText("torVEK ");
    EXPECT_EQ(message(*sheet), "已存在同名词条。");
    EXPECT_FALSE(button(*sheet, "save")->isEnabled());
    // Return must not get round the disabled save button.
    QTest::keyClick(field(*sheet, "text"), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    field(*sheet, "text")->setText("Torvek2");
    EXPECT_EQ(message(*sheet), "");
    EXPECT_TRUE(button(*sheet, "save")->isEnabled());

    // Another entry gains the term while the sheet is open.
    addTerm("torvek2");
    // Nothing was typed in between: the change in the store alone makes the sheet check its term
    // again.
    EXPECT_EQ(message(*sheet), "已存在同名词条。");
    EXPECT_FALSE(button(*sheet, "save")->isEnabled());

    // A blank term cannot be saved and says nothing.
    field(*sheet, "text")->setText(" \n ");
    EXPECT_EQ(message(*sheet), "");
    EXPECT_FALSE(button(*sheet, "save")->isEnabled());

    // The entry itself in another case is no duplicate.
    field(*sheet, "text")->setText("REACT");
    EXPECT_TRUE(button(*sheet, "save")->isEnabled());
    button(*sheet, "save")->click();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // The newest entry comes first, and the renamed one keeps its place between the other two.
    EXPECT_EQ(texts(), (QStringList{"torvek2", "REACT", "Torvek"}));
}

TEST_F(DictionaryEntryEditSheetTest, SavingAnEntryDeletedMeanwhileFailsAndTheSheetStays)
{
    addTerm("Torvek");
    const DictEntry entry = addTerm("React", "前端");
    auto sheet = open(entry);
    field(*sheet, "hint")->setText("框架");
    dict->removeEntries({entry.id});
    // A missing entry is no duplicate, so the button stays enabled and the failure shows only when
    // the save is tried.
    EXPECT_TRUE(button(*sheet, "save")->isEnabled());
    button(*sheet, "save")->click();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(message(*sheet), "保存失败，请检查词条是否重复。");
    EXPECT_EQ(field(*sheet, "hint")->text(), "框架");
    // The failed save does not add the deleted entry back.
    EXPECT_EQ(texts(), QStringList{"Torvek"});

    // The duplicate message takes the line while it applies; the failure comes back after it.
    field(*sheet, "text")->setText("TORVEK");
    EXPECT_EQ(message(*sheet), "已存在同名词条。");
    // "React" left the store with the deleted entry, so the term is free and the duplicate message
    // gives way.
    field(*sheet, "text")->setText("React");
    EXPECT_EQ(message(*sheet), "保存失败，请检查词条是否重复。");
    ASSERT_TRUE(sheet->errorText());

    button(*sheet, "cancel")->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_F(DictionaryEntryEditSheetTest, CancelLeavesTheEntryAsItWas)
{
    const DictEntry entry = addTerm("React", "前端", {"reakt"});
    auto sheet = open(entry);
    requireChild<QAbstractButton>(sheet.get(), "quillon.dictEdit.enabled")->click();
    field(*sheet, "text")->setText("Vue");
    field(*sheet, "aliases")->clear();
    button(*sheet, "cancel")->click();
    EXPECT_FALSE(sheet->isVisible());
    // Comparing the whole entry covers the switch, the term and the aliases at once: edits stay in
    // the sheet until it is saved.
    EXPECT_EQ(dict->entries(), QList<DictEntry>{entry});
}
