/*
 * Switches the application between the palette its theme gave and a light or dark one built here.
 * follow does the switching: it keeps the first palette it meets in m_theme, chooses the one
 * wanted and sets it if sameLook finds a difference. paletteOf builds a palette from one Roles,
 * giving the disabled group a few colours of its own.
 */
#include "ui/DesktopLook.h"

#include <QApplication>

namespace {

struct Roles {
    // darkPalette and lightPalette fill this by position, fifteen shared colours and then five for
    // the disabled group. All are QColor, so a field added or moved here shifts the later colours
    // without an error from the compiler.
    QColor windowText, button, light, midlight, dark, mid, text, brightText, base, window, shadow, highlight,
        highlightedText, link, alternateBase;
    // The disabled group's differences.
    QColor disabledText, disabledDark, disabledBase, disabledShadow, disabledHighlight;
};

QPalette paletteOf(const Roles &r)
{
    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // One colour serves window text, text and button text alike.
        const QColor text = disabled ? r.disabledText : r.windowText;
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Button, r.button);
        palette.setColor(group, QPalette::Light, r.light);
        palette.setColor(group, QPalette::Midlight, r.midlight);
        palette.setColor(group, QPalette::Dark, disabled ? r.disabledDark : r.dark);
        palette.setColor(group, QPalette::Mid, r.mid);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::BrightText, r.brightText);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Base, disabled ? r.disabledBase : r.base);
        palette.setColor(group, QPalette::Window, r.window);
        palette.setColor(group, QPalette::Shadow, disabled ? r.disabledShadow : r.shadow);
        palette.setColor(group, QPalette::Highlight, disabled ? r.disabledHighlight : r.highlight);
        palette.setColor(group, QPalette::HighlightedText, r.highlightedText);
        palette.setColor(group, QPalette::Link, r.link);
        palette.setColor(group, QPalette::LinkVisited, QColor(255, 0, 255));
        palette.setColor(group, QPalette::AlternateBase, r.alternateBase);
        palette.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 220));
        palette.setColor(group, QPalette::ToolTipText, Qt::black);
        // Half-transparent window text, taken from the normal colour in the disabled group too.
        QColor placeholder = r.windowText;
        placeholder.setAlpha(128);
        palette.setColor(group, QPalette::PlaceholderText, placeholder);
    }
    return palette;
}

// The roles that tell one look from another; the placeholder is left out, which LegiblePlaceholders mends.
bool sameLook(const QPalette &a, const QPalette &b)
{
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text,
                                           QPalette::Button, QPalette::ButtonText, QPalette::Highlight})
        if (a.color(role) != b.color(role))
            return false;
    return true;
}

} // namespace

QPalette DesktopLook::darkPalette()
{
    // In the order of Roles: the tenth colour, (50, 50, 50), is the window's.
    return paletteOf({QColor(240, 240, 240), QColor(50, 50, 50),   QColor(75, 75, 75),    QColor(42, 42, 42),
                      QColor(33, 33, 33),    QColor(38, 38, 38),   QColor(240, 240, 240), QColor(75, 75, 75),
                      QColor(36, 36, 36),    QColor(50, 50, 50),   QColor(25, 25, 25),    QColor(48, 140, 198),
                      QColor(240, 240, 240), QColor(48, 140, 198), QColor(43, 43, 43),    QColor(130, 130, 130),
                      QColor(190, 190, 190), QColor(50, 50, 50),   QColor(37, 37, 37),    QColor(145, 145, 145)});
}

QPalette DesktopLook::lightPalette()
{
    return paletteOf({QColor(0, 0, 0),       QColor(239, 239, 239), QColor(255, 255, 255), QColor(202, 202, 202),
                      QColor(159, 159, 159), QColor(184, 184, 184), QColor(0, 0, 0),       QColor(255, 255, 255),
                      QColor(255, 255, 255), QColor(239, 239, 239), QColor(118, 118, 118), QColor(48, 140, 198),
                      QColor(255, 255, 255), QColor(0, 0, 255),     QColor(247, 247, 247), QColor(190, 190, 190),
                      QColor(190, 190, 190), QColor(239, 239, 239), QColor(177, 177, 177), QColor(145, 145, 145)});
}

bool DesktopLook::isDark(const QPalette &palette)
{
    // Halfway between black and white is the limit: the dark palette's window, 50 of 255, is about
    // 0.2 and the light one's, 239, about 0.94.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

void DesktopLook::follow(std::optional<bool> dark)
{
    if (!dark)
        return;
    // Qt's theme's look is the palette until the desktop first says which it wants.
    if (!m_theme)
        m_theme = QApplication::palette();
    // With a light theme at the start, a wish for dark gives darkPalette, and a later wish for
    // light gives the theme's own palette back, not lightPalette.
    const QPalette wanted = isDark(*m_theme) == *dark ? *m_theme : (*dark ? darkPalette() : lightPalette());
    // Every widget repaints at a new palette: only a change of look sets one.
    if (!sameLook(QApplication::palette(), wanted))
        QApplication::setPalette(wanted);
}
