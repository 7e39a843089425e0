/*
 * Checks the short sounds that mark the agent's states, and the player that puts them on an audio
 * device. Most tests replace the players with fakes that write to one shared journal, so they can
 * check which sound was played and in what order, and they read the bytes handed to the player
 * factory to check the WAV data. The last two tests use the real AudioSinkCuePlayer: one feeds it
 * good and damaged files, the other holds back the loading of the media module to show that a cue
 * does not block the main thread.
 */
#include "agent/AgentWakeSound.h"

#include "FakeCuePlayer.h"
#include "HeldMediaModule.h"
#include "QtPrinters.h"
#include "SilenceWatch.h"
#include "TestUtil.h"
#include "agent/AudioSinkCuePlayer.h"
#include "platform/MediaPlugin.h"
#include "support/Settings.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// WAV numbers are little-endian, so they are converted explicitly and read the same on any host.
// The offset is not checked; callers test the size of the file first.
quint32 u32(const QByteArray &wav, int offset)
{
    return qFromLittleEndian<quint32>(wav.constData() + offset);
}
quint16 u16(const QByteArray &wav, int offset)
{
    return qFromLittleEndian<quint16>(wav.constData() + offset);
}
// The samples start after a 44-byte header and take 2 bytes each, so sample 2400 is at byte 4844.
qint16 sample(const QByteArray &wav, int index)
{
    return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index);
}

// The largest distance from zero in either direction. A file with no samples after its header
// gives 0.
int peak(const QByteArray &wav)
{
    int largest = 0;
    for (int i = 0; i < (wav.size() - 44) / 2; ++i)
        largest = std::max(largest, std::abs(int(sample(wav, i))));
    return largest;
}

// The order has to match the order in which AgentWakeSound asks for its players, because make()
// names each player by its position here.
const QStringList kCueNames{"listening", "working", "done", "attention"};

class AgentWakeSoundTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    // The fakes share one list, which is what lets a test compare the order of calls across
    // different players.
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    QList<QByteArray> sounds; // what each player was made from, in the order of the cues
    bool listeningPlayable = true;

    // Each call of the factory takes its name from the number of sounds so far. The sound is
    // recorded before a missing player is reported, so the names of the later players do not shift
    // when "listening" has none.
    std::unique_ptr<AgentWakeSound> make()
    {
        return std::make_unique<AgentWakeSound>(settings, [this](const QByteArray &wav) -> std::unique_ptr<CuePlayer> {
            const QString name = kCueNames[sounds.size()];
            sounds.append(wav);
            if (name == "listening" && !listeningPlayable)
                return nullptr;
            return std::make_unique<FakeCuePlayer>(name, journal);
        });
    }
};

} // namespace

TEST_F(AgentWakeSoundTest, PlayersAreMadeAtTheFirstCueThatPlays)
{
    const auto cues = make();
    EXPECT_TRUE(sounds.isEmpty()) << "no player opens the sound system at start";
    settings.setValue("agent.soundEnabled", false);
    cues->play(AgentWakeSound::Cue::done);
    EXPECT_TRUE(sounds.isEmpty()) << "a muted cue makes none";
    settings.setValue("agent.soundEnabled", true);
    cues->play(AgentWakeSound::Cue::done);
    // The first audible cue makes all four players at once, not just its own.
    EXPECT_EQ(sounds.size(), 4);
    EXPECT_EQ(journal->last(), "done play");
    cues->play(AgentWakeSound::Cue::working);
    EXPECT_EQ(sounds.size(), 4) << "made once";
}

