/*
 * Runs the speaker recordings page on a session store in a temporary folder, with fakes for sound
 * output and desktop services. A play or reveal on a row converts the recording to a WAV unless
 * that file exists already; the row shows a busy indicator meanwhile, and the result goes to the
 * shared player or to the desktop. GatedDecoder can hold a conversion so that a test can look at
 * the state in between, and pumpUntil() runs the event loop until the result has arrived. Deletion
 * goes through the store, whose file work is complete only after io.flush().
 */
#include "FakeClipPlayer.h"
#include "FakeDesktopServices.h"
#include "LogCapture.h"
#include "SpeakerRecordingFixture.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "ui/WidgetTestKit.h"

#include "audio/SpeakerRecordingDecoder.h"
#include "speech/SpeakerSessionStore.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"
#include "ui/main-window/speaker/SpeakerAudioPlayer.h"
#include "ui/main-window/speaker/SpeakerPage.h"
#include "ui/main-window/speaker/SpeakerRow.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

using SpeakerRecordingFixture::Builder;
using WidgetTestKit::requireChild;

namespace {

// The real decoder, counted per recording, which a test can hold before it starts until it lets it go.
struct GatedDecoder {
    // While set, each call waits for one permit of gate before it decodes, so a test has to
    // release as many permits as it has calls held. It is read once per call: clearing it does not
    // wake a call that already waits.
    std::atomic<bool> hold{false};
    QSemaphore gate;
    std::atomic<int> calls{0};
    QMutex lock;
    QStringList sources;
    QList<std::optional<qint64>> lengths;

    void operator()(const QString &source, const QString &wav, std::optional<qint64> sessionLengthMs)
    {
        {
            // The lock is let go before the gate: a held call that kept it would block the next
            // conversion and callsFor().
            QMutexLocker locker(&lock);
            sources.append(source);
            lengths.append(sessionLengthMs);
        }
        ++calls;
        if (hold)
            gate.acquire();
        decodeSpeakerRecording(source, wav, sessionLengthMs);
    }
    int callsFor(const QString &source)
    {
        QMutexLocker locker(&lock);
        return int(sources.count(source));
    }
};

class SpeakerPageTest : public ::testing::Test {
protected:
    SpeakerPageTest() { WidgetTestKit::useTestLook(); }

    ~SpeakerPageTest() override
    {
        // The order matters: hold is cleared first so that later calls pass straight through, then
        // the permits wake the calls that already wait. A call left at the gate would keep calls
        // and finished apart until the 2000 ms run out.
        decoder->hold = false;
        decoder->gate.release(100);
        page.reset();
        // Conversions still running finish before the folders go.
        pumpUntil([&] { return decoder->calls == finished; }, 2000);
        io.flush();
    }

    SpeakerPage &makePage()
    {
        // Copied into the lambda so that the decoder lives as long as a conversion that outlasts
        // the page. finished is reached through this, which is why the destructor waits.
        std::shared_ptr<GatedDecoder> d = decoder;
        page = std::make_unique<SpeakerPage>(SpeakerPage::Services{
            store, player, desktop, [this, d](const QString &source, const QString &wav, std::optional<qint64> length) {
                try {
                    (*d)(source, wav, length);
                } catch (...) {
                    // A failed conversion counts as ended too, and the exception goes on to the
                    // page's side, where it becomes the error line.
                    ++finished;
                    throw;
                }
                ++finished;
            }});
        page->resize(700, 600);
        page->show();
        return *page;
    }

    // A finished recording; its file holds a second of tone unless other bytes are given.
    SpeakerSession addSession(const std::function<void(SpeakerSession &)> &change = {},
                              std::optional<QByteArray> bytes = std::nullopt)
    {
        auto [session, path] = store.create();
        // The defaults come first so that change can override them. At the end the session is
        // looked up again by id, so the caller gets it with the changes made here.
        store.update(session.id, [&](SpeakerSession &s) {
            s.endedAt = s.startedAt.addSecs(1);
            s.durationSec = 1;
            if (change)
                change(s);
        });
        writeFileBytes(path, bytes.value_or(recordingBytes()));
        return *std::find_if(store.sessions().cbegin(), store.sessions().cend(),
                             [&](const SpeakerSession &s) { return s.id == session.id; });
    }
    static QByteArray recordingBytes()
    {
        Builder builder;
        builder.magic();
        for (const QByteArray &frame : SpeakerRecordingFixture::encodeFrames(SpeakerRecordingFixture::tone(50)))
            builder.packet(frame);
        return builder.bytes();
    }
    QString recordingPath(const SpeakerSession &s) const { return store.audioDirectory() + "/" + s.audioFile; }
    QString wavPath(const SpeakerSession &s) const { return SpeakerSessionStore::wavPathFor(recordingPath(s)); }

