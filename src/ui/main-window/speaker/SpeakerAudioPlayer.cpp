/*
 * Puts toggle behaviour on top of the shared clip player. m_hasPlayer records that play() accepted
 * the current file; it gates stop() and the missing-library signal.
 */
#include "ui/main-window/speaker/SpeakerAudioPlayer.h"

#include "platform/ClipPlayer.h"

SpeakerAudioPlayer::SpeakerAudioPlayer(ClipPlayer &clip, QObject *parent)
    : QObject(parent)
    , m_clip(clip)
{
    connect(&m_clip, &ClipPlayer::finished, this, [this] {
        if (m_hasPlayer && m_clip.missingLibrary())
            Q_EMIT missingLibraryFound();
    });
}

void SpeakerAudioPlayer::toggle(const QString &path)
{
    if (m_playingURL == path && m_hasPlayer && (m_clip.isPlaying() || m_clip.isStarting())) {
        stop();
        return;
    }
    stop();
    if (m_clip.open(path)) {
        if (m_clip.play())
            m_hasPlayer = true;
        else
            m_clip.stop();
    }
    // Set after a failure too; with m_hasPlayer false, the next toggle tries the file again.
    m_playingURL = path;
}

void SpeakerAudioPlayer::stop()
{
    if (m_hasPlayer)
        m_clip.stop();
    m_hasPlayer = false;
    m_playingURL.reset();
}

std::optional<QString> SpeakerAudioPlayer::missingLibrary() const
{
    return m_clip.missingLibrary();
}

#include "moc_SpeakerAudioPlayer.cpp"
