/*
 * Turns a WAV file in memory into a cue that plays without blocking its caller. fromWav() checks
 * the file and extracts format and samples; AudioSinkCuePlayer then hands them to a SoundCue that
 * it moves to the sound thread. Each call on the player is queued to that object, which creates
 * the real player on first use and forwards to it. The two halves share just the pointer to the
 * SoundCue, which the front owns and deletes through its own thread.
 */
#include "agent/AudioSinkCuePlayer.h"

#include "platform/MediaPlugin.h"
#include "platform/linux/PluginModule.h"
#include "platform/linux/SoundThread.h"

#include <QThread>
#include <QtEndian>

#include <utility>

namespace {

// Does no bounds check: the caller must know that four bytes exist at offset. WAV numbers are
// little-endian whatever the host is.
quint32 readU32(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

quint16 readU16(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

} // namespace

// The sound thread's half of a cue: it loads the media module and makes the module's cue at its first call, so that
// neither the module's load nor the sound server's connection holds the main thread.
class SoundCue final : public QObject {
public:
    SoundCue(PluginModule &media, int rate, int channels, const QByteArray &samples)
        : m_media(media)
        , m_rate(rate)
        , m_channels(channels)
        , m_samples(samples)
    {}

    void setVolume(double volume)
    {
        if (CuePlayer *cue = this->cue())
            cue->setVolume(volume);
    }
    void stop()
    {
        if (CuePlayer *cue = this->cue())
            cue->stop();
    }
    void rewindAndPlay()
    {
        if (CuePlayer *cue = this->cue())
            cue->rewindAndPlay();
    }

private:
    // Creates the module's player on demand and returns null if that failed, which is why every
    // forwarding method tests the result.
    CuePlayer *cue()
    {
        if (!m_tried) {
            // Set before the attempt, so a missing module is tried once and later calls stay
            // silent instead of loading again.
            m_tried = true;
            // The samples are moved out, as they are needed for this one creation and this object
            // should not keep a second hold on them.
            if (MediaPlugin *media = m_media.instance<MediaPlugin>())
                m_cue = media->createCuePlayer(m_rate, m_channels, std::exchange(m_samples, QByteArray()));
        }
        return m_cue.get();
    }

    PluginModule &m_media;
    const int m_rate;
    const int m_channels;
    QByteArray m_samples;
    bool m_tried = false;
    std::unique_ptr<CuePlayer> m_cue; // the module's; none without the module
};

std::unique_ptr<CuePlayer> AudioSinkCuePlayer::fromWav(const QByteArray &wav)
{
    return fromWav(wav, PluginModule::media());
}

std::unique_ptr<CuePlayer> AudioSinkCuePlayer::fromWav(const QByteArray &wav, PluginModule &media)
{
    // The first 12 bytes are "RIFF", a size that is not checked, and "WAVE"; chunks follow from
    // offset 12.
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return nullptr;
    struct Format {
        int rate = 0;
        int channels = 0;
    };
    std::optional<Format> format;
    std::optional<QByteArray> samples;
    qsizetype offset = 12;
    while (offset + 8 <= wav.size()) {
        const QByteArray id = wav.mid(offset, 4);
        const qsizetype size = readU32(wav, offset + 4);
        const qsizetype body = offset + 8;
        // Comparing with the bytes left, instead of adding size to body, rejects a chunk that
        // claims to run past the end of the data.
        if (size > wav.size() - body)
            return nullptr;
        if (id == "fmt ") {
            // The size test comes first because the reads reach up to body + 15. Format tag 1 is
            // PCM, and the sample width must be 16 bits.
            if (size < 16 || readU16(wav, body) != 1 || readU16(wav, body + 14) != 16)
                return nullptr;
            const int channels = readU16(wav, body + 2);
            const int rate = int(readU32(wav, body + 4));
            if (channels < 1 || channels > 2 || rate < 8000 || rate > 192000)
                return nullptr;
            format = Format{rate, channels};
        } else if (id == "data") {
            samples = wav.mid(body, size);
        }
        // Chunks are padded to an even length that their size omits: a body at 20 with size 5 puts
        // the next header at 26.
        offset = body + size + (size & 1);
    }
    // The chunks may come in either order, so completeness is judged after the loop.
    if (!format || !samples || samples->isEmpty())
        return nullptr;
    return std::unique_ptr<CuePlayer>(new AudioSinkCuePlayer(media, format->rate, format->channels, *samples));
}

AudioSinkCuePlayer::AudioSinkCuePlayer(PluginModule &media, int sampleRate, int channels, const QByteArray &samples)
    : m_side(new SoundCue(media, sampleRate, channels, samples))
{
    // The object is created without a parent, which moveToThread() requires, and from here on must
    // be used through queued calls.
    m_side->moveToThread(SoundThread::get());
}

// Deletion is posted to the sound thread, behind the calls already queued there.
AudioSinkCuePlayer::~AudioSinkCuePlayer()
{
    // Its sink stops as it goes.
    m_side->deleteLater();
}

// The lambda captures the SoundCue and not this player, so a call still queued when the player is
// destroyed does not reach into it.
void AudioSinkCuePlayer::setVolume(double volume)
{
    SoundCue *side = m_side;
    QMetaObject::invokeMethod(
        side, [side, volume] { side->setVolume(volume); }, Qt::QueuedConnection);
}

void AudioSinkCuePlayer::stop()
{
    SoundCue *side = m_side;
    QMetaObject::invokeMethod(
        side, [side] { side->stop(); }, Qt::QueuedConnection);
}

void AudioSinkCuePlayer::rewindAndPlay()
{
    SoundCue *side = m_side;
    QMetaObject::invokeMethod(
        side, [side] { side->rewindAndPlay(); }, Qt::QueuedConnection);
}
