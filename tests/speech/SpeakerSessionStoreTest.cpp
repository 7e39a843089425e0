/*
 * Checks how recording sessions are kept in "speaker.json" and how their audio files are found,
 * measured and deleted. Most tests write the list to disk first and then construct a store, which
 * loads it at once, so seeding has to come before construction. The store saves through a queue,
 * so the tests flush it before they look at files. Session values are compared both in memory and
 * in the JSON.
 */
#include "LogCapture.h"
#include "SpeakerRecordingFixture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "speech/SpeakerSessionStore.h"
#include "stores/StoreIO.h"
#include "support/Json.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using SpeakerRecordingFixture::Builder;

namespace {

class SpeakerSessionStoreTest : public ::testing::Test {
protected:
    QString jsonPath() const { return dir.filePath("speaker.json"); }
    QString audioPath(const QString &name) const { return dir.filePath("speaker-audio/" + name); }
    QJsonArray onDisk()
    {
        // Without the flush the read could come before a save that is still queued.
        io.flush();
        return QJsonDocument::fromJson(readFileBytes(jsonPath())).array();
    }
    // A readable "speaker.json" the store would never write itself (indented), to tell whether it was rewritten.
    void seed(const QList<SpeakerSession> &sessions)
    {
        writeFileBytes(jsonPath(), QJsonDocument(Json::encodeList(sessions)).toJson(QJsonDocument::Indented));
    }
    SpeakerSession session(bool ended, double durationSec = 0, const QString &audioFile = {})
    {
        SpeakerSession s;
        s.id = QUuid::createUuid();
        // Lies 10 minutes before the clock's time, so an end derived from the start can be told
        // from one taken from the current time.
        s.startedAt = clock.now().addSecs(-600);
        if (ended)
            s.endedAt = s.startedAt.addSecs(60);
        s.durationSec = durationSec;
        // An empty name means the default one, the upper-case id with ".qlop". A test that wants a
        // truly empty name has to clear it afterwards.
        s.audioFile = audioFile.isEmpty() ? s.id.toString(QUuid::WithoutBraces).toUpper() + ".qlop" : audioFile;
        return s;
    }

    QTemporaryDir dir;
    TestClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC)};
    SerialQueue queue{"test-store-io"};
    StoreIO io{dir.path(), queue, clock};
};

} // namespace

TEST_F(SpeakerSessionStoreTest, ANewSessionIsFirstAndSavedOpen)
{
    SpeakerSessionStore store(io);
    const auto [older, olderPath] = store.create();
    const auto [session, path] = store.create();
    ASSERT_EQ(store.sessions().size(), 2);
    EXPECT_EQ(store.sessions().first().id, session.id);
    EXPECT_EQ(session.audioFile, session.id.toString(QUuid::WithoutBraces).toUpper() + ".qlop");
    EXPECT_EQ(path, audioPath(session.audioFile));
    EXPECT_EQ(session.startedAt, clock.now());
    EXPECT_FALSE(QDir(dir.filePath("speaker-audio")).exists()) << "the recording writer makes the folder";

    const QJsonArray json = onDisk();
    ASSERT_EQ(json.size(), 2);
    const QJsonObject first = json.at(0).toObject();
    EXPECT_EQ(first.value("id").toString(), Json::uuidToJson(session.id));
    EXPECT_FALSE(first.contains("endedAt"));
    EXPECT_FALSE(first.contains("recordingError"));
    // The fallback of -1 tells a field that is missing from one that is stored as 0.
    EXPECT_EQ(first.value("durationSec").toDouble(-1), 0.0);
    EXPECT_EQ(first.value("gapCount").toInt(-1), 0);
    EXPECT_EQ(first.value("gapSec").toDouble(-1), 0.0);

    SpeakerSessionStore reloaded(io);
    EXPECT_EQ(reloaded.sessions(), store.sessions());
}

