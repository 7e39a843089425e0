#include "app/AppFront.h"

#include "input/HotkeyMonitor.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11SystemTrayHost.h"
#include "support/Log.h"

#include <QApplication>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QWidget>

AppFront::AppFront(SystemTrayHost *handedTrayHost)
    : settings(Settings::defaultFilePath())
    , ownTrayHost(handedTrayHost ? nullptr
                                 : std::make_unique<X11SystemTrayHost>(nullptr, X11SystemTrayHost::Start::whenTold))
    , trayHost(handedTrayHost ? *handedTrayHost : *ownTrayHost)
    , status(trayHost)
    , trayDocking(*status.trayIcon(), trayHost)
{
    // 6. The chords listen before the icon shows. The icon tells the user that Quillon is ready, and a chord pressed
    //    the moment it docks must start a dictation, not reach the window in front or be lost: the presses that come
    //    before the coordinator exists are answered at once, swallowed, so that the keyboard never waits for the rest
    //    of the start, and wait in the stream of keys until the event loop hands them to it.
    chordsHeard = listenForChords();
    // 7. Then the icon shows, whatever the tray: a tray host that comes later (a panel starting alongside at login)
    //    takes it, which the desktop's tray is watched for once the event loop runs. Until the coordinator is
    //    attached it carries the brand mark.
    trayAtStart = showTrayIcon();
    // 8. The tray host is asked once the tray has painted the icon.
    waitForPaint();
}

AppFront::~AppFront() = default;

bool AppFront::listenForChords()
{
    // The hotkey monitor takes the source over with the same grabs once the coordinator installs it. The source opens
    // the stream of keys, which keeps what it hears for the microphone's listener, made later: a chord pressed as the
    // icon appears opens the microphone as soon as that listener exists.
    return keyboard.listenAhead(HotkeyMonitor::chordGrabs(settings));
}

bool AppFront::showTrayIcon()
{
    const QList<QWidget *> before = QApplication::topLevelWidgets();
    const bool docked = trayDocking.show();
    // Qt's window for the icon in an X tray (none where the tray is a StatusNotifierItem host or absent). Qt offers no
    // way to reach it: it is found by the name of Qt's own private class, kTrayWindowClass, which a Qt that renamed it
    // would no longer match (TrayWindowX11Test fails then). Without it the rest is built at once, not after the paint.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (!before.contains(widget) && widget->inherits(kTrayWindowClass))
            m_iconWindow = widget;
    // The tray docks the icon while the rest is built: its request must not wait in Qt's buffer for the loop.
    flushQtX11Connection();
    // The tray host hears the window's dock and measures the panel round it, not the screen's docks before it.
    if (m_iconWindow)
        trayHost.setIconWindow(quintptr(m_iconWindow->internalWinId()));
    Log::write(docked ? QStringLiteral("[App] 托盘图标已显示")
                      : QStringLiteral("[App] 没有系统托盘, 托盘出现后显示图标"));
    if (docked && !m_iconWindow)
        Log::line(QStringLiteral("[App] 找不到 Qt 的托盘窗口 %@ (StatusNotifierItem 托盘没有它): 不等托盘画出图标"),
                  {QString::fromLatin1(kTrayWindowClass)});
    return docked;
}

void AppFront::waitForPaint()
{
    if (!trayAtStart || !m_iconWindow) {
        QMetaObject::invokeMethod(this, &AppFront::iconPainted, Qt::QueuedConnection);
        return;
    }
    // Any window of that class: Qt makes a new one should the tray change hands meanwhile.
    qApp->installEventFilter(this);
    m_paintWait = clock.schedule(kPaintWait, [this] { iconPainted(); });
}

bool AppFront::eventFilter(QObject *watched, QEvent *event)
{
    // The paint runs and its pixels are sent in this turn of the loop; what comes next waits for the turn after.
    if (event->type() == QEvent::Paint && watched->isWidgetType() && watched->inherits(kTrayWindowClass)) {
        qApp->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &AppFront::iconPainted, Qt::QueuedConnection);
    }
    return false;
}

void AppFront::iconPainted()
{
    if (m_painted)
        return;
    m_painted = true;
    m_paintWait.cancel();
    qApp->removeEventFilter(this);
    // The icon's pixels leave Qt's buffer before the tray host's questions.
    flushQtX11Connection();
    // Painted in the best ink known until then (a Plasma session's panel ink, else the application's text colour);
    // the host's answers come within this call, and an ink or a size that differs is painted in the next turn, before
    // what comes next.
    if (ownTrayHost)
        ownTrayHost->startWatching();
    if (m_next)
        QMetaObject::invokeMethod(this, &AppFront::runNext, Qt::QueuedConnection);
}

void AppFront::afterIconPainted(std::function<void()> next)
{
    m_next = std::move(next);
    if (m_painted)
        QMetaObject::invokeMethod(this, &AppFront::runNext, Qt::QueuedConnection);
}

void AppFront::runNext()
{
    if (!m_next)
        return;
    // The icon's pixels leave Qt's buffer before the long build that follows.
    flushQtX11Connection();
    const std::function<void()> next = std::exchange(m_next, nullptr);
    next();
}

#include "moc_AppFront.cpp"
