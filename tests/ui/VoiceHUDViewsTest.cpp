/*
 * Checks the parts the HUD is made of, without the controller: the functions that compute pixel
 * cells, the capsules and message rows, the spring curve and the review card. The cell functions
 * take the time as an argument, so they are sampled over many moments instead of being waited for.
 * The card is tested against a fake that holds the draft and records each call by name; keys,
 * clicks and input method events go in at the editor, and the order of the recorded calls is
 * compared.
 */
#include "ui/hud/PixelCells.h"
#include "ui/hud/ReviewDraftEditor.h"
#include "ui/hud/VoiceHUDView.h"

#include "FakeReviewOperations.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Lit cells (opacity 0.95) per column of a 5-row bar canvas.
QList<int> litPerColumn(const QList<PixelCell> &cells, int rows)
{
    // Relies on the cells being listed column by column, with rows cells each. The size has to be
    // a multiple of rows, or the inner loop would read past the end; 135 cells of 5 rows give 27
    // entries.
    QList<int> lit;
    for (int i = 0; i < cells.size(); i += rows) {
        int n = 0;
        for (int r = 0; r < rows; ++r)
            n += cells[i + r].opacity == 0.95 ? 1 : 0;
        lit.append(n);
    }
    return lit;
}

} // namespace

TEST(PixelCellsTest, WaveBarsAtTheHUDSize)
{
    struct Case {
        // minLit and maxLit bound the lit cells of the column over all sampled moments; they need
        // not be reached. Levels 0.04 and 0.046 lie on either side of the noise floor, and 3.0 has
        // the same bounds as 1.0 because a level above the range must not light more.
        double level;
        int column;
        int minLit;
        int maxLit;
        bool flickers;
    };
    // Column 0 is an outer column (envelope 0), column 13 the middle one; column 0's noise floor is 0.045.
    const Case cases[] = {
        {0.0, 13, 0, 0, false}, {0.04, 0, 0, 0, false}, {0.046, 0, 1, 1, false},
        {1.0, 13, 2, 5, true},  {3.0, 13, 2, 5, true},  {1.0, 0, 1, 3, true},
    };
    for (const Case &c : cases) {
        // Both start outside the possible 0 to 5, so the first sample replaces them.
        int lowest = 99;
        int highest = -1;
        for (double t = 0; t < 20; t += 0.037) {
            const QList<PixelCell> cells = pixelWaveBarCells(c.level, t, 84, 14, 5, 1.4);
            // Five cells with four gaps of 1.4 fill the height of 14: (14 - 5.6) / 5 = 1.68 a
            // side, 3.08 from one column to the next. A width of 84 holds 27 such columns, and 27
            // × 5 = 135, with column 13 in the middle.
            ASSERT_EQ(cells.size(), 135);
            const int lit = litPerColumn(cells, 5)[c.column];
            lowest = std::min(lowest, lit);
            highest = std::max(highest, lit);
        }
        EXPECT_GE(lowest, c.minLit) << c.level << " column " << c.column;
        EXPECT_LE(highest, c.maxLit) << c.level << " column " << c.column;
        if (c.flickers) {
            EXPECT_GT(highest, lowest) << "the column flickers";
        }
    }

    // Silence: bottom cells breathe between 20 % and 50 %, the rest stay at 16 %, squares of 1.68 every 3.08.
    const QList<PixelCell> silent = pixelWaveBarCells(0, 12.5, 84, 14, 5, 1.4);
    for (int i = 0; i < silent.size(); ++i) {
        // Each column is listed from its bottom cell, so every fifth index is a bottom cell and
        // index 5 is the bottom of column 1.
        if (i % 5 == 0) {
            EXPECT_GE(silent[i].opacity, 0.2);
            EXPECT_LE(silent[i].opacity, 0.5);
        } else {
            EXPECT_EQ(silent[i].opacity, 0.16);
        }
    }
    EXPECT_NEAR(silent[5].rect.x(), 3.08, 1e-9);
    EXPECT_NEAR(silent[0].rect.width(), 1.68, 1e-9);
    EXPECT_NEAR(silent[0].rect.bottom(), 14, 1e-9);
    EXPECT_NE(silent[0].opacity, silent[5].opacity) << "each column breathes on its own phase";

    // Narrower than one step: one column with the full envelope.
    const QList<PixelCell> narrow = pixelWaveBarCells(1, 3, 2, 14, 5, 1.4);
    EXPECT_EQ(narrow.size(), 5);
}

