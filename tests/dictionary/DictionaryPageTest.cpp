#include "DictionaryFixture.h"
#include "HeavyUserStores.h"

#include "support/Text.h"
#include "ui/Inks.h"
#include "ui/main-window/components/WordChip.h"
#include "ui/main-window/dictionary/DictionaryEntryEditSheet.h"
#include "ui/main-window/dictionary/DictionaryPage.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>

using WidgetTestKit::requireChild;

namespace {

class DictionaryPageTest : public DictionaryFixture {
protected:
    std::unique_ptr<DictionaryPage> page()
    {
        auto p = std::make_unique<DictionaryPage>(*dict, clipboard, delivery);
        p->resize(760, 520);
        p->show();
        return p;
    }

    QString counts(DictionaryPage &p) { return requireChild<QLabel>(&p, "quillon.dictionary.counts")->text(); }
    QLineEdit *edit(DictionaryPage &p, const QString &name)
    {
        return requireChild<QLineEdit>(&p, "quillon.dictionary." + name);
    }
    QPushButton *addButton(DictionaryPage &p) { return requireChild<QPushButton>(&p, "quillon.dictionary.add"); }

    QAction *menuItem(DictionaryPage &p, const QString &prefix)
    {
        for (QAction *a : p.bulkMenu()->actions())
            if (!a->isSeparator() && a->text().startsWith(prefix))
                return a;
        ADD_FAILURE() << "no menu item starting with " << prefix.toStdString();
        return nullptr;
    }

    // The chips on the page, in flow order; the page holds no chip outside its flow.
    QStringList chipTexts(DictionaryPage &p)
    {
        QStringList out;
        const auto *flow = p.findChild<QWidget *>("quillon.dictionary.chips");
        for (int i = 0; flow && flow->layout() && i < flow->layout()->count(); ++i)
            if (const auto *chip = qobject_cast<const WordChip *>(flow->layout()->itemAt(i)->widget()))
                out.append(chip->entry().text);
        EXPECT_EQ(p.findChildren<WordChip *>("quillon.dictionary.chip").size(), out.size());
        return out;
    }
    WordChip *chip(DictionaryPage &p, const QString &text)
    {
        for (WordChip *c : p.findChildren<WordChip *>("quillon.dictionary.chip"))
            if (c->entry().text == text)
                return c;
        ADD_FAILURE() << "no chip " << text.toStdString();
        return nullptr;
    }
    // Presses one of the chip's buttons; the chip reports on a later turn of the event loop.
    void press(WordChip *c, const char *button)
    {
        requireChild<QAbstractButton>(c, button)->click();
        drainEvents();
    }

    // The label of the entries area when no chips show ("empty" or "noMatch"), else null.
    QLabel *entriesText(DictionaryPage &p, const char *name)
    {
        return p.findChild<QLabel *>(QStringLiteral("quillon.dictionary.") + name);
    }

