/*
 * Decodes recordings built record by record and checks the WAV files that come out, header and
 * samples. The fixture writes a recording to source and runs decodeSpeakerRecording into
 * destination; readWav then takes the result apart. A frame gives 320 samples and a gap 16 per
 * millisecond, so the expected lengths follow from the records. The damaged records tested here
 * cost only their own part, while an unusable header or too much audio raises SpeakerAudioError
 * and leaves no file.
 */
#include "LogCapture.h"
#include "SpeakerRecordingFixture.h"
#include "TestUtil.h"

#include "audio/SpeakerRecordingDecoder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

struct Wav {
    quint32 riffSize = 0;
    quint32 dataSize = 0;
    QByteArray header;
    QVector<qint16> samples;
};

// Takes the sizes from the header but the samples from all bytes after it, so a header that
// disagrees with the data is noticed. A file under 44 bytes gives an empty Wav, and an odd last
// byte is ignored.
Wav readWav(const QString &path)
{
    const QByteArray bytes = readFileBytes(path);
    Wav wav;
    if (bytes.size() < 44)
        return wav;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    wav.riffSize = qFromLittleEndian<quint32>(p + 4);
    wav.dataSize = qFromLittleEndian<quint32>(p + 40);
    wav.header = bytes.left(44);
    for (qsizetype at = 44; at + 1 < bytes.size(); at += 2)
        wav.samples.append(qFromLittleEndian<qint16>(p + at));
    return wav;
}

// True for a count of zero, which is why a WAV without samples counts as silent in the cases
// below. The range must lie within samples, as at() accepts only valid indexes.
bool allZero(const QVector<qint16> &samples, qsizetype from, qsizetype count)
{
    for (qsizetype i = from; i < from + count; ++i)
        if (samples.at(i) != 0)
            return false;
    return true;
}

class DecoderTest : public ::testing::Test {
protected:
    QString decode(const QByteArray &recording)
    {
        writeFileBytes(source, recording);
        decodeSpeakerRecording(source, destination, sessionLengthMs);
        return destination;
    }
    // The error's code and message, or {0, ""} when decoding succeeded.
    std::pair<int, QString> failure(const QByteArray &recording)
    {
        try {
            decode(recording);
        } catch (const SpeakerAudioError &error) {
            EXPECT_EQ(SpeakerAudioError::domain(), "SpeakerAudio");
            return {error.code(), error.message()};
        }
        return {0, {}};
    }

    // Has to stay declared before the paths: members are initialised in order of declaration, and
    // both paths are built from it. Each test gets a new fixture and so an empty folder.
    QTemporaryDir dir;
    std::optional<qint64> sessionLengthMs; // no session: only the WAV's limit holds
    QString source = dir.filePath("speaker-audio/A.qlop");
    QString destination = dir.filePath("speaker-audio/A.wav");
    QList<QByteArray> frames = SpeakerRecordingFixture::encodeFrames(SpeakerRecordingFixture::tone(4));
};

} // namespace

