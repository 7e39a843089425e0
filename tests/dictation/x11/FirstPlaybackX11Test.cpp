#include "DictationAppHarness.h"
#include "HeldMediaModule.h"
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

// What the user has before the first play: a record with its audio on the history page, its play button, and the
// window to dictate into in front again; and how long the same dictation without a play holds the main thread, for
// the printed reference.
struct BeforeTheFirstPlay {
    QPointer<QToolButton> play;
    double dictationAloneOwnMs = 0;
    double dictationAloneMs = 0;
    double dictationAloneChordMs = 0;
};

std::optional<QString> prepareTheFirstPlay(DictationAppHarness &h, BeforeTheFirstPlay &before)
{
    if (const std::optional<QString> failure = h.start())
        return failure;
    h.setPolish(false);
    // A record with its audio, the way a user gets one.
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        return failure;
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
#ifdef __SANITIZE_ADDRESS__
constexpr double kSlowdown = 4;
#else
constexpr double kSlowdown = 1;
#endif

} // namespace

// The first playback after a start, a history row's play button, and the user's chord right after the click: the
// media module and Qt Multimedia load meanwhile, but the interface keeps answering (the longest silence of the main
// thread is printed, a first load used to hold it for seconds), the button shows at once that the play is starting,
// the dictation's text still reaches the target, and the clip then sounds (or, without a sound server, ends).
TEST(FirstPlaybackX11Test, TheFirstPlayAndAChordRightAfterItKeepTheApplicationAnswering)
{
    DictationAppHarness h;
    X11Connection x;
    ASSERT_TRUE(x.display());
    BeforeTheFirstPlay before;
    if (const std::optional<QString> failure = prepareTheFirstPlay(h, before))
        FAIL() << failure->toStdString();
    ASSERT_FALSE(mediaModuleMapped()) << "nothing played yet: this is the first playback";

    SilenceWatch watch;
    before.play->click();
    EXPECT_EQ(before.play->property("symbol").toString(), "hourglass") << "the click shows the play is starting";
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
// with the module's load blocked, the first play shows that it is starting, a chord pressed right after it starts
// and finishes its dictation, and the main thread keeps turning throughout; once the load ends, the clip plays.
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
