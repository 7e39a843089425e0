#include "ui/main-window/history/HistoryAudioPlayer.h"

#include "platform/ClipPlayer.h"

HistoryAudioPlayer::HistoryAudioPlayer(ClipPlayer &clip, QObject *parent)
    : QObject(parent)
    , m_clip(clip)
{
    // The end is handled on a later turn of the event loop, tagged with the clip it belongs to.
    connect(&m_clip, &ClipPlayer::finished, this, [this] {
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this, [this, generation] { clipEnded(generation); }, Qt::QueuedConnection);
    });
    // A play that was starting sounds now: its controls leave their waiting look.
    connect(&m_clip, &ClipPlayer::started, this, [this] {
        if (m_hasClip)
            Q_EMIT playingChanged();
    });
}

bool HistoryAudioPlayer::isStarting(const QUuid &id) const
{
    return isPlaying(id) && m_clip.isStarting();
}

void HistoryAudioPlayer::toggle(const QUuid &id, const QUrl &url)
{
    if (isPlaying(id)) {
        stop();
        return;
    }
    stop();
    if (!url.isLocalFile() || !m_clip.open(url.toLocalFile())) {
        setProblem(m_clip.missingLibrary());
        return;
    }
    setProblem(std::nullopt);
    if (!m_clip.play()) {
        m_clip.stop();
        return;
    }
    m_hasClip = true;
    setPlayingID(id);
}

void HistoryAudioPlayer::stop()
{
    ++m_generation;
    if (m_hasClip)
        m_clip.stop();
    m_hasClip = false;
    setPlayingID(std::nullopt);
}

void HistoryAudioPlayer::clipEnded(quint64 generation)
{
    if (generation != m_generation)
        return;
    // A clip that was starting ends here too when the player's library turned out to be missing.
    if (std::optional<QString> missing = m_clip.missingLibrary())
        setProblem(std::move(missing));
    stop();
}

void HistoryAudioPlayer::setPlayingID(std::optional<QUuid> id)
{
    if (m_playingID == id)
        return;
    m_playingID = id;
    Q_EMIT playingChanged();
}

void HistoryAudioPlayer::setProblem(std::optional<QString> problem)
{
    if (m_problem == problem)
        return;
    m_problem = std::move(problem);
    Q_EMIT problemChanged();
}

#include "moc_HistoryAudioPlayer.cpp"
