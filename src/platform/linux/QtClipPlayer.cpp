#include "platform/linux/QtClipPlayer.h"

#include "platform/linux/SharedModule.h"

#include <QFileInfo>

QtClipPlayer::QtClipPlayer(QObject *parent)
    : ClipPlayer(parent)
{}

QtClipPlayer::~QtClipPlayer() = default;

QObject *QtClipPlayer::clip()
{
    if (m_clip)
        return m_clip;
    using Make = QObject *(*)(QObject *);
    const auto make = reinterpret_cast<Make>(SharedModule::media().symbol("quillonNewMediaClip"));
    if (!make)
        return nullptr;
    m_clip = make(this);
    connect(m_clip, SIGNAL(finished()), this, SIGNAL(finished()));
    return m_clip;
}

bool QtClipPlayer::open(const QString &path)
{
    stop();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
        return false;
    bool opened = false;
    QObject *player = clip();
    return player && QMetaObject::invokeMethod(player, "open", Qt::DirectConnection, Q_RETURN_ARG(bool, opened),
                                               Q_ARG(QString, path)) &&
           opened;
}

bool QtClipPlayer::play()
{
    bool playing = false;
    return m_clip && QMetaObject::invokeMethod(m_clip, "play", Qt::DirectConnection, Q_RETURN_ARG(bool, playing)) &&
           playing;
}

void QtClipPlayer::stop()
{
    if (m_clip)
        QMetaObject::invokeMethod(m_clip, "stop", Qt::DirectConnection);
}

bool QtClipPlayer::isPlaying() const
{
    bool playing = false;
    return m_clip &&
           QMetaObject::invokeMethod(m_clip, "isPlaying", Qt::DirectConnection, Q_RETURN_ARG(bool, playing)) &&
           playing;
}

#include "moc_QtClipPlayer.cpp"
