/*
 * Checks what the speaker mode card shows and what its switch does, against the AppController and
 * the speaker object that CoordinatorFixture supplies. A test changes the speaker's phase or
 * fields, the card picks the change up through the controller, and the labels are then read back
 * by object name. Clicks travel the other way: the switch asks the controller, which either passes
 * the request on, seen in speaker.calls, or refuses it with a HUD message. A visible card
 * refreshes from the event loop, which is why drainEvents() stands between such a change and the
 * new labels.
 */
#include "../dictation/CoordinatorFixture.h"
#include "ui/WidgetTestKit.h"

#include "ui/main-window/components/KeyCap.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/main-window/home/SpeakerModeCard.h"

#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

using WidgetTestKit::requireChild;
using Phase = SpeakerMode::Phase;
using HUD = AppController::HUDPhase;

namespace {

const QString kOffText = QStringLiteral("整场录音存到本机；期间翻页与语音命令照常，听写与翻译暂停");

class SpeakerModeCardTest : public ::testing::Test, public CoordinatorFixture {
protected:
    SpeakerModeCardTest()
    {
        WidgetTestKit::useTestLook();
        card = std::make_unique<SpeakerModeCard>(*controller);
        card->resize(600, 220);
        // The card has to be on show: a hidden one keeps its old content, and legendShown() would
        // be false in every phase because isVisible() also depends on the parents.
        card->show();
    }

    ToggleSwitch *modeSwitch() { return requireChild<ToggleSwitch>(card.get(), "quillon.speaker.mode"); }
    QString status() { return requireChild<QLabel>(card.get(), "quillon.speaker.status")->text(); }
    bool legendShown() { return requireChild<QWidget>(card.get(), "quillon.speaker.legend")->isVisible(); }

    // A member of the derived class, so it is destroyed before the CoordinatorFixture base and the
    // controller it was built on.
    std::unique_ptr<SpeakerModeCard> card;
};

} // namespace

TEST_F(SpeakerModeCardTest, EachPhaseShowsItsIconStatusSwitchAndLegend)
{
    struct Case {
        Phase phase;
        QString symbol;
        QString ink;
        QString status;
        bool on;
        bool enabled;
        QString firstLegendDetail; // empty: no legend
    };
    // Only recording changes the first legend row, from starting a recording to ending this one.
    // Finishing is the one case whose switch is on but disabled: the mode cannot be left while the
    // recording is being closed.
    const Case cases[] = {
        {Phase::off, "waveform.circle", "secondary", kOffText, false, true, {}},
        {Phase::armed, "record.circle", "secondary", "等待设备连接…", true, true, "开始录音"},
        {Phase::recording, "record.circle.fill", "red", "录音中 1:05", true, true, "结束本段录音"},
        {Phase::paused, "exclamationmark.triangle.fill", "orange", "录音已中断，等待重连…", true, true, "开始录音"},
        {Phase::finishing, "stop.circle", "secondary", "正在收尾…", true, false, "开始录音"},
    };
    // The controller's elapsed time, shown as it words it.
    speaker.elapsedSeconds = 65;
    // 65 seconds is 1 × 60 + 5, so the recording case reads 1:05, with the seconds padded to two
    // digits. The other phases leave the time out.
    for (const Case &c : cases) {
        SCOPED_TRACE(toString(c.phase).toStdString());
        speaker.setPhase(c.phase);
        drainEvents();
        auto *icon = requireChild<QLabel>(card.get(), "quillon.speaker.icon");
        EXPECT_EQ(icon->accessibleName(), c.symbol);
        EXPECT_EQ(icon->property("ink").toString(), c.ink);
        EXPECT_FALSE(icon->pixmap().isNull());
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(modeSwitch()->isChecked(), c.on);
        EXPECT_EQ(modeSwitch()->isEnabled(), c.enabled);
        EXPECT_EQ(legendShown(), !c.firstLegendDetail.isEmpty());
        if (c.firstLegendDetail.isEmpty())
            continue;
        const QList<QWidget *> rows = card->findChildren<QWidget *>("quillon.speaker.legendRow");
        // Stops the test on a wrong count, because rows[0] and rows[3] are indexed below. The last
        // row reads the same in every phase that shows the legend.
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(requireChild<QLabel>(rows[0], "detail")->text(), c.firstLegendDetail);
        EXPECT_EQ(requireChild<KeyCap>(rows[3], "chip")->label(), QStringLiteral("星芒键"));
        EXPECT_EQ(requireChild<QLabel>(rows[3], "gesture")->text(), QStringLiteral("长按"));
        EXPECT_EQ(requireChild<QLabel>(rows[3], "detail")->text(), QStringLiteral("按住说语音命令（录音不中断）"));
    }

    // The controller's own status texts reach the card verbatim: a stall reason, the connected device.
    speaker.setPhase(Phase::recording);
    speaker.setStall(QStringLiteral("设备连接中断"));
    drainEvents();
    EXPECT_EQ(status(), QStringLiteral("设备连接中断"));
    speaker.setStall(std::nullopt);
    speaker.setPhase(Phase::armed);
    // A plain field, so changed() is raised by hand to make the card look again. With the device
    // connected, the armed text turns from waiting for it into how to start a recording.
    bleMic.isConnected = true;
    controller->changed();
    drainEvents();
    EXPECT_EQ(status(), QStringLiteral("长按设备语音键 1 秒开始录音"));
}