    QList<SpeakerRow *> rows() const
    {
        return page->findChildren<SpeakerRow *>(QStringLiteral("quillon.speakerPage.row"));
    }
    SpeakerRow *row(const SpeakerSession &s) const
    {
        for (SpeakerRow *r : rows()) {
            if (r->property("sessionID").toUuid() == s.id)
                return r;
        }
        ADD_FAILURE() << "no row for the session";
        return nullptr;
    }
    // All three have to hold: the indicator is there and both buttons are gone. The delete button
    // is not asked about, because it stays usable during a conversion.
    bool busy(const SpeakerSession &s) const
    {
        SpeakerRow *r = row(s);
        return r && r->findChild<QWidget *>("busy") && !r->findChild<QWidget *>("play") &&
               !r->findChild<QWidget *>("reveal");
    }
    // ASSERT_TRUE leaves only this helper, not the test that called it; a missing button is still
    // recorded as a failure.
    void press(const SpeakerSession &s, const char *button)
    {
        SpeakerRow *r = row(s);
        ASSERT_TRUE(r);
        QToolButton *b = requireChild<QToolButton>(r, button);
        ASSERT_TRUE(b);
        b->click();
    }
    // Returns what the user can read: an empty string while the line is missing or hidden, even if
    // page->errorText() still holds a message.
    QString errorLine() const
    {
        auto *line = page->findChild<QWidget *>(QStringLiteral("quillon.speakerPage.error"));
        if (!line || !line->isVisible())
            return {};
        return line->findChild<QLabel *>("text")->text();
    }
    bool playing(const QString &path) const { return clip.playing && clip.current == path; }

    // Members are built from top to bottom and destroyed in reverse: io needs dir, queue and
    // clock, store needs io, and player needs clip, so this order has to stay. page stands last
    // because it is given several of the others.
    QTemporaryDir dir;
    TestClock clock{QDateTime(QDate(2026, 3, 5), QTime(9, 7), Qt::LocalTime)};
    SerialQueue queue{"test-store-io"};
    StoreIO io{dir.path(), queue, clock};
    SpeakerSessionStore store{io};
    FakeClipPlayer clip;
    SpeakerAudioPlayer player{clip};
    FakeDesktopServices desktop;
    std::shared_ptr<GatedDecoder> decoder = std::make_shared<GatedDecoder>();
    // Counts conversions that have ended, well or by an exception, while calls counts those that
    // have begun. As long as the two differ, a conversion still uses this fixture through the
    // captured this.
    std::atomic<int> finished{0};
    std::unique_ptr<SpeakerPage> page;
};

} // namespace

