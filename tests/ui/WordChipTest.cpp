/*
 * Tests the chip that shows one dictionary entry and the layout that wraps such chips into rows.
 * The chip tests build a chip through the fixture, send it Qt events and compare three counters
 * that its callbacks raise. Those callbacks run on a later event-loop turn, so drainEvents() has
 * to come between an action and the check of its result. Colours are checked by rendering to an
 * image and comparing pixels with values mixed from the test palette. Two layout tests use items
 * of fixed size, whose rows can be worked out by hand; the third puts real chips into a host
 * widget.
 */
#include "ui/main-window/components/WordChip.h"
#include "ui/main-window/components/FlowLayout.h"

#include "FakeClipboard.h"
#include "ui/Palette.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The window text; the secondary ink is made from it. A placeholder colour of its own (as KDE's theme leaves one)
// must not show anywhere.
const QColor kPrimary(0, 0, 255);
const QColor kPlaceholder(255, 0, 0);
// Blue over white leaves the blue channel at 255 and lowers red and green with the opacity, so the
// red channel alone tells how much ink a pixel has.
const QColor kBackground(Qt::white);

DictEntry makeDictEntry(QString text, QString hint, DictEntry::Source source, bool enabled)
{
    DictEntry entry;
    entry.id = QUuid::createUuid();
    entry.text = std::move(text);
    entry.hint = std::move(hint);
    entry.source = source;
    entry.enabled = enabled;
    return entry;
}

// The colour of a pixel after painting colour at the opacity over background.
QColor over(const QColor &background, const QColor &color, qreal opacity)
{
    // Mixes one channel linearly: kPrimary at 0.10 over white gives red 255 + (0 - 255) * 0.10 =
    // 229.5, while blue stays 255.
    const auto mix = [&](int b, int c) { return b + (c - b) * opacity; };
    return QColor::fromRgbF(mix(background.red(), color.red()) / 255.0, mix(background.green(), color.green()) / 255.0,
                            mix(background.blue(), color.blue()) / 255.0);
}

// Compares red, green and blue only; a caller that cares about alpha checks it separately. The
// tolerance, in steps of 0 to 255, absorbs rounding from blending.
void expectNear(const QColor &actual, const QColor &expected, int tolerance, const char *what)
{
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << what;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << what;
}

// Pixels of the rectangle that are clearly the secondary (blue) colour.
int secondaryPixels(const QImage &image, const QRect &rect)
{
    int count = 0;
    // bottom() and right() are the last pixels inside a QRect, hence <=. The rectangle is in
    // widget coordinates and indexes the image directly, which needs a device pixel ratio of 1.
    // The enabled capsule's own 10 % fill differs by only about 255 - 229 = 26, far below 100, so
    // it does not count as ink.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += image.pixelColor(x, y).blue() - image.pixelColor(x, y).red() > 100;
    return count;
}

