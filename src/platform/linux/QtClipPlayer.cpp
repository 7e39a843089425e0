#include "platform/linux/QtClipPlayer.h"

#include "platform/MediaPlugin.h"
#include "platform/linux/PluginModule.h"
#include "platform/linux/SoundThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <memory>

// The sound thread's half of a clip player: it loads the media module at its first clip (or when asked to prepare),
// makes the module's player and hands it the clips in the order the main thread asked for them. Reports go back as
// queued signals, which Qt drops once the main thread's player is gone.
class SoundClip final : public QObject {
    Q_OBJECT
public:
    // Posted at Qt::LowEventPriority: the module's player is made ahead of the first clip.
    static inline const QEvent::Type kPrepare = QEvent::Type(QEvent::registerEventType());

    explicit SoundClip(PluginModule &media)
        : m_media(media)
    {}

    // Whether the module's player has been made: a play is then sounding at once, as far as the user can tell. Read
    // by the main thread, so that being made ahead costs it no wake-up.
    bool isReady() const { return m_ready.load(std::memory_order_acquire); }

    void open(quint64 clip, const QString &path)
    {
        m_clip = clip;
        ClipPlayer *player = this->player();
        if (!player || !player->open(path))
            Q_EMIT ended(clip);
    }

    void play(quint64 clip)
    {
        if (clip != m_clip || !m_player)
            return;
        if (m_player->play())
            Q_EMIT started(clip);
        else
            Q_EMIT ended(clip);
    }

    void stop()
    {
        if (m_player)
            m_player->stop();
    }

    bool event(QEvent *event) override
    {
        if (event->type() != kPrepare)
            return QObject::event(event);
        player();
        return true;
    }

Q_SIGNALS:
    void started(quint64 clip);
    void ended(quint64 clip);

private:
    ClipPlayer *player()
    {
        if (m_player || m_tried)
            return m_player.get();
        m_tried = true;
        if (MediaPlugin *plugin = m_media.instance<MediaPlugin>()) {
            m_player = plugin->createClipPlayer();
            connect(m_player.get(), &ClipPlayer::finished, this, [this] { Q_EMIT ended(m_clip); });
            m_ready.store(true, std::memory_order_release);
        }
        return m_player.get();
    }

    PluginModule &m_media;
    std::unique_ptr<ClipPlayer> m_player;
    bool m_tried = false;
    std::atomic<bool> m_ready = false;
    quint64 m_clip = 0;
};

QtClipPlayer::QtClipPlayer(PluginModule &media, QObject *parent)
    : ClipPlayer(parent)
    , m_media(media)
{}

QtClipPlayer::~QtClipPlayer()
{
    // Its player stops as it goes.
    if (m_side)
        m_side->deleteLater();
}

SoundClip *QtClipPlayer::side()
{
    if (m_side)
        return m_side;
    m_side = new SoundClip(m_media);
    m_side->moveToThread(SoundThread::get());
    connect(m_side, &SoundClip::started, this, &QtClipPlayer::clipStarted);
    connect(m_side, &SoundClip::ended, this, &QtClipPlayer::clipEnded);
    return m_side;
}

void QtClipPlayer::prepare()
{
    // Known to be missing: nothing to load.
    if (m_prepared || m_media.failure())
        return;
    m_prepared = true;
    QCoreApplication::postEvent(side(), new QEvent(SoundClip::kPrepare), Qt::LowEventPriority);
}

bool QtClipPlayer::open(const QString &path)
{
    stop();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
        return false;
    // Known to be missing: nothing to wait for.
    if (m_media.failure())
        return false;
    SoundClip *side = this->side();
    const quint64 clip = ++m_clip;
    m_open = true;
    QMetaObject::invokeMethod(
        side, [side, clip, path] { side->open(clip, path); }, Qt::QueuedConnection);
    return true;
}

bool QtClipPlayer::play()
{
    if (!m_open)
        return false;
    if (m_playing)
        return true;
    m_playing = true;
    m_starting = !m_side->isReady();
    SoundClip *side = m_side;
    const quint64 clip = m_clip;
    QMetaObject::invokeMethod(
        side, [side, clip] { side->play(clip); }, Qt::QueuedConnection);
    return true;
}

void QtClipPlayer::stop()
{
    if (!m_open)
        return;
    m_open = m_playing = m_starting = false;
    ++m_clip;
    SoundClip *side = m_side;
    QMetaObject::invokeMethod(
        side, [side] { side->stop(); }, Qt::QueuedConnection);
}

bool QtClipPlayer::isPlaying() const
{
    return m_playing && !m_starting;
}

bool QtClipPlayer::isStarting() const
{
    return m_starting;
}

std::optional<QString> QtClipPlayer::missingLibrary() const
{
    return m_media.failure();
}

void QtClipPlayer::clipStarted(quint64 clip)
{
    if (clip != m_clip || !m_starting)
        return;
    m_starting = false;
    Q_EMIT started();
}

void QtClipPlayer::clipEnded(quint64 clip)
{
    if (clip != m_clip || !m_open)
        return;
    m_open = m_playing = m_starting = false;
    Q_EMIT finished();
}

#include "QtClipPlayer.moc"
#include "moc_QtClipPlayer.cpp"
