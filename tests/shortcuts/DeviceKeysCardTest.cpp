/*
 * Shows the device keys card and drives it with clicks, hovering, resizing and direct writes to
 * the settings. A row's gesture button opens a picker, a chosen cell writes the binding, and rows,
 * captions and the star-key note then follow the settings. The outcome is checked from several
 * sides: stored text, visible text, accessible text and, where the look matters, pixels of a
 * grabbed image. The last test stands outside the fixture class, since it builds its own world in
 * a child process and compares what that prints.
 */
#include "LogCapture.h"
#include "ShortcutsFixture.h"

#include "ui/main-window/components/DeviceKeyDiagram.h"
#include "ui/main-window/components/DeviceKeyMark.h"
#include "ui/main-window/components/SymbolButton.h"
#include "ui/settings/shortcuts/DeviceKeysCard.h"
#include "ui/settings/shortcuts/GestureBindingRow.h"
#include "ui/settings/shortcuts/SpeakerModeTable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using A = DeviceAction;
using G = DeviceGesture;

// The helpers work on the card held in m_card, so showCard has to run before open or buttonText.
class DeviceKeysCardTest : public ::testing::Test, public ShortcutsFixture {
protected:
    // The returned pointer is for use only; m_card keeps ownership, and a second call would
    // replace the card.
    DeviceKeysCard *showCard(QSize size = {560, 720})
    {
        m_card = std::make_unique<DeviceKeysCard>(*controller, settings);
        return shown(m_card.get(), size);
    }
    // Goes through the same click a user makes and returns the picker the card then reports, or
    // null if there is none. The card's editing state is therefore set up as in real use.
    GesturePicker *open(A action)
    {
        WidgetTestKit::click(m_card->row(action)->gestureButton());
        GesturePicker *picker = m_card->picker();
        if (picker) {
            // Waits for the window to come up before a test clicks in it or grabs it. A failed
            // expectation is recorded but does not leave the helper, so the pointer is returned
            // either way.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(picker));
        }
        return picker;
    }
    QString buttonText(A action) const { return m_card->row(action)->buttonText(); }

    // A member of the derived class is destroyed before the base classes, so the card goes before
    // the controller and settings it was built on.
    std::unique_ptr<DeviceKeysCard> m_card;
};

TEST_F(DeviceKeysCardTest, DictationPickerWithTheDefaultsNamesEveryOtherHolder)
{
    showCard();
    GesturePicker *picker = open(A::dictation);
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(m_card->editing(), A::dictation);
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(picker, "quillon.shortcuts.picker.title")->text(),
              QStringLiteral("「听写」的触发方式"));

    struct Cell {
        G gesture;
        bool selected;
        QString caption;
        QString spoken;
    };
    // The expected captions come from the defaults, as nothing is stored: each of the other three
    // gestures names the action holding it. The gesture that dictation holds itself has a single
    // space, not an empty text.
    const QList<Cell> cells{{G::key1Tap, true, QStringLiteral(" "), QStringLiteral("语音键点按")},
                            {G::key1Hold, false, QStringLiteral("现为 撤销上次注入"), QStringLiteral("语音键长按")},
                            {G::key2Tap, false, QStringLiteral("现为 回车"), QStringLiteral("星芒键点按")},
                            {G::key2Hold, false, QStringLiteral("现为 语音命令"), QStringLiteral("星芒键长按")}};
    for (const Cell &c : cells) {
        GestureCell *cell = picker->cell(c.gesture);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->selected(), c.selected);
        EXPECT_EQ(cell->caption(), c.caption);
        EXPECT_EQ(cell->accessibleName(), c.spoken);
        EXPECT_EQ(cell->size(), GestureCell::kSize);
    }
    // Key 1 across the top, tap above hold.
    EXPECT_LT(picker->cell(G::key1Tap)->x(), picker->cell(G::key2Tap)->x());
    EXPECT_LT(picker->cell(G::key1Tap)->y(), picker->cell(G::key1Hold)->y());
    // The selected cell is drawn with the stronger fill.
    const QImage selected = WidgetTestKit::grabImage(picker->cell(G::key1Tap));
    const QImage plain = WidgetTestKit::grabImage(picker->cell(G::key2Tap));
    // Both cells are sampled at the same point, so a difference in alpha comes from the fill,
    // provided that the point lies on bare fill in both.
    EXPECT_GT(selected.pixelColor(10, 33).alpha(), plain.pixelColor(10, 33).alpha());
}

