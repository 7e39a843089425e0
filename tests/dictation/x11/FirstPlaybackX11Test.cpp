#include "DictationAppHarness.h"
#include "HeldMediaModule.h"
#include "PulseTestServer.h"
#include "SilenceWatch.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "dictation/AppController.h"
#include "support/Settings.h"

#include <QApplication>
#include <QFile>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The history's play buttons on screen (the page makes its rows anew as records come and plays start).
QList<QToolButton *> shownPlayButtons()
{
    QList<QToolButton *> shown;
    if (QWidget *window = DictationAppHarness::shownMainWindow())
        for (QToolButton *button : window->findChildren<QToolButton *>(QStringLiteral("play")))
            if (button->isVisible())
                shown.append(button);
    return shown;
}

QString shownSymbols()
{
    QStringList symbols;
    for (const QToolButton *button : shownPlayButtons())
        symbols.append(button->property("symbol").toString());
    return symbols.join(QLatin1String(", "));
}

// No record plays or is starting.
bool nothingPlays()
{
    const QList<QToolButton *> buttons = shownPlayButtons();
    return !buttons.isEmpty() && std::all_of(buttons.begin(), buttons.end(), [](const QToolButton *button) {
        return button->property("symbol").toString() == QLatin1String("play.circle");
    });
}

// Whether a stream of ours plays on the test's sound server (a sink input that is not corked).
bool sounding(PulseTestServer &pulse)
{
    QString out;
    return pulse.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &out) &&
           out.contains(QLatin1String("Corked: no"));
}

// Whether the media module (and with it Qt Multimedia) is mapped into this process.
bool mediaModuleMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libquillon-multimedia.so");
}

// What the user has before the first play: a record with its audio on the history page, its play button, and the
// window to dictate into in front again; and how long the same dictation without a play holds the main thread, for
// the printed reference.
struct BeforeTheFirstPlay {
    QPointer<QToolButton> play;
    double dictationAloneOwnMs = 0;
    double dictationAloneMs = 0;
    double dictationAloneChordMs = 0;
};

// beforeThePage runs once the first record is there, right before the history page is shown, for a test that looks
// at what the page brings.
std::optional<QString> prepareTheFirstPlay(DictationAppHarness &h, BeforeTheFirstPlay &before,
                                           const std::function<void()> &beforeThePage = {})
{
    if (const std::optional<QString> failure = h.start())
        return failure;
    h.setPolish(false);
    // A record with its audio, the way a user gets one.
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        return failure;
    if (beforeThePage)
        beforeThePage();
    h.app().settings().setValue(QStringLiteral("onboarding.shown"), true);
    h.app().controller().setMainPage(MainPage::history);
    h.app().showMainWindow();
    QWidget *window = nullptr;
    QToolButton *play = nullptr;
    if (!pumpUntil([&] {
            window = DictationAppHarness::shownMainWindow();
            play = nullptr;
            if (window)
                for (QToolButton *button : window->findChildren<QToolButton *>(QStringLiteral("play")))
                    if (button->isVisible())
                        play = button;
            return play && window->isActiveWindow();
        }))
        return QStringLiteral("the history page does not show the record's play button");
    // The user clicks play and goes straight back to the window to dictate into.
    if (const std::optional<QString> failure = h.turnBackToTarget(window))
        return failure;
    before.play = play;
    SilenceWatch alone;
    DictationAppHarness::Stamps stamps;
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript, &stamps))
        return failure;
    before.dictationAloneMs = alone.longestMs();
    before.dictationAloneOwnMs = alone.longestOwnMs();
    before.dictationAloneChordMs = double(stamps.firstAudio - stamps.chordPressed) / 1e6;
    if (!before.play)
        return QStringLiteral("the play button went away");
    return std::nullopt;
}

void printFigures(const char *what, double longest, double own, const BeforeTheFirstPlay &before,
                  const DictationAppHarness::Stamps &stamps)
{
    std::printf(
        "%s: longest silence of the main thread from the first play through a dictation %.1f ms, %.1f ms "
        "without its wait for a processor (the dictation alone: %.1f ms, %.1f ms); chord to first audio %.1f ms "
        "(alone: %.1f ms)\n",
        what, longest, own, before.dictationAloneMs, before.dictationAloneOwnMs,
        double(stamps.firstAudio - stamps.chordPressed) / 1e6, before.dictationAloneChordMs);
}

