#include "platform/linux/QtClipPlayer.h"

#include "platform/MediaPlugin.h"
#include "platform/linux/PluginModule.h"
#include "support/QueueFuture.h"
#include "support/TaskHandle.h"

#include <qcoro/qcorofuture.h>

#include <QFileInfo>
#include <QPointer>

#include <utility>

QtClipPlayer::QtClipPlayer(PluginModule &media, QObject *parent)
    : ClipPlayer(parent)
    , m_media(media)
{}

QtClipPlayer::~QtClipPlayer() = default;

bool QtClipPlayer::open(const QString &path)
{
    stop();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
        return false;
    if (m_clip)
        return m_clip->open(path);
    // Known to be missing: nothing to wait for.
    if (m_media.failure())
        return false;
    m_waitingPath = path;
    if (!m_loading) {
        m_loading = true;
        load();
    }
    return true;
}

bool QtClipPlayer::play()
{
    if (!m_waitingPath.isEmpty()) {
        m_waitingPlay = true;
        return true;
    }
    return m_clip && m_clip->play();
}

void QtClipPlayer::stop()
{
    m_waitingPath.clear();
    m_waitingPlay = false;
    if (m_clip)
        m_clip->stop();
}

bool QtClipPlayer::isPlaying() const
{
    return m_clip && m_clip->isPlaying();
}

bool QtClipPlayer::isStarting() const
{
    return m_waitingPlay;
}

std::optional<QString> QtClipPlayer::missingLibrary() const
{
    return m_media.failure();
}

QCoro::Task<void> QtClipPlayer::load()
{
    const QPointer<QtClipPlayer> self(this);
    PluginModule *media = &m_media;
    std::unique_ptr<ClipPlayer> clip;
    try {
        // Mapping the module and Qt Multimedia, and then loading the backend, read and relocate many libraries: a
        // worker waits for the disk. The module's root object and the players are Qt objects of the main thread.
        std::function<bool()> map = [media] {
            media->preload();
            return true;
        };
        co_await runOnThreadPool(std::move(map));
        if (!self)
            co_return;
        if (MediaPlugin *plugin = media->instance<MediaPlugin>()) {
            std::function<bool()> prepare = [plugin] {
                plugin->prepare();
                return true;
            };
            co_await runOnThreadPool(std::move(prepare));
            if (!self)
                co_return;
            // Making the player and its audio output is the main thread's share, tens of milliseconds: the clip is
            // handed over on a later turn, so that a chord pressed meanwhile is seen between the two.
            clip = plugin->createClipPlayer();
            co_await yieldToEventLoop();
            if (!self)
                co_return;
        }
    } catch (...) {
    }
    loaded(std::move(clip));
}

void QtClipPlayer::loaded(std::unique_ptr<ClipPlayer> clip)
{
    m_loading = false;
    if (clip) {
        m_clip = std::move(clip);
        connect(m_clip.get(), &ClipPlayer::finished, this, &ClipPlayer::finished);
    }
    const QString path = std::exchange(m_waitingPath, QString());
    const bool play = std::exchange(m_waitingPlay, false);
    // Stopped meanwhile: nothing waits.
    if (path.isEmpty())
        return;
    if (!m_clip || !m_clip->open(path) || (play && !m_clip->play())) {
        if (m_clip)
            m_clip->stop();
        Q_EMIT finished();
        return;
    }
    if (play)
        Q_EMIT started();
}

#include "moc_QtClipPlayer.cpp"
