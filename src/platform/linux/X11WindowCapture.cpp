/*
 * Has Qt's primary screen read one X window by its id; a null image means there was no screen or
 * no window.
 */
#include "platform/linux/X11WindowCapture.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

QImage X11WindowCapture::grab(quint64 window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || window == 0)
        return {};
    return screen->grabWindow(WId(window)).toImage();
}
