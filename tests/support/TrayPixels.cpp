/*
 * Compares what the screen shows at a tray before and after an icon docks, reading the pixels from
 * the root window. keepEmpty() comes first: it picks the area and stores the image that the other
 * checks compare with.
 */
#include "TrayPixels.h"

#include "X11TestDesktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The window's rectangle on the root window, while it is viewable.
std::optional<QRect> onScreen(const X11Connection &x, XID window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.display(), Window(window), &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int rootX = 0, rootY = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which for a docked icon is not the
    // root, so the origin is translated.
    if (!XTranslateCoordinates(x.display(), Window(window), Window(x.rootWindow()), 0, 0, &rootX, &rootY, &child))
        return std::nullopt;
    return QRect(rootX, rootY, attributes.width, attributes.height);
}

// What the screen shows in the rectangle (the root window holds every window's pixels on Xvfb).
QImage grab(const X11Connection &x, const QRect &area)
{
    if (area.isEmpty())
        return {};
    XImage *image = XGetImage(x.display(), Window(x.rootWindow()), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage out(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x0 = 0; x0 < area.width(); ++x0)
            out.setPixel(x0, y, QRgb(XGetPixel(image, x0, y) & 0xffffff));
    XDestroyImage(image);
    return out;
}

} // namespace

bool TrayPixels::keepEmpty(const X11Connection &x, qint32 trayPid)
{
    QList<XID> windows;
    x11test::windowsOf(x, x.rootWindow(), trayPid, windows);
    m_area = {};
    for (XID window : windows) {
        const std::optional<QRect> area = onScreen(x, window);
        // The largest viewable window of the process is taken as the tray; of equal ones the first
        // found stays.
        if (area && area->width() * area->height() > m_area.width() * m_area.height())
            m_area = *area;
    }
    if (m_area.isEmpty())
        return false;
    m_empty = grab(x, m_area);
    return !m_empty.isNull();
}

bool TrayPixels::empty(const X11Connection &x) const
{
    return grab(x, m_area) == m_empty;
}

std::optional<int> TrayPixels::changed(const X11Connection &x, XID window) const
{
    const std::optional<QRect> area = onScreen(x, window);
    if (!area)
        return std::nullopt;
    const QRect inside = area->intersected(m_area);
    if (inside.isEmpty())
        return std::nullopt;
    const QImage now = grab(x, inside);
    if (now.isNull())
        return std::nullopt;
    // The kept image starts at 0,0 but the area is in root coordinates: with the tray at x 1160
    // and the icon at x 1180, the copy starts at x 20.
    const QImage before = m_empty.copy(inside.translated(-m_area.topLeft()));
    int count = 0;
    for (int y = 0; y < now.height(); ++y)
        for (int x0 = 0; x0 < now.width(); ++x0)
            count += now.pixel(x0, y) != before.pixel(x0, y);
    return count;
}
