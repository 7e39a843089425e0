/*
 * Builds a frameless tool window whose input and focus flags can change while it stays mapped.
 * Work that needs the native window goes through windowID(), which creates it on demand;
 * showEvent() relies on this to have the desktop states written before the first map. Activation
 * may be deferred: activateWhenShown() arms a filter on the window handle, and eventFilter() sends
 * the request once the window is exposed.
 */
#include "ui/hud/OverlayPanel.h"

#include "platform/OverlayWindowSystem.h"

#include <QEvent>
#include <QWindow>

namespace {

Qt::WindowFlags panelFlags(OverlayPanel::Stacking stacking)
{
    // WindowTransparentForInput here matches m_clickThrough, which starts as true; change both
    // together.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput;
    if (stacking == OverlayPanel::Stacking::overFullScreen)
        flags |= Qt::X11BypassWindowManagerHint;
    return flags;
}

} // namespace

OverlayPanel::OverlayPanel(OverlayWindowSystem &windows, int level, Stacking stacking, QWidget *parent)
    : QWidget(parent, panelFlags(stacking))
    , m_windows(windows)
    , m_level(level)
    , m_stacking(stacking)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // close() then only hides the panel, so it can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

quint64 OverlayPanel::windowID()
{
    return quint64(winId());
}

void OverlayPanel::setClickThrough(bool on)
{
    m_clickThrough = on;
    // setWindowFlags would unmap a shown window; the window handle's flag keeps it mapped.
    if (QWindow *window = windowHandle())
        window->setFlag(Qt::WindowTransparentForInput, on);
    else
        setWindowFlag(Qt::WindowTransparentForInput, on);
}

void OverlayPanel::setAcceptsFocus(bool on)
{
    if (QWindow *window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !on);
    else
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, !on);
}

void OverlayPanel::activateWhenShown()
{
    QWindow *window = windowHandle();
    if (window && window->isExposed()) {
        // Disarms an earlier deferred request, so a later expose does not activate a second time.
        m_activateWhenExposed = false;
        m_windows.activate(windowID());
        return;
    }
    if (!window) {
        // Asking for the id creates the native window, which gives the filter a handle to watch.
        windowID();
        window = windowHandle();
    }
    if (!m_activateWhenExposed && window) {
        m_activateWhenExposed = true;
        window->installEventFilter(this);
    }
}

bool OverlayPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Expose events also arrive when a window stops being exposed, hence the isExposed() check.
    if (event->type() == QEvent::Expose && m_activateWhenExposed && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        m_activateWhenExposed = false;
        watched->removeEventFilter(this);
        m_windows.activate(windowID());
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayPanel::setContentRect(const QRect &rect)
{
    if (rect.isNull() || m_windows.hasCompositor())
        clearMask();
    else
        setMask(QRegion(rect));
}

void OverlayPanel::showEvent(QShowEvent *event)
{
    // The native window exists but is not mapped yet: states written now hold from the first map.
    if (!m_statesWritten) {
        m_statesWritten = true;
        m_windows.applyOverlayStates(windowID(), m_level);
    }
    QWidget::showEvent(event);
}

#include "moc_OverlayPanel.cpp"
