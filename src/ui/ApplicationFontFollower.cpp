#include "ui/ApplicationFontFollower.h"

#include "ui/TextStyles.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <utility>

#include <cmath>

namespace {

// The size a widget's font was designed at and the size it was scaled to, kept on the widget when its font is scaled,
// so that scaling back and forth never drifts by rounding. A font the widget has been given since then is taken as
// it stands.
const char *const kDesignedPixels = "quillon.designedPixelSize";
const char *const kScaledPixels = "quillon.scaledPixelSize";

} // namespace

ApplicationFontFollower::ApplicationFontFollower(QObject *parent)
    : QObject(parent)
    , m_scale(textScale())
{
    qApp->installEventFilter(this);
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, &ApplicationFontFollower::watchScreen);
}

void ApplicationFontFollower::watchScreen(QScreen *screen)
{
    // Queued: Qt tells of the new dpi before it has done with the change.
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ApplicationFontFollower::layOutWindowsAgain,
            Qt::QueuedConnection);
}

void ApplicationFontFollower::layOutWindowsAgain()
{
    // A dpi that changes the size of the application's font in pixels rather than the pixel ratio.
    rescale();
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const QWindow *window = widget->windowHandle();
        if (!widget->isVisible() || !window || window->size() == widget->size())
            continue;
        // A window outside the window manager's care has its place and size from whoever put it there: the tray
        // icon's, docked inside the tray host's window, from the host (a resize here moved it off the screen), the
        // overlays from their controllers.
        if (widget->windowFlags().testFlag(Qt::BypassWindowManagerHint))
            continue;
        // The window's size in logical pixels, as its pixels on the screen now make it (no larger than the
        // widget's least size allows).
        widget->resize(window->size());
    }
}

bool ApplicationFontFollower::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationFontChange)
        rescale();
    return false;
}

void ApplicationFontFollower::rescale()
{
    const qreal scale = textScale();
    if (qFuzzyCompare(scale, m_scale))
        return;
    // The designed sizes first, all of them: a font set on a widget changes the inherited fonts of its children.
    QList<std::pair<QWidget *, qreal>> designed;
    for (QWidget *widget : QApplication::allWidgets()) {
        // Only fonts a widget was given in pixels: the rest follow the application's font by themselves.
        if (!widget->testAttribute(Qt::WA_SetFont) || widget->font().pixelSize() <= 0)
            continue;
        const int pixels = widget->font().pixelSize();
        const QVariant kept = widget->property(kDesignedPixels);
        const bool ours = kept.isValid() && widget->property(kScaledPixels).toInt() == pixels;
        designed.append({widget, ours ? kept.toDouble() : pixels / m_scale});
    }
    for (const auto &[widget, pixels] : designed) {
        QFont font = widget->font();
        font.setPixelSize(std::max(1, int(std::lround(pixels * scale))));
        widget->setProperty(kDesignedPixels, pixels);
        widget->setProperty(kScaledPixels, font.pixelSize());
        widget->setFont(font);
    }
    m_scale = scale;
}
