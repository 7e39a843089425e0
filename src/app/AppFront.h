#pragma once

#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/X11GlobalKeyboardSource.h"
#include "platform/linux/X11KeyboardWatcher.h"
#include "support/Clock.h"
#include "support/Settings.h"
#include "ui/app/StatusIcon.h"
#include "ui/app/TrayDocking.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;
class SystemTrayHost;
class X11SystemTrayHost;

// What the user meets first, built and shown before the rest of the application exists: the settings, the stream of
// the desktop's keys and the global keyboard with the chords' grabs taken, and the tray icon. Its constructor runs the
// start's first steps in their order (see Quillon3App.h for all of them); the rest of the application is built on it.
// Main thread.
struct AppFront final : public QObject {
    Q_OBJECT
public:
    // trayHost: the desktop's tray host, or null for the X desktop's own.
    explicit AppFront(SystemTrayHost *trayHost);
    ~AppFront() override;

    // Runs next once the tray has painted the icon and the tray host has been asked (the event loop runs meanwhile):
    // at once, queued, where no window of Qt's own holds the icon (no tray at the start, or one over the session
    // bus); at the latest after kPaintWait, should the tray never map it.
    void afterIconPainted(std::function<void()> next);

    static constexpr Clock::Duration kPaintWait{1000};
    // The class of the window Qt docks into an X tray for a QSystemTrayIcon: Qt's own, private to Qt Widgets.
    static constexpr const char *kTrayWindowClass = StatusIcon::kTrayWindowClass;

    SystemClock clock;
    Settings settings;
    SyntheticKeyLedger ledger{clock};
    // The one stream of the desktop's keys, read on a thread of its own from the start on: the keyboard source below
    // and the microphone opened at a chord's press both take their keys from it.
    X11KeyboardWatcher keyWatcher;
    X11GlobalKeyboardSource keyboard{ledger, keyWatcher};
    // None when one is handed in. Asked once the icon is painted: its questions and its measure of the panel would
    // hold up the first paint, which the user waits for; the icon is painted again should its answers change the ink
    // or the size.
    std::unique_ptr<X11SystemTrayHost> ownTrayHost;
    SystemTrayHost &trayHost;
    // Drawn in the ink the tray host names.
    StatusIcon status;
    TrayDocking trayDocking;
    // Whether the chords' grabs are held, and whether a tray took the icon when it showed.
    bool chordsHeard = false;
    bool trayAtStart = false;

private:
    bool listenForChords();
    bool showTrayIcon();
    void waitForPaint();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void iconPainted();
    void runNext();

    // The window Qt docks into an X tray for the icon, where it made one.
    QPointer<QWidget> m_iconWindow;
    std::function<void()> m_next;
    TimerHandle m_paintWait;
    bool m_painted = false;
};