TEST_F(DecoderTest, RecordsBecomeSamplesWithAnExactHeader)
{
    struct Case {
        const char *name;
        QByteArray recording;
        qsizetype samples;
        bool silent;
    };
    // Two frames give 640 samples, and 1500 ms times 16 gives 24000. The 100-byte packet is no
    // whole number of frames and is dropped entirely. In the cut-off packet 78 00 promises 120
    // bytes but a single frame follows, so none of it is decoded.
    const Case cases[] = {
        {"one 120-byte packet", SpeakerRecordingFixture::Builder().magic().packet(frames[0] + frames[1]).bytes(), 640,
         false},
        {"a 1500 ms gap", SpeakerRecordingFixture::Builder().magic().gap(1500).bytes(), 24000, true},
        {"a packet of no whole frame", SpeakerRecordingFixture::Builder().magic().packet(QByteArray(100, 'x')).bytes(),
         0, true},
        {"a last packet cut off after its length",
         SpeakerRecordingFixture::Builder()
             .magic()
             .packet(frames[0] + frames[1])
             .raw(QByteArray::fromHex("7800") + frames[2])
             .bytes(),
         640, false},
        {"a gap record cut off",
         SpeakerRecordingFixture::Builder().magic().packet(frames[0]).raw(QByteArray::fromHex("FFFF0100")).bytes(), 320,
         false},
    };
    for (const Case &c : cases) {
        const Wav wav = readWav(decode(c.recording));
        EXPECT_EQ(wav.samples.size(), c.samples) << c.name;
        EXPECT_EQ(QFile(destination).size(), 44 + 2 * c.samples) << c.name;
        EXPECT_EQ(wav.dataSize, quint32(2 * c.samples)) << c.name;
        EXPECT_EQ(wav.riffSize, quint32(2 * c.samples + 36)) << c.name;
        EXPECT_EQ(allZero(wav.samples, 0, wav.samples.size()), c.silent) << c.name;
    }
    // 640 samples are 1280 bytes (0x0500), and 36 more make the RIFF size 1316 (0x0524). Between
    // them stand the 16-byte format block: PCM, one channel, 16000 Hz (0x3E80), 32000 bytes a
    // second, 2 bytes a sample, 16 bits.
    const QByteArray expectedHeader = "RIFF" + QByteArray::fromHex("24050000") + "WAVEfmt " +
                                      QByteArray::fromHex("1000000001000100803E0000007D00000200100064617461") +
                                      QByteArray::fromHex("00050000");
    EXPECT_EQ(readWav(decode(SpeakerRecordingFixture::Builder().magic().packet(frames[0] + frames[1]).bytes())).header,
              expectedHeader);
}

TEST_F(DecoderTest, AFrameThatDoesNotDecodeBecomesSilenceAndTheRestStaysInTime)
{
    QByteArray broken = frames[1];
    broken[0] = char(0x03); // a packet of any number of frames ...
    broken[1] = char(0x00); // ... that claims none: the decoder refuses it
    // The same recording without the broken frame. Its second frame must equal the third one below
    // sample for sample, so the failed attempt may not disturb what the decoder carries from frame
    // to frame.
    const Wav reference =
        readWav(decode(SpeakerRecordingFixture::Builder().magic().packet(frames[0] + frames[2]).bytes()));
    const Wav wav =
        readWav(decode(SpeakerRecordingFixture::Builder().magic().packet(frames[0] + broken + frames[2]).bytes()));
    ASSERT_EQ(wav.samples.size(), 3 * SpeakerRecordingFixture::kFrameSamples);
    EXPECT_FALSE(allZero(wav.samples, 0, SpeakerRecordingFixture::kFrameSamples));
    EXPECT_TRUE(allZero(wav.samples, SpeakerRecordingFixture::kFrameSamples, SpeakerRecordingFixture::kFrameSamples));
    EXPECT_EQ(wav.samples.mid(2 * SpeakerRecordingFixture::kFrameSamples),
              reference.samples.mid(SpeakerRecordingFixture::kFrameSamples))
        << "the frame after the bad one decodes as if the bad one were not there";
}