TEST_F(DeviceKeysCardTest, OpeningASecondPickerClosesTheFirst)
{
    showCard();
    // The QPointer turns null if the picker is deleted, so the check further down can accept
    // either a deleted or a hidden one without touching freed memory.
    QPointer<GesturePicker> first = open(A::dictation);
    ASSERT_TRUE(first);
    GesturePicker *second = open(A::undoInjection);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_EQ(second->action(), A::undoInjection);
    EXPECT_EQ(m_card->editing(), A::undoInjection);
    // "none" is held by nobody: with key 2 hold unbound no cell there says "现为".
    second->close();
    // Written while the card is showing. The next picker has to use this text; if it still went by
    // the default, the cell would name the command action.
    settings.setValue(toString(G::key2Hold), QStringLiteral("none"));
    EXPECT_EQ(open(A::dictation)->cell(G::key2Hold)->caption(), QStringLiteral(" "));
}

TEST_F(DeviceKeysCardTest, ChoosingACellBindsItAndClosesThePicker)
{
    showCard();
    QPointer<GesturePicker> picker = open(A::dictation);
    // Key 2 hold belongs to command by default, so this one choice changes two rows: dictation
    // moves to hold, and command is left without a gesture.
    WidgetTestKit::click(picker->cell(G::key2Hold));
    QCoreApplication::processEvents();
    EXPECT_TRUE(!picker || !picker->isVisible());
    EXPECT_EQ(m_card->editing(), std::nullopt);
    EXPECT_EQ(stored(toString(G::key1Tap)), QStringLiteral("none"));
    EXPECT_EQ(stored(toString(G::key2Hold)), QStringLiteral("dictation"));
    EXPECT_EQ(buttonText(A::dictation), QStringLiteral("长按"));
    // The button's text gives just tap or hold, so the accessible value has to name the key as
    // well.
    EXPECT_EQ(m_card->row(A::dictation)->gestureButton()->property("accessibleValue"), QStringLiteral("星芒键长按"));
    EXPECT_EQ(buttonText(A::command), QStringLiteral("未设置"));
    EXPECT_EQ(m_card->row(A::command)->gestureButton()->property("accessibleValue"), QStringLiteral("未设置"));

    // The selected cell too: closes and rewrites the same value.
    picker = open(A::dictation);
    // Choosing the gesture already held is not treated as a cancel: the picker closes, and the
    // stored text is the same afterwards.
    WidgetTestKit::click(picker->cell(G::key2Hold));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_card->editing(), std::nullopt);
    EXPECT_EQ(stored(toString(G::key2Hold)), QStringLiteral("dictation"));
}

TEST_F(DeviceKeysCardTest, DismissingThePickerFromOutsideChangesNoBinding)
{
    showCard();
    GesturePicker *picker = open(A::command);
    // Closes the picker window directly, without going through a cell, so the card has to notice
    // by itself and end its editing state.
    picker->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_card->editing(), std::nullopt);
    EXPECT_EQ(m_card->picker(), nullptr);
    // The defaults are in force with no key written. Checking for absent keys also catches a
    // default being written out, which the resolved bindings would not show.
    for (G g : allDeviceGestures())
        EXPECT_FALSE(settings.contains(toString(g)));
}