TEST_F(SpeakerPageTest, TextsOfARow)
{
    struct Duration {
        double seconds;
        QString text;
    };
    // Fractions are cut off, not rounded, and minutes are not folded into hours: 3725 s is 62 × 60
    // + 5. NaN and infinity become 0. 1e300 is capped at the largest signed 64-bit value,
    // 9223372036854775807 = 153722867280912930 × 60 + 7, since converting a double beyond that
    // range to an integer is undefined in C++.
    const Duration durations[] = {
        {0, "0 秒"},
        {59.9, "59 秒"},
        {60, "1 分 0 秒"},
        {3725, "62 分 5 秒"},
        {std::nan(""), "0 秒"},
        {std::numeric_limits<double>::infinity(), "0 秒"},
        {1e300, "153722867280912930 分 7 秒"},
    };
    for (const Duration &d : durations)
        EXPECT_EQ(SpeakerRow::durationText(d.seconds), d.text) << d.seconds;
    EXPECT_EQ(SpeakerRow::gapText(0, 3), QString());
    EXPECT_EQ(SpeakerRow::gapText(2, 7.8), QStringLiteral("中间有 2 处间隙，共 7 秒"));
    EXPECT_EQ(SpeakerRow::startText(QDateTime(QDate(2026, 3, 5), QTime(9, 7), Qt::LocalTime)),
              QStringLiteral("3月5日 09:07"));
    EXPECT_EQ(SpeakerRow::startText(QDateTime(QDate(2026, 11, 25), QTime(21, 30), Qt::LocalTime)),
              QStringLiteral("11月25日 21:30"));

    const SpeakerSession plain = addSession([](SpeakerSession &s) { s.durationSec = 59.9; });
    const SpeakerSession marked = addSession([](SpeakerSession &s) {
        s.durationSec = 3725;
        s.gapCount = 2;
        s.gapSec = 7.8;
        s.recordingError = QStringLiteral("磁盘已满，录音已停止");
    });
    makePage();
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows()[0]->property("sessionID").toUuid(), marked.id) << "newest first";
    EXPECT_EQ(requireChild<QLabel>(row(plain), "time")->text(), QStringLiteral("3月5日 09:07"));
    EXPECT_EQ(requireChild<QLabel>(row(plain), "duration")->text(), QStringLiteral("59 秒"));
    EXPECT_FALSE(row(plain)->findChild<QWidget *>("gapLine"));
    EXPECT_FALSE(row(plain)->findChild<QWidget *>("errorLine"));
    EXPECT_EQ(requireChild<QLabel>(row(marked), "duration")->text(), QStringLiteral("62 分 5 秒"));
    EXPECT_EQ(requireChild<QWidget>(row(marked), "gapLine")->findChild<QLabel *>("text")->text(),
              QStringLiteral("中间有 2 处间隙，共 7 秒"));
    EXPECT_EQ(requireChild<QWidget>(row(marked), "errorLine")->findChild<QLabel *>("text")->text(),
              QStringLiteral("磁盘已满，录音已停止"));
    EXPECT_EQ(requireChild<QToolButton>(row(marked), "reveal")->toolTip(),
              QStringLiteral("导出 WAV 并在文件管理器中显示"));
    EXPECT_FALSE(requireChild<QWidget>(page.get(), "quillon.speakerPage.empty")->isVisible());
    EXPECT_EQ(WidgetTestKit::textsWithMissingGlyphs(page.get()), QStringList());
}

TEST_F(SpeakerPageTest, EmptyStateShowsNoErrorLine)
{
    const SpeakerSession gone = addSession();
    makePage();
    // Removed after the page was built, so the loss shows only when play looks for the file.
    QFile::remove(recordingPath(gone));
    press(gone, "play");
    ASSERT_TRUE(pumpUntil([&] { return page->errorText().has_value(); }));
    EXPECT_EQ(errorLine(), QStringLiteral("找不到这次录音的音频文件"));

    store.remove(gone.id);
    auto *empty = requireChild<QWidget>(page.get(), "quillon.speakerPage.empty");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(requireChild<QLabel>(empty, "title")->text(), QStringLiteral("还没有演讲录音"));
    EXPECT_TRUE(requireChild<QLabel>(empty, "description")->text().contains('\n'));
    EXPECT_FALSE(requireChild<QScrollArea>(page.get(), "quillon.speakerPage.list")->isVisible());
    EXPECT_EQ(errorLine(), QString()) << "the error stays hidden with the list";
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(WidgetTestKit::textsWithMissingGlyphs(page.get()), QStringList());
}

TEST_F(SpeakerPageTest, FirstPlayConvertsThenPlaysAndTogglesStopAndStart)
{
    const SpeakerSession s = addSession();
    makePage();
    decoder->hold = true;
    press(s, "play");
    ASSERT_TRUE(pumpUntil([&] { return busy(s); })) << "the indicator stands in for play and reveal";
    EXPECT_TRUE(clip.calls.isEmpty());
    // One permit lets the held conversion go while hold stays set, so a second decode would wait
    // at the gate and the file would not play again.
    decoder->gate.release();
    ASSERT_TRUE(pumpUntil([&] { return playing(wavPath(s)); }));
    EXPECT_FALSE(busy(s));
    EXPECT_TRUE(QFile::exists(wavPath(s)));
    EXPECT_EQ(clip.calls, QStringList({"open " + wavPath(s), "play"}));

    // The WAV exists now: no indicator, no second decode, whatever the gate says.
    press(s, "play");
    drainEvents();
    EXPECT_FALSE(clip.playing) << "a second play stops it";
    EXPECT_FALSE(busy(s));
    press(s, "play");
    drainEvents();
    EXPECT_TRUE(playing(wavPath(s))) << "a third play starts it again";
    EXPECT_EQ(clip.calls.mid(2), QStringList({"stop", "open " + wavPath(s), "play"}));

    // After the clip ran to its end the same play starts it from the beginning.
    clip.finish();
    clip.calls.clear();
    press(s, "play");
    drainEvents();
    // A finished clip is told apart from a sounding one: the same play gives stop, open and play
    // here, but only a stop while the clip still ran.
    EXPECT_EQ(clip.calls, QStringList({"stop", "open " + wavPath(s), "play"}));
    EXPECT_TRUE(playing(wavPath(s)));
    EXPECT_EQ(decoder->calls, 1);
    EXPECT_FALSE(page->errorText());
}

