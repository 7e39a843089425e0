/*
 * These tests check how HistoryAudioPlayer turns toggles into calls on a clip player, and that one
 * record plays at a time. The fixture's fake clip logs each call and can be told to fail or to
 * finish, so no sound is played. The end of a clip reaches the player through the event loop,
 * which is why the tests turn the loop themselves. The last test takes the real QtClipPlayer and
 * stays with paths that can't be opened.
 */
#include "HistoryFixture.h"

#include "platform/linux/PluginModule.h"
#include "platform/linux/QtClipPlayer.h"

#include <QCoreApplication>
#include <QSignalSpy>

namespace {

class HistoryAudioPlayerTest : public HistoryFixture {
protected:
    // The player tells records apart by id and takes the URL just for opening. No test here
    // creates these two files; the fake clip logs their paths.
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUrl urlA = QUrl::fromLocalFile("/tmp/a.wav");
    const QUrl urlB = QUrl::fromLocalFile("/tmp/b.wav");
};

} // namespace

TEST_F(HistoryAudioPlayerTest, TogglePlaysOneRecordAtATime)
{
    QSignalSpy changes(&player, &HistoryAudioPlayer::playingChanged);
    player.toggle(a, urlA);
    EXPECT_EQ(player.playingID(), a);
    EXPECT_EQ(clip.current, "/tmp/a.wav");

    // Another record: the first one is stopped before the second opens.
    player.toggle(b, urlB);
    EXPECT_EQ(player.playingID(), b);
    EXPECT_EQ(clip.calls, QStringList({"open /tmp/a.wav", "play", "stop", "open /tmp/b.wav", "play"}));
    EXPECT_TRUE(clip.playing);

    // The same record again: stopped, nothing else opened.
    player.toggle(b, urlB);
    EXPECT_FALSE(player.playingID());
    EXPECT_EQ(clip.calls.last(), "stop");
    EXPECT_FALSE(clip.playing);
    // Switching from a to b passes through idle, so it signals twice: once for the stop and once
    // for the new start.
    EXPECT_EQ(changes.count(), 4); // a, none, b, none

    // Idle: stop is silent.
    changes.clear();
    const auto calls = clip.calls.size();
    player.stop();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(clip.calls.size(), calls);
}

TEST_F(HistoryAudioPlayerTest, TheClipsEndMakesThePlayerIdleOnALaterTurn)
{
    player.toggle(a, urlA);
    clip.finish();
    EXPECT_EQ(player.playingID(), a) << "the end is handled on the next turn of the event loop";
    QCoreApplication::processEvents();
    EXPECT_FALSE(player.playingID());
}

TEST_F(HistoryAudioPlayerTest, AStaleEndStopsOnlyItsOwnClip)
{
    player.toggle(a, urlA);
    clip.finish();          // A's end is queued...
    player.toggle(b, urlB); // ...while the user starts B.
    QCoreApplication::processEvents();
    // A's queued end arrives when B is already current. Were it taken as the end of whatever plays
    // now, B would be cut off at its start.
    EXPECT_EQ(player.playingID(), b);
    EXPECT_TRUE(clip.playing);
}

TEST_F(HistoryAudioPlayerTest, AClipThatCannotOpenOrPlayLeavesThePlayerIdle)
{
    struct Case {
        const char *name;
        bool opens;
        bool plays;
    };
    for (const Case c : {Case{"open fails", false, true}, Case{"play fails", true, false}}) {
        player.toggle(a, urlA);
        ASSERT_EQ(player.playingID(), a) << c.name;
        // The flags change after a has started, so the failure hits b while a clip is already
        // playing.
        clip.opens = c.opens;
        clip.plays = c.plays;
        player.toggle(b, urlB);
        EXPECT_FALSE(player.playingID()) << c.name;
        EXPECT_FALSE(clip.playing) << c.name;
        EXPECT_TRUE(clip.calls.contains("stop")) << c.name << ": the previous clip was stopped";
        // Both flags go back for the next round's first toggle. Clearing the calls also lets the
        // check for "open" after the loop see the web address alone.
        clip.opens = clip.plays = true;
        clip.calls.clear();
    }
    // Only local files are audio of ours.
    player.toggle(a, QUrl("https://example.com/a.wav"));
    EXPECT_FALSE(player.playingID());
    EXPECT_TRUE(clip.calls.filter("open").isEmpty());
    EXPECT_FALSE(player.problem()) << "a clip that cannot play is no missing library";
}

TEST(QtClipPlayerTest, AFileThatIsNotThereIsRefusedWithoutLoadingTheBackend)
{
    QtClipPlayer clip(PluginModule::media());
    QSignalSpy finished(&clip, &ClipPlayer::finished);
    EXPECT_FALSE(clip.open(QStringLiteral("/nonexistent/clip.wav")));
    EXPECT_FALSE(clip.open(QString()));
    EXPECT_FALSE(clip.play());
    EXPECT_FALSE(clip.isPlaying());
    clip.stop();
    // The clip was never started, so stopping it must not report an end.
    EXPECT_EQ(finished.count(), 0);
}
