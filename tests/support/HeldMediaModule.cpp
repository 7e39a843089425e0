/*
 * Holds a media module's load on a latch file: the constructor puts its path in the environment,
 * and creating the file lets the load end. The players made are read from a log beside the latch.
 */
#include "HeldMediaModule.h"

#include "platform/linux/SoundThread.h"

#include <QFile>
#include <QThread>

HeldMediaModule::HeldMediaModule()
    : m_latch(m_folder.filePath(QStringLiteral("loaded")))
    , m_module(PluginModule::executableFolder() + QStringLiteral("/slow-media"), PluginModule::kMedia)
{
    // The module reads where its latch lies when its load begins.
    qputenv("QUILLON_SLOW_MEDIA_LATCH", m_latch.toLocal8Bit());
}

HeldMediaModule::~HeldMediaModule()
{
    letTheLoadEnd();
    auto *probe = new QObject;
    probe->moveToThread(SoundThread::get());
    // Returns once the sound thread has handled the events posted to it earlier; called on that
    // thread itself, it would deadlock.
    QMetaObject::invokeMethod(
        probe, [probe] { probe->deleteLater(); }, Qt::BlockingQueuedConnection);
}

void HeldMediaModule::letTheLoadEnd()
{
    QFile file(m_latch);
    (void)file.open(QIODevice::WriteOnly);
}

bool HeldMediaModule::loadEnded() const
{
    return QFile::exists(m_latch);
}

bool HeldMediaModule::mapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("slow-media/libquillon-multimedia.so");
}

QList<HeldMediaModule::PlayerMade> HeldMediaModule::playersMade() const
{
    QList<PlayerMade> made;
    QFile log(m_latch + QStringLiteral(".players"));
    if (!log.open(QIODevice::ReadOnly))
        return made;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The empty piece after a final newline has one field and is skipped; "1200 main" gives
        // 1200 and "main".
        if (fields.size() == 2)
            made.append({fields[0].toLongLong(), QString::fromUtf8(fields[1])});
    }
    return made;
}