// Owns the chips a test makes and counts what they report. The callbacks capture the fixture, so
// the chips must be gone before its members are; TearDown() sees to that.
class WordChipTest : public ::testing::Test {
protected:
    // The chip takes the palette after construction, as it does from the page it is put on.
    WordChip *makeChip(const DictEntry &entry)
    {
        auto *chip = new WordChip(
            entry, [this] { ++toggles; }, [this] { ++edits; }, [this] { ++deletes; }, clipboard);
        QPalette palette;
        palette.setColor(QPalette::Window, kBackground);
        palette.setColor(QPalette::WindowText, kPrimary);
        palette.setColor(QPalette::PlaceholderText, kPlaceholder);
        chip->setPalette(palette);
        // close() then also deletes the chip, on a later turn. The loops below close each chip at
        // the end of its pass, and m_chips notices when it is gone.
        chip->setAttribute(Qt::WA_DeleteOnClose);
        m_chips.append(chip);
        return chip;
    }
    WordChip *showChip(const DictEntry &entry)
    {
        WordChip *chip = makeChip(entry);
        chip->move(400, 400); // away from the pointer, which would hover a new window under it
        chip->show();
        // EXPECT rather than ASSERT, because the fatal macros return without a value and so work
        // only in void functions.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(chip));
        return chip;
    }
    QMenu *openMenu(WordChip *chip)
    {
        // sendEvent() delivers at once, so the chip must open its menu without blocking: with a
        // menu that ran its own loop, this call would not return until the menu was closed.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), chip->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(chip, &event);
        // The menu is looked up as a child of the chip. A closed menu that still waits for its
        // deletion is passed over because it is not visible.
        for (QMenu *menu : chip->findChildren<QMenu *>())
            if (menu->isVisible())
                return menu;
        return nullptr;
    }
    void hover(WordChip *chip, bool on)
    {
        // Sends the enter and leave events directly, so the hover state does not depend on where
        // the real pointer is.
        if (on) {
            QEnterEvent enter(QPointF(5, 5), chip->mapToGlobal(QPointF(5, 5)), chip->mapToGlobal(QPointF(5, 5)));
            QApplication::sendEvent(chip, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(chip, &leave);
        }
    }
    // All three counters in the order toggles, edits, deletes. Comparing them together also
    // catches a click that reports a second, unwanted intent.
    std::tuple<int, int, int> calls() const { return {toggles, edits, deletes}; }
    void TearDown() override
    {
        // A chip that was closed or deleted earlier has left a null QPointer, and deleting null
        // does nothing. The drain afterwards runs what is still queued while the counters and the
        // clipboard exist.
        for (const QPointer<WordChip> &chip : m_chips)
            delete chip.data();
        drainEvents();
    }

    FakeClipboard clipboard;
    int toggles = 0;
    int edits = 0;
    int deletes = 0;

private:
    QList<QPointer<WordChip>> m_chips;
};

TEST_F(WordChipTest, ShowsTermHintAndAutomaticMarkInTheEntrysColours)
{
    struct Case {
        DictEntry::Source source;
        QString hint;
        bool enabled;
    };
    for (const Case &c :
         {Case{DictEntry::Source::manual, "", true}, Case{DictEntry::Source::automatic, "人名", true},
          Case{DictEntry::Source::automatic, "", false}, Case{DictEntry::Source::manual, "地名", false}}) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(int(c.source)).arg(c.hint).arg(c.enabled).toStdString());
        WordChip *chip = makeChip(makeDictEntry("Torvek", c.hint, c.source, c.enabled));
        // Only the term and the sparkles follow the enabled state; the hint below is expected in
        // the secondary ink in both states.
        const QColor text = c.enabled ? kPrimary : secondaryColor(chip);

        auto *term = chip->findChild<QLabel *>("term");
        ASSERT_TRUE(term);
        EXPECT_EQ(term->text(), QStringLiteral("Torvek"));
        EXPECT_EQ(term->palette().color(QPalette::WindowText), text);
        EXPECT_EQ(term->font().pixelSize(), 12);
        EXPECT_EQ(chip->toolTip(),
                  c.enabled ? QStringLiteral("点按停用（不再注入润色提示词）") : QStringLiteral("点按启用"));

        auto *hint = chip->findChild<QLabel *>("hint");
        // An entry without a hint gets no label at all, rather than an empty one that would still
        // take up spacing in the chip.
        ASSERT_EQ(hint != nullptr, !c.hint.isEmpty());
        if (hint) {
            EXPECT_EQ(hint->text(), c.hint);
            EXPECT_EQ(hint->palette().color(QPalette::WindowText), secondaryColor(chip));
            EXPECT_EQ(hint->font().pixelSize(), 10);
        }

        auto *sparkles = chip->findChild<QLabel *>("sparkles");
        ASSERT_EQ(sparkles != nullptr, c.source == DictEntry::Source::automatic);
        if (sparkles) {
            EXPECT_EQ(sparkles->toolTip(), QStringLiteral("由「归纳关键字」自动添加"));
            const QImage image = sparkles->pixmap().toImage();
            // Antialiased edges carry a weaker alpha, so the most opaque pixel shows the tint
            // best. If the pixmap were fully transparent, this would stay black with alpha 0 and
            // the colour check would fail.
            QColor strongest(Qt::transparent);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y).alpha() > strongest.alpha())
                        strongest = image.pixelColor(x, y);
            expectNear(strongest, text, 2, "tinted like the term");
            EXPECT_NEAR(strongest.alpha(), text.alpha(), 2) << "tinted like the term";
        }

        for (const char *name : {"edit", "delete"}) {
            auto *button = chip->findChild<QAbstractButton *>(name);
            ASSERT_TRUE(button) << name;
            // Comparing with a QByteArray compares the characters; two const char pointers would
            // compare addresses.
            EXPECT_EQ(button->toolTip(), QString::fromUtf8(name == QByteArray("edit") ? "编辑" : "删除"));
        }
    }
}

