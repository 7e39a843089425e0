#include "platform/linux/X11SessionEnd.h"

#include "platform/linux/X11ErrorTrap.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler g_previous = nullptr;
std::function<void()> *g_keep = nullptr;
bool g_leaving = false;

[[noreturn]] void leave()
{
    // keep may turn the event loop (a quit's wait for the keyring's writes), where Qt finds its connection broken
    // again: that second notice ends the process with what was kept so far.
    if (!g_leaving) {
        g_leaving = true;
        Log::write(QStringLiteral("[App] X 服务器已断开（会话结束）：保存后退出"));
        if (g_keep && *g_keep)
            (*g_keep)();
    }
    std::fflush(nullptr);
    std::_Exit(0);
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
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    X11ErrorTrap::survive(x11 ? x11->display() : nullptr);
    g_previous = qInstallMessageHandler(onQtMessage);
}

} // namespace X11SessionEnd