TEST_F(SpeakerPageTest, PlayingAnotherRecordingStopsTheFirst)
{
    const SpeakerSession a = addSession();
    const SpeakerSession b = addSession();
    makePage();
    press(a, "play");
    ASSERT_TRUE(pumpUntil([&] { return playing(wavPath(a)); }));
    press(b, "play");
    ASSERT_TRUE(pumpUntil([&] { return playing(wavPath(b)); }));
    EXPECT_EQ(clip.calls, QStringList({"open " + wavPath(a), "play", "stop", "open " + wavPath(b), "play"}));
    EXPECT_EQ(player.playingURL(), wavPath(b));
}

TEST_F(SpeakerPageTest, ConversionsOfTwoRecordingsKeepBothBusyAndDecodeEachOnce)
{
    const SpeakerSession a = addSession();
    const SpeakerSession b = addSession();
    makePage();
    decoder->hold = true;
    press(a, "play");
    ASSERT_TRUE(pumpUntil([&] { return busy(a); }));
    press(b, "reveal");
    ASSERT_TRUE(pumpUntil([&] { return busy(b); }));
    EXPECT_TRUE(busy(a)) << "a's row keeps its indicator while b converts";
    // Asked again while converting (a second path to the same action): no second decode.
    page->togglePlay(a);
    page->reveal(a);
    drainEvents();
    EXPECT_EQ(page->busyIDs(), (QSet<QUuid>{a.id, b.id}));

    decoder->gate.release(2);
    ASSERT_TRUE(pumpUntil([&] { return !desktop.revealed.isEmpty() && playing(wavPath(a)); }));
    // Only b is revealed: the reveal asked for a while it was converting was dropped and not kept
    // for later.
    EXPECT_EQ(desktop.revealed, QStringList{wavPath(b)});
    EXPECT_EQ(decoder->callsFor(recordingPath(a)), 1);
    EXPECT_EQ(decoder->callsFor(recordingPath(b)), 1);
    EXPECT_TRUE(page->busyIDs().isEmpty());
}

TEST_F(SpeakerPageTest, RevealBeforeAnyPlayConvertsFirst)
{
    const SpeakerSession s = addSession();
    makePage();
    decoder->hold = true;
    press(s, "reveal");
    ASSERT_TRUE(pumpUntil([&] { return busy(s); }));
    EXPECT_TRUE(desktop.revealed.isEmpty());
    decoder->gate.release();
    ASSERT_TRUE(pumpUntil([&] { return !desktop.revealed.isEmpty(); }));
    EXPECT_EQ(desktop.revealed, QStringList{wavPath(s)});
    EXPECT_TRUE(QFile::exists(wavPath(s)));
    EXPECT_TRUE(clip.calls.isEmpty());
}

