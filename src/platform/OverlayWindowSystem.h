#pragma once

#include <QObject>

// What an overlay's window looks like to the desktop right now.
struct OverlayWindowHealth {
    bool visible = false;         // mapped and viewable
    bool onActiveDesktop = false; // on every desktop, or on the current one
    double alpha = 1.0;           // the window's opacity

    bool healthy() const { return visible && onActiveDesktop && alpha >= 0.99; }
};

// The desktop side of an always-on-top overlay window: states that keep it above other windows on every desktop,
// outside the task bar and the window cycle, and raising it without taking the focus. Windows are the platform's
// window ids (an X window id); no widgets here. Main thread.
class OverlayWindowSystem {
public:
    virtual ~OverlayWindowSystem() = default;

    // Keeps the window above others on every desktop. Every level an overlay uses means the same here.
    virtual void applyOverlayStates(quint64 window, int level) = 0;
    // Raises the window above others and leaves the focus where it is, wherever the user moved it: a window the window
    // manager manages never asks to come forward in a way that a window manager may answer with the focus.
    virtual void raiseWithoutActivating(quint64 window) = 0;
    // Raises the window and gives it the focus as the user's own request. An application's request carries the time
    // of the last event it saw, older than the user's last click in another window, and focus-stealing prevention
    // refuses it; an overlay that needs the keyboard shows because of the user's own chord.
    virtual void activate(quint64 window) = 0;
    virtual OverlayWindowHealth health(quint64 window) = 0;
    // Whether something draws translucent windows; without it a translucent window shows black where it is clear.
    virtual bool hasCompositor() = 0;
};

// The desktop events after which an overlay may have dropped out of view.
enum class OverlayNotification {
    activeSpaceChanged,
    applicationActivated,
    woke,
    screensWoke,
    sessionBecameActive,
    screenParametersChanged,
    unhidden,
};

// Announces those events on the main thread.
class OverlayEventSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void notified(OverlayNotification notification);
};
