#include "agent/AudioSinkCuePlayer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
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
    std::optional<QAudioFormat> format;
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
            QAudioFormat f;
            f.setSampleRate(rate);
            f.setChannelCount(channels);
            f.setSampleFormat(QAudioFormat::Int16);
            format = f;
        } else if (id == "data") {
            samples = wav.mid(body, size);
        }
        offset = body + size + (size & 1);
    }
    if (!format || !samples || samples->isEmpty())
        return nullptr;
    return std::unique_ptr<CuePlayer>(new AudioSinkCuePlayer(*format, *samples));
}

AudioSinkCuePlayer::AudioSinkCuePlayer(const QAudioFormat &format, QByteArray samples)
    : m_format(format)
    , m_samples(std::move(samples))
{
    m_buffer.setData(m_samples);
    m_buffer.open(QIODevice::ReadOnly);
    ensureSink();
}

AudioSinkCuePlayer::~AudioSinkCuePlayer()
{
    if (m_sink)
        m_sink->stop();
}

bool AudioSinkCuePlayer::ensureSink()
{
    if (m_sink)
        return true;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;
    m_sink = std::make_unique<QAudioSink>(device, m_format);
    m_sink->setVolume(m_volume);
    return true;
}

void AudioSinkCuePlayer::setVolume(double volume)
{
    m_volume = volume;
    if (m_sink)
        m_sink->setVolume(volume);
}

void AudioSinkCuePlayer::stop()
{
    if (m_sink)
        m_sink->stop();
}

void AudioSinkCuePlayer::rewindAndPlay()
{
    // An output device may have appeared since the player was made.
    if (!ensureSink())
        return;
    m_sink->stop();
    m_buffer.seek(0);
    m_sink->start(&m_buffer);
}