TEST_F(SpeakerPageTest, FailuresShowAboveTheListUntilALaterSuccess)
{
    const SpeakerSession good = addSession();
    // Begins with NOPE where the magic belongs, so the conversion fails. The line checked below
    // joins a general part, that converting failed, with the reason.
    const SpeakerSession bad = addSession({}, QByteArray("NOPE") + QByteArray(40, '\0'));
    const SpeakerSession missing = addSession();
    makePage();

    press(bad, "play");
    ASSERT_TRUE(pumpUntil([&] { return page->errorText().has_value(); }));
    EXPECT_EQ(errorLine(), QStringLiteral("转换音频失败：录音文件头不识别"));
    EXPECT_FALSE(QFile::exists(wavPath(bad)));
    EXPECT_FALSE(busy(bad));

    // A WAV left beside a recording that is gone is not played.
    writeFileBytes(wavPath(missing), speakerWAVHeader(0));
    QFile::remove(recordingPath(missing));
    press(missing, "reveal");
    // Waits for the new text and not for has_value(), which has been true since the first failure.
    ASSERT_TRUE(pumpUntil([&] { return errorLine() == QStringLiteral("找不到这次录音的音频文件"); }));
    drainEvents();
    EXPECT_TRUE(clip.calls.isEmpty());
    EXPECT_TRUE(desktop.revealed.isEmpty());

    press(good, "play");
    ASSERT_TRUE(pumpUntil([&] { return playing(wavPath(good)); }));
    EXPECT_EQ(errorLine(), QString());
    EXPECT_FALSE(page->errorText());
}

TEST_F(SpeakerPageTest, PlayWithoutTheSoundModuleSaysWhatIsMissing)
{
    const SpeakerSession s = addSession();
    makePage();
    // opens makes the fake fail to open a file and missing gives the reason, which has to reach
    // the error line word for word.
    clip.opens = false;
    clip.missing = QStringLiteral("无法加载声音播放模块，请安装 libqt6multimedia6");
    press(s, "play");
    ASSERT_TRUE(pumpUntil([&] { return page->errorText().has_value(); })) << "play did nothing and said nothing";
    EXPECT_EQ(errorLine(), *clip.missing);
    EXPECT_FALSE(clip.playing);
}

