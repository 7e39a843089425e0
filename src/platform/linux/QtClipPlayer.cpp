#include "platform/linux/QtClipPlayer.h"

#include "platform/MediaPlugin.h"
#include "platform/linux/PluginModule.h"

#include <QFileInfo>

QtClipPlayer::QtClipPlayer(PluginModule &media, QObject *parent)
    : ClipPlayer(parent)
    , m_media(media)
{}

QtClipPlayer::~QtClipPlayer() = default;

ClipPlayer *QtClipPlayer::clip()
{
    if (m_clip)
        return m_clip.get();
    MediaPlugin *plugin = m_media.instance<MediaPlugin>();
    if (!plugin)
        return nullptr;
    m_clip = plugin->createClipPlayer();
    connect(m_clip.get(), &ClipPlayer::finished, this, &ClipPlayer::finished);
    return m_clip.get();
}

bool QtClipPlayer::open(const QString &path)
{
    stop();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
        return false;
    ClipPlayer *player = clip();
    return player && player->open(path);
}

bool QtClipPlayer::play()
{
    return m_clip && m_clip->play();
}

void QtClipPlayer::stop()
{
    if (m_clip)
        m_clip->stop();
}

bool QtClipPlayer::isPlaying() const
{
    return m_clip && m_clip->isPlaying();
}

std::optional<QString> QtClipPlayer::missingLibrary() const
{
    return m_media.failure();
}

#include "moc_QtClipPlayer.cpp"
