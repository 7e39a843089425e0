/*
 * Puts finished dictations up for review in the coordinator and checks what comes of each draft:
 * the pasted text, the dictation record and the metric. A test calls review(), then edits,
 * commits, cancels or lets the countdown run out, moving time on with advance(). The pasted list,
 * records() and the metrics store gather results for the whole test, so tests with several rounds
 * compare against earlier counts or read the newest entry. The later tests widen this to held
 * keys, the clipboard fallback, the metrics file and the review card widget.
 */
#include "DictationFlowFixture.h"

#include "delivery/InjectionReviewMode.h"
#include "dictation/AppControllerReviewOperations.h"
#include "stores/DictationMetricsStore.h"
#include "ui/hud/ReviewDraftEditor.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QToolButton>

namespace {

using namespace std::chrono_literals;
using State = AppController::DictationState;
using HUD = AppController::HUDPhase;

class DictationReviewTest : public ::testing::Test, public DictationFlowFixture {
protected:
    // Review mode is set to "always" here so that each deliver() stops at the review. The metrics
    // store has to be attached before the first review, or no metric would reach it.
    DictationReviewTest()
    {
        targetGeditAndNotePastes();
        settings.setValue(InjectionReview::modeKey, "always");
        c().attachActionServices(AppController::ActionServices{metrics, keys});
        // Logs the countdown as the signal shows it. A value equal to the last one logged is
        // dropped and so is zero, so a two-second review leaves 2, 1 however often the signal
        // fires.
        QObject::connect(controller.get(), &AppController::reviewChanged, [this] {
            const int remaining = c().reviewRemainingSeconds();
            if (remaining > 0 && (counted.isEmpty() || counted.last() != remaining))
                counted.append(remaining);
        });
    }

    // A finished dictation of text put up for review.
    void review(const QString &text, bool ble = false)
    {
        // The probe puts the controller straight into finishing, so no recording or recognition
        // has to run first. The ASSERTs below leave only this helper, not the calling test, which
        // is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        probe().begin(State::finishing);
        probe().setUsesBLE(ble);
        c().deliver(text, std::nullopt, text, text, text, text);
        ASSERT_EQ(c().state(), State::reviewing);
        ASSERT_EQ(c().hud(), HUD::reviewing());
        drainEvents();
    }
    // The store keeps its newest record first, so this is the metric of the review that ended
    // last. At least one review must have ended, since first() needs a non-empty list.
    const DictationMetricRecord &metric() { return metrics.records().first(); }

    DictationMetricsStore metrics{io};
    QList<int> counted;
};

TEST_F(DictationReviewTest, CountdownCommitsTheDraftWhenItRunsOut)
{
    struct Case {
        std::optional<QVariant> stored;
        int seconds;
    };
    // Stored timeouts are clamped to 1 to 10 seconds: 0 gives 1 and 11 gives 10. A missing value
    // and the string "5" both give the default of 2. The absent case must stay first, because
    // settings carry over from one round to the next and nothing removes the key again.
    const Case cases[] = {{std::nullopt, 2}, {QVariant(0), 1}, {QVariant(11), 10}, {QVariant(QStringLiteral("5")), 2}};
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.stored ? tc.stored->toString().toStdString() : "absent");
        if (tc.stored)
            settings.setValue(InjectionReview::timeoutKey, *tc.stored);
        counted.clear();
        // Pastes pile up over the rounds, so the check below is for one more than before.
        const qsizetype before = pasted.size();
        ASSERT_NO_FATAL_FAILURE(review("你好世界"));
        EXPECT_EQ(c().reviewDraftText(), "你好世界");
        // For a timeout of 2 this stops at 1900 ms, still inside the last second, and the next
        // step lands exactly on 2000 ms.
        advance(Clock::Duration(tc.seconds * 1000 - 100));
        EXPECT_EQ(c().state(), State::reviewing) << "not before the last second ran out";
        advance(100ms);
        EXPECT_EQ(c().state(), State::idle);
        // The state is idle as soon as the countdown ends, but the paste is only checked after a
        // little more time.
        advance(100ms);
        ASSERT_EQ(pasted.size(), before + 1);
        EXPECT_EQ(pasted.last(), "你好世界");
        // The countdown must show each whole second once, going down: a timeout of 2 expects 2, 1
        // and the clamped 11 expects 10 down to 1.
        QList<int> expected;
        for (int r = tc.seconds; r >= 1; --r)
            expected.append(r);
        EXPECT_EQ(counted, expected);
        EXPECT_EQ(c().reviewRemainingSeconds(), 0);
        EXPECT_TRUE(metric().autoSubmitted);
        EXPECT_FALSE(metric().userEdited);
        EXPECT_FALSE(metric().cancelled);
        EXPECT_EQ(metric().previewDurationMs, tc.seconds * 1000);
        EXPECT_EQ(metric().mode, "dictation");
        EXPECT_EQ(metric().source, "mac");
    }
    // One metric for each round of the table.
    EXPECT_EQ(metrics.records().size(), 4);
    const DictationRecord record = records().first();
    EXPECT_EQ(record.textBeforeHUDReview, "你好世界");
    EXPECT_EQ(record.textAfterHUDReview, "你好世界");
    EXPECT_EQ(c().processedText(), "你好世界");
}

