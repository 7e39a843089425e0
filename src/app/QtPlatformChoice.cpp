#include "app/QtPlatformChoice.h"

#include "support/Log.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>

#include <unistd.h>

std::optional<QByteArray> QtPlatformChoice::platformFor(const QByteArray &qpaPlatform, const QByteArray &display)
{
    if (!qpaPlatform.trimmed().isEmpty() || display.trimmed().isEmpty())
        return std::nullopt;
    return QByteArrayLiteral("xcb");
}

QtPlatformChoice QtPlatformChoice::apply()
{
    QtPlatformChoice choice;
    choice.set = platformFor(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"));
    if (choice.set)
        qputenv("QT_QPA_PLATFORM", *choice.set);
    return choice;
}

void QtPlatformChoice::restore() const
{
    // Only what apply() set, and only while it is still what it set: the variable was unset (or blank) before.
    if (set && qgetenv("QT_QPA_PLATFORM") == *set)
        qunsetenv("QT_QPA_PLATFORM");
}

namespace {

const char *const kNoAtBridge = "NO_AT_BRIDGE";

QtMessageHandler g_beforeStart = nullptr;
// Qt's X11 platform said it reached no display.
std::atomic<bool> g_noDisplay = false;

void onStartMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("could not connect to display"))) {
        g_noDisplay = true;
        return;
    }
    // Qt's own words for the same failure, whatever their level.
    if (g_noDisplay && type != QtFatalMsg && message.startsWith(QLatin1String("Could not load the Qt platform plugin")))
        return;
    if (g_noDisplay && type == QtFatalMsg) {
        const QByteArray display = qgetenv("DISPLAY");
        Log::line(QStringLiteral("[App] 无法连接到 X 显示 %@, 已退出: Quillon 需要 X11 桌面会话"),
                  {display.isEmpty() ? QStringLiteral("(未设置 DISPLAY)") : QString::fromLocal8Bit(display)});
        std::fflush(stderr);
        // Inside the application object's constructor, before anything of ours that a quit would write exists: an end
        // without the static destructors of a half-built Qt.
        ::_exit(QtPlatformChoice::kNoDisplayStatus);
    }
    g_beforeStart(type, context, message);
}

} // namespace

QtPlatformChoice::NoDisplayEnd::NoDisplayEnd()
{
    g_noDisplay = false;
    g_beforeStart = qInstallMessageHandler(onStartMessage);
}

QtPlatformChoice::NoDisplayEnd::~NoDisplayEnd()
{
    qInstallMessageHandler(g_beforeStart);
}

QtPlatformChoice::GtkBridgeHold::GtkBridgeHold()
{
    if (qEnvironmentVariableIsSet(kNoAtBridge))
        m_before = qgetenv(kNoAtBridge);
    qputenv(kNoAtBridge, QByteArrayLiteral("1"));
}

QtPlatformChoice::GtkBridgeHold::~GtkBridgeHold()
{
    if (m_before)
        qputenv(kNoAtBridge, *m_before);
    else
        qunsetenv(kNoAtBridge);
}