TEST_F(DeviceKeysCardTest, HoverShowsTheClearButtonInPlaceAndClearingWritesNone)
{
    showCard();
    GestureBindingRow *row = m_card->row(A::dictation);
    SymbolButton *clearButton = row->clearButton();
    EXPECT_EQ(clearButton->objectName(), QStringLiteral("quillon.shortcuts.device.dictation.clear"));
    EXPECT_EQ(clearButton->accessibleName(), QStringLiteral("取消听写的设备按键"));
    EXPECT_EQ(row->gestureButton()->accessibleName(), QStringLiteral("听写的设备按键"));
    // Size and position are taken before the pointer arrives, so the later comparison proves that
    // showing the button does not shift the layout.
    const QSize rowSize = row->size();
    const QRect clearArea = clearButton->geometry();

    // Counts the pixels in the button's area that stand out from the background. It grabs the
    // whole row and cuts the area out, so an invisible button leaves the row's own background. The
    // top left pixel of the cut-out serves as background and must carry no ink; a pixel counts
    // when its distance is above 40. Because geometry is relative to the button's parent, the
    // cut-out fits only if that parent is the row.
    auto inkedPixels = [&] {
        const QImage image = WidgetTestKit::grabImage(row).copy(clearArea);
        const QColor background = image.pixelColor(0, 0);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += WidgetTestKit::colorDistance(image.pixelColor(x, y), background) > 40;
        return inked;
    };
    EXPECT_EQ(inkedPixels(), 0);
    WidgetTestKit::hover(row);
    EXPECT_TRUE(row->hovering());
    // More than 20 pixels are asked for, so that a few stray ones at an edge do not pass for a
    // drawn symbol.
    EXPECT_GT(inkedPixels(), 20);
    EXPECT_EQ(row->size(), rowSize);
    EXPECT_EQ(clearButton->geometry(), clearArea);

    WidgetTestKit::click(clearButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(stored(toString(G::key1Tap)), QStringLiteral("none"));
    EXPECT_EQ(buttonText(A::dictation), QStringLiteral("未设置"));
    // Without a gesture the clear button stays invisible and disabled under the pointer.
    EXPECT_FALSE(clearButton->isEnabled());
    EXPECT_EQ(inkedPixels(), 0);
}

TEST_F(DeviceKeysCardTest, AnExtraRowComesWithItsBindingAndGoesWithItsClear)
{
    // Stored before the card is built, so the extra row has to be there from the first showing. It
    // takes key 2 hold away from command, whose row stays but reads as unset.
    settings.setValue(toString(G::key2Hold), QStringLiteral("approve"));
    showCard();
    QList<A> order;
    for (const GestureBindingRow *row : m_card->rows())
        order.append(row->action());
    EXPECT_EQ(order, (QList<A>{A::dictation, A::undoInjection, A::injectKey, A::command, A::stopAgent, A::switchNext,
                               A::approve}));
    EXPECT_EQ(buttonText(A::command), QStringLiteral("未设置"));
    WidgetTestKit::hover(m_card->row(A::approve));
    WidgetTestKit::click(m_card->row(A::approve)->clearButton());
    QCoreApplication::processEvents();
    // The entry becomes none and is not removed. With no entry, key 2 hold would fall back to its
    // default, and command would return to it.
    EXPECT_EQ(stored(toString(G::key2Hold)), QStringLiteral("none"));
    EXPECT_EQ(m_card->rows().size(), 6);
    // With nothing bound to it any more, approve has no row, and the lookup answers null; a caller
    // must allow for that when an action is outside the fixed six.
    EXPECT_EQ(m_card->row(A::approve), nullptr);
}

TEST_F(DeviceKeysCardTest, StarKeyNoteFollowsKey2Tap)
{
    showCard();
    EXPECT_TRUE(m_card->starKeyNote()->isVisibleTo(m_card.get()));
    EXPECT_EQ(m_card->starKeyNote()->text(),
              QStringLiteral("星芒键：单击回车 · 双击 Ctrl+↵\n单击等待约 0.3 秒；长按按上方绑定执行。"));
    // Puts undo on key 2 tap, which pushes out injectKey, the action that the note depends on.
    m_card->bind(A::undoInjection, G::key2Tap);
    EXPECT_FALSE(m_card->starKeyNote()->isVisibleTo(m_card.get()));
    // This write goes past the card straight into the settings, so the note can return only if the
    // card follows their changes. The older name counts as injectKey here.
    settings.setValue(toString(G::key2Tap), QStringLiteral("injectCommandReturn"));
    EXPECT_TRUE(m_card->starKeyNote()->isVisibleTo(m_card.get()));
}

TEST_F(DeviceKeysCardTest, WidthDecidesSideBySideOrStacked)
{
    showCard({500, 720});
    QCoreApplication::processEvents();
    TwoColumnArrangement *columns = m_card->arrangement();
    EXPECT_TRUE(columns->isSideBySide());
    // Direct children only, since each side holds widgets of its own that a deeper search would
    // also return. The first is taken as the left or upper side, the second as the right or lower
    // one.
    const QList<QWidget *> sides = columns->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(sides.size(), 2);
    EXPECT_EQ(sides[0]->y(), sides[1]->y());
    EXPECT_EQ(sides[1]->x(), TwoColumnArrangement::kLeftWidth + TwoColumnArrangement::kGap);

    // At 420 wide the sides no longer fit next to each other: the second moves to x 0 and starts
    // below the first, at that one's height plus the stacked spacing.
    m_card->resize(420, 900);
    QCoreApplication::processEvents();
    EXPECT_FALSE(columns->isSideBySide());
    EXPECT_EQ(sides[1]->x(), 0);
    EXPECT_EQ(sides[1]->y(), sides[0]->height() + TwoColumnArrangement::kStackedSpacing);

    // And back: the narrow arrangement never pins the card to its width.
    m_card->resize(500, 720);
    QCoreApplication::processEvents();
    EXPECT_TRUE(columns->isSideBySide());
}

TEST_F(DeviceKeysCardTest, ThePreviewStartsOnTheDevicesModeAndNeverChangesIt)
{
    // Set before the card is shown, because the preview picks its starting mode when it appears.
    speaker.setPhase(SpeakerMode::Phase::recording);
    showCard();
    auto *speakerSegment =
        WidgetTestKit::requireChild<QAbstractButton>(m_card.get(), "quillon.shortcuts.deviceModePreview.speaker");
    auto *standardSegment =
        WidgetTestKit::requireChild<QAbstractButton>(m_card.get(), "quillon.shortcuts.deviceModePreview.standard");
    EXPECT_TRUE(speakerSegment->isChecked());
    EXPECT_TRUE(m_card->speakerTable()->isVisibleTo(m_card.get()));
    EXPECT_FALSE(m_card->bindingTable()->isVisibleTo(m_card.get()));

    WidgetTestKit::click(standardSegment);
    EXPECT_FALSE(m_card->speakerMode());
    EXPECT_TRUE(m_card->bindingTable()->isVisibleTo(m_card.get()));
    // Both checks are needed: no call was made to the speaker object, and its phase is what it was
    // before the click.
    EXPECT_TRUE(speaker.calls.isEmpty());
    EXPECT_EQ(speaker.phase(), SpeakerMode::Phase::recording);

    // A later phase change is not followed; the next showing starts on it.
    speaker.setPhase(SpeakerMode::Phase::off);
    // The speaker segment is chosen while the device is off, so preview and device now disagree.
    // Only then does the next showing prove something: it has to return to the device's mode and
    // drop the choice made by hand.
    WidgetTestKit::click(speakerSegment);
    EXPECT_TRUE(m_card->speakerMode());
    m_card->hide();
    m_card->show();
    EXPECT_FALSE(m_card->speakerMode());
}

// The chosen preview mode was a sunken segment of all but the same grey as the other in a dark theme. In every look,
// and after each live switch between them, it stands at least 3:1 against the other with its name 4.5:1 on its fill.
TEST_F(DeviceKeysCardTest, TheChosenPreviewModeStandsOutInLightAndDark)
{
    showCard();
    // Selects a segment explicitly, so the comparison has one chosen and one unchosen segment.
    WidgetTestKit::click(
        WidgetTestKit::requireChild<QAbstractButton>(m_card.get(), "quillon.shortcuts.deviceModePreview.speaker"));
    // Taking direct children leaves exactly the two mode buttons, which the helper compares with
    // each other.
    const QList<QToolButton *> modes =
        WidgetTestKit::requireChild<QWidget>(m_card.get(), "quillon.shortcuts.deviceModePreview")
            ->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(modes.size(), 2);
    // The helper returns the segments that are too faint, so an empty list is a pass and a failure
    // prints the offenders.
    EXPECT_EQ(WidgetTestKit::faintChosenSegmentsInEachLook(modes), QStringList());
}

TEST_F(DeviceKeysCardTest, SpeakerTableListsTheFourFixedGestures)
{
    // The table is built alone, without card, controller or settings, as its content comes from
    // static functions.
    SpeakerModeTable table;
    QStringList descriptions;
    for (const QLabel *label : table.findChildren<QLabel *>())
        descriptions.append(label->text());
    for (const SpeakerModeTable::Row &row : SpeakerModeTable::rows())
        EXPECT_TRUE(descriptions.contains(row.description)) << row.description.toStdString();
    EXPECT_TRUE(descriptions.contains(SpeakerModeTable::note()));
    EXPECT_EQ(SpeakerModeTable::rows().size(), 4);
    // No button of any kind may be in the table, since these gestures are fixed and cannot be
    // bound here.
    EXPECT_EQ(table.findChildren<QAbstractButton *>().size(), 0);
    QStringList chips;
    for (const GestureChip *chip : table.findChildren<GestureChip *>())
        chips.append(chip->accessibleName());
    // The order counts as well: the voice key lists hold before tap, the star key tap before hold.
    EXPECT_EQ(chips, (QStringList{"语音键长按", "语音键点按", "星芒键点按", "星芒键长按"}));
}

} // namespace