TEST_F(DictationReviewTest, AnEditStopsTheCountdownForGood)
{
    ASSERT_NO_FATAL_FAILURE(review("原来的话"));
    // One edit is enough: the remaining time drops to 0 at once and must not start again.
    c().updateReviewDraft("原来的话。");
    EXPECT_EQ(c().reviewRemainingSeconds(), 0);
    EXPECT_TRUE(c().reviewEdited());
    // Far beyond the default two seconds, so a countdown that had merely been paused or restarted
    // would have committed by now.
    advance(60s);
    EXPECT_EQ(c().state(), State::reviewing);
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(metrics.records().isEmpty());

    c().finishReview(false);
    advance(100ms);
    EXPECT_EQ(pasted, QStringList{"原来的话。"});
    EXPECT_FALSE(metric().autoSubmitted);
    EXPECT_TRUE(metric().userEdited);
    // Four characters and the added full stop.
    EXPECT_EQ(metric().finalLength, 5);
    // The preview lasts from the start of the review to the commit, so the 100 ms allowed for the
    // paste is not part of it.
    EXPECT_EQ(metric().previewDurationMs, 60000);
    const DictationRecord record = records().first();
    EXPECT_EQ(record.textBeforeHUDReview, "原来的话");
    EXPECT_EQ(record.textAfterHUDReview, "原来的话。");
    EXPECT_EQ(record.renderText, "原来的话。");
}

TEST_F(DictationReviewTest, MetricsMeasureTheEditsInCharacters)
{
    struct Case {
        QString original;
        QStringList edits;
        qint64 distance;
        double rate;
    };
    // Distance runs from the original to the final draft. Typing a mark and removing it gives 0,
    // though the draft still counts as edited. Three replaced digits out of ten give 3 and 0.3. An
    // empty original has no length to divide by, so its rate is 0 despite three insertions. The
    // thumb with a skin tone is one character made of two code points, so swapping it for the
    // plain thumb is one edit in two characters, 0.5.
    const Case cases[] = {
        {"你好世界", {"你好世界！", "你好世界"}, 0, 0.0},
        {"0123456789", {"0a23456789", "0a2b4c6789"}, 3, 0.3},
        {"", {"新写的"}, 3, 0.0},
        {"👍🏽好", {"👍好"}, 1, 0.5},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.original.toStdString());
        ASSERT_NO_FATAL_FAILURE(review(tc.original));
        // The drafts are applied in turn. Only the last one may count, so steps in between must
        // not add to the distance.
        for (const QString &edit : tc.edits)
            c().updateReviewDraft(edit);
        c().finishReview(false);
        EXPECT_EQ(c().state(), State::idle);
        EXPECT_TRUE(metric().userEdited);
        EXPECT_EQ(metric().editDistance, tc.distance);
        EXPECT_DOUBLE_EQ(metric().correctionRate, tc.rate);
    }
}

TEST_F(DictationReviewTest, OnlyAnEmptyDraftIsTrimmedAndItIsNeverInserted)
{
    ASSERT_NO_FATAL_FAILURE(review("要删掉"));
    // Whitespace only, including the full-width space U+3000, which must count as blank too.
    c().updateReviewDraft(QStringLiteral(" \n\t\u3000 "));
    c().finishReview(false);
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_EQ(c().hud(), HUD::hidden());
    ASSERT_EQ(metrics.records().size(), 1);
    EXPECT_TRUE(metric().cancelled);
    // The length is that of the untrimmed draft: space, newline, tab, full-width space, space.
    EXPECT_EQ(metric().finalLength, 5);

    ASSERT_NO_FATAL_FAILURE(review("留着"));
    // A draft with any real text keeps its outer spaces, both in the paste and in the record, so
    // its length is 2 + 2 = 4.
    c().updateReviewDraft(" 留着 ");
    c().finishReview(false);
    advance(100ms);
    EXPECT_EQ(pasted, QStringList{" 留着 "});
    EXPECT_FALSE(metric().cancelled);
    EXPECT_EQ(metric().finalLength, 4);
    // Only the second draft is here: the blank one left a metric but no dictation record.
    ASSERT_EQ(records().size(), 1);
    EXPECT_EQ(records().first().renderText, " 留着 ");
}