TEST_F(WordChipTest, MarkupInATermOrHintIsShownAsTyped)
{
    WordChip *chip = showChip(makeDictEntry("<b>粗</b>", "<i>注</i>", DictEntry::Source::manual, true));
    for (const char *name : {"term", "hint"})
        EXPECT_EQ(chip->findChild<QLabel *>(name)->textFormat(), Qt::PlainText) << name;
    // Rendered as rich text, the label would be about one glyph wide. Shown as typed it has eight
    // characters, which must be wider than two of the Chinese glyph.
    EXPECT_GT(chip->findChild<QLabel *>("term")->sizeHint().width(),
              QFontMetrics(chip->font()).horizontalAdvance(QStringLiteral("粗")) * 2);
}

TEST_F(WordChipTest, EachClickReportsOneIntentOnALaterTurn)
{
    struct Case {
        const char *target;
        Qt::MouseButton button;
        std::tuple<int, int, int> expected; // toggles, edits, deletes
    };
    for (bool enabled : {false, true}) {
        for (const Case &c : {Case{"term", Qt::LeftButton, {1, 0, 0}}, Case{"padding", Qt::LeftButton, {1, 0, 0}},
                              Case{"corner", Qt::LeftButton, {0, 0, 0}}, Case{"term", Qt::RightButton, {0, 0, 0}},
                              Case{"edit", Qt::LeftButton, {0, 1, 0}}, Case{"delete", Qt::LeftButton, {0, 0, 1}}}) {
            SCOPED_TRACE(std::string(c.target) + (enabled ? " enabled" : " disabled"));
            // The counters belong to the fixture and would otherwise carry over from the pass
            // before.
            toggles = edits = deletes = 0;
            WordChip *chip = showChip(makeDictEntry("Torvek", "人名", DictEntry::Source::automatic, enabled));
            // The delete button is drawn only while the chip is hovered, so the pointer is on the
            // chip before it clicks, as a user's would be.
            hover(chip, true);
            const QString target = QString::fromLatin1(c.target);
            // "padding" and "corner" are points on the chip itself, not child widgets. (6, middle)
            // lies inside the capsule and toggles; (1, 1) lies outside its rounded end, where a
            // click must do nothing.
            if (target == "padding")
                QTest::mouseClick(chip, c.button, {}, QPoint(6, chip->height() / 2));
            else if (target == "corner")
                QTest::mouseClick(chip, c.button, {}, QPoint(1, 1));
            else
                QTest::mouseClick(chip->findChild<QWidget *>(target), c.button);
            // The delay matters because a callback may destroy the chip, as
            // ACallbackMayDestroyTheChipFromItsOpenMenu does; run from inside the handler, it
            // would delete the object whose code is still executing.
            EXPECT_EQ(calls(), (std::tuple<int, int, int>{0, 0, 0})) << "nothing runs inside the event handler";
            drainEvents();
            EXPECT_EQ(calls(), c.expected);
            chip->close();
        }
    }
}

