/*
 * Tests of the sheet that proposes dictionary terms from recent dictations, run on the real widget
 * with a real dictionary and history. A fake extraction logs what it was asked in calls, then
 * suspends on reply, so a test can look at the loading state before choosing the outcome. The
 * usual order is open() with records, show(), then answer(), followed by checks on the widgets and
 * the dictionary. The last test swaps the fake for the keyword extractor talking to a scripted
 * chat server.
 */
#include "HistoryFixture.h"
#include "PostProcessEnvironment.h"

#include "llm/LLMClient.h"
#include "stores/DictionaryStore.h"
#include "support/OneShot.h"
#include "ui/Palette.h"
#include "ui/main-window/history/MiningSheet.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

using WidgetTestKit::requireChild;

namespace {

// What the sheet asked the extraction for.
struct ExtractionCall {
    QStringList texts;
    QSet<QString> existing;
    int limit = 0;
    // Kept after the call so that a test can see a cancellation that happens later.
    CancelToken token;
};

class MiningSheetTest : public HistoryFixture {
protected:
    MiningSheetTest() { dict = std::make_unique<DictionaryStore>(io); }

    // An extraction that waits until the test answers: a list, or nothing for a failure.
    MiningSheet::Extractor fakeExtractor()
    {
        // Parameters are taken by value so that the coroutine owns them while it is suspended.
        return [this](QList<DictationRecord> records, QSet<QString> existing, int limit,
                      CancelToken token) -> QCoro::Task<QList<KeywordCandidate>> {
            ExtractionCall call{{}, existing, limit, token};
            for (const DictationRecord &r : records)
                call.texts.append(r.renderText);
            // Logged before the wait: once a test sees calls filled, the extraction is already
            // suspended on reply.
            calls.append(call);
            const std::optional<QList<KeywordCandidate>> answer = co_await reply.wait();
            // No value means a failed extraction and is thrown as an error. An empty list is a
            // success that found nothing, and the sheet words the two differently.
            if (!answer)
                throw LLMError::badResponse(QStringLiteral("关键字解析失败"));
            co_return *answer;
        };
    }

    MiningSheet *show(MiningSheet::Extractor extract)
    {
        auto *sheet = new MiningSheet(*dict, *history, std::move(extract));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Turns null when the sheet is destroyed, whether by closing or by delete, so tests can
        // ask whether it is still there.
        guard = sheet;
        sheet->show();
        return sheet;
    }

    void answer(std::optional<QList<KeywordCandidate>> candidates)
    {
        // The assertion returns from this helper only: after a timeout the reply is never given
        // and the calling test runs on.
        ASSERT_TRUE(pumpUntil([&] { return !calls.isEmpty(); }));
        reply.resume(std::move(candidates));
        drainEvents();
    }

    static KeywordCandidate candidate(const QString &text, const QString &hint = {})
    {
        return {QUuid::createUuid(), text, hint};
    }

    static QPushButton *addButton(MiningSheet *s) { return requireChild<QPushButton>(s, "quillon.mining.add"); }
    static QLabel *state(MiningSheet *s) { return requireChild<QLabel>(s, "quillon.mining.state"); }
    static QListWidget *list(MiningSheet *s) { return requireChild<QListWidget>(s, "quillon.mining.list"); }
    static QCheckBox *box(MiningSheet *s, int row)
    {
        QListWidget *l = list(s);
        // The row's check box is found by object name inside the widget set on the list item.
        return l->itemWidget(l->item(row))->findChild<QCheckBox *>("check");
    }

    void TearDown() override
    {
        // Does nothing if the sheet has already deleted itself. A remaining one has to go while
        // the dictionary and history it was given still exist.
        delete guard.data();
        drainEvents();
    }

    std::unique_ptr<DictionaryStore> dict;
    QList<ExtractionCall> calls;
    // Good for one answer; a test that shows a second sheet assigns a fresh one first.
    OneShot<std::optional<QList<KeywordCandidate>>> reply;
    QPointer<MiningSheet> guard;
};

} // namespace

