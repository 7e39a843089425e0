#include "platform/linux/X11SessionEnd.h"

#include "platform/linux/X11ErrorTrap.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

QtMessageHandler g_previous = nullptr;
std::function<void()> *g_keep = nullptr;
bool g_leaving = false;
std::thread::id g_mainThread;

[[noreturn]] void leave()
{
    // keep may turn the event loop (a quit's wait for the keyring's writes), where Qt finds its connection broken
    // again: that second notice ends the process with what was kept so far.
    if (!g_leaving) {
        g_leaving = true;
        // What the quit's work below would ask of the X server fails at once, without a request: each request would
        // meet its broken connection here again.
        X11ErrorTrap::beginEnding();
        Log::write(QStringLiteral("[App] X 服务器已断开（会话结束）：保存后退出"));
        if (g_keep && *g_keep)
            (*g_keep)();
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

// Any broken connection is the X server's end (a connection of ours killed alone is no different at the moment it
// is met, and Qt ends at its own). Never returns: a returning handler lets exit() run on a connection still being
// opened, and a null request on one already open. The main thread ends here, before any further request of its
// own. Another thread hands the end to the main thread and waits there for the process to end: its connection is
// dead, the only thing it could do with it is crash, and no thread waits for it (the connections on workers are
// theirs alone, and the end joins no thread).
[[noreturn]] void onBrokenConnection(Display *)
{
    if (std::this_thread::get_id() == g_mainThread)
        leave();
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                // Not again when the end is under way: its own wait for the keyring turns the event loop.
                if (!g_leaving)
                    leave();
            },
            Qt::QueuedConnection);
    for (;;)
        pause();
}

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_previous(type, context, message);
    if (type == QtWarningMsg && X11SessionEnd::isBrokenConnectionMessage(message) && QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread())
        leave();
}

} // namespace

namespace X11SessionEnd {

bool isBrokenConnectionMessage(const QString &message)
{
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

void install(std::function<void()> keep)
{
    if (g_keep)
        return;
    g_keep = new std::function<void()>(std::move(keep));
    g_mainThread = std::this_thread::get_id();
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    X11ErrorTrap::survive(x11 ? x11->display() : nullptr);
    X11ErrorTrap::endWith(onBrokenConnection);
    g_previous = qInstallMessageHandler(onQtMessage);
}

} // namespace X11SessionEnd