TEST_F(SpeakerSessionStoreTest, DanglingSessionsEndAfterTheirRecordedAudio)
{
    const QByteArray frame(60, 'f');
    QByteArray packet;
    for (int i = 0; i < 2; ++i)
        packet += frame;
    // Each packet is 120 bytes, or 0.04 s, so 75 of them make 3.0 s. The gaps add up to another 75
    // x 40 ms = 3.0 s, so counting them by mistake would give 6.0.
    Builder whole; // 75 packets of two frames: 150 frames, 3.0 s
    whole.magic();
    for (int i = 0; i < 75; ++i)
        whole.packet(packet).gap(40);
    Builder cutOff = whole;
    // The header announces 120 bytes (78 00, little-endian), but just 60 follow. Although that is
    // one whole frame, the record is incomplete and ignored: the result stays 3.0 s, not 3.02.
    cutOff.raw(QByteArray::fromHex("7800") + frame);

    struct Case {
        const char *name;
        double storedDuration;
        std::optional<QByteArray> recording;
        double expectedDuration;
    };
    // A readable recording overrides the stored duration, as with 1.0 becoming 3.0. With no file,
    // or with one that is no recording, the stored value stays.
    const Case cases[] = {
        {"no recording file", 90, std::nullopt, 90},
        {"a recording of 150 whole frames", 0, whole.bytes(), 3.0},
        {"a recording whose last record is cut off", 1.0, cutOff.bytes(), 3.0},
        {"a file that is no recording", 12, QByteArray("RIFF...."), 12},
    };
    for (const Case &c : cases) {
        SpeakerSession open = session(false, c.storedDuration);
        const SpeakerSession ended = session(true, 5);
        if (c.recording)
            writeFileBytes(audioPath(open.audioFile), *c.recording);
        seed({ended, open});
        SpeakerSessionStore store(io);
        store.closeDanglingSessions();
        ASSERT_EQ(store.sessions().size(), 2) << c.name;
        const SpeakerSession &closed = store.sessions().at(1);
        EXPECT_DOUBLE_EQ(closed.durationSec, c.expectedDuration) << c.name;
        // The end is the start plus the recorded length: 3.0 s of audio ends 3000 ms after
        // startedAt.
        EXPECT_EQ(closed.endedAt, open.startedAt.addMSecs(qint64(c.expectedDuration * 1000))) << c.name;
        EXPECT_EQ(store.sessions().at(0), ended) << c.name;
        // onDisk() also flushes the queue, so no late save can overwrite the list seeded for the
        // next round.
        EXPECT_EQ(onDisk().at(1).toObject().value("durationSec").toDouble(), c.expectedDuration) << c.name;
    }

    // Seeded with indentation, so even a save with the same content would change the bytes.
    seed({session(true), session(true)});
    const QByteArray before = readFileBytes(jsonPath());
    SpeakerSessionStore allEnded(io);
    allEnded.closeDanglingSessions();
    io.flush();
    EXPECT_EQ(readFileBytes(jsonPath()), before) << "nothing to close, nothing written";
}

TEST_F(SpeakerSessionStoreTest, RecordingNamesNeverLeaveTheAudioFolder)
{
    // Both files exist where the escaping names lead: "../x.qlop" seen from the audio folder is
    // this one. A lookup that just joined the paths would find it, and removal would delete it and
    // perhaps the WAV beside it.
    writeFileBytes(dir.filePath("x.qlop"), "QLOP0001");
    writeFileBytes(dir.filePath("x.wav"), "RIFF");
    const SpeakerSession escaping = session(true, 0, "../x.qlop");
    SpeakerSession dot = session(true, 0, "..");
    SpeakerSession empty = session(true);
    empty.audioFile.clear();
    const SpeakerSession absolute = session(true, 0, dir.filePath("x.qlop"));
    seed({escaping, dot, empty, absolute});
    SpeakerSessionStore store(io);
    for (const SpeakerSession &s : store.sessions()) {
        EXPECT_EQ(store.audioURL(s), std::nullopt) << s.audioFile.toStdString();
        store.remove(s.id);
    }
    EXPECT_TRUE(store.sessions().isEmpty());
    io.flush();
    EXPECT_TRUE(QFile::exists(dir.filePath("x.qlop")));
    EXPECT_TRUE(QFile::exists(dir.filePath("x.wav")));
    // The entries themselves are removed as usual; a bad file name just keeps the files out of
    // reach.
    EXPECT_EQ(onDisk(), QJsonArray());
}

