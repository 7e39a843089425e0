#include "platform/linux/SoundThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace {

QThread *s_soundThread = nullptr;

// The application object goes: what was handed to the thread for deletion goes there, and the thread ends before
// Qt's own objects do. A thread held in a sound server's call is waited for a few seconds at most, then left to the
// process's end.

void stopSoundThread()
{
    if (!s_soundThread)
        return;
    s_soundThread->quit();
    if (s_soundThread->wait(QDeadlineTimer(3000)))
        delete s_soundThread;
    s_soundThread = nullptr;
}

} // namespace

QThread *SoundThread::get()
{
    if (!s_soundThread) {
        s_soundThread = new QThread;
        s_soundThread->setObjectName(QStringLiteral("sound"));
        s_soundThread->start();
        qAddPostRoutine(stopSoundThread);
    }
    return s_soundThread;
}