TEST_F(MiningSheetTest, OpensLoadingAndAsksForTheNewestRecordsWithoutKnownTerms)
{
    open({record("最新的一条"), record("较早的一条", 3600)});
    dict->add("Torvek", "", {}, DictEntry::Source::manual);
    dict->add("İstanbul", "", {}, DictEntry::Source::manual);
    MiningSheet *sheet = show(fakeExtractor());
    EXPECT_EQ(sheet->width(), MiningSheet::kWidth);
    EXPECT_TRUE(sheet->loading());
    EXPECT_EQ(state(sheet)->text(), "DeepSeek 分析最近的听写记录中…");
    EXPECT_TRUE(requireChild<QProgressBar>(sheet, "quillon.mining.progress")->isVisible());
    EXPECT_FALSE(list(sheet)->isVisible());
    EXPECT_EQ(addButton(sheet)->text(), "添加所选（0）");
    EXPECT_FALSE(addButton(sheet)->isEnabled());

    // This test never answers, so TearDown deletes the sheet with its extraction still waiting.
    ASSERT_TRUE(pumpUntil([&] { return !calls.isEmpty(); }));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].texts, (QStringList{"最新的一条", "较早的一条"}));
    // Known terms are passed in lower case. The capital dotted İ becomes two code points, a plain
    // i and a combining dot, so the expected word is one code point longer than the one added.
    EXPECT_EQ(calls[0].existing, (QSet<QString>{"torvek", "i̇stanbul"}));
    EXPECT_EQ(calls[0].limit, 30);
}

TEST_F(MiningSheetTest, ProposalsStartCheckedAndTheCheckedOnesAreAddedInListOrder)
{
    open({record("今天用 React 和 Kafka 搭了 Torvek 的服务")});
    MiningSheet *sheet = show(fakeExtractor());
    const QList<KeywordCandidate> found = {candidate("React", "框架"), candidate("Kafka"), candidate("Torvek", "人名"),
                                           candidate("Quillon", "产品名")};
    const int loadingHeight = sheet->height();
    EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize()) << "fixed: no resize handle under the sheet";
    answer(found);
    EXPECT_FALSE(sheet->loading());
    EXPECT_EQ(sheet->candidates(), found);
    ASSERT_TRUE(list(sheet)->isVisible());
    // The size is fixed again at the new height, not left resizable after growing.
    EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
    EXPECT_GT(sheet->height(), loadingHeight) << "as tall as the list it shows";
    EXPECT_FALSE(state(sheet)->isVisible());
    ASSERT_EQ(list(sheet)->count(), 4);
    EXPECT_EQ(box(sheet, 0)->text(), "React");
    EXPECT_EQ(list(sheet)->itemWidget(list(sheet)->item(0))->findChild<QLabel *>("hint")->text(), "框架");
    // A candidate with an empty hint gets no hint label at all, rather than a blank one.
    EXPECT_FALSE(list(sheet)->itemWidget(list(sheet)->item(1))->findChild<QLabel *>("hint"));
    for (int row = 0; row < 4; ++row)
        EXPECT_TRUE(box(sheet, row)->isChecked()) << row;
    EXPECT_EQ(addButton(sheet)->text(), "添加所选（4）");

    for (int row = 0; row < 4; ++row)
        box(sheet, row)->click();
    EXPECT_EQ(addButton(sheet)->text(), "添加所选（0）");
    EXPECT_FALSE(addButton(sheet)->isEnabled());
    box(sheet, 1)->click();
    EXPECT_EQ(addButton(sheet)->text(), "添加所选（1）");
    EXPECT_TRUE(addButton(sheet)->isEnabled());
    // All four are checked again, but in the click order 1, 0, 2, 3, so adding in list order can't
    // be mistaken for adding in click order.
    for (int row : {0, 2, 3})
        box(sheet, row)->click();

    // Learned by other means meanwhile: skipped, the others still go in.
    dict->add("quillon", "", {}, DictEntry::Source::manual);
    addButton(sheet)->click();
    drainEvents();
    EXPECT_FALSE(guard);
    QStringList texts;
    for (const DictEntry &e : dict->entries())
        texts.append(e.text);
    // Newest entries come first: React, Kafka and Torvek are added in turn, each ahead of the
    // last, and end up reversed before the older quillon. The candidate Quillon differs from that
    // entry only in case, so it is not added.
    EXPECT_EQ(texts, (QStringList{"Torvek", "Kafka", "React", "quillon"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dict->entries()[i].source, DictEntry::Source::automatic);
        EXPECT_EQ(dict->entries()[i].useCount, 0);
        EXPECT_TRUE(dict->entries()[i].enabled);
        EXPECT_EQ(dict->entries()[i].aliases, QStringList{});
    }
    EXPECT_EQ(dict->entries()[0].hint, "人名");
}

