// The media module (libquillon-multimedia.so): the players that need Qt Multimedia, a Qt plugin that the program loads
// beside the executable at the first sound (QtClipPlayer, AudioSinkCuePlayer), so that a start does not map and
// relocate Qt Multimedia. Everything here lives on the sound thread.
#include "platform/MediaPlugin.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QAudioSink>
#include <QBuffer>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <memory>

namespace {

// One audio file at a time, once, from its start, over QMediaPlayer and the default audio output. Opening is
// asynchronous in Qt: a file that exists but does not decode is reported later, and then counts as the end of that
// clip. The media backend is loaded on the first clip.
class MediaClip final : public ClipPlayer {
    Q_OBJECT
public:
    MediaClip()
    {
        player();
        attachOutput();
    }
    ~MediaClip() override
    {
        m_active = false;
        if (m_player)
            m_player->stop();
    }

    bool open(const QString &path) override
    {
        stop();
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile() || !info.isReadable())
            return false;
        ++m_generation;
        m_source = QUrl::fromLocalFile(info.absoluteFilePath());
        attachOutput();
        player()->setSource(m_source);
        if (m_player->error() != QMediaPlayer::NoError || m_player->mediaStatus() == QMediaPlayer::InvalidMedia) {
            stop();
            return false;
        }
        m_active = true;
        return true;
    }

    bool play() override
    {
        if (!m_active)
            return false;
        m_player->play();
        return m_player->error() == QMediaPlayer::NoError;
    }

    void stop() override
    {
        ++m_generation;
        const bool hadClip = m_active || !m_source.isEmpty();
        m_active = false;
        m_source.clear();
        if (hadClip && m_player) {
            m_player->stop();
            m_player->setSource(QUrl());
        }
    }

    bool isPlaying() const override
    {
        return m_active && m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    }

private:
    QMediaPlayer *player()
    {
        if (m_player)
            return m_player;
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
                endClip(m_generation);
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &) {
            // An error about a source we no longer play belongs to a clip already replaced.
            if (error != QMediaPlayer::NoError && m_player->source() == m_source)
                endClip(m_generation);
        });
        return m_player;
    }

    void attachOutput()
    {
        if (m_player->audioOutput() != m_output)
            m_player->setAudioOutput(m_output);
    }

    void endClip(quint64 generation)
    {
        if (!m_active || generation != m_generation)
            return;
        m_active = false;
        Q_EMIT finished();
    }

    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
    QUrl m_source;
    // Counts the clips opened; a late report of an earlier one is ignored.
    quint64 m_generation = 0;
    bool m_active = false;
};

// A short 16-bit PCM sound through the default audio output. Without an output device it stays silent.
class MediaCue final : public CuePlayer {
public:
    MediaCue(int rate, int channels, const QByteArray &samples)
        : m_samples(samples)
    {
        m_format.setSampleRate(rate);
        m_format.setChannelCount(channels);
        m_format.setSampleFormat(QAudioFormat::Int16);
        m_buffer.setData(m_samples);
        m_buffer.open(QIODevice::ReadOnly);
        ensureSink();
    }
    ~MediaCue() override
    {
        if (m_sink)
            m_sink->stop();
    }

    void setVolume(double volume) override
    {
        m_volume = volume;
        if (m_sink)
            m_sink->setVolume(volume);
    }

    void stop() override
    {
        if (m_sink)
            m_sink->stop();
    }

    void rewindAndPlay() override
    {
        // An output device may have appeared since the player was made.
        if (!ensureSink())
            return;
        m_sink->stop();
        m_buffer.seek(0);
        m_sink->start(&m_buffer);
    }

private:
    bool ensureSink()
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

    QAudioFormat m_format;
    QByteArray m_samples;
    QBuffer m_buffer;
    std::unique_ptr<QAudioSink> m_sink;
    double m_volume = 1.0;
};

class MediaModule final : public QObject, public MediaPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLON_MEDIA_PLUGIN_IID)
    Q_INTERFACES(MediaPlugin)
public:
    // Made by the module's first use, on the sound thread: Qt's watcher of the audio devices is made here, so that it
    // belongs to that thread, whose event loop keeps it current.
    MediaModule() { (void)QMediaDevices::defaultAudioOutput(); }

    std::unique_ptr<ClipPlayer> createClipPlayer() override { return std::make_unique<MediaClip>(); }
    std::unique_ptr<CuePlayer> createCuePlayer(int rate, int channels, const QByteArray &samples) override
    {
        return std::make_unique<MediaCue>(rate, channels, samples);
    }
};

} // namespace

#include "MediaModule.moc"
