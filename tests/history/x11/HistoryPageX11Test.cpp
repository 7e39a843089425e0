/*
 * Captures two history views for a look at their layout: the page with three records, one of them
 * playing and another selected, and the detail sheet of the third.
 */
#include "../HistoryFixture.h"

#include "ui/main-window/history/HistoryDetailSheet.h"

#include <QListWidget>

namespace {

class HistoryPageX11Test : public HistoryFixture {};

} // namespace

TEST_F(HistoryPageX11Test, PageWithThreeRecordsAndTheDetailSheet)
{
    DictationRecord first = record("明天上午十点在三楼会议室开周会，记得带上季度报表。");
    first.appName = "Thunderbird";
    first.durationSec = 6.2;
    DictationRecord second = record("帮我把这段话翻译成英文", 3600, false);
    DictationRecord third = record("好的，收到。", 7200);
    // Differs from the record's text only in its punctuation, so the sheet opened below gets a
    // record whose two texts are not equal.
    third.rawTextFromASR = "好的收到";
    open({first, second, third});

    HistoryPage page(services());
    page.resize(760, 520);
    player.toggle(first.id, audioURL(first));
    WidgetTestKit::requireChild<QListWidget>(&page, "quillon.history.dictationList")->item(1)->setSelected(true);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&page, "history-page"));

    settings.setValue("debug.verbose", true);
    HistoryDetailSheet sheet(third, audioURL(third), true, player);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&sheet, "history-detail-sheet"));
}
