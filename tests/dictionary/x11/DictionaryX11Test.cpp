/*
 * Shows the dictionary page and then its edit sheet as real windows under one window manager
 * shared by the suite, and checks chip geometry and the duplicate message only once each window is
 * up.
 */
#include "../DictionaryFixture.h"

#include "X11TestDesktop.h"
#include "ui/main-window/components/WordChip.h"
#include "ui/main-window/dictionary/DictionaryEntryEditSheet.h"
#include "ui/main-window/dictionary/DictionaryPage.h"

#include <QLabel>
#include <QLineEdit>

namespace {

class DictionaryX11Test : public DictionaryFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

} // namespace

TEST_F(DictionaryX11Test, PageWithChineseChipsAndTheEditSheetWithTheDuplicateMessage)
{
    addTerm("Kubernetes", "容器编排", {"酷伯内特斯"});
    addTerm("张伟", "同事", {"章伟"});
    // Added enabled, then toggled off by the fixture, so the picture holds a disabled chip among
    // enabled ones.
    addTerm("Torvek", "人名", {}, false);
    addTerm("飞书", "", {}, true, DictEntry::Source::automatic);
    addTerm("向量数据库", "术语");
    addTerm("Quillon", "产品名");

    DictionaryPage page(*dict, clipboard, delivery);
    page.resize(760, 520);
    WidgetTestKit::requireChild<QLineEdit>(&page, "quillon.dictionary.newText")->setText("通义千问");
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&page, "dictionary-page"));
    // Every chip is laid out inside the card, none on top of another.
    const QList<WordChip *> chips = page.findChildren<WordChip *>("quillon.dictionary.chip");
    // One chip per added term; a fatal check, since the loop below would pass on an empty list.
    ASSERT_EQ(chips.size(), 6);
    for (qsizetype i = 0; i < chips.size(); ++i) {
        EXPECT_FALSE(chips[i]->geometry().isEmpty());
        // Starting at i + 1 compares each pair once and never a chip with itself: 15 pairs for six
        // chips.
        for (qsizetype j = i + 1; j < chips.size(); ++j)
            EXPECT_FALSE(chips[i]->geometry().intersects(chips[j]->geometry())) << i << " " << j;
    }

    // find returns null for an absent term, so this dereference relies on the term added above.
    DictionaryEntryEditSheet sheet(*dict, *find("张伟"));
    // Differs from the stored Quillon only in letter case, which still counts as a duplicate.
    WidgetTestKit::requireChild<QLineEdit>(&sheet, "quillon.dictEdit.text")->setText("quillon");
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&sheet, "dictionary-edit-sheet"));
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&sheet, "quillon.dictEdit.message")->text(), "已存在同名词条。");
    EXPECT_TRUE(WidgetTestKit::requireChild<QLabel>(&sheet, "quillon.dictEdit.message")->isVisible());
}