TEST_F(DecoderTest, BadInputFailsClearlyAndWritesNothing)
{
    struct Case {
        const char *name;
        QByteArray recording;
        int code;
        QString message;
    };
    // At 32 bytes a millisecond, 0x3FFFFFFF / 16 = 67,108,863 ms takes 2,147,483,616 bytes. Two
    // such gaps, 4,294,967,232 bytes plus 36, still fit the header's 32-bit sizes and the third
    // does not, so the limit has to hold for the running total. A magic with no record after it is
    // refused like a wrong one.
    const Case cases[] = {
        {"magic only", SpeakerRecordingFixture::Builder().magic().bytes(), 1, "录音文件头不识别"},
        {"another header", SpeakerRecordingFixture::Builder().raw("QLOP0002").packet(frames[0]).bytes(), 1,
         "录音文件头不识别"},
        {"empty", QByteArray(), 1, "录音文件头不识别"},
        {"a gap longer than a WAV holds",
         SpeakerRecordingFixture::Builder().magic().packet(frames[0]).gap(0xFFFFFFFF).bytes(), 3,
         "录音太长，无法转换为 WAV 文件"},
        {"gaps that only together are too long",
         SpeakerRecordingFixture::Builder()
             .magic()
             .gap(0x3FFFFFFF / 16)
             .gap(0x3FFFFFFF / 16)
             .gap(0x3FFFFFFF / 16)
             .bytes(),
         3, "录音太长，无法转换为 WAV 文件"},
    };
    for (const Case &c : cases) {
        const auto [code, message] = failure(c.recording);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_FALSE(QFile::exists(destination)) << c.name;
    }
    EXPECT_THROW(decodeSpeakerRecording(dir.filePath("missing.qlop"), destination, std::nullopt), SpeakerFileError);
}

TEST_F(DecoderTest, GapsCannotTogetherOutlastTheSession)
{
    // A minute's session: gaps that fit are silence; one that would make the gaps longer than the session is damage,
    // and the audio around it stays in place.
    sessionLengthMs = 60'000;
    struct Case {
        const char *name;
        QByteArray recording;
        qsizetype samples;
        int refused;
    };
    // 134,000,000 ms would be 4,288,000,000 bytes, which a WAV can still hold, so only the
    // session's length rules it out. In the last case 40,000 fits, a second 40,000 would make
    // 80,000 and is skipped, and 20,000 then reaches exactly 60,000: a refused gap uses up none of
    // the allowance.
    const Case cases[] = {
        {"one damaged gap of 37 hours", SpeakerRecordingFixture::Builder().magic().gap(134'000'000).bytes(), 0, 1},
        {"the largest gap a record holds", SpeakerRecordingFixture::Builder().magic().gap(0xFFFFFFFF).bytes(), 0, 1},
        {"a gap as long as the session", SpeakerRecordingFixture::Builder().magic().gap(60'000).bytes(), 60'000 * 16,
         0},
        {"a damaged gap between two packets",
         SpeakerRecordingFixture::Builder().magic().packet(frames[0]).gap(600'000).packet(frames[1]).bytes(),
         2 * SpeakerRecordingFixture::kFrameSamples, 1},
        {"the second gap no longer fits",
         SpeakerRecordingFixture::Builder().magic().gap(40'000).gap(40'000).gap(20'000).bytes(), 60'000 * 16, 1},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so the count is one line per gap refused in that case
        // alone.
        LogCapture log;
        const Wav wav = readWav(decode(c.recording));
        EXPECT_EQ(wav.samples.size(), c.samples) << c.name;
        EXPECT_EQ(wav.dataSize, quint32(2 * c.samples)) << c.name;
        EXPECT_EQ(log.lines().size(), c.refused) << c.name;
    }
    // A refused gap must leave the very samples that the two packets give with no gap between
    // them, not just as many.
    const Wav reference =
        readWav(decode(SpeakerRecordingFixture::Builder().magic().packet(frames[0]).packet(frames[1]).bytes()));
    EXPECT_EQ(
        readWav(
            decode(SpeakerRecordingFixture::Builder().magic().packet(frames[0]).gap(600'000).packet(frames[1]).bytes()))
            .samples,
        reference.samples);
}

TEST(SpeakerWAVTest, WritesPcmAtomicallyWithItsHeader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out/a.wav");
    // The out folder does not exist yet, so writeWAVFile has to make it. The four bytes are two
    // samples; speakerWAVHeader counts in bytes.
    writeWAVFile(QByteArray::fromHex("01000200"), path);
    EXPECT_EQ(readFileBytes(path), speakerWAVHeader(4) + QByteArray::fromHex("01000200"));
    writeWAVFile(QByteArray(), path);
    EXPECT_EQ(readFileBytes(path).size(), 44) << "an existing file is replaced";
}
