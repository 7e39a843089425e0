#pragma once

#include <QWidget>

class OverlayWindowSystem;

// A borderless, translucent, always-on-top tool window that takes neither the focus nor clicks until asked to, and
// shows without activating. Its desktop states (every desktop, outside the task bar) are written before the first
// show, so the window manager places it on every desktop from the start.
class OverlayPanel : public QWidget {
    Q_OBJECT
public:
    enum class Stacking {
        // Managed by the window manager like other always-on-top windows, which may stack a focused full-screen
        // window above it.
        windowManager,
        // Outside the window manager's stacking (override-redirect): above full-screen windows, on every desktop,
        // placed by us. For panels that never take the focus (the window manager would take it back).
        overFullScreen,
    };

    OverlayPanel(OverlayWindowSystem &windows, int level, Stacking stacking, QWidget *parent = nullptr);

    Stacking stacking() const { return m_stacking; }
    // The platform's id of the window (created on first use).
    quint64 windowID();
    // Clicks pass through to the windows below while on.
    void setClickThrough(bool on);
    bool clickThrough() const { return m_clickThrough; }
    // Whether the window may take the keyboard focus (the review editor needs it).
    void setAcceptsFocus(bool on);
    // Raises the window and gives it the focus as the user's request, once the window is on screen (a request for an
    // unmapped window is dropped by the window manager).
    void activateWhenShown();
    // Limits the window's shape to the rectangle when the desktop draws no translucency; a null rectangle clears it.
    void setContentRect(const QRect &rect);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    OverlayWindowSystem &m_windows;
    int m_level;
    Stacking m_stacking;
    bool m_clickThrough = true;
    bool m_statesWritten = false;
    bool m_activateWhenExposed = false;
};