TEST_F(MiningSheetTest, FailureAndNoProposalsLeaveNothingToAdd)
{
    open({record("一条记录")});
    MiningSheet *sheet = show(fakeExtractor());
    answer(std::nullopt);
    EXPECT_FALSE(sheet->loading());
    EXPECT_EQ(sheet->errorText(), "响应格式异常：关键字解析失败");
    EXPECT_EQ(state(sheet)->text(), "响应格式异常：关键字解析失败");
    EXPECT_EQ(state(sheet)->palette().color(QPalette::WindowText), errorColor());
    EXPECT_FALSE(requireChild<QProgressBar>(sheet, "quillon.mining.progress")->isVisible());
    EXPECT_FALSE(list(sheet)->isVisible());
    EXPECT_TRUE(sheet->candidates().isEmpty());
    EXPECT_TRUE(sheet->checked().isEmpty());
    EXPECT_EQ(addButton(sheet)->text(), "添加所选（0）");
    EXPECT_FALSE(addButton(sheet)->isEnabled());
    // Deleted by hand because the next show() points guard at the new sheet, and TearDown would no
    // longer reach this one.
    delete sheet;

    reply = {};
    // Without this, answer() would take the first sheet's call for the second's and reply too
    // early.
    calls.clear();
    sheet = show(fakeExtractor());
    answer(QList<KeywordCandidate>{});
    EXPECT_EQ(sheet->errorText(), std::nullopt);
    EXPECT_EQ(state(sheet)->text(), "没有发现新的专有名词（词典里已有的会自动排除）");
    EXPECT_FALSE(list(sheet)->isVisible());
    EXPECT_FALSE(addButton(sheet)->isEnabled());
}

TEST_F(MiningSheetTest, ClosingWhilePendingCancelsAndALateAnswerChangesNothing)
{
    open({record("今天用 React 写了页面")});
    // A closed sheet that is still there (its owner keeps it) and one that is deleted on close.
    for (const bool deleteOnClose : {false, true}) {
        SCOPED_TRACE(deleteOnClose);
        reply = {};
        calls.clear();
        MiningSheet *sheet = show(fakeExtractor());
        // Overrides the delete-on-close that show() has just set, so the first pass keeps its
        // closed sheet.
        sheet->setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
        ASSERT_TRUE(pumpUntil([&] { return !calls.isEmpty(); }));
        requireChild<QPushButton>(sheet, "quillon.mining.cancel")->click();
        // Checked before events are drained: the click itself must cancel.
        EXPECT_TRUE(calls[0].token.isCancelled());
        drainEvents();
        EXPECT_EQ(guard.isNull(), deleteOnClose);

        // The fake ignores its token and answers anyway. In the first pass the closed sheet has to
        // drop the result; in the second it is already gone.
        reply.resume(QList<KeywordCandidate>{candidate("React")});
        drainEvents();
        if (guard) {
            // A cancelled sheet stays in its loading state, since no result is taken in.
            EXPECT_TRUE(guard->loading());
            EXPECT_TRUE(guard->candidates().isEmpty());
            EXPECT_FALSE(list(guard)->isVisible());
            delete guard.data();
        }
        EXPECT_TRUE(dict->entries().isEmpty());
    }
}

TEST_F(MiningSheetTest, ModelProposalsFromAChatServerAreListed)
{
    PostProcessEnvironment model;
    // The array follows a line of chat, and one item has no hint, so the extractor must find the
    // JSON within the text and accept the missing field.
    model.server.script(FakeChatServer::assistant(
        QStringLiteral("好的：\n[{\"text\":\"Torvek\",\"hint\":\"人名\"},{\"text\":\"kafka\"},{\"text\":\"React\"}]")));
    open({record("和 Torvek 讨论 Kafka 与 React")});
    dict->add("Kafka", "", {}, DictEntry::Source::manual);
    MiningSheet *sheet = show(MiningSheet::keywordExtractor(model.client));
    // The fake isn't used here and calls stays empty, so the end of loading is the signal to wait
    // for.
    ASSERT_TRUE(pumpUntil([&] { return !sheet->loading(); }));
    ASSERT_EQ(sheet->errorText(), std::nullopt);
    // Three proposals less one: kafka matches the known Kafka regardless of case.
    ASSERT_EQ(list(sheet)->count(), 2);
    EXPECT_EQ(box(sheet, 0)->text(), "Torvek");
    EXPECT_EQ(box(sheet, 1)->text(), "React");
    EXPECT_EQ(addButton(sheet)->text(), "添加所选（2）");
    ASSERT_EQ(model.server.requests().size(), 1);
    // The second message carries the record's text and nothing else.
    EXPECT_TRUE(model.server.requests().first().json()["messages"].toArray()[1].toObject()["content"].toString() ==
                "和 Torvek 讨论 Kafka 与 React");
}
