#include "agent/AudioSinkCuePlayer.h"

#include "platform/MediaPlugin.h"
#include "platform/linux/PluginModule.h"

#include <QtEndian>

namespace {

quint32 readU32(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

quint16 readU16(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

} // namespace

std::unique_ptr<CuePlayer> AudioSinkCuePlayer::fromWav(const QByteArray &wav)
{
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
        if (size > wav.size() - body)
            return nullptr;
        if (id == "fmt ") {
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
        offset = body + size + (size & 1);
    }
    if (!format || !samples || samples->isEmpty())
        return nullptr;
    return std::unique_ptr<CuePlayer>(new AudioSinkCuePlayer(format->rate, format->channels, *samples));
}

AudioSinkCuePlayer::AudioSinkCuePlayer(int sampleRate, int channels, const QByteArray &samples)
{
    if (MediaPlugin *media = PluginModule::media().instance<MediaPlugin>())
        m_cue = media->createCuePlayer(sampleRate, channels, samples);
}

AudioSinkCuePlayer::~AudioSinkCuePlayer() = default;

void AudioSinkCuePlayer::setVolume(double volume)
{
    if (m_cue)
        m_cue->setVolume(volume);
}

void AudioSinkCuePlayer::stop()
{
    if (m_cue)
        m_cue->stop();
}

void AudioSinkCuePlayer::rewindAndPlay()
{
    if (m_cue)
        m_cue->rewindAndPlay();
}