TEST_F(DictationReviewTest, AReviewCommitsOnce)
{
    // The user commits just before the countdown wakes up.
    ASSERT_NO_FATAL_FAILURE(review("一次"));
    // 50 ms short of the default 2000 ms. The following two seconds carry the clock past the
    // moment the countdown would have fired, which must then find nothing to commit.
    advance(1950ms);
    c().finishReview(false);
    advance(2s);
    // Two commits in one turn.
    ASSERT_NO_FATAL_FAILURE(review("两次"));
    // The first call ends the review, so the second commit and the cancel right after it must have
    // no effect. That autoSubmitted is false below shows that the first call's argument won.
    c().finishReview(false);
    c().finishReview(true);
    c().cancelReview();
    advance(3s);
    EXPECT_EQ(pasted, (QStringList{"一次", "两次"}));
    EXPECT_EQ(metrics.records().size(), 2);
    EXPECT_EQ(records().size(), 2);
    EXPECT_FALSE(metric().autoSubmitted);

    // A reset while the countdown sleeps leaves nothing to commit at its wake-up.
    ASSERT_NO_FATAL_FAILURE(review("作废"));
    // Unlike a cancel, a reset leaves no metric at all, so both counts stay at 2.
    c().resetSession();
    advance(3s);
    EXPECT_EQ(pasted.size(), 2);
    EXPECT_EQ(metrics.records().size(), 2);
}

TEST_F(DictationReviewTest, EscapeDropsTheDraftAndRecordsItAsHeld)
{
    ASSERT_NO_FATAL_FAILURE(review("取消这句"));
    c().updateReviewDraft("取消这句话");
    // Short of the two-second default, though the edit has already stopped the countdown; the 500
    // ms reappear as the preview duration.
    advance(500ms);
    c().handleEscape();
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_EQ(c().hud(), HUD::hidden());
    EXPECT_FALSE(c().hasPendingDelivery());
    EXPECT_TRUE(c().reviewDraftText().isEmpty());
    advance(3s);
    EXPECT_TRUE(pasted.isEmpty());
    // A dropped draft leaves no dictation record, but its metric still describes the draft as last
    // edited: five characters, one insertion away from the original.
    EXPECT_TRUE(records().isEmpty());
    ASSERT_EQ(metrics.records().size(), 1);
    EXPECT_TRUE(metric().cancelled);
    EXPECT_FALSE(metric().autoSubmitted);
    EXPECT_TRUE(metric().userEdited);
    EXPECT_EQ(metric().finalLength, 5);
    EXPECT_EQ(metric().editDistance, 1);
    EXPECT_EQ(metric().previewDurationMs, 500);
}

