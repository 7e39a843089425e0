#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

// The contrast ratio of two opaque colours (1 to 21), by their relative luminance.
inline qreal contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal x = luminance(a) + 0.05;
    const qreal y = luminance(b) + 0.05;
    return x > y ? x / y : y / x;
}

// fg at its opacity over the opaque bg.
inline QColor compositeOver(const QColor &bg, const QColor &fg)
{
    const qreal a = fg.alphaF();
    return QColor::fromRgbF(float(bg.redF() + (fg.redF() - bg.redF()) * a),
                            float(bg.greenF() + (fg.greenF() - bg.greenF()) * a),
                            float(bg.blueF() + (fg.blueF() - bg.blueF()) * a));
}

// The least contrast a text keeps against the window and the cards.
inline constexpr qreal kMinimumTextContrast = 3.0;

// The window text at the opacity (0–1), raised where needed so that it keeps the least text contrast against the
// window and the control background. The dimmed inks come from the window text, which every theme sets: KDE's
// (Qt 6.4) leaves PlaceholderText at its light default, near black on a dark ground.
inline QColor textInk(const QWidget *w, qreal opacity)
{
    const QPalette &palette = w->palette();
    const QColor text = palette.color(QPalette::WindowText);
    const QColor grounds[] = {palette.color(QPalette::Window), palette.color(QPalette::Base)};
    const auto legible = [&](qreal o) {
        QColor ink = text;
        ink.setAlphaF(float(text.alphaF() * o));
        for (const QColor &ground : grounds) {
            if (contrastRatio(compositeOver(ground, ink), ground) < kMinimumTextContrast + 0.05)
                return false;
        }
        return true;
    };
    qreal o = std::clamp<qreal>(opacity, 0, 1);
    while (o < 1 && !legible(o))
        o = std::min<qreal>(1, o + 0.02);
    QColor ink = text;
    ink.setAlphaF(float(text.alphaF() * o));
    return ink;
}

// Qt's own placeholder texts (an empty field's hint) in the palette's text colour at 60 % opacity wherever the theme's
// placeholder colour would not keep the least text contrast against the fields' ground: Qt 6.4's KDE theme leaves it at
// its light default, near black on Breeze Dark's fields. Only that role is set, so the rest keeps following the theme.
inline std::optional<QPalette> legiblePlaceholders(const QPalette &palette)
{
    QPalette mended;
    bool changed = false;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor ground = palette.color(group, QPalette::Base);
        const QColor placeholder = palette.color(group, QPalette::PlaceholderText);
        if (contrastRatio(compositeOver(ground, placeholder), ground) >= kMinimumTextContrast)
            continue;
        QColor text = palette.color(group, QPalette::Text);
        text.setAlphaF(text.alphaF() * 0.6f);
        mended.setColor(group, QPalette::PlaceholderText, text);
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return mended;
}

// The three adaptive colours the views draw with, read from the widget's palette so that light and dark follow the
// desktop: the primary ink, the secondary (dimmed) ink and the control background.
inline QColor primaryColor(const QWidget *w)
{
    return w->palette().color(QPalette::WindowText);
}
inline QColor secondaryColor(const QWidget *w)
{
    return textInk(w, 0.62);
}
inline QColor controlBackground(const QWidget *w)
{
    return w->palette().color(QPalette::Base);
}

// The colour at the opacity (0–1) given.
inline QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

// The colour with its alpha set to the opacity (0–1), whatever alpha it had.
inline QColor withAlpha(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// The red of error texts and failure marks, the same in light and dark.
inline QColor errorColor()
{
    return QColor(255, 59, 48);
}

// The orange of warnings (an interrupted recording, gaps in it), the same in light and dark.
inline QColor warningColor()
{
    return QColor(230, 126, 34);
}