TEST_F(SpeakerSessionStoreTest, RemovingTakesTheRecordingAndItsWav)
{
    const SpeakerSession withWav = session(true);
    const SpeakerSession withoutWav = session(true);
    const SpeakerSession kept = session(true);
    for (const auto &s : {withWav, withoutWav, kept})
        writeFileBytes(audioPath(s.audioFile), "QLOP0001");
    // The WAV is named after the session's upper-case id.
    const QString wav = audioPath(withWav.id.toString(QUuid::WithoutBraces).toUpper() + ".wav");
    writeFileBytes(wav, "RIFF");
    seed({withWav, withoutWav, kept});
    SpeakerSessionStore store(io);
    EXPECT_EQ(store.audioURL(withWav), audioPath(withWav.audioFile));

    const QByteArray before = readFileBytes(jsonPath());
    // Removing or updating an id that is not in the list must not trigger a save, which the
    // unchanged indented bytes prove.
    store.remove(QUuid::createUuid());
    io.flush();
    EXPECT_EQ(store.sessions().size(), 3);
    EXPECT_EQ(readFileBytes(jsonPath()), before) << "an unknown id writes nothing";
    EXPECT_FALSE(store.update(QUuid::createUuid(), [](SpeakerSession &s) { s.gapCount = 9; }));
    io.flush();
    EXPECT_EQ(readFileBytes(jsonPath()), before);

    store.remove(withWav.id);
    // Has no WAV beside it; that must not keep its recording from being deleted.
    store.remove(withoutWav.id);
    io.flush();
    EXPECT_FALSE(QFile::exists(audioPath(withWav.audioFile)));
    EXPECT_FALSE(QFile::exists(wav));
    EXPECT_FALSE(QFile::exists(audioPath(withoutWav.audioFile)));
    EXPECT_TRUE(QFile::exists(audioPath(kept.audioFile)));
    ASSERT_EQ(onDisk().size(), 1);

    // audioURL() looks at the disk on each call, so the entry stays in the list but no longer has
    // a path.
    QFile::remove(audioPath(kept.audioFile));
    EXPECT_EQ(store.audioURL(kept), std::nullopt) << "a recording removed by hand is missing";
}

TEST_F(SpeakerSessionStoreTest, AnUnreadableListIsMovedAsideAndTheStoreStartsEmpty)
{
    QJsonObject lacking = session(true).toJson();
    // One entry without a required field makes the whole list unreadable; the intact entry beside
    // it is not loaded on its own.
    lacking.remove("gapSec");
    const QByteArray damaged = QJsonDocument(QJsonArray{session(true).toJson(), lacking}).toJson();
    writeFileBytes(jsonPath(), damaged);
    // Has to exist before the store, because loading and its log message happen in the
    // constructor.
    LogCapture log;
    SpeakerSessionStore store(io);
    EXPECT_TRUE(store.sessions().isEmpty());
    const QStringList aside = QDir(dir.path()).entryList({"speaker.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFileBytes(dir.filePath(aside.first())), damaged) << "nothing of the old list is lost";
    EXPECT_TRUE(log.text().contains("[Speaker] speaker.json 加载失败"));

    store.create();
    EXPECT_EQ(onDisk().size(), 1) << "the next save writes a fresh file";
}

TEST(SpeakerSessionTest, OptionalFieldsAreLeftOutAndRoundTrip)
{
    SpeakerSession s;
    s.id = QUuid::createUuid();
    // Dates are stored as seconds counted from 978307200000 ms of Unix time, so 2500 ms after that
    // point becomes 2.5.
    s.startedAt = QDateTime::fromMSecsSinceEpoch(978307200000 + 2500, Qt::UTC);
    s.durationSec = 1.24;
    s.gapCount = 2;
    s.gapSec = 3.5;
    s.audioFile = "A.qlop";
    QJsonObject json = s.toJson();
    // Six fields are always written; endedAt and recordingError join them when set, which makes
    // eight.
    EXPECT_EQ(json.size(), 6);
    EXPECT_DOUBLE_EQ(json.value("startedAt").toDouble(), 2.5);
    s.endedAt = s.startedAt.addSecs(3);
    s.recordingError = QStringLiteral("录音保存失败，已停止录音：x");
    json = s.toJson();
    EXPECT_EQ(json.size(), 8);
    QString error;
    EXPECT_EQ(SpeakerSession::fromJson(json, &error), s) << error.toStdString();
    // The text "2" is not converted to a number: the whole session is rejected and error says why.
    json.insert("gapCount", "2");
    EXPECT_EQ(SpeakerSession::fromJson(json, &error), std::nullopt);
    EXPECT_FALSE(error.isEmpty());
}