// The card may get the keyboard's focus late (a busy desktop): while the review waits, Return and Escape are held in
// the dictation's target window, so that the key meant for the card never reaches the target. There Return commits,
// Escape cancels, Shift+Return stays the window's. In a window the user has moved on to, nothing is held: its Return
// is its own and confirms nothing (in a chat it sends a message), its Escape reaches it and still discards the draft.
// Without a known target window the card has only the keys it gets itself.
TEST_F(DictationReviewTest, TheCardsKeysAreHeldInTheTargetWindowWhileTheReviewWaits)
{
    constexpr quint64 kTarget = 0x4242, kElsewhere = 0x5151;
    // Finds the window in which a key without modifiers is grabbed, or nothing if there is no such
    // grab. Grabs with modifiers are skipped, so a held Shift+Return would not pass for a held
    // Return.
    const auto heldOn = [this](quint16 key) -> std::optional<quint64> {
        for (const KeyGrab &grab : std::as_const(keyboard.grabs))
            if (grab.key == key && grab.mods.isEmpty())
                return grab.window;
        return std::nullopt;
    };
    constexpr quint16 kReturn = 36, kEscape = 53;
    ASSERT_FALSE(heldOn(kReturn));
    ASSERT_FALSE(heldOn(kEscape));
    // The target has to be known before the review begins, because the grabs are expected as soon
    // as the card is up.
    probe().setTargetWindow(kTarget);
    keyboard.focusWindow = kTarget;

    ASSERT_NO_FATAL_FAILURE(review("送出这句"));
    EXPECT_EQ(heldOn(kReturn), kTarget);
    EXPECT_EQ(heldOn(kEscape), kTarget);
    EXPECT_FALSE(keyboard.keyDown(kReturn, {Hotkey::leftShift})) << "Shift+Return is no commit";
    keyboard.keyUp(kReturn);
    // keyDown returns true when the key was taken and false when it went on to the focused window.
    EXPECT_TRUE(keyboard.keyDown(kReturn)) << "the Return reached the target";
    keyboard.keyUp(kReturn);
    // One second is less than the default countdown of two, so a paste by now comes from the key
    // and not from the timeout.
    advance(1s);
    EXPECT_EQ(pasted, QStringList{"送出这句"});
    EXPECT_FALSE(metric().autoSubmitted);
    // The grabs must go with the review, or the target window would lose its own Return and Escape
    // afterwards.
    EXPECT_FALSE(heldOn(kReturn));
    EXPECT_FALSE(heldOn(kEscape));

    ASSERT_NO_FATAL_FAILURE(review("不要这句"));
    EXPECT_TRUE(keyboard.keyDown(kEscape)) << "the Escape reached the target";
    keyboard.keyUp(kEscape);
    advance(1s);
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_EQ(pasted, QStringList{"送出这句"});
    EXPECT_TRUE(metric().cancelled);
    EXPECT_FALSE(heldOn(kReturn));

    ASSERT_NO_FATAL_FAILURE(review("别处的回车"));
    // Focus moves after the review began, so the grabs on the target exist but must not act here.
    keyboard.focusWindow = kElsewhere;
    EXPECT_FALSE(keyboard.keyDown(kReturn)) << "the other window's Return was taken";
    keyboard.keyUp(kReturn);
    advance(1s);
    EXPECT_EQ(c().state(), State::reviewing) << "a Return in another window confirmed the card";
    // The key is not taken, yet the draft is dropped. It has to come before the second advance,
    // since 1 s + 1 s would reach the end of the countdown and commit the draft.
    EXPECT_FALSE(keyboard.keyDown(kEscape)) << "the other window's Escape was taken";
    keyboard.keyUp(kEscape);
    advance(1s);
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_EQ(pasted, QStringList{"送出这句"});
    EXPECT_TRUE(metric().cancelled);

    // Focus is on the earlier target's window, so what is missing is only the controller's
    // knowledge of it. Return then neither is held nor commits.
    probe().setTargetWindow(std::nullopt);
    keyboard.focusWindow = kTarget;
    ASSERT_NO_FATAL_FAILURE(review("没有窗口"));
    EXPECT_FALSE(heldOn(kReturn));
    EXPECT_FALSE(keyboard.keyDown(kReturn));
    keyboard.keyUp(kReturn);
    advance(1s);
    EXPECT_EQ(c().state(), State::reviewing);
    c().cancelReview();
}

TEST_F(DictationReviewTest, WithoutAccessibilityTheDraftWaitsOnTheClipboard)
{
    ASSERT_NO_FATAL_FAILURE(review("请复制"));
    // The second grant is accessibility. It is withdrawn with the review already open, so the
    // commit itself has to notice that it can't type.
    permissions.setGrants(true, false);
    clipboard.userCopiesText("旧内容");
    c().updateReviewDraft("请复制我");
    c().finishReview(false);
    // The draft replaces what the user had copied and stays there, since pasting it by hand is now
    // the only way to insert it.
    EXPECT_EQ(clipboard.text(), "请复制我");
    EXPECT_EQ(clipboard.content().size(), 1);
    EXPECT_EQ(c().hud(), HUD::error("已复制到剪贴板（授权辅助功能后可自动输入）"));
    EXPECT_EQ(records().size(), 1);
    EXPECT_EQ(metrics.records().size(), 1);
    // The message is still up at 2.9 s and gone by 3.1 s.
    advance(2900ms);
    EXPECT_NE(c().hud(), HUD::hidden());
    advance(200ms);
    EXPECT_EQ(c().hud(), HUD::hidden());
    EXPECT_TRUE(keys.sent.isEmpty());
}