TEST_F(WordChipTest, HoverShowsTheDeleteButtonWithoutResizing)
{
    WordChip *chip = showChip(makeDictEntry("Torvek", "人名", DictEntry::Source::manual, true));
    // The button has its place before it is ever drawn. Because that space is reserved, hovering
    // cannot change the chip's size and make a surrounding FlowLayout wrap its rows anew.
    const QRect deleteRect = chip->findChild<QWidget *>("delete")->geometry();
    const QSize size = chip->size();
    EXPECT_FALSE(chip->hovering());
    EXPECT_EQ(secondaryPixels(chip->grab().toImage(), deleteRect), 0);

    hover(chip, true);
    EXPECT_TRUE(chip->hovering());
    // Asks for more ink than a single pixel row of the button could hold.
    EXPECT_GT(secondaryPixels(chip->grab().toImage(), deleteRect), deleteRect.width());
    EXPECT_GT(secondaryPixels(chip->grab().toImage(), chip->findChild<QWidget *>("edit")->geometry()), 0);

    hover(chip, false);
    EXPECT_FALSE(chip->hovering());
    EXPECT_EQ(secondaryPixels(chip->grab().toImage(), deleteRect), 0);
    EXPECT_EQ(chip->size(), size);
    EXPECT_EQ(chip->sizeHint(), size);
    EXPECT_EQ(chip->findChild<QWidget *>("delete")->geometry(), deleteRect);
}

TEST_F(WordChipTest, ContextMenuOffersTheEntrysActions)
{
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        toggles = edits = deletes = 0;
        WordChip *chip = showChip(makeDictEntry("Torvek", "人名", DictEntry::Source::manual, enabled));
        QMenu *menu = openMenu(chip);
        ASSERT_TRUE(menu);
        QStringList texts;
        // Separators are written as a dash, so the comparison also fixes where the separator
        // stands.
        for (QAction *action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
        EXPECT_EQ(texts, (QStringList{"编辑…", enabled ? "停用" : "启用", "复制词条", "—", "删除"}));
        EXPECT_FALSE(menu->actions().last()->icon().isNull()) << "delete is marked as destructive";

        // The totals after each action, not its own share: edit raises the second counter, toggle
        // the first, copy and the separator change nothing, delete raises the third. The loop
        // indexes this by menu position, so a new menu entry needs a row here too.
        const std::tuple<int, int, int> expected[] = {{0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 1}};
        for (int i = 0; i < menu->actions().size(); ++i) {
            // trigger() leaves the menu open, so one menu serves for the whole loop.
            if (!menu->actions()[i]->isSeparator())
                menu->actions()[i]->trigger();
            drainEvents();
            EXPECT_EQ(calls(), expected[i]) << i;
        }
        menu->close();
        drainEvents();
        EXPECT_TRUE(chip->findChildren<QMenu *>().isEmpty()) << "the closed menu is deleted";
        chip->close();
    }
}

TEST_F(WordChipTest, ACallbackMayDestroyTheChipFromItsOpenMenu)
{
    QPointer<WordChip> chip;
    // Built without makeChip(), whose callbacks only count. The callbacks refer to the QPointer,
    // which is set just after construction; they are not called before that.
    auto *raw = new WordChip(
        makeDictEntry("Torvek", "", DictEntry::Source::manual, true), [&] { delete chip.data(); }, [] {},
        [&] { delete chip.data(); }, clipboard);
    chip = raw;
    chip->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chip));
    QMenu *menu = openMenu(chip);
    ASSERT_TRUE(menu);
    menu->setActiveAction(menu->actions().last()); // "删除"
    // The key goes through the menu's own handling, which closes it and triggers the action. The
    // menu is a child of the chip and dies with it, so the callback must not run until that
    // handling has finished.
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return chip.isNull(); }, 20000));
    // Runs events left over from the destroyed chip and menu, so that a late access to either
    // would show up in this test.
    drainEvents();
}

TEST_F(WordChipTest, CopyReplacesTheClipboardWithTheTermAlone)
{
    // One item in two formats. Had the copy only replaced the text, the image would still be
    // there, and the comparison of the whole content below would fail.
    clipboard.userCopies({ClipboardItem{{{"image/png", QByteArray("\x89PNG", 4)}, {"text/plain", "旧内容"}}}});
    WordChip *chip = showChip(makeDictEntry("Torvek", "人名", DictEntry::Source::automatic, true));
    QMenu *menu = openMenu(chip);
    ASSERT_TRUE(menu);
    // Index 2 is "复制词条", in the order ContextMenuOffersTheEntrysActions checks. The chip does the
    // copying itself and calls none of its callbacks.
    menu->actions()[2]->trigger();
    drainEvents();
    EXPECT_EQ(clipboard.content(), (QList<ClipboardItem>{ClipboardItem{{{"text/plain", QByteArray("Torvek")}}}}));
    EXPECT_EQ(calls(), (std::tuple<int, int, int>{0, 0, 0}));
    menu->close();
}

