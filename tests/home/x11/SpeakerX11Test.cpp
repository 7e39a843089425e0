#include "../HomeFixture.h"
#include "FakeClipPlayer.h"
#include "SpeakerRecordingFixture.h"

#include "audio/SpeakerRecordingDecoder.h"
#include "speech/SpeakerSessionStore.h"
#include "ui/main-window/MainWindow.h"
#include "ui/main-window/home/SpeakerModeCard.h"
#include "ui/main-window/speaker/SpeakerAudioPlayer.h"
#include "ui/main-window/speaker/SpeakerPage.h"

#include <QFile>
#include <QScrollArea>
#include <QToolButton>

// The speaker-mode card on the home page and the recordings page, in the main window on a real X server: every
// text drawn with real glyphs.
TEST_F(HomeFixture, SpeakerCardAndRecordingsOnScreen)
{
    SpeakerSessionStore store(io);
    FakeClipPlayer clip;
    SpeakerAudioPlayer player(clip);
    speaker.setPhase(SpeakerMode::Phase::armed);
    MainWindow window(*controller, settings);
    window.setPageFactory([&](MainPage page) -> QWidget * {
        if (page == MainPage::speaker)
            return new SpeakerPage(SpeakerPage::Services{store, player, desktop, decodeSpeakerRecording});
        if (page != MainPage::home)
            return nullptr;
        HomePageSlots cards;
        cards.speakerCard = [this](QWidget *parent) { return new SpeakerModeCard(*controller, parent); };
        return new HomePage(HomePageServices{*controller, account, statistics, history, settings, clock, desktop,
                                             [this] { return dictationReady; }},
                            std::move(cards));
    });
    window.resize(1100, 900);
    settings.setValue("onboarding.shown", true);
    window.show();
    auto *card = WidgetTestKit::requireChild<SpeakerModeCard>(&window, "quillon.home.speakerCard");
    ASSERT_TRUE(card);
    // The card sits below the fold of a first-run home page: bring it into view.
    card->window()->findChild<QScrollArea *>("quillon.home.scroll")->ensureWidgetVisible(card);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&window, QStringLiteral("home-speaker-armed")));

    for (int i = 0; i < 2; ++i) {
        auto [session, path] = store.create();
        store.update(session.id, [&](SpeakerSession &s) {
            s.endedAt = s.startedAt.addSecs(600);
            s.durationSec = 3725;
            s.gapCount = i;
            s.gapSec = 7.8;
            if (i == 1)
                s.recordingError = QStringLiteral("磁盘空间不足，录音已停止");
        });
        writeFileBytes(path, i == 0 ? QByteArray("NOPE") : SpeakerRecordingFixture::Builder().magic().bytes());
    }
    controller->setMainPage(MainPage::speaker);
    auto *page = qobject_cast<SpeakerPage *>(window.currentPage());
    ASSERT_TRUE(page);
    // The older recording has a broken header: its play puts the reason above the list.
    page->togglePlay(store.sessions().last());
    ASSERT_TRUE(pumpUntil([&] { return page->errorText().has_value(); }));
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&window, QStringLiteral("speaker-recordings")));
}