TEST_F(DictationReviewTest, OnlyADeviceDictationReportsItsLink)
{
    // The incomplete report is in place for both rounds, so only the origin of the dictation can
    // explain the different HUD.
    LinkReport broken;
    broken.completed = false;
    bleMic.report = broken;
    for (bool ble : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(review("蓝牙", ble));
        c().finishReview(false);
        advance(200ms);
        EXPECT_EQ(metric().source, ble ? "ble" : "mac");
        EXPECT_EQ(c().hud(), ble ? HUD::error(broken.userMessage()) : HUD::hidden());
        // Gives the error of the device round time to leave the HUD before the next review.
        advance(5s);
    }
}

TEST_F(DictationReviewTest, MetricsFileKeepsTheNewestThousand)
{
    QList<DictationMetricRecord> old;
    // Dates run from 1000 seconds ago to 1 second ago. After the reversal the newest is at index
    // 0, the second oldest at 998 and the oldest at 999, which is the order the store keeps.
    for (int i = 0; i < 1000; ++i)
        old.append(DictationMetricsStore::makeRecord(clock.now().addSecs(-1000 + i), "dictation", "mac", "旧", "旧",
                                                     true, false, 1000, false));
    std::reverse(old.begin(), old.end());
    const QUuid oldest = old.last().id;
    const QUuid secondOldest = old[998].id;
    metrics.setRecords(old);

    ASSERT_NO_FATAL_FAILURE(review("第一千零一"));
    // A cancelled review also adds a metric. It is number 1001, so the oldest one has to go.
    c().cancelReview();
    // The store writes through io, so the file is only complete once the pending writes are done.
    io.flush();
    const QJsonArray file = QJsonDocument::fromJson(readFileBytes(dir.filePath("data/metrics.json"))).array();
    ASSERT_EQ(file.size(), 1000);
    const QStringList keysOfRecord{
        "id",           "date",           "mode",          "source",     "originalLength",    "finalLength",
        "editDistance", "correctionRate", "autoSubmitted", "userEdited", "previewDurationMs", "cancelled"};
    // Both lists of names are sorted, so a missing or an extra field fails but the order of the
    // fields does not matter.
    for (const QJsonValue &value : file) {
        QStringList present = value.toObject().keys();
        present.sort();
        QStringList expected = keysOfRecord;
        expected.sort();
        ASSERT_EQ(present, expected);
    }
    EXPECT_EQ(QUuid::fromString(file.first().toObject().value("id").toString()), metric().id);
    EXPECT_TRUE(file.first().toObject().value("cancelled").toBool());
    // The last entry is now the former second oldest, which proves that exactly one record was
    // dropped and from the old end.
    EXPECT_EQ(QUuid::fromString(file.last().toObject().value("id").toString()), secondOldest);
    EXPECT_NE(metric().id, oldest);
}

// The HUD's review card bound to the coordinator: filling the editor is no edit, typing is, and its buttons commit.
TEST_F(DictationReviewTest, TheReviewCardDrivesTheCoordinator)
{
    // The operations must be attached to the controller before the card is built on them, because
    // the card takes its text from there.
    AppControllerReviewOperations operations;
    operations.attach(c());
    ASSERT_NO_FATAL_FAILURE(review("卡片"));
    ReviewCard card(operations);
    EXPECT_EQ(card.editor()->toPlainText(), "卡片");
    EXPECT_FALSE(c().reviewEdited());
    // Still the full two seconds: filling the editor has not stopped the countdown as an edit
    // would.
    EXPECT_EQ(c().reviewRemainingSeconds(), 2);

    // Without this the text would go in at the cursor's place, which need not be the end.
    card.editor()->moveCursor(QTextCursor::End);
    card.editor()->insertPlainText("好");
    EXPECT_EQ(c().reviewDraftText(), "卡片好");
    EXPECT_TRUE(c().reviewEdited());
    EXPECT_EQ(c().reviewRemainingSeconds(), 0);

    // The button is looked up by its object name, so renaming it in the card makes this null;
    // hence the ASSERT before the click.
    auto *commit = card.findChild<QToolButton *>("reviewCommit");
    ASSERT_TRUE(commit);
    QTest::mouseClick(commit, Qt::LeftButton);
    advance(100ms);
    EXPECT_EQ(pasted, QStringList{"卡片好"});
    EXPECT_EQ(operations.reviewDraftText(), "");
}

} // namespace