// A sanitizer's build loads the media libraries several times slower, and what waits on that load with it; there
// the bound only catches a load on the main thread again (seconds).
constexpr double kSlowdown = kSanitizerSlowdown;

} // namespace

// The first playback after a start, a history row's play button, and the user's chord right after the click: the
// real media module and Qt Multimedia (loaded ahead, or still loading, whichever the click meets), but the interface
// keeps answering (the longest silence of the main thread is printed, a first load used to hold it for seconds), the
// dictation's text still reaches the target, and the clip then sounds (or, without a sound server, ends).
TEST(FirstPlaybackX11Test, TheFirstPlayAndAChordRightAfterItKeepTheApplicationAnswering)
{
    DictationAppHarness h;
    X11Connection x;
    ASSERT_TRUE(x.display());
    BeforeTheFirstPlay before;
    if (const std::optional<QString> failure = prepareTheFirstPlay(h, before))
        FAIL() << failure->toStdString();

    SilenceWatch watch;
    before.play->click();
    EXPECT_NE(before.play->property("symbol").toString(), "play") << "the click shows the play";
    DictationAppHarness::Stamps stamps;
    const std::optional<QString> dictated = h.dictate(DictationAppHarness::kTranscript, &stamps);
    // The page may have made its rows anew for the new record: the first row is the one clicked.
    const QPointer<QToolButton> button = before.play;
    ASSERT_TRUE(
        pumpUntil([&] { return mediaModuleMapped() && button && button->property("symbol") != "hourglass"; }, 60000))
        << "the play started or ended";
    const double longest = watch.longestMs();
    const double own = watch.longestOwnMs();
    if (dictated)
        FAIL() << dictated->toStdString();
    printFigures("the real media module", longest, own, before, stamps);
    // Generous for a loaded machine, where the thread may wait 100 ms and more for a processor (the printed figure
    // without that wait is what the application itself holds it for): loading the module on the main thread took a
    // second and more here.
    EXPECT_LT(longest, 500 * kSlowdown);
}

// A load of the media module that does not end (the disk or the sound server held up) holds nothing of the user's:
// with the module's load blocked (the load ahead of the first play, or the click's own), the first play shows that it
// is starting, a chord pressed right after it starts and finishes its dictation, and the main thread keeps turning
// throughout; once the load ends, the clip plays.
TEST(FirstPlaybackX11Test, AMediaModuleLoadThatBlocksDelaysNeitherTheWindowNorAChord)
{
    HeldMediaModule held;
    DictationAppHarness h;
    h.media = &held.module();
    X11Connection x;
    ASSERT_TRUE(x.display());
    BeforeTheFirstPlay before;
    if (const std::optional<QString> failure = prepareTheFirstPlay(h, before))
        FAIL() << failure->toStdString();

    SilenceWatch watch;
    before.play->click();
    EXPECT_EQ(before.play->property("symbol").toString(), "hourglass") << "the click shows the play is starting";
    DictationAppHarness::Stamps stamps;
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript, &stamps))
        FAIL() << failure->toStdString();
    const QPointer<QToolButton> button = before.play;
    ASSERT_TRUE(button);
    EXPECT_EQ(button->property("symbol").toString(), "hourglass") << "the whole dictation ran while the load blocked";
    const double longest = watch.longestMs();
    const double own = watch.longestOwnMs();

    EXPECT_TRUE(HeldMediaModule::mapped()) << "the module's load had begun";
    held.letTheLoadEnd();
    ASSERT_TRUE(pumpUntil([&] { return button && button->property("symbol") != "hourglass"; }, 60000))
        << "the play started once the load ended";
    EXPECT_EQ(held.module().failure(), std::nullopt);
    printFigures("a media module whose load blocks", longest, own, before, stamps);
    EXPECT_LT(longest, 500 * kSlowdown);
}

