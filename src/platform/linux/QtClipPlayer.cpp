#include "platform/linux/QtClipPlayer.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>

QtClipPlayer::QtClipPlayer(QObject *parent)
    : ClipPlayer(parent)
{}

QMediaPlayer *QtClipPlayer::player()
{
    if (m_player)
        return m_player;
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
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

QtClipPlayer::~QtClipPlayer()
{
    m_active = false;
    if (m_player)
        m_player->stop();
}

bool QtClipPlayer::open(const QString &path)
{
    stop();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
        return false;
    ++m_generation;
    m_source = QUrl::fromLocalFile(info.absoluteFilePath());
    player()->setSource(m_source);
    if (m_player->error() != QMediaPlayer::NoError || m_player->mediaStatus() == QMediaPlayer::InvalidMedia) {
        stop();
        return false;
    }
    m_active = true;
    return true;
}

bool QtClipPlayer::play()
{
    if (!m_active)
        return false;
    m_player->play();
    return m_player->error() == QMediaPlayer::NoError;
}

void QtClipPlayer::stop()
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

bool QtClipPlayer::isPlaying() const
{
    return m_active && m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

void QtClipPlayer::endClip(quint64 generation)
{
    if (!m_active || generation != m_generation)
        return;
    m_active = false;
    Q_EMIT finished();
}

#include "moc_QtClipPlayer.cpp"
