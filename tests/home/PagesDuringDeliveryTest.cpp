#include "../dictation/DictationFlowFixture.h"
#include "FakeClipPlayer.h"
#include "FakeDesktopServices.h"
#include "ui/WidgetTestKit.h"

#include "account/AccountStatisticsStore.h"
#include "account/AccountStore.h"
#include "dictation/DeliveryProgress.h"
#include "stores/AgentHistoryStore.h"
#include "stores/AgentSessionLog.h"
#include "stores/RunningAgentTasks.h"
#include "ui/main-window/components/DeferredRefresh.h"
#include "ui/main-window/components/TailElidedLabel.h"
#include "ui/main-window/history/HistoryAudioPlayer.h"
#include "ui/main-window/history/HistoryPage.h"
#include "ui/main-window/home/HomePage.h"
#include "ui/main-window/home/RecentCard.h"
#include "ui/main-window/home/StatisticsSection.h"

#include <QListWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class NoRunningAgentTasks final : public RunningAgentTasks {
public:
    QSet<QString> runningTaskIds() const override { return {}; }
};

// The main window's pages on the coordinator of the dictation flow over fakes, wired as the composition root wires
// them, with Gedit in front as the target of the dictations.
class PagesDuringDeliveryTest : public ::testing::Test, public DictationFlowFixture {
protected:
    using State = AppController::DictationState;

    PagesDuringDeliveryTest()
    {
        WidgetTestKit::useTestLook();
        targetGeditAndNotePastes();
        // Its window is in front, as the session found it.
        frontmost.window = 0x4242;
        probe().setTargetWindow(0x4242);
        const std::function<void()> notePaste = keys.onSend;
        keys.onSend = [this, notePaste] {
            notePaste();
            shownAtPaste = shown ? shown() : QString();
        };
    }

    // The home page with its statistics and activity cards: what the newest recent row and the count card show.
    QWidget *homePage()
    {
        HomePageSlots cards;
        const HomeStatisticsSources sources{accounts, statistics, history, c().delivery()};
        cards.statistics = [this, sources](QWidget *parent) {
            countCard = new StatisticsSection(sources, parent);
            return countCard;
        };
        cards.activity = [this, sources](QWidget *parent) { return makeActivityCard(sources, clock, parent); };
        auto *page = new HomePage(
            HomePageServices{c(), accounts, statistics, history, settings, clock, desktop, [] { return true; }},
            std::move(cards));
        shown = [page, this]() -> QString {
            const QList<RecentRow *> rows = page->findChildren<RecentRow *>();
            const QString newest =
                rows.isEmpty()
                    ? QString()
                    : rows[0]->findChild<TailElidedLabel *>(QStringLiteral("quillon.home.recentText"))->fullText();
            return newest + QStringLiteral(" / ") + countCard->shown().cards[0];
        };
        return page;
    }

    // The history page: how many rows its list has.
    QWidget *historyPage()
    {
        auto *page =
            new HistoryPage(HistoryPageServices{history, agentHistory, player, settings, desktop,
                                                AgentSessionLog::sessionsDirectory(io.directory()), c().delivery()});
        shown = [page]() -> QString {
            auto *list = page->findChild<QListWidget *>(QStringLiteral("quillon.history.dictationList"));
            return list ? QString::number(list->count()) : QString();
        };
        return page;
    }

    // A dictation whose final text is delivered now, as the finishing step hands it over.
    void deliver(const QString &text)
    {
        probe().begin(State::finishing);
        c().deliver(text, std::nullopt, text, text, text, text);
    }

    void addOldRecord()
    {
        HistoryStore::NewDictation old;
        old.rawTextFromASR = old.renderText = QStringLiteral("旧的一条");
        history.add(old);
    }

    FakeDesktopServices desktop;
    AccountStore accounts{account, credentials, settings, clock, desktop};
    AccountStatisticsStore statistics{io, accounts, account};
    NoRunningAgentTasks noRunningTasks;
    AgentHistoryStore agentHistory{io, noRunningTasks};
    FakeClipPlayer clip;
    HistoryAudioPlayer player{clip};
    StatisticsSection *countCard = nullptr;
    // What the page on screen shows of the dictations, and what it showed when the paste keys went out.
    std::function<QString()> shown;
    QString shownAtPaste;
};