TEST_F(WordChipTest, CapsuleFillAndStrokeFollowTheEntrysState)
{
    struct Case {
        bool enabled;
        qreal fill;
        QColor stroke;
        qreal strokeOpacity;
    };
    // The secondary ink is the window text at its own opacity; the stroke of a disabled entry is that ink at 30 %.
    const qreal secondary = secondaryColor(makeChip(makeDictEntry("x", "", DictEntry::Source::manual, false))).alphaF();
    // For the enabled entry the fill gives red 255 * 0.90 = 229.5. Under the stroke half the fill
    // gives about 242, and the stroke at 0.38 brings that to 242 * 0.62, about 150.
    for (const Case &c : {Case{true, 0.10, kPrimary, 0.38}, Case{false, 0.04, kPrimary, 0.30 * secondary}}) {
        SCOPED_TRACE(c.enabled);
        WordChip *chip = showChip(makeDictEntry("Torvek", "", DictEntry::Source::manual, c.enabled));
        const QImage image = chip->grab().toImage();
        const int mid = chip->height() / 2;
        expectNear(image.pixelColor(5, mid), over(kBackground, kPrimary, c.fill), 1, "fill inside the padding");
        // The 1-pixel stroke covers the top row; the fill reaches half of it.
        expectNear(image.pixelColor(chip->width() / 2, 0),
                   over(over(kBackground, kPrimary, c.fill / 2), c.stroke, c.strokeOpacity), 3, "stroke");
        EXPECT_EQ(image.pixelColor(0, 0), kBackground) << "the capsule's rounded end leaves the corner";
        chip->close();
    }
}

// A layout item of a fixed size that records where it was put.
class FixedItem final : public QLayoutItem {
public:
    explicit FixedItem(QSize size)
        : m_size(size)
    {}
    QSize sizeHint() const override { return m_size; }
    QSize minimumSize() const override { return m_size; }
    QSize maximumSize() const override { return m_size; }
    Qt::Orientations expandingDirections() const override { return {}; }
    // A layout may pass over items that call themselves empty.
    bool isEmpty() const override { return false; }
    // Keeps the rectangle exactly as given, without fitting it to the size, so a test sees a wrong
    // size as well as a wrong place.
    void setGeometry(const QRect &rect) override { m_geometry = rect; }
    QRect geometry() const override { return m_geometry; }

private:
    QSize m_size;
    QRect m_geometry;
};

