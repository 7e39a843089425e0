/*
 * Captures the mining sheet and the correction sheet over one shared history record and
 * dictionary. The suite starts one window manager before its tests and stops it after them.
 */
#include "../HistoryFixture.h"

#include "X11TestDesktop.h"
#include "stores/DictionaryStore.h"
#include "support/OneShot.h"
#include "ui/main-window/history/CorrectionSheet.h"
#include "ui/main-window/history/MiningSheet.h"

#include <QListWidget>

namespace {

class HistorySheetsX11Test : public HistoryFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

} // namespace

TEST_F(HistorySheetsX11Test, MiningListAndCorrectionSheet)
{
    const DictationRecord r = record("今天用 reaction 和飞书把向量数据库的接口调通了");
    open({r});
    DictionaryStore dict(io);
    const QList<KeywordCandidate> found = {{QUuid::createUuid(), "飞书", "产品名"},
                                           {QUuid::createUuid(), "向量数据库", "术语"},
                                           {QUuid::createUuid(), "Torvek", ""}};
    // Stands in for the real search: it ignores its arguments and returns the fixed list. The list
    // is captured by reference, so it has to outlive the sheet's loading, which the wait below
    // sees through before the rows are counted.
    MiningSheet mining(dict, *history,
                       [&](auto, auto, int, CancelToken) -> QCoro::Task<QList<KeywordCandidate>> { co_return found; });
    mining.show();
    ASSERT_TRUE(pumpUntil([&] { return !mining.loading(); }));
    EXPECT_EQ(WidgetTestKit::requireChild<QListWidget>(&mining, "quillon.mining.list")->count(), 3);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&mining, "history-mining-sheet"));

    CorrectionSheet correction(r, dict, *history);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&correction, "history-correction-sheet"));
}