TEST_F(SpeakerPageTest, ADamagedGapCannotOutlastItsSession)
{
    // A 14-byte recording whose one gap asks for about 37 hours of silence, in a session of 90 seconds.
    const SpeakerSession damaged = addSession([](SpeakerSession &s) { s.endedAt = s.startedAt.addSecs(90); },
                                              Builder().magic().gap(134'000'000).bytes());
    // A session still recording may have gaps as long as it has run so far.
    const SpeakerSession running =
        addSession([](SpeakerSession &s) { s.endedAt.reset(); }, Builder().magic().gap(20'000).bytes());
    // Only the running session depends on this: it has no end, so its length is taken up to now,
    // 30 s after its start. The damaged one keeps its fixed 90 s.
    clock.advance(std::chrono::seconds(30));
    makePage();
    LogCapture log;
    press(damaged, "play");
    ASSERT_TRUE(pumpUntil([&] { return playing(wavPath(damaged)); }));
    // The decoder gets the session's length plus one second: 90 s becomes 91000 ms. It comes from
    // startedAt and endedAt and not from durationSec, which addSession() left at 1.
    EXPECT_EQ(decoder->lengths, QList<std::optional<qint64>>{91'000});
    // 44 bytes are the WAV header alone, so not one sample of silence was written.
    EXPECT_EQ(QFileInfo(wavPath(damaged)).size(), 44) << "the damaged gap is left out";
    EXPECT_EQ(log.lines(), QStringList{"[Speaker] " + damaged.audioFile +
                                       ": 1 个间隔记录比整段录音还长, 视为损坏, "
                                       "未转换为静音"});

    press(running, "play");
    ASSERT_TRUE(pumpUntil([&] { return playing(wavPath(running)); }));
    EXPECT_EQ(decoder->lengths.last(), 31'000);
    // The 20000 ms gap fits into the allowed 31000 ms and is written as silence at 32 bytes per
    // millisecond: 44 + 640000 = 640044 bytes.
    EXPECT_EQ(QFileInfo(wavPath(running)).size(), 44 + 20'000 * 32);
}

TEST_F(SpeakerPageTest, DeletionAsksFirstThenStopsPlaybackAndRemovesTheFiles)
{
    const SpeakerSession keep = addSession();
    const SpeakerSession s = addSession();
    makePage();
    // Playing it once leaves a WAV beside keep, so the end of the test can tell that deleting s
    // touched neither of keep's files.
    press(keep, "play");
    ASSERT_TRUE(pumpUntil([&] { return playing(wavPath(keep)); }));
    press(s, "play");
    ASSERT_TRUE(pumpUntil([&] { return playing(wavPath(s)); }));

    // "取消" and Escape change nothing.
    for (const bool escape : {false, true}) {
        press(s, "delete");
        QMessageBox *box = page->confirmation();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("删除这次录音？"));
        EXPECT_EQ(box->informativeText(), QStringLiteral("录音文件会被永久删除，无法恢复。"));
        EXPECT_EQ(page->confirmDelete()->id, s.id);
        if (escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            requireChild<QPushButton>(box, "cancel")->click();
        ASSERT_TRUE(pumpUntil([&] { return !page->confirmation(); }));
        EXPECT_FALSE(page->confirmDelete());
        EXPECT_EQ(rows().size(), 2);
        EXPECT_TRUE(playing(wavPath(s)));
    }

    press(s, "delete");
    requireChild<QPushButton>(page->confirmation(), "delete")->click();
    EXPECT_FALSE(page->confirmDelete());
    EXPECT_FALSE(clip.playing);
    EXPECT_FALSE(player.playingURL());
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0]->property("sessionID").toUuid(), keep.id);
    // The row and the playback change at once, but the files are removed as queued work of the
    // store and are sure to be gone only after the flush.
    io.flush();
    EXPECT_FALSE(QFile::exists(recordingPath(s)));
    EXPECT_FALSE(QFile::exists(wavPath(s)));
    EXPECT_TRUE(QFile::exists(recordingPath(keep)));
    EXPECT_TRUE(QFile::exists(wavPath(keep)));
}

TEST_F(SpeakerPageTest, ARecordingDeletedWhileConvertingLeavesNoWav)
{
    const SpeakerSession s = addSession();
    makePage();
    decoder->hold = true;
    press(s, "play");
    ASSERT_TRUE(pumpUntil([&] { return busy(s); }));
    press(s, "delete");
    requireChild<QPushButton>(page->confirmation(), "delete")->click();
    io.flush();
    // The flush before this makes sure that the recording is deleted before the held call starts
    // to decode. Whatever the decoder does then, no WAV may stay behind and no error may show for
    // a row that is gone.
    decoder->gate.release();
    ASSERT_TRUE(pumpUntil([&] { return page->busyIDs().isEmpty(); }));
    drainEvents();
    EXPECT_FALSE(QFile::exists(wavPath(s)));
    EXPECT_FALSE(QFile::exists(recordingPath(s)));
    EXPECT_TRUE(clip.calls.isEmpty() || !clip.playing);
    EXPECT_FALSE(page->errorText());
}

TEST_F(SpeakerPageTest, AConversionOutlivesItsPage)
{
    const SpeakerSession s = addSession();
    makePage();
    decoder->hold = true;
    press(s, "play");
    ASSERT_TRUE(pumpUntil([&] { return busy(s); }));
    // Only the page goes; player, store and decoder belong to the fixture, and the held conversion
    // has to hand its result to the player without the page.
    page.reset();
    decoder->gate.release();
    ASSERT_TRUE(pumpUntil([&] { return playing(wavPath(s)); })) << "the shared player still gets the file";

    // A page built anew starts without the old state and finds the WAV.
    makePage();
    EXPECT_TRUE(page->busyIDs().isEmpty());
    // The player kept its state from one page to the next, so this press on the new page stops the
    // clip that the old page started.
    press(s, "play");
    drainEvents();
    EXPECT_FALSE(clip.playing);
    EXPECT_EQ(decoder->calls, 1);
}

TEST(SpeakerAudioPlayerTest, AFileThatCannotBeOpenedIsRememberedAndTriedAgain)
{
    FakeClipPlayer clip;
    SpeakerAudioPlayer player(clip);
    clip.opens = false;
    player.toggle(QStringLiteral("/tmp/a.wav"));
    EXPECT_EQ(player.playingURL(), QStringLiteral("/tmp/a.wav"));
    // The URL is remembered although there is no player. A toggle of the same URL stops a clip
    // that sounds, but here it has to open the file a second time.
    EXPECT_FALSE(player.hasPlayer());
    clip.opens = true;
    player.toggle(QStringLiteral("/tmp/a.wav"));
    EXPECT_TRUE(clip.playing) << "nothing sounded, so the same file is opened again";
    EXPECT_EQ(clip.calls, QStringList({"open /tmp/a.wav", "open /tmp/a.wav", "play"}));
    player.stop();
    EXPECT_FALSE(player.playingURL());
    EXPECT_FALSE(clip.playing);
}