// The first play after the history page was shown sounds as soon as a later one: the media module and Qt Multimedia's
// backend are loaded on the sound thread when a page with recordings is shown, not at the click (at load 40 the
// click's own load took seconds). Through the composed application, with a sound server of the test's own: from the
// click to the stream playing on it, for the first play and for a second one.
TEST(FirstPlaybackX11Test, TheFirstPlayAfterTheHistoryPageWasShownSoundsWithinASecond)
{
    PulseTestServer pulse{QList<PulseTestServer::PipeSource>{}};
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    DictationAppHarness h;
    X11Connection x;
    ASSERT_TRUE(x.display());
    BeforeTheFirstPlay before;
    if (const std::optional<QString> failure = prepareTheFirstPlay(h, before))
        FAIL() << failure->toStdString();
    // As a user who clicks a moment after the page shows: the load ahead has been given its time.
    EXPECT_EQ(DictationAppHarness::waitForThePlaybackModule(), std::nullopt)
        << "the media backend was loaded before the first play";

    const auto playOnce = [&](const char *which) -> double {
        const QList<QToolButton *> buttons = shownPlayButtons();
        if (buttons.isEmpty()) {
            ADD_FAILURE() << "no play button for " << which << " play";
            return 0;
        }
        const qint64 clicked = steadyNanoseconds();
        buttons.last()->click();
        if (!pumpUntil([&] { return sounding(pulse); }, 60000)) {
            ADD_FAILURE() << which << " play never sounded";
            return 0;
        }
        const double ms = double(steadyNanoseconds() - clicked) / 1e6;
        // Stopped by a second click, or already over.
        for (QToolButton *button : shownPlayButtons())
            if (button->property("symbol") == "stop.circle.fill")
                button->click();
        EXPECT_TRUE(pumpUntil([&] { return !sounding(pulse) && nothingPlays(); }, 10000))
            << which << " play did not stop";
        return ms;
    };
    const double first = playOnce("the first");
    const double second = playOnce("the second");
    std::printf("click to sound: the first play after the start %.0f ms, the second %.0f ms\n", first, second);
    EXPECT_LT(first, 1000 * kSlowdown);
}

// The load ahead of the first play is the history page's, not the start's: a start and a dictation make no media
// player (a user who never plays a recording never pays for the module), the page shown makes it once on the sound
// thread, and the plays after it make no other.
TEST(FirstPlaybackX11Test, TheMediaModuleIsLoadedOnceAPageWithRecordingsIsShownOffTheMainThread)
{
    HeldMediaModule held;
    held.letTheLoadEnd();
    DictationAppHarness h;
    h.media = &held.module();
    X11Connection x;
    ASSERT_TRUE(x.display());
    BeforeTheFirstPlay before;
    qint64 shown = 0;
    qsizetype madeBeforeThePage = -1;
    if (const std::optional<QString> failure = prepareTheFirstPlay(h, before, [&] {
            ASSERT_TRUE(DictationAppHarness::soundThreadCaughtUp());
            madeBeforeThePage = held.playersMade().size();
            shown = steadyNanoseconds();
        }))
        FAIL() << failure->toStdString();
    EXPECT_EQ(madeBeforeThePage, 0) << "the start and a dictation made no media player";
    ASSERT_TRUE(pumpUntil([&] { return !held.playersMade().isEmpty(); }, 30000)) << "the player was made ahead";
    ASSERT_TRUE(DictationAppHarness::soundThreadCaughtUp());

    // The first play is no longer a starting one: the player is there.
    for (int play = 0; play < 2; ++play) {
        const QList<QToolButton *> buttons = shownPlayButtons();
        ASSERT_FALSE(buttons.isEmpty());
        const QPointer<QToolButton> button = buttons.last();
        button->click();
        if (button) {
            EXPECT_NE(button->property("symbol").toString(), "hourglass") << "play " << play;
        }
        ASSERT_TRUE(pumpUntil(nothingPlays, 10000))
            << "the clip of play " << play << " ended; the buttons show: " << shownSymbols().toStdString();
    }
    const QList<HeldMediaModule::PlayerMade> made = held.playersMade();
    ASSERT_EQ(made.size(), 1) << "one player, made ahead, for every play";
    EXPECT_EQ(made.first().thread, "sound");
    EXPECT_GT(made.first().at, shown) << "made once the page was shown";
}