// The target reads the pasted text from this process after the paste keys: a page's refresh in between keeps it
// waiting. A page on screen takes a dictation in only once its target has read the text (or, when it never reads,
// once the paste gives up waiting for its read), and takes it in then.
TEST_F(PagesDuringDeliveryTest, APageOnScreenTakesTheDictationInOnlyOnceTheTargetHasTheText)
{
    enum class Read { atOnce, later, never };
    struct Case {
        const char *name;
        bool home; // else the history page
        Read read;
        QString before;
        QString after;
    };
    const Case cases[] = {
        {"home page, read at once", true, Read::atOnce, "旧的一条 / 1", "新的一条 / 2"},
        {"home page, read later", true, Read::later, "旧的一条 / 1", "新的一条 / 2"},
        {"home page, never read", true, Read::never, "旧的一条 / 1", "新的一条 / 2"},
        {"history page, read at once", false, Read::atOnce, "1", "2"},
        {"history page, read later", false, Read::later, "1", "2"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        history.clearAll();
        addOldRecord();
        clipboard.readByTarget = k.read == Read::atOnce;
        std::unique_ptr<QWidget> page(k.home ? homePage() : historyPage());
        page->resize(900, 1200);
        page->show();
        drainEvents();
        ASSERT_EQ(shown(), k.before);
        pasted.clear();
        shownAtPaste.clear();

        deliver(QStringLiteral("新的一条"));
        EXPECT_EQ(c().state(), State::idle);
        EXPECT_TRUE(c().delivery().isDelivering()) << "the paste is still to come";
        advance(Clock::Duration(100));
        ASSERT_EQ(pasted, QStringList{"新的一条"});
        EXPECT_EQ(shownAtPaste, k.before) << "nothing of the page ran before the paste";
        if (k.read == Read::atOnce) {
            EXPECT_FALSE(c().delivery().isDelivering());
        } else {
            EXPECT_EQ(shown(), k.before) << "the target has not read the text yet";
            if (k.read == Read::later) {
                clipboard.targetReads();
            } else {
                advance(PasteInjector::restoreDeadline);
            }
        }
        EXPECT_FALSE(c().delivery().isDelivering());
        drainEvents();
        EXPECT_EQ(shown(), k.after) << "the dictation's changes are taken in, none lost";
        page.reset();
        advance(PasteInjector::restoreDelay);
    }
}

// Work a dictation's changes ask of a view waits while the text is on its way, from the stop of the recording to the
// target's read, and runs once after it: on a later turn of the event loop, never inside the step that ended it.
TEST(DeferredRefreshTest, WaitsForTheDeliveryAndRunsOnceAfterIt)
{
    DeliveryProgress delivery;
    QWidget view;
    int refreshes = 0;
    auto *deferred = new DeferredRefresh(&view, delivery, [&] { ++refreshes; });
    view.show();

    delivery.setDelivering(true);
    deferred->request();
    deferred->request();
    drainEvents();
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(deferred->isPending());

    // Hidden and shown again during the delivery: still after it.
    view.hide();
    view.show();
    drainEvents();
    EXPECT_EQ(refreshes, 0);

    delivery.setDelivering(false);
    EXPECT_EQ(refreshes, 0) << "not inside the end of the delivery";
    drainEvents();
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(deferred->isPending());

    // A request queued just before a delivery begins waits for it too.
    deferred->request();
    delivery.setDelivering(true);
    drainEvents();
    EXPECT_EQ(refreshes, 1);
    delivery.setDelivering(false);
    drainEvents();
    EXPECT_EQ(refreshes, 2);

    // A hidden view's refresh still waits until it is shown.
    view.hide();
    deferred->request();
    delivery.setDelivering(true);
    delivery.setDelivering(false);
    drainEvents();
    EXPECT_EQ(refreshes, 2);
    view.show();
    EXPECT_EQ(refreshes, 3) << "before its first frame";
}

} // namespace
