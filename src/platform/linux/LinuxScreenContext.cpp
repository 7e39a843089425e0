/*
 * Gathers window frames from X11 properties, and the pointer and screens from Qt. Two coordinate
 * systems meet here: the frames are device pixels relative to the X root window, the pointer and
 * screens are Qt's logical pixels. A caller has to pass frame positions through fromDevicePixels()
 * before comparing them with the others.
 */
#include "platform/linux/LinuxScreenContext.h"

#include "platform/FrontmostApplication.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>

LinuxScreenContext::LinuxScreenContext(FrontmostApplication &frontmost, AccessibilityBackend &accessibility)
    : m_frontmost(frontmost)
    , m_accessibility(accessibility)
{}

qint32 LinuxScreenContext::ownPid()
{
    return qint32(QCoreApplication::applicationPid());
}

std::optional<qint32> LinuxScreenContext::frontmostPid()
{
    const auto app = m_frontmost.frontmost();
    // A pid of 0 counts as unknown, so callers never have to test for it.
    if (!app || app->pid == 0)
        return std::nullopt;
    return app->pid;
}

std::optional<QRectF> LinuxScreenContext::frameOf(quint64 window)
{
    Display *display = m_x.display();
    XWindowAttributes attributes{};
    if (!display || !window || !XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // The attributes' x and y are relative to the parent, which under a reparenting window manager
    // is its decoration frame. The window's own origin is therefore translated to root
    // coordinates; only the size is taken from the attributes.
    if (!XTranslateCoordinates(display, window, m_x.rootWindow(), 0, 0, &x, &y, &child))
        return std::nullopt;
    return QRectF(x, y, attributes.width, attributes.height);
}

QList<QRectF> LinuxScreenContext::windowFrames(qint32 pid)
{
    QList<QRectF> frames;
    if (!m_x.display())
        return frames;
    if (const auto active = m_frontmost.activeWindow()) {
        // The comparison is between optionals, so a window without a readable pid matches no
        // application.
        if (m_x.cardinal(*active, "_NET_WM_PID") == std::optional<unsigned long>(quint32(pid))) {
            if (const auto frame = frameOf(*active))
                frames.append(*frame);
        }
    }
    if (const auto list = m_x.property(m_x.rootWindow(), "_NET_CLIENT_LIST", "WINDOW"); list && list->format == 32) {
        // Xlib hands out format-32 items as longs, eight bytes each on 64-bit Linux, so the data
        // is stepped through as unsigned long and not as 32-bit values.
        const auto *windows = reinterpret_cast<const unsigned long *>(list->data.constData());
        for (unsigned long i = 0; i < list->items; ++i) {
            if (m_x.cardinal(windows[i], "_NET_WM_PID") != std::optional<unsigned long>(quint32(pid)))
                continue;
            if (const auto frame = frameOf(windows[i]))
                frames.append(*frame);
            // Stops at the application's first listed window even when its frame could not be
            // read. That window may also be the active one, in which case its frame is in the list
            // twice.
            break;
        }
    }
    return frames;
}

QPointF LinuxScreenContext::fromDevicePixels(QPointF point)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        const QRectF logical = screen->geometry();
        // With a ratio of 2, a logical 1920x1080 screen at 0,0 covers 3840x2160 device pixels, and
        // the point (3000, 1000) becomes (1500, 500).
        const QRectF device(logical.topLeft() * ratio, logical.size() * ratio);
        if (device.contains(point))
            return logical.topLeft() + (point - device.topLeft()) / ratio;
    }
    // A point on no screen has no ratio to go by and comes back unchanged.
    return point;
}

QPointF LinuxScreenContext::mousePosition()
{
    return QCursor::pos();
}

QList<OverlayScreen> LinuxScreenContext::screens()
{
    QList<OverlayScreen> screens;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.append({primary->name(), primary->geometry(), primary->availableGeometry()});
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens.append({screen->name(), screen->geometry(), screen->availableGeometry()});
    }
    return screens;
}