// Without Qt's SVG image plugin (here: no plugin folder Qt can find) the key marks are blank: the device keys card
// says so and names the package, the diagram and each mark carry it as their tip, and the log says why in the image
// reader's own words. In a program of its own (a fresh run of this test), so that no earlier drawing has loaded the
// plugin already.
TEST(DeviceKeyMarksTest, WithoutTheSvgImagePluginTheKeysCardNamesThePackage)
{
    // This style starts the test program again for the child. The fast style would fork the
    // running process, and the child would inherit any plugin already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        QTemporaryDir plugins;
        // An empty folder becomes the only place Qt searches for plugins. This has to come before
        // anything is drawn, because a plugin once loaded stays available.
        QCoreApplication::setLibraryPaths({plugins.path()});
        // Created ahead of the fixture and the widgets, so that a message logged while they are
        // built or drawn is captured.
        LogCapture log;
        ShortcutsFixture world;
        DeviceKeysCard card(*world.controller, world.settings);
        ShortcutsFixture::shown(&card, {560, 720});
        DeviceKeyMark mark(DeviceKey::key1);
        mark.resize(16, 16);
        // grab makes the widget paint itself without a window on the screen, so the mark is really
        // drawn before its tip is read.
        mark.grab();
        DeviceKeyDiagram diagram;
        diagram.grab();
        const auto *note = card.findChild<QLabel *>(QStringLiteral("quillon.shortcuts.deviceKeyMarksMissing"));
        QImageReader reader(QStringLiteral(":/assets/device-voice-mark.svg"));
        // canRead comes before errorString because the reader describes a failure only after an
        // attempt. Asking Qt for its wording keeps the test independent of how that text is
        // phrased.
        const bool readable = reader.canRead();
        const QString logged = QStringLiteral("[UI] The device key marks cannot be drawn: ") + reader.errorString();
        // Four lines, one for each place where the failure must be told. The last is a fixed
        // phrase when the expected log line is present and the whole log otherwise, so that a
        // mismatch shows what was logged.
        const QString seen = QStringLiteral("note: %1\nmark: %2\ndiagram: %3\nlog: %4\n")
                                 .arg(note && note->isVisibleTo(&card) ? note->text() : QStringLiteral("<none>"),
                                      mark.toolTip(), diagram.toolTip(),
                                      !readable && log.lines().contains(logged) ? QStringLiteral("the reader's reason")
                                                                                : log.text());
        // Written to stderr because EXPECT_EXIT matches its pattern against that stream of the
        // child.
        std::fputs(seen.toUtf8().constData(), stderr);
        std::fflush(stderr);
        // The statement under EXPECT_EXIT must end the process; returning from it would count as a
        // failure. Code 0 tells this planned end from a crash.
        std::exit(0);
    };
    const std::string missing = "无法加载图像插件 libqsvg.so（需要 Debian 软件包 libqt6svg6）";
    // The text is used as a regular expression searched for in the output, so a dot in it matches
    // any character and other output around it does no harm.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "note: 按键图标无法显示：" + missing + "\nmark: 语音键：" + missing + "\ndiagram: 按键图标无法显示：" +
                    missing + "\nlog: the reader's reason\n");
}