TEST(PixelCellsTest, Shimmer)
{
    // Collecting the counts in a set checks both directions at the end: no other count occurs, and
    // each of the expected ones does. The small time step is there to catch the short moments at
    // the turns.
    QSet<int> brightCounts;
    for (double t = 0; t < 10; t += 0.01) {
        const QList<PixelCell> cells = pixelShimmerCells(t, 84, 6, 1.4);
        // Cells of 6 with gaps of 1.4 repeat every 7.4; eleven take 81.4 of the 84 and a twelfth
        // does not fit.
        ASSERT_EQ(cells.size(), 11);
        brightCounts.insert(int(std::count_if(cells.begin(), cells.end(), [](auto &c) { return c.opacity == 0.95; })));
    }
    // Three or four bright cells, two where the sweep turns at either end.
    EXPECT_EQ(brightCounts, (QSet<int>{2, 3, 4}));
    for (double t = 0; t < 5; t += 0.1)
        EXPECT_EQ(pixelShimmerCells(t, 6, 6, 1.4).value(0).opacity, 0.95) << "a single cell is always bright";
}

TEST(VoiceHUDViewsTest, CapsulesAndMessages)
{
    RecordingSignals signals;
    VoiceHUDCapsule listening(new VoiceHUDListeningContent(DictationMode::dictation, new LiveWaveBars(signals)));
    // The capsule is never shown, so no layout pass sizes it; adjustSize() gives it the size its
    // content asks for.
    listening.adjustSize();
    EXPECT_EQ(listening.size(), QSize(132, 26));
    VoiceHUDCapsule thinking(new VoiceHUDThinkingContent);
    thinking.adjustSize();
    EXPECT_EQ(thinking.size(), QSize(132, 26));
    VoiceHUDCapsule empty(nullptr);
    EXPECT_EQ(empty.size(), QSize(24, 26));

    const QImage image = listening.grab().toImage();
    // Sampled near the top edge at half the width, to stay clear of the content in the middle and
    // of the rounded ends.
    const QColor middle = image.pixelColor(image.width() / 2, 2);
    EXPECT_GT(middle.alpha(), 150) << "a dark pill";
    EXPECT_LT(middle.red(), 90);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corners stay clear";

    EXPECT_EQ(voiceHUDModeSymbol(DictationMode::translation), QStringLiteral("globe"));
    EXPECT_EQ(voiceHUDModeSymbol(DictationMode::command), QStringLiteral("wand.and.stars"));

    VoiceHUDMessageRow row(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("<b>失败</b>"));
    auto *label = row.findChild<QLabel *>(QStringLiteral("voiceHUDMessage"));
    ASSERT_TRUE(label);
    // QLabel guesses the format by default and would render the tags as bold text. Messages can
    // carry any text, so it has to appear character by character.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>失败</b>"));
    VoiceHUDMessageRow longRow(QStringLiteral("checkmark.circle.fill"), QString(400, QChar(u'字')));
    EXPECT_LE(longRow.findChild<QLabel *>(QStringLiteral("voiceHUDMessage"))->sizeHint().width(), 380);

    EXPECT_NEAR(springProgress(0, 0.3, 0.66), 0, 1e-9);
    // The looser tolerance allows for the small remainder of a damped spring, which approaches its
    // end without landing on it exactly.
    EXPECT_NEAR(springProgress(1.0, 0.3, 0.66), 1, 1e-3);
    EXPECT_GT(springProgress(0.15, 0.3, 0.66), 1) << "an underdamped spring overshoots";
}

TEST(ReviewCardTest, EditorSizes)
{
    const QFont font = reviewEditorFont();
    EXPECT_EQ(font.pixelSize(), 13);
    const QFontMetricsF metrics(font);
    // The height of one line as the editor's limits count it, with the font's leading and 2 extra
    // pixels; the 12 added below belongs to the editor as a whole.
    const int line = int(std::ceil(metrics.ascent() + metrics.descent() + metrics.leading())) + 2;
    EXPECT_EQ(reviewEditorSize(QString(), font), QSize(240, line + 12));
    EXPECT_EQ(reviewEditorSize(QString(2000, QLatin1Char('x')), font), QSize(620, 6 * line + 12));
    EXPECT_EQ(reviewEditorSize(QStringLiteral("a\nb"), font), QSize(240, 2 * int(std::ceil(metrics.height())) + 12))
        << "two lines";
}