TEST(FlowLayoutTest, MeasuresAndPlacesRowsFromTheLeadingEdge)
{
    struct Case {
        const char *name;
        QList<QSize> items;
        // Without a width the layout is measured by sizeHint(), with one by heightForWidth().
        std::optional<int> width;
        QSize measured;
        // Relative to the top left of the rectangle given to setGeometry().
        QList<QPoint> positions;
    };
    // The gap is 8 both ways. One row of 30, 40 and 50 is 30 + 8 + 40 + 8 + 50 = 136 wide. In "the
    // third wraps" 50 + 8 + 50 = 108 fits into 120 but 166 does not, so the third item starts at y
    // = 20 + 8 = 28 and the height is 28 + 15 = 43. 56 + 8 + 56 = 120 still fits. An item wider
    // than the row gets a row of its own, with no blank row before it.
    const QList<Case> cases = {
        {"no width: one row", {{30, 10}, {40, 20}, {50, 15}}, std::nullopt, {136, 20}, {{0, 0}, {38, 0}, {86, 0}}},
        {"a width is reported as it is", {{30, 10}, {40, 20}, {50, 15}}, 300, {300, 20}, {{0, 0}, {38, 0}, {86, 0}}},
        {"the third wraps", {{50, 10}, {50, 20}, {50, 15}}, 120, {120, 43}, {{0, 0}, {58, 0}, {0, 28}}},
        {"exactly full row", {{56, 10}, {56, 10}}, 120, {120, 10}, {{0, 0}, {64, 0}}},
        {"wider first item", {{200, 10}, {30, 12}}, 120, {120, 30}, {{0, 0}, {0, 18}}},
        {"wider item later", {{30, 10}, {200, 16}, {30, 12}}, 120, {120, 54}, {{0, 0}, {0, 18}, {0, 42}}},
        {"no items, no width", {}, std::nullopt, {0, 0}, {}},
        {"no items, a width", {}, 120, {120, 0}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlowLayout layout(8);
        QList<FixedItem *> items;
        for (QSize size : c.items) {
            items << new FixedItem(size);
            // The layout owns the item from here on; the list only keeps a pointer for reading its
            // geometry.
            layout.addItem(items.last());
        }
        EXPECT_TRUE(layout.hasHeightForWidth());
        const QSize measured = c.width ? QSize(*c.width, layout.heightForWidth(*c.width)) : layout.sizeHint();
        EXPECT_EQ(measured, c.measured);

        // An origin other than zero shows that positions follow the rectangle: the wrapped third
        // item of "the third wraps" lands at (10, 20 + 28).
        const QRect bounds(QPoint(10, 20), QSize(c.width.value_or(layout.sizeHint().width()), measured.height()));
        layout.setGeometry(bounds);
        for (int i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i]->geometry(), QRect(bounds.topLeft() + c.positions[i], c.items[i])) << i;
        // Measuring again gives the same: nothing is kept from the pass before.
        EXPECT_EQ(c.width ? layout.heightForWidth(*c.width) : layout.sizeHint().height(), c.measured.height());
    }
}

TEST(FlowLayoutTest, MinimumIsTheWidestItemAndRightToLeftMirrors)
{
    QWidget host;
    // The layout takes its direction from the widget it is set on, which is why this test needs a
    // host.
    host.setLayoutDirection(Qt::RightToLeft);
    auto *layout = new FlowLayout(8, &host);
    // Zero with a host also means that no style margins are added around the items.
    EXPECT_EQ(layout->minimumSize(), QSize(0, 0));
    auto *first = new FixedItem({50, 10});
    auto *second = new FixedItem({70, 30});
    layout->addItem(first);
    layout->addItem(second);
    EXPECT_EQ(layout->minimumSize(), QSize(70, 30));
    layout->setGeometry(QRect(0, 0, 200, 30));
    // Mirrored in a width of 200, the first item starts at 200 - 50 = 150 and the second at 150 -
    // 8 - 70 = 72.
    EXPECT_EQ(first->geometry(), QRect(150, 0, 50, 10));
    EXPECT_EQ(second->geometry(), QRect(72, 0, 70, 30));
}

TEST(FlowLayoutTest, WrapsChipsInAWidgetThatFollowsHeightForWidth)
{
    // Declared before the host, so it is destroyed after the chips, which the host deletes as its
    // children.
    FakeClipboard clipboard;
    QWidget host;
    auto *layout = new FlowLayout(8, &host);
    QList<WordChip *> chips;
    for (const char *term : {"Torvek", "Quillon", "语音输入", "词典"}) {
        chips << new WordChip(makeDictEntry(term, "", DictEntry::Source::manual, true), {}, {}, {}, clipboard, &host);
        layout->addWidget(chips.last());
    }
    const int oneRow = layout->sizeHint().width();
    EXPECT_EQ(host.heightForWidth(oneRow), chips[0]->sizeHint().height());
    // Little more than the first chip fits across, so the chips stack. Two rows would measure only
    // two chip heights plus 8; three already exceed three chip heights by the two gaps.
    EXPECT_GT(host.heightForWidth(chips[0]->sizeHint().width() + 1), 3 * chips[0]->sizeHint().height());
    host.resize(oneRow, 100);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(chips.last()->geometry().y(), 0);
    // right() is the last pixel inside, so the last chip ends exactly at the host's edge: the
    // width from sizeHint() is just enough for one row.
    EXPECT_EQ(chips.last()->geometry().right(), oneRow - 1);
    EXPECT_EQ(chips.last()->size(), chips.last()->sizeHint()) << "never shrunk";
}

} // namespace
