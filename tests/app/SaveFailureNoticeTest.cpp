#include "../dictation/CoordinatorFixture.h"

#include "app/SaveFailureNotice.h"
#include "support/SaveFailures.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Data = SaveFailures::Data;
using Phase = AppController::HUDPhase;

// The notice over a coordinator of fakes; reports reach it as the writers' do, posted to the main thread.
struct SaveFailureNoticeTest : ::testing::Test, CoordinatorFixture {
    SaveFailures failures{clock};
    SaveFailureNotice notice{failures, *controller};
    // The HUD's messages, each time one shows.
    QStringList told;
    Phase shown;
    QObject context;

    SaveFailureNoticeTest()
    {
        QObject::connect(controller.get(), &AppController::hudChanged, &context, [this] {
            if (controller->hud() != shown && !controller->hud().message.isEmpty())
                told.append(controller->hud().message);
            shown = controller->hud();
        });
    }
    void fail(const QString &file, Data data)
    {
        failures.failed(file, data);
        QCoreApplication::sendPostedEvents();
    }
    void save(const QString &file)
    {
        failures.saved(file);
        QCoreApplication::sendPostedEvents();
    }
    // What the notice said, leaving out the messages of others.
    QStringList notices() const { return told.filter(QRegularExpression("^磁盘")); }
    // The HUD's own message ends.
    void hudTimesOut() { clock.advance(std::chrono::seconds(10)); }
};

} // namespace

// Said once while it fails, whatever fails next; said again once everything is saved; the window's line meanwhile
// names everything that fails, in the user's words.
TEST_F(SaveFailureNoticeTest, SaysItOnceAndAgainWhenEverythingIsSaved)
{
    fail("history.json", Data::history);
    EXPECT_EQ(told, QStringList{"磁盘已满或不可写，历史记录暂未保存"});
    EXPECT_EQ(controller->hud().kind, Phase::Kind::error);
    hudTimesOut();
    EXPECT_EQ(controller->hud(), Phase::hidden());

    fail("settings.json", Data::settings);
    fail("audio/A.wav", Data::recordings);
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(notice.windowText(), "磁盘已满或不可写：历史记录、录音、设置暂未保存。这些内容先留在内存里，"
                                   "腾出空间后会自动补存；补存之前退出 Quillon，它们就会丢失。");

    save("history.json");
    save("audio/A.wav");
    EXPECT_EQ(told.size(), 1) << "the settings still fail";
    save("settings.json");
    EXPECT_EQ(told, (QStringList{"磁盘已满或不可写，历史记录暂未保存", "磁盘恢复可写，未保存的内容已补存"}));
    EXPECT_EQ(controller->hud().kind, Phase::Kind::success);
    EXPECT_EQ(notice.windowText(), QString());

    hudTimesOut();
    fail("history.json", Data::history);
    EXPECT_EQ(told.size(), 3) << "a new failure after the all-clear is said again";
}

// The HUD is the dictation's while one runs or while it shows a message of its own: what is due waits for it to be
// free, and only what is still true then is said.
TEST_F(SaveFailureNoticeTest, WaitsForTheHUDAndSaysOnlyWhatIsStillTrue)
{
    const struct {
        const char *what;
        std::function<void()> busy;
        std::function<void()> free;
    } cases[] = {
        {"a dictation", [this] { controller->setState(AppController::DictationState::streaming); },
         [this] { controller->setState(AppController::DictationState::idle); }},
        {"a message", [this] { controller->showHUD(Phase::error("没有识别到内容"), 2); }, [this] { hudTimesOut(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        told.clear();
        c.busy();
        fail("history.json", Data::history);
        EXPECT_EQ(notices(), QStringList{}) << "not over the busy HUD";
        EXPECT_FALSE(notice.windowText().isEmpty()) << "the window says it at once";
        c.free();
        EXPECT_EQ(notices(), QStringList{"磁盘已满或不可写，历史记录暂未保存"});
        hudTimesOut();

        // Saved again while the HUD was busy: the all-clear follows once it is free.
        c.busy();
        save("history.json");
        EXPECT_EQ(notices().size(), 1);
        c.free();
        EXPECT_EQ(notices(), (QStringList{"磁盘已满或不可写，历史记录暂未保存", "磁盘恢复可写，未保存的内容已补存"}));
        hudTimesOut();
        // Failing and saved again while the HUD was busy: nothing was said of it, so nothing is said at all.
        c.busy();
        fail("dictionary.json", Data::dictionary);
        save("dictionary.json");
        c.free();
        EXPECT_EQ(notices().size(), 2) << "a failure over before the HUD was free is not said";
        hudTimesOut();
    }
}
