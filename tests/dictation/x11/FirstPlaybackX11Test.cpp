#include "DictationAppHarness.h"
#include "SilenceWatch.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "dictation/AppController.h"
#include "support/Settings.h"

#include <QApplication>
#include <QFile>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Whether the media module (and with it Qt Multimedia) is mapped into this process.
bool mediaModuleMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libquillon-multimedia.so");
}

} // namespace

// The first playback after a start, a history row's play button, and the user's chord right after the click: the
// media module and Qt Multimedia load meanwhile, but the interface keeps answering (the longest silence of the main
// thread is printed, a first load used to hold it for seconds), the button shows at once that the play is starting,
// the dictation's text still reaches the target, and the clip then sounds (or, without a sound server, ends).
TEST(FirstPlaybackX11Test, TheFirstPlayAndAChordRightAfterItKeepTheApplicationAnswering)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    h.setPolish(false);
    X11Connection x;
    ASSERT_TRUE(x.display());
    // A record with its audio, the way a user gets one.
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    ASSERT_FALSE(mediaModuleMapped()) << "nothing played yet: this is the first playback";

    h.app().settings().setValue(QStringLiteral("onboarding.shown"), true);
    h.app().controller().setMainPage(MainPage::history);
    h.app().showMainWindow();
    QWidget *window = nullptr;
    QToolButton *play = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        window = DictationAppHarness::shownMainWindow();
        play = nullptr;
        if (window)
            for (QToolButton *button : window->findChildren<QToolButton *>(QStringLiteral("play")))
                if (button->isVisible())
                    play = button;
        return play && window->isActiveWindow();
    })) << "the history page shows the record's play button";
    // The user clicks play and goes straight back to the window to dictate into.
    if (const std::optional<QString> failure = h.turnBackToTarget(window))
        FAIL() << failure->toStdString();
    const QPointer<QToolButton> button(play);
    // The same dictation without a play, for the printed reference: what the dictation itself holds the thread for.
    double reference = 0;
    {
        SilenceWatch alone;
        if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
            FAIL() << failure->toStdString();
        reference = alone.longestMs();
    }
    ASSERT_TRUE(button && !mediaModuleMapped());

    SilenceWatch watch;
    play->click();
    EXPECT_EQ(play->property("symbol").toString(), "hourglass") << "the click shows the play is starting";
    DictationAppHarness::Stamps stamps;
    const std::optional<QString> dictated = h.dictate(DictationAppHarness::kTranscript, &stamps);
    // The page may have made its rows anew for the new record: the first row is the one clicked.
    ASSERT_TRUE(
        pumpUntil([&] { return mediaModuleMapped() && button && button->property("symbol") != "hourglass"; }, 60000))
        << "the play started or ended";
    const double longest = watch.longestMs();
    if (dictated)
        FAIL() << dictated->toStdString();
    std::printf("longest silence of the main thread from the first play through a dictation: %.1f ms (the dictation "
                "alone: %.1f ms); chord to first audio %.1f ms\n",
                longest, reference, double(stamps.firstAudio - stamps.chordPressed) / 1e6);
    // Generous for a loaded machine, where the dictation alone may hold the thread for 100 ms and the worker's load
    // competes with it (its libraries' loading holds the loader's lock that a first call of a library resolved at
    // run time waits for): loading the module on the main thread took a second and more here.
    EXPECT_LT(longest, 500);
}