    void typeAndReturn(QLineEdit *field, const QString &text)
    {
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

} // namespace

TEST(DictionaryTrimTest, TheAddRowTrimsSpacesWhileTheStoreAndSheetsAlsoTrimLineBreaks)
{
    // The add row and the search trim spaces only; the edit sheet, the correction sheet and the store trim line
    // breaks too.
    const struct {
        QString text;
        QString spacesTrimmed;
        QString allTrimmed;
    } cases[] = {
        {"\u3000词条\u3000", "词条", "词条"},
        {"\u00a0词条\u00a0", "词条", "词条"},
        {"\t词条 ", "词条", "词条"},
        {"\n词条\n", "\n词条\n", "词条"},
        {" \u2028词 条\u0085 ", "\u2028词 条\u0085", "词 条"},
        {"\u200b词条", "\u200b词条", "\u200b词条"}, // a zero-width space is no space separator
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Text::trimmedSpaces(c.text), c.spacesTrimmed) << c.text.toStdString();
        EXPECT_EQ(Text::trimmed(c.text), c.allTrimmed) << c.text.toStdString();
    }
}

TEST(DictionaryPageFilterTest, SearchesTextAndNoteIgnoringCaseAndSurroundingSpaces)
{
    const auto entry = [](QString text, QString hint, QStringList aliases = {}) {
        DictEntry e;
        e.id = QUuid::createUuid();
        e.text = std::move(text);
        e.hint = std::move(hint);
        e.aliases = std::move(aliases);
        return e;
    };
    const QList<DictEntry> entries = {entry("React", "前端框架"), entry("Torvek", "人名"),
                                      entry("Kafka", "", {"卡夫卡"}), entry("İstanbul", "")};
    const struct {
        QString search;
        QStringList expected;
    } cases[] = {
        {"", {"React", "Torvek", "Kafka", "İstanbul"}},
        {" \t\u3000 ", {"React", "Torvek", "Kafka", "İstanbul"}}, // only spaces: everything
        {"react", {"React"}},
        {"\u00a0REA\u3000", {"React"}}, // spaces of any kind trimmed, case ignored
        {"人名", {"Torvek"}},           // the note is searched
        {"卡夫卡", {}},                 // aliases are not
        {"\nrea", {}},                  // line breaks are not trimmed
        {"i̇stan", {"İstanbul"}},        // full lower-casing, not a locale's
        {"k", {"Torvek", "Kafka"}},
    };
    for (const auto &c : cases) {
        QStringList got;
        for (const DictEntry &e : DictionaryPage::filteredEntries(entries, c.search))
            got.append(e.text);
        EXPECT_EQ(got, c.expected) << c.search.toStdString();
    }
    EXPECT_EQ(DictionaryPage::enabledCount(entries), 4);
}

TEST_F(DictionaryPageTest, EmptyDictionaryShowsTheEmptyTextWhateverTheSearchAndNothingToRemove)
{
    auto p = page();
    EXPECT_EQ(counts(*p), "0 条 · 启用 0");
    EXPECT_EQ(menuItem(*p, "删除已停用的")->text(), "删除已停用的（0 条）");
    EXPECT_FALSE(menuItem(*p, "删除已停用的")->isEnabled());
    EXPECT_FALSE(menuItem(*p, "清空词典…")->isEnabled());
    EXPECT_TRUE(menuItem(*p, "全部启用")->isEnabled());
    ASSERT_TRUE(entriesText(*p, "empty"));
    EXPECT_EQ(entriesText(*p, "empty")->text(),
              "暂无词条。可在输入后正常改字让词典学习，也可手动添加，或主动使用「历史记录 → 归纳关键字」。");

    edit(*p, "search")->setText("abc");
    EXPECT_TRUE(entriesText(*p, "empty"));
    EXPECT_FALSE(entriesText(*p, "noMatch"));
    EXPECT_TRUE(chipTexts(*p).isEmpty());
}

TEST_F(DictionaryPageTest, CountsChipsAndTheNoMatchTextFollowTheStoreAndTheSearch)
{
    addTerm("Torvek", "人名");
    addTerm("Kafka", "", {}, false);
    auto p = page();
    EXPECT_EQ(counts(*p), "2 条 · 启用 1");
    EXPECT_EQ(chipTexts(*p), (QStringList{"Kafka", "Torvek"}));
    EXPECT_EQ(menuItem(*p, "删除已停用的")->text(), "删除已停用的（1 条）");
    EXPECT_TRUE(menuItem(*p, "删除已停用的")->isEnabled());

    // A change made elsewhere (automatic learning, mining) shows after it, on the next turn of the event loop.
    dict->add("React", "前端框架", {}, DictEntry::Source::automatic);
    drainEvents();
    EXPECT_EQ(counts(*p), "3 条 · 启用 2");
    EXPECT_EQ(chipTexts(*p), (QStringList{"React", "Kafka", "Torvek"}));

    edit(*p, "search")->setText("  人名");
    EXPECT_EQ(chipTexts(*p), QStringList{"Torvek"});
    edit(*p, "search")->setText("  zzz ");
    ASSERT_TRUE(entriesText(*p, "noMatch"));
    EXPECT_EQ(entriesText(*p, "noMatch")->text(), "没有匹配「  zzz 」的词条");
    EXPECT_FALSE(entriesText(*p, "empty"));
    EXPECT_TRUE(chipTexts(*p).isEmpty());
}

TEST_F(DictionaryPageTest, AddRowAddsOneManualTermWithTheMisrecognitionUnsplit)
{
    addTerm("Torvek");
    auto p = page();
    edit(*p, "newText")->setText("\u3000Quillon ");
    edit(*p, "newHint")->setText(" 产品名 ");
    edit(*p, "newAlias")->setText(" 奎林,quill on ");
    QTest::mouseClick(addButton(*p), Qt::LeftButton);
    drainEvents();

    EXPECT_EQ(chipTexts(*p), (QStringList{"Quillon", "Torvek"}));
    const DictEntry &added = dict->entries().first();
    EXPECT_EQ(added.hint, "产品名");
    EXPECT_EQ(added.aliases, QStringList{"奎林,quill on"});
    EXPECT_EQ(added.source, DictEntry::Source::manual);
    EXPECT_TRUE(added.enabled);
    for (const char *name : {"newText", "newHint", "newAlias"})
        EXPECT_EQ(edit(*p, name)->text(), "") << name;
    EXPECT_EQ(textsOnDisk(), (QStringList{"Quillon", "Torvek"}));

    // Return in the note field adds too; a misrecognition equal to the term is dropped by the store.
    edit(*p, "newText")->setText("Kafka");
    edit(*p, "newAlias")->setText("Kafka");
    typeAndReturn(edit(*p, "newHint"), "中间件");
    EXPECT_EQ(dict->entries().first().text, "Kafka");
    EXPECT_EQ(dict->entries().first().aliases, QStringList{});
}

TEST_F(DictionaryPageTest, RefusedAddsEmptyTheRowOnlyWhenTheTermIsNotBlank)
{
    addTerm("Torvek");
    auto p = page();

    // A term that differs only in letter case: nothing added, nothing said, the row emptied.
    edit(*p, "newText")->setText("TORVEK");
    edit(*p, "newHint")->setText("人名");
    typeAndReturn(edit(*p, "newAlias"), "托维克");
    EXPECT_EQ(texts(), QStringList{"Torvek"});
    EXPECT_FALSE(dict->entries().first().aliases.value_or(QStringList{}).contains("托维克"));
    for (const char *name : {"newText", "newHint", "newAlias"})
        EXPECT_EQ(edit(*p, name)->text(), "") << name;

    // Only spaces: the button is disabled and Return in any field keeps everything as typed.
    edit(*p, "newText")->setText(" \t\u3000");
    edit(*p, "newHint")->setText("人名");
    edit(*p, "newAlias")->setText("托维克");
    EXPECT_FALSE(addButton(*p)->isEnabled());
    for (const char *name : {"newText", "newHint", "newAlias"})
        QTest::keyClick(edit(*p, name), Qt::Key_Return);
    EXPECT_EQ(texts(), QStringList{"Torvek"});
    EXPECT_EQ(edit(*p, "newHint")->text(), "人名");
    EXPECT_EQ(edit(*p, "newAlias")->text(), "托维克");
    edit(*p, "newText")->setText("x");
    EXPECT_TRUE(addButton(*p)->isEnabled());
}

TEST_F(DictionaryPageTest, DisableAllThenRemoveDisabledEmptiesWithoutAskingAndNothingIsRelearned)
{
    addTerm("Torvek");
    addTerm("Kafka", "自动学习", {}, true, DictEntry::Source::automatic);
    auto p = page();
    EXPECT_EQ(menuItem(*p, "删除已停用的")->text(), "删除已停用的（0 条）");
    EXPECT_FALSE(menuItem(*p, "删除已停用的")->isEnabled());

    menuItem(*p, "全部停用")->trigger();
    drainEvents();
    EXPECT_EQ(counts(*p), "2 条 · 启用 0");
    EXPECT_EQ(menuItem(*p, "删除已停用的")->text(), "删除已停用的（2 条）");
    menuItem(*p, "删除已停用的")->trigger();
    drainEvents();
    EXPECT_FALSE(p->clearConfirmation());
    EXPECT_TRUE(dict->entries().isEmpty());
    EXPECT_TRUE(entriesText(*p, "empty"));
    EXPECT_TRUE(textsOnDisk().isEmpty());

    EXPECT_FALSE(relearns("托维克", "Torvek"));
    EXPECT_FALSE(relearns("卡夫卡", "Kafka"));
    EXPECT_TRUE(relearns("瑞阿克特", "React")); // a term never removed is learned as usual

    menuItem(*p, "全部启用")->trigger();
    drainEvents();
    EXPECT_EQ(counts(*p), "1 条 · 启用 1");
}

TEST_F(DictionaryPageTest, ClearAsksWithTheCountAndCancelKeepsEverything)
{
    addTerm("Torvek");
    addTerm("Kafka");
    auto p = page();
    menuItem(*p, "清空词典…")->trigger();
    QMessageBox *box = p->clearConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), "清空个人词典？");
    EXPECT_EQ(box->text(), "将删除全部个人词条，不可恢复。");
    auto *clear = requireChild<QPushButton>(box, "clear");
    EXPECT_EQ(clear->text(), "清空（2 条）");
    EXPECT_EQ(box->buttonRole(clear), QMessageBox::DestructiveRole);
    EXPECT_EQ(box->defaultButton(), requireChild<QPushButton>(box, "cancel"));

    // A term learned while the dialog is open is counted by its button.
    addTerm("React");
    drainEvents();
    EXPECT_EQ(clear->text(), "清空（3 条）");

    // Return takes the default button: nothing is removed.
    QTest::keyClick(box, Qt::Key_Return);
    drainEvents();
    EXPECT_FALSE(p->clearConfirmation());
    EXPECT_EQ(texts(), (QStringList{"React", "Kafka", "Torvek"}));

    menuItem(*p, "清空词典…")->trigger();
    ASSERT_TRUE(p->clearConfirmation());
    requireChild<QPushButton>(p->clearConfirmation(), "clear")->click();
    drainEvents();
    EXPECT_FALSE(p->clearConfirmation());
    EXPECT_TRUE(dict->entries().isEmpty());
    EXPECT_TRUE(textsOnDisk().isEmpty());
    EXPECT_EQ(counts(*p), "0 条 · 启用 0");
    EXPECT_FALSE(relearns("瑞阿克特", "React"));
}

