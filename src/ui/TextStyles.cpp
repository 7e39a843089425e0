/*
 * Turns the named text styles into fonts. textStyleSize() gives the designed size and textScale()
 * the factor taken from the application's font; both font builders multiply the two and round to
 * whole pixels, at least one. The factor is worked out anew at each call, so a font made earlier
 * does not follow a later change.
 */
#include "ui/TextStyles.h"

#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

int textStyleSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title:
        return 22;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::footnote:
    case TextStyle::caption:
        return 10;
    case TextStyle::caption2:
        return 9;
    }
    return 13;
}

qreal textScale()
{
    const QFont font = QGuiApplication::font();
    // A font sized in points reports -1 here, and its pixels are then worked out from the screen's
    // DPI.
    qreal pixels = font.pixelSize();
    if (pixels <= 0) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        // At 96 DPI, 9 pt is 12 pixels, below 13, so the scale stays 1. 12 pt is 16 pixels, a
        // scale of about 1.23, which makes a 10-pixel caption 12 pixels.
        pixels = font.pointSizeF() * (dpi > 0 ? dpi : 96.0) / 72.0;
    }
    return std::max(1.0, pixels / kDesignedBodySize);
}

QFont textFont(TextStyle style)
{
    return textFont(textStyleSize(style), style == TextStyle::headline ? QFont::DemiBold : QFont::Normal);
}

QFont textFont(qreal size, QFont::Weight weight)
{
    QFont font = withCjkFamily(QGuiApplication::font());
    font.setPixelSize(std::max(1, int(std::lround(size * textScale()))));
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(qreal size, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(std::max(1, int(std::lround(size * textScale()))));
    font.setWeight(weight);
    return font;
}
