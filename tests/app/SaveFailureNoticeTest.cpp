#include "../dictation/CoordinatorFixture.h"
#include "FakeDesktopNotifications.h"
#include "LogCapture.h"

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
    FakeDesktopNotifications notifications;
    SaveFailureNotice notice{failures, *controller, notifications, clock};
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
    // kept: a copy of it outlives Quillon.
    void fail(const QString &file, Data data, bool kept = false)
    {
        failures.failed(file, data, kept);
        QCoreApplication::sendPostedEvents();
    }
    void save(const QString &file)
    {
        failures.saved(file);
        QCoreApplication::sendPostedEvents();
    }
    void lose(const QString &file)
    {
        failures.lost(file, Data::recordings);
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

// A recording given up unsaved (more held than the bound a full disk keeps in memory) is lost, and said so: on the HUD
// once it is free, all given up meanwhile together; in the window's line while the failure lasts; and the all-clear
// names it rather than saying everything was saved. The next episode starts from nothing lost.
TEST_F(SaveFailureNoticeTest, WhatIsGivenUpIsSaidAsLostNotAsSaved)
{
    const QString lostLine =
        QStringLiteral("留在内存里的录音超过 128 MB，最早的 %1 段录音已丢弃，文字仍在历史记录中。");
    fail("history.json", Data::history);
    for (const char *file : {"audio/A.wav", "audio/B.wav", "audio/C.wav", "audio/D.wav"})
        fail(file, Data::recordings);
    hudTimesOut();
    lose("audio/A.wav");
    EXPECT_EQ(notices().last(), "磁盘已满或不可写，最早的 1 段录音已丢弃");
    EXPECT_EQ(controller->hud().kind, Phase::Kind::error);
    EXPECT_TRUE(notice.windowText().endsWith(lostLine.arg(1))) << notice.windowText().toStdString();
    hudTimesOut();

    controller->setState(AppController::DictationState::streaming);
    lose("audio/B.wav");
    lose("audio/C.wav");
    EXPECT_EQ(notices().size(), 2) << "not over a dictation";
    controller->setState(AppController::DictationState::idle);
    EXPECT_EQ(notices().last(), "磁盘已满或不可写，最早的 2 段录音已丢弃");
    EXPECT_TRUE(notice.windowText().endsWith(lostLine.arg(3))) << notice.windowText().toStdString();
    hudTimesOut();

    save("history.json");
    save("audio/D.wav");
    EXPECT_EQ(notices().last(), "磁盘恢复可写，内容已补存，3 段录音已丢弃");
    EXPECT_EQ(notice.windowText(), QString());
    hudTimesOut();

    fail("history.json", Data::history);
    EXPECT_EQ(notice.windowText(), "磁盘已满或不可写：历史记录暂未保存。这些内容先留在内存里，腾出空间后会自动补存；"
                                   "补存之前退出 Quillon，它们就会丢失。");
    hudTimesOut();
    save("history.json");
    EXPECT_EQ(notices().last(), SaveFailureNotice::recoveryText());

    // Failing, losing and saved again while a dictation held the HUD throughout: the loss is still said, with the
    // all-clear.
    hudTimesOut();
    controller->setState(AppController::DictationState::streaming);
    fail("audio/E.wav", Data::recordings);
    fail("audio/F.wav", Data::recordings);
    lose("audio/E.wav");
    save("audio/F.wav");
    controller->setState(AppController::DictationState::idle);
    EXPECT_EQ(notices().last(), "磁盘恢复可写，内容已补存，1 段录音已丢弃");
}

// An all-clear taken off the HUD before it could be read (the end of the dictation whose save it follows hides the HUD
// a moment later; a dictation starts; a message of the dictation's own takes its place) is said again once the HUD is
// free: whoever was told of a failure is told when it is over, every time. One that stayed a second is not repeated.
TEST_F(SaveFailureNoticeTest, AnAllClearTakenOffTheHUDBeforeItCouldBeReadIsSaidAgain)
{
    const QString failure = "磁盘已满或不可写，历史记录暂未保存";
    const QString recovery = SaveFailureNotice::recoveryText();
    const struct {
        const char *what;
        std::function<void()> takeOff;
        std::function<void()> free;
    } cases[] = {
        {"the paste's end hides the HUD", [this] { controller->showHUD(Phase::hidden()); }, [] {}},
        {"a dictation starts",
         [this] {
             controller->setState(AppController::DictationState::streaming);
             controller->showHUD(Phase::listening(DictationMode::dictation));
         },
         [this] {
             controller->setState(AppController::DictationState::idle);
             controller->showHUD(Phase::hidden());
         }},
        {"a message of the dictation's own", [this] { controller->showHUD(Phase::error("没有识别到内容"), 2); },
         [this] { clock.advance(std::chrono::seconds(2)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fail("history.json", Data::history);
        ASSERT_EQ(controller->hud(), Phase::error(failure));
        hudTimesOut();

        save("history.json");
        ASSERT_EQ(controller->hud(), Phase::success(recovery));
        clock.advance(std::chrono::milliseconds(200));
        c.takeOff();
        c.free();
        EXPECT_EQ(controller->hud(), Phase::success(recovery)) << "the all-clear is said again";

        // Read for a second: not said again.
        clock.advance(std::chrono::seconds(1));
        c.takeOff();
        c.free();
        EXPECT_EQ(controller->hud(), Phase::hidden());
        hudTimesOut();
        EXPECT_EQ(controller->hud(), Phase::hidden());
    }
}

// What the start set aside beside a newer file, rather than write over it, is said with where it is: once the HUD is
// free, all set aside meanwhile together, and once only.
TEST_F(SaveFailureNoticeTest, WhatWasSetAsideIsSaidWithWhereItIs)
{
    controller->setState(AppController::DictationState::streaming);
    failures.reporter().setAside("/d/Quillon/dictionary-learning.json.held-1", Data::corrections);
    failures.reporter().setAside("/d/Quillon/account-statistics.json.held-1", Data::statistics);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(notices(), QStringList{}) << "not over a dictation";
    controller->setState(AppController::DictationState::idle);
    EXPECT_EQ(notices(),
              QStringList{"磁盘上的纠错记录、听写统计比暂存的内容新，暂存的内容已另存为 "
                          "/d/Quillon/dictionary-learning.json.held-1、/d/Quillon/account-statistics.json.held-1"});
    hudTimesOut();
    fail("history.json", Data::history);
    hudTimesOut();
    save("history.json");
    hudTimesOut();
    EXPECT_EQ(notices().filter("另存为").size(), 1) << notices().join(" | ").toStdString();
}

// A quit while the disk still refuses writes loses what is held in memory: the notice asks the desktop to say it,
// within its bound (no window of ours outlives the quit), from the writers' last reports, which no event loop
// publishes any more. Nothing failing, nothing said; no notification server, the log says what went unsaid.
TEST_F(SaveFailureNoticeTest, AQuitThatLosesWhatTheDiskRefusesSaysItInADesktopNotification)
{
    LogCapture log;
    notice.tellAtQuit();
    EXPECT_TRUE(notifications.bounds.isEmpty()) << "nothing fails: nothing to say";

    fail("history.json", Data::history);
    failures.failed("audio/A.wav", Data::recordings, false);
    notice.tellAtQuit();
    ASSERT_EQ(notifications.shown.size(), 1);
    EXPECT_EQ(notifications.shown[0].summary, "Quillon 退出时有内容未能保存");
    EXPECT_EQ(notifications.shown[0].body, "磁盘已满或不可写，历史记录、录音未能保存，已随 Quillon 退出而丢失。");
    ASSERT_EQ(notifications.bounds.size(), 1);
    EXPECT_FALSE(notifications.bounds[0].isForever());
    EXPECT_LE(notifications.bounds[0].remainingTime(), SaveFailureNotice::kQuitNoticeMs);

    // The quit's last try wrote them.
    failures.saved("history.json");
    failures.saved("audio/A.wav");
    notice.tellAtQuit();
    EXPECT_EQ(notifications.bounds.size(), 1);

    notifications.serverRuns = false;
    failures.failed("settings.json", Data::settings, false);
    notice.tellAtQuit();
    EXPECT_EQ(notifications.shown.size(), 1);
    EXPECT_TRUE(log.contains("[App] 退出时设置未能保存, 未能通知用户")) << log.text().toStdString();
}

// What a copy keeps for the next start is no loss at the quit, only at the session's end; the words say which kinds
// a quit loses and which it keeps, in the window while it fails and in the quit's notification.
TEST_F(SaveFailureNoticeTest, WhatACopyKeepsIsNotSaidLostAtTheQuit)
{
    fail("history.json", Data::history, true);
    fail("audio/A.wav", Data::recordings, true);
    EXPECT_EQ(notice.windowText(), "磁盘已满或不可写：历史记录、录音暂未保存。这些内容已暂存，腾出空间后会自动补存；"
                                   "退出 Quillon 后，下次启动时补存，注销或关机则会丢失。");
    notice.tellAtQuit();
    ASSERT_EQ(notifications.shown.size(), 1);
    EXPECT_EQ(notifications.shown[0].body, "磁盘已满或不可写，历史记录、录音尚未保存，已暂存，下次启动 Quillon 时补存；"
                                           "注销或关机会让它们丢失。");

    // The settings have no copy, and a recording whose copy could not be made neither.
    fail("settings.json", Data::settings);
    fail("audio/B.wav", Data::recordings);
    EXPECT_EQ(notice.windowText(),
              "磁盘已满或不可写：历史记录、录音、设置暂未保存。这些内容已暂存，腾出空间后会自动补存；"
              "退出 Quillon 后，下次启动时补存，注销或关机则会丢失。其中录音、设置只留在内存里，"
              "补存之前退出 Quillon 就会丢失。");
    notice.tellAtQuit();
    ASSERT_EQ(notifications.shown.size(), 2);
    EXPECT_EQ(notifications.shown[1].body,
              "磁盘已满或不可写，录音、设置未能保存，已随 Quillon 退出而丢失。历史记录已暂存，"
              "下次启动 Quillon 时补存；注销或关机会让它们丢失。");

    // A later save of the same file whose copy failed is in memory only, and one whose copy was made is kept again.
    fail("history.json", Data::history, false);
    fail("audio/B.wav", Data::recordings, true);
    save("settings.json");
    save("audio/A.wav");
    EXPECT_EQ(failures.failingInMemoryOnly(), QList<Data>{Data::history});
}

// What the quit's notification promises depends on what ends Quillon: a quit of the user's leaves the copies for the
// next start; the X server's end is the session's, whose end empties the runtime folder, so nothing is promised for a
// next start; a termination signal may be a logout's or a kill's, and the words hold for both.
TEST_F(SaveFailureNoticeTest, TheQuitsNotificationPromisesTheNextStartOnlyWhereThatEndKeepsTheCopies)
{
    using End = SaveFailureNotice::End;
    struct Case {
        End end;
        bool historyKept;
        const char *body;
    };
    const QList<Case> cases{
        {End::quit, true,
         "磁盘已满或不可写，录音未能保存，已随 Quillon 退出而丢失。历史记录已暂存，下次启动 Quillon 时补存；"
         "注销或关机会让它们丢失。"},
        {End::session, true, "磁盘已满或不可写，历史记录、录音未能保存；会话结束时暂存的内容也会被清空，它们已丢失。"},
        {End::session, false, "磁盘已满或不可写，历史记录、录音未能保存；会话结束时暂存的内容也会被清空，它们已丢失。"},
        {End::termination, true,
         "磁盘已满或不可写，录音未能保存，已随 Quillon 退出而丢失。历史记录已暂存：若这是注销或关机，它们会随之丢失，"
         "否则下次启动 Quillon 时补存。"},
        {End::termination, false, "磁盘已满或不可写，历史记录、录音未能保存，已随 Quillon 退出而丢失。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        fail("history.json", Data::history, c.historyKept);
        fail("audio/A.wav", Data::recordings, false);
        notice.tellAtQuit(c.end);
        ASSERT_FALSE(notifications.shown.isEmpty());
        EXPECT_EQ(notifications.shown.last().body, c.body);
        EXPECT_EQ(notifications.shown.last().summary, "Quillon 退出时有内容未能保存");
    }
    // Only copies at a termination signal: the sentence begins with them.
    failures.saved("audio/A.wav");
    fail("history.json", Data::history, true);
    notice.tellAtQuit(End::termination);
    EXPECT_EQ(notifications.shown.last().body,
              "磁盘已满或不可写，历史记录已暂存：若这是注销或关机，它们会随之丢失，否则下次启动 Quillon 时补存。");
}