TEST_F(DictionaryPageTest, ChipsToggleEditAndDeleteAtOnce)
{
    addTerm("Torvek", "人名");
    addTerm("Kafka");
    auto p = page();

    press(chip(*p, "Kafka"), "delete");
    EXPECT_FALSE(p->clearConfirmation());
    EXPECT_EQ(texts(), QStringList{"Torvek"});
    EXPECT_EQ(chipTexts(*p), QStringList{"Torvek"});
    EXPECT_FALSE(relearns("卡夫卡", "Kafka"));

    // A click on the capsule flips the term.
    WidgetTestKit::click(requireChild<QLabel>(chip(*p, "Torvek"), "term"));
    drainEvents();
    EXPECT_FALSE(dict->entries().first().enabled);
    EXPECT_EQ(counts(*p), "1 条 · 启用 0");

    press(chip(*p, "Torvek"), "edit");
    ASSERT_TRUE(p->editSheet());
    ASSERT_TRUE(p->editingEntry());
    EXPECT_EQ(p->editingEntry()->text, "Torvek");
    requireChild<QPushButton>(p->editSheet(), "quillon.dictEdit.cancel")->click();
    drainEvents();
    EXPECT_FALSE(p->editSheet());
    EXPECT_FALSE(p->editingEntry());
}