TEST_F(AgentWakeSoundTest, ChimesAreExactWavFiles)
{
    const auto cues = make();
    cues->play(AgentWakeSound::Cue::listening);
    ASSERT_EQ(sounds.size(), 4);
    struct Case {
        int cue;
        int size;
        int peakLimit;
    };
    // The sizes follow from the length: 9644 - 44 = 9600 bytes are 4800 samples, or 0.2 s at 24000
    // per second, and 13440 bytes are 0.28 s.
    for (const Case &c : QList<Case>{{1, 9644, 2000}, {2, 13484, 10000}, {3, 9644, 2000}}) {
        const QByteArray &wav = sounds[c.cue];
        ASSERT_EQ(wav.size(), c.size) << c.cue;
        EXPECT_EQ(wav.left(4), "RIFF");
        // The RIFF size leaves out the first 8 bytes, so a file of 9644 bytes says 9636 here.
        EXPECT_EQ(u32(wav, 4), quint32(c.size - 8));
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(wav, 16), 16u);
        EXPECT_EQ(u16(wav, 20), 1);
        EXPECT_EQ(u16(wav, 22), 1);
        EXPECT_EQ(u32(wav, 24), 24000u);
        // The byte rate must agree with the other fields: 24000 samples of 2 bytes on one channel.
        EXPECT_EQ(u32(wav, 28), 48000u);
        EXPECT_EQ(u16(wav, 32), 2);
        EXPECT_EQ(u16(wav, 34), 16);
        EXPECT_EQ(wav.mid(36, 4), "data");
        EXPECT_EQ(u32(wav, 40), quint32(c.size - 44));
        EXPECT_LE(peak(wav), c.peakLimit) << c.cue;
        // Together with the check above this keeps the loudest sample between 90 % and 100 % of
        // the limit, so a chime that is almost silent fails too.
        EXPECT_GT(peak(wav), c.peakLimit * 9 / 10) << c.cue;
    }
    // Each note of the working chime starts at phase 0 and envelope 0.
    EXPECT_EQ(sample(sounds[1], 0), 0);
    // Sample 2400 is 0.1 s in, where the second note begins. Starting each note at zero avoids a
    // click, and the check at 600 shows that there is sound in between.
    EXPECT_EQ(sample(sounds[1], 2400), 0);
    EXPECT_NE(sample(sounds[1], 600), 0);
    // The wake sound is our own resource in the chimes' format.
    EXPECT_EQ(sounds[0], AgentWakeSound::wakeSound());
    ASSERT_GT(sounds[0].size(), 44);
    EXPECT_EQ(u32(sounds[0], 24), 24000u);
    EXPECT_EQ(u16(sounds[0], 22), 1);
}

TEST_F(AgentWakeSoundTest, EveryPlayStopsAllCuesFirst)
{
    const auto cues = make();
    cues->play(AgentWakeSound::Cue::working);
    cues->play(AgentWakeSound::Cue::done);
    // The volume is set once, when the players are made, and not again for the second cue. The
    // stops include the cue about to play, so repeating a cue starts it afresh.
    EXPECT_EQ(*journal,
              QStringList({"listening volume 0.6", "working volume 0.6", "done volume 0.6", "attention volume 0.6",
                           "listening stop", "working stop", "done stop", "attention stop", "working play",
                           "listening stop", "working stop", "done stop", "attention stop", "done play"}));
}

TEST_F(AgentWakeSoundTest, SoundSettingMutesOnlyAsBoolFalse)
{
    const auto cues = make();
    struct Case {
        QVariant setting; // invalid = removed
        bool plays;
    };
    // Only a real false mutes. A removed setting and the string "false" both leave the sound on,
    // so sound is the default.
    for (const Case &c : QList<Case>{{false, false}, {QVariant(), true}, {"false", true}, {true, true}}) {
        settings.setValue("agent.soundEnabled", c.setting);
        journal->clear();
        cues->play(AgentWakeSound::Cue::attention);
        EXPECT_EQ(journal->contains("attention play"), c.plays) << qPrintable(c.setting.toString());
    }
}