// A dictation's steps reach a card the user cannot see only when it is shown again, and a visible card once they are
// done, in one refresh.
TEST_F(SpeakerModeCardTest, AHiddenCardFollowsWhenShownAndManyChangesMakeOneRefresh)
{
    speaker.setPhase(Phase::armed);
    drainEvents();
    ASSERT_EQ(status(), QStringLiteral("等待设备连接…"));
    auto *icon = requireChild<QLabel>(card.get(), "quillon.speaker.icon");
    // cacheKey() identifies the pixmap's contents, so an equal key later means that the same
    // drawing was reused and not painted again.
    const qint64 drawn = icon->pixmap().cacheKey();

    card->hide();
    speaker.setPhase(Phase::recording);
    speaker.elapsedSeconds = 3;
    for (int i = 0; i < 50; ++i)
        controller->changed();
    drainEvents();
    EXPECT_EQ(status(), QStringLiteral("等待设备连接…")) << "nothing is rebuilt while the card cannot be seen";
    EXPECT_EQ(icon->property("ink").toString(), "secondary");

    card->show();
    // No drainEvents() follows show(): showing the card brings it up to date by itself. 3 seconds
    // are worded 0:03.
    EXPECT_EQ(status(), QStringLiteral("录音中 0:03")) << "shown as it is now, before the first frame";
    EXPECT_EQ(icon->property("ink").toString(), "red");

    // The phase's symbol is drawn once and kept: a state seen again shows the same drawing.
    speaker.setPhase(Phase::armed);
    // The report alone changes nothing on the card; the red of the recording phase stays until
    // drainEvents() runs the refresh, which brings back the armed symbol.
    controller->changed();
    EXPECT_EQ(icon->property("ink").toString(), "red") << "not inside the coordinator's report";
    drainEvents();
    EXPECT_EQ(icon->pixmap().cacheKey(), drawn);
}

TEST_F(SpeakerModeCardTest, TheSwitchAsksTheControllerAndSpringsBackWhenRefused)
{
    EXPECT_EQ(modeSwitch()->accessibleName(), QStringLiteral("演讲者模式"));
    const QString hint =
        QStringLiteral("开启只切换模式，长按设备语音键开始或结束录音。录音、等待续录或保存时不能退出模式。");
    EXPECT_EQ(modeSwitch()->toolTip(), hint);
    EXPECT_EQ(modeSwitch()->accessibleDescription(), hint);

    // A dictation runs: the request is refused, the HUD says why for 4 s, the switch stays off.
    controller->setState(AppController::DictationState::streaming);
    QSignalSpy hud(controller.get(), &AppController::hudChanged);
    WidgetTestKit::click(modeSwitch());
    EXPECT_EQ(hud.count(), 1);
    EXPECT_EQ(controller->hud(), HUD::error("请先结束当前听写，再切换模式"));
    EXPECT_FALSE(modeSwitch()->isChecked());
    EXPECT_FALSE(legendShown());
    EXPECT_TRUE(speaker.calls.isEmpty());
    // 3900 ms leaves the message up, and 100 ms more makes exactly 4000, where it must be gone.
    // The test clock is advanced by hand, so nothing waits in real time.
    clock.advance(std::chrono::milliseconds(3900));
    EXPECT_EQ(controller->hud(), HUD::error("请先结束当前听写，再切换模式"));
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(controller->hud(), HUD::hidden());
    controller->setState(AppController::DictationState::idle);

    // Switching on: one request, no HUD, the legend appears.
    hud.clear();
    WidgetTestKit::click(modeSwitch());
    EXPECT_EQ(speaker.calls, QStringList{"arm"});
    EXPECT_EQ(hud.count(), 0) << "a success message is not shown";
    EXPECT_TRUE(modeSwitch()->isChecked());
    EXPECT_TRUE(legendShown());

    // Switching off during a recording is refused and the switch stays on.
    speaker.setPhase(Phase::recording);
    speaker.exitRefusalText = QStringLiteral("演讲录音尚未结束，请先长按语音键结束录音，再切换模式");
    WidgetTestKit::click(modeSwitch());
    EXPECT_EQ(controller->hud(), HUD::error("演讲录音尚未结束，请先长按语音键结束录音，再切换模式"));
    EXPECT_TRUE(modeSwitch()->isChecked());
    EXPECT_EQ(speaker.calls, QStringList{"arm"});

    // While the recording is saved the switch takes no clicks.
    speaker.setPhase(Phase::finishing);
    hud.clear();
    WidgetTestKit::click(modeSwitch());
    EXPECT_EQ(hud.count(), 0);
    EXPECT_TRUE(modeSwitch()->isChecked());
}

TEST_F(SpeakerModeCardTest, ArmedCardOnScreenUsesRealGlyphs)
{
    speaker.setPhase(Phase::armed);
    EXPECT_EQ(WidgetTestKit::textsWithMissingGlyphs(card.get()), QStringList());
    speaker.setPhase(Phase::off);
    EXPECT_EQ(WidgetTestKit::textsWithMissingGlyphs(card.get()), QStringList());
}