// At the size the main window gives it, a large dictionary's page makes the chips that fill its screen and half a
// screen more, not a batch that already reaches beyond the screen and then another because the first ended less
// than a screen below it.
TEST_F(DictionaryPageTest, ALargeDictionaryOpensWithTheChipsOfAboutOneScreen)
{
    dict->setEntries(heavyDictionary(5000));
    for (const QSize size : {QSize(880, 760), QSize(760, 520), QSize(1200, 980)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
        auto p = std::make_unique<DictionaryPage>(*dict, clipboard, delivery);
        p->resize(size);
        p->show();
        auto *scroll = requireChild<QScrollArea>(p.get(), "quillon.dictionary.scroll");
        const int screen = scroll->viewport()->height();
        // Where the chips made so far end, below the top of the visible area.
        const auto end = [&] {
            const QStringList made = chipTexts(*p);
            const QWidget *last = made.isEmpty() ? nullptr : chip(*p, made.last());
            return last ? last->mapTo(scroll->viewport(), QPoint(0, last->height())).y() : 0;
        };
        EXPECT_TRUE(pumpUntil([&] { return end() >= screen + screen / 2; })) << end();
        drainEvents();
        EXPECT_LE(end(), 2 * screen) << chipTexts(*p).size() << " chips";
    }
}

// A large dictionary opens with a few screens of chips, makes more as the page is scrolled, and a search takes chips
// out and puts them back without making them again.
TEST_F(DictionaryPageTest, ALargeDictionaryMakesTheChipsInSightAndSearchReusesThem)
{
    const QList<DictEntry> entries = heavyDictionary(5000);
    dict->setEntries(entries);
    auto p = page();
    drainEvents(); // the chips beyond the first batch come once the page has its size
    EXPECT_EQ(counts(*p), "5000 条 · 启用 5000");
    const auto chips = [&] { return p->findChildren<WordChip *>("quillon.dictionary.chip"); };
    const qsizetype opened = chips().size();
    EXPECT_GE(opened, 20);
    EXPECT_LE(opened, 400) << "a chip per entry at once";
    EXPECT_EQ(chipTexts(*p).first(), "词条0");
    WordChip *first = chip(*p, "词条0");
    WordChip *tenth = chip(*p, "词条10");

    // Typing a search: the matching chips already made stay the same objects.
    for (const char *typed : {"十", "十的", "十的倍", "十的倍数"})
        edit(*p, "search")->setText(QString::fromUtf8(typed));
    QStringList expected;
    for (int i = 0; i < 5000 && expected.size() < opened; i += 10)
        expected.append(QStringLiteral("词条%1").arg(i));
    EXPECT_EQ(chipTexts(*p).mid(0, 3), expected.mid(0, 3));
    EXPECT_EQ(chip(*p, "词条0"), first);
    EXPECT_EQ(chip(*p, "词条10"), tenth);
    edit(*p, "search")->clear();
    drainEvents();
    EXPECT_EQ(chip(*p, "词条0"), first) << "put back, not made again";
    EXPECT_EQ(chipTexts(*p).size(), opened);

    // Scrolling to the end of what is made makes the next batch.
    auto *scroll = requireChild<QScrollArea>(p.get(), "quillon.dictionary.scroll");
    ASSERT_TRUE(pumpUntil([&] {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        return chips().size() > opened;
    }));
    EXPECT_EQ(chipTexts(*p).mid(opened - 1, 2),
              (QStringList{QStringLiteral("词条%1").arg(opened - 1), QStringLiteral("词条%1").arg(opened)}));
    EXPECT_LE(chips().size(), opened * 3);

    // A change of the store while the page is hidden waits until it is shown.
    p->hide();
    dict->toggle(entries[0].id);
    drainEvents();
    EXPECT_EQ(counts(*p), "5000 条 · 启用 5000");
    p->show();
    EXPECT_EQ(counts(*p), "5000 条 · 启用 4999");
    EXPECT_NE(chip(*p, "词条0"), first) << "its entry changed";
    EXPECT_FALSE(chip(*p, "词条0")->entry().enabled);
}

// A user with a 14-point desktop font reads every field's hint whole, whether the font is set before the page is built
// or changes while it shows; at the usual font the narrow fields keep their widths.
TEST_F(DictionaryPageTest, EveryFieldsHintShowsWholeAtALargerFont)
{
    const QFont before = QApplication::font();
    const auto cutHints = [&](DictionaryPage &p) {
        QStringList cut;
        for (const char *name : {"search", "newText", "newHint", "newAlias"}) {
            QLineEdit *field = edit(p, QString::fromLatin1(name));
            // The room for text inside the field: its frame and padding and Qt's margin of 2 pixels on either side
            // taken off.
            QStyleOptionFrame option;
            option.initFrom(field);
            option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
            const int room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width() - 4;
            const int needed = QFontMetrics(field->font()).horizontalAdvance(field->placeholderText());
            if (needed > room)
                cut << QStringLiteral("%1: %2 px for %3").arg(QString::fromLatin1(name)).arg(room).arg(needed);
        }
        return cut;
    };
    const auto setPoints = [](qreal points) {
        QFont font = QApplication::font();
        font.setPointSizeF(points);
        QApplication::setFont(font);
        drainEvents();
    };

    auto shown = page();
    drainEvents();
    EXPECT_EQ(edit(*shown, "newHint")->width(), DictionaryPage::kHintFieldWidth);
    EXPECT_EQ(edit(*shown, "newAlias")->width(), DictionaryPage::kAliasFieldWidth);
    EXPECT_EQ(edit(*shown, "search")->width(), DictionaryPage::kSearchWidth);
    EXPECT_EQ(cutHints(*shown), QStringList());

    setPoints(14);
    EXPECT_EQ(cutHints(*shown), QStringList()) << "changed while the page shows";
    auto built = page();
    drainEvents();
    EXPECT_EQ(cutHints(*built), QStringList()) << "set before the page is built";

    QApplication::setFont(before);
}

namespace {

// The fields fill with the card's own ground: their frame is all that shows where to type. The strongest contrast of
// the field's outer 2-pixel band against the commonest colour of the 2-pixel ring around it (the card), as drawn.
qreal frameContrast(const QImage &image, const QRect &field)
{
    QHash<QRgb, int> around;
    const QRect ring = field.adjusted(-2, -2, 2, 2).intersected(image.rect());
    for (int y = ring.top(); y <= ring.bottom(); ++y)
        for (int x = ring.left(); x <= ring.right(); ++x)
            if (!field.contains(x, y))
                ++around[image.pixel(x, y)];
    QRgb ground = 0;
    int most = -1;
    for (auto it = around.cbegin(); it != around.cend(); ++it)
        if (it.value() > most) {
            ground = it.key();
            most = it.value();
        }
    qreal best = 1;
    const QRect inner = field.adjusted(2, 2, -2, -2);
    for (int y = field.top(); y <= field.bottom(); ++y)
        for (int x = field.left(); x <= field.right(); ++x)
            if (!inner.contains(x, y))
                best = std::max(best,
                                WidgetTestKit::contrast(QColor::fromRgb(image.pixel(x, y)), QColor::fromRgb(ground)));
    return best;
}

} // namespace

// On a dark desktop the user must see where to type on the dictionary page: the search and the add row's three fields
// each keep a frame of 3:1 or more against the card they stand on, in light and dark and after the desktop switches
// while the page shows, both ways.
TEST_F(DictionaryPageTest, EveryFieldsFrameStandsOutFromTheCardInLightAndDark)
{
    const QPalette before = QApplication::palette();
    const LegiblePlaceholders placeholders; // as the application keeps them
    addTerm("Torvek", "人名");
    auto p = page();
    drainEvents();
    const std::pair<const char *, QPalette> looks[] = {{"light", WidgetTestKit::testPalette(false)},
                                                       {"breeze-dark", WidgetTestKit::breezeDarkPalette()},
                                                       {"light-again", WidgetTestKit::testPalette(false)},
                                                       {"adwaita-dark", WidgetTestKit::adwaitaDarkPalette()},
                                                       {"light-at-last", WidgetTestKit::testPalette(false)}};
    for (const auto &[look, palette] : looks) {
        SCOPED_TRACE(look);
        QApplication::setPalette(palette);
        drainEvents();
        const QImage image = WidgetTestKit::grabImage(p.get());
        for (const char *name : {"search", "newText", "newHint", "newAlias"}) {
            QLineEdit *field = edit(*p, QString::fromLatin1(name));
            const QRect shown(field->mapTo(p.get(), QPoint(0, 0)), field->size());
            EXPECT_GE(frameContrast(image, shown), 3.0) << name;
            EXPECT_GE(WidgetTestKit::drawnContrast(image, shown.adjusted(3, 3, -3, -3)), 3.0) << name << "'s hint";
        }
        WidgetTestKit::saveArtifact(image, QStringLiteral("dictionary-fields-") + QString::fromLatin1(look));
    }
    QApplication::setPalette(before);
}