TEST(ReviewCardTest, KeysButtonsAndCountdown)
{
    FakeReviewOperations review;
    // Begun before the card is built, since the card takes its first text and countdown from the
    // running review.
    review.begin(QStringLiteral("你好"), 5);
    ReviewCard card(review);
    card.show();
    ReviewDraftEditor *editor = card.editor();
    auto *countdown = card.findChild<QLabel *>(QStringLiteral("reviewCountdown"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("你好"));
    EXPECT_EQ(countdown->text(), QStringLiteral("5"));
    EXPECT_FALSE(countdown->isHidden());

    // A click stops the countdown without marking the draft edited; so does an arrow key.
    QTest::mouseClick(editor->viewport(), Qt::LeftButton);
    EXPECT_EQ(review.calls, QStringList{QStringLiteral("cancelCountdown")});
    EXPECT_TRUE(countdown->isHidden());
    EXPECT_FALSE(review.edited);
    review.calls.clear();
    // The countdown has already stopped, yet the key reports cancelCountdown again, so the
    // operation has to accept repeated calls.
    QTest::keyClick(editor, Qt::Key_Left);
    EXPECT_EQ(review.calls, QStringList{QStringLiteral("cancelCountdown")});

    // Shift+Return breaks the line and reaches the coordinator as "\n".
    review.calls.clear();
    // The click and the arrow key moved the cursor; the line break has to land after the last
    // character to give the draft expected below.
    editor->moveCursor(QTextCursor::End);
    // Qt's text widgets insert the line separator U+2028 for Shift+Return, not a newline, so the
    // draft needs the converted text.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(review.draft, QStringLiteral("你好\n"));
    EXPECT_TRUE(review.edited);
    EXPECT_EQ(editor->toPlainText(), review.draft) << "the editor and the draft agree";

    // Return commits; Esc cancels unless an input method is composing.
    review.calls.clear();
    // Return and the keypad's Enter are different keys in Qt, and both have to commit. Each stops
    // the countdown first and then finishes.
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Enter);
    EXPECT_EQ(review.calls, (QStringList{QStringLiteral("cancelCountdown"), QStringLiteral("finish"),
                                         QStringLiteral("cancelCountdown"), QStringLiteral("finish")}));
    review.calls.clear();
    // Text that is being composed but not committed, as while typing pinyin. Esc then belongs to
    // the input method, and cancelling the review would lose the draft.
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(editor, &preedit);
    EXPECT_TRUE(editor->composing());
    QTest::keyClick(editor, Qt::Key_Escape);
    // Compares whole entries, so a recorded cancelCountdown does not count as cancel.
    EXPECT_FALSE(review.calls.contains(QStringLiteral("cancel")));
    // An event with neither preedit nor commit text ends the composition, after which Esc cancels
    // again.
    QInputMethodEvent clear(QString(), {});
    QCoreApplication::sendEvent(editor, &clear);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(review.calls.last(), QStringLiteral("cancel"));

    // The buttons do what Return and Esc do.
    review.calls.clear();
    QTest::mouseClick(card.findChild<QWidget *>(QStringLiteral("reviewCommit")), Qt::LeftButton);
    QTest::mouseClick(card.findChild<QWidget *>(QStringLiteral("reviewCancel")), Qt::LeftButton);
    // Unlike the keys, the buttons make no cancelCountdown call of their own, hence the exact
    // list.
    EXPECT_EQ(review.calls, (QStringList{QStringLiteral("finish"), QStringLiteral("cancel")}));

    // A draft the coordinator replaces shows at once; an empty one sizes the editor to one line.
    review.replace(QString());
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    EXPECT_EQ(editor->size(), reviewEditorSize(QString(), editor->font()));
    review.calls.clear();
    review.remaining = 0;
    review.edited = false;
    // The fields are set by hand, so the card learns of them only through this signal and has to
    // read the state again. It must do so without calling back, or an update from the coordinator
    // would return to it as the user's edit.
    Q_EMIT review.reviewChanged();
    EXPECT_TRUE(countdown->isHidden()) << "nothing at 0";
    EXPECT_TRUE(review.calls.isEmpty()) << "a draft set from outside is not an edit";
}