TEST_F(AgentWakeSoundTest, CueWithoutPlayerStillStopsTheOthers)
{
    listeningPlayable = false;
    const auto cues = make();
    cues->play(AgentWakeSound::Cue::working);
    // Clearing drops the volume lines and the first cue, so the list below holds just what the cue
    // without a player causes.
    journal->clear();
    cues->play(AgentWakeSound::Cue::listening);
    EXPECT_EQ(*journal, QStringList({"working stop", "done stop", "attention stop"}));
}

TEST(AudioSinkCuePlayerTest, AcceptsOnlyPcm16Wav)
{
    const QByteArray chime = AgentWakeSound::synthesizeChime({330, 440}, 0.1, 2000);
    std::unique_ptr<CuePlayer> player = AudioSinkCuePlayer::fromWav(chime);
    ASSERT_NE(player, nullptr);
    // Without an output device this is silent; with one it starts and stops at once.
    player->setVolume(0.6);
    player->rewindAndPlay();
    player->rewindAndPlay();
    player->stop();
    ASSERT_NE(AudioSinkCuePlayer::fromWav(AgentWakeSound::wakeSound()), nullptr);

    // Each damaged copy changes a single header field: the bits per sample at 34, the data size at
    // 40, or the format tag at 20. The rest stays valid, so the refusal must come from that field.
    QByteArray eightBit = chime;
    qToLittleEndian<quint16>(8, eightBit.data() + 34);
    QByteArray oversizedData = chime;
    qToLittleEndian<quint32>(1'000'000, oversizedData.data() + 40);
    QByteArray notPcm = chime;
    qToLittleEndian<quint16>(3, notPcm.data() + 20);
    // The cuts end at different places: after "WAVE", after the format chunk, and after 56 bytes
    // of samples when the header announces more. Damaged input must give a null player, not a
    // crash or a partial sound.
    const QList<std::pair<const char *, QByteArray>> bad{
        {"empty", {}},
        {"header only", chime.left(12)},
        {"no data chunk", chime.left(36)},
        {"truncated samples", chime.left(100)},
        {"8-bit", eightBit},
        {"oversized data", oversizedData},
        {"float", notPcm},
        {"not RIFF", "RIFX" + chime.mid(4)},
    };
    for (const auto &[what, wav] : bad)
        EXPECT_EQ(AudioSinkCuePlayer::fromWav(wav), nullptr) << what;
}

// The agent's cues load the media module on the sound thread at their first sound: with the module's load held (a
// module whose load waits for the test), the cues are made, set and played at once, and the main thread keeps turning
// while the module is being loaded (its longest silence is printed; on the main thread the load took a second and more
// on a busy machine). Let go, the load ends and the module is there.
TEST(AudioSinkCuePlayerTest, TheFirstCueNeverWaitsForTheMediaModulesLoad)
{
    // Declared before the sound because the factory refers to it, so the module outlives the
    // players that use it.
    HeldMediaModule held;
    QTemporaryDir folder;
    Settings settings{folder.filePath("settings.json")};
    AgentWakeSound sound(settings,
                         [&](const QByteArray &wav) { return AudioSinkCuePlayer::fromWav(wav, held.module()); });

    SilenceWatch watch;
    sound.play(AgentWakeSound::Cue::listening);
    sound.play(AgentWakeSound::Cue::working);
    // The wait turns the main thread's event loop until the load has begun. The time is read after
    // that, so it covers both plays as well.
    ASSERT_TRUE(pumpUntil(&HeldMediaModule::mapped)) << "the module is being loaded";
    const double longest = watch.longestMs();
    std::printf("longest silence of the main thread while the media module loaded for a cue: %.1f ms\n", longest);
    EXPECT_LT(longest, 500);
    // A load that is still held is not a failure, so nothing may be reported yet.
    EXPECT_EQ(held.module().failure(), std::nullopt);

    held.letTheLoadEnd();
    // The cue comes right after the release, so it may meet the module while the load is still
    // finishing.
    sound.play(AgentWakeSound::Cue::done);
    EXPECT_NE(held.module().instance<MediaPlugin>(), nullptr) << "the load ended and the module is there";
}
