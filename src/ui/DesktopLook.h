#pragma once

#include <QPalette>

#include <optional>

// Puts the application in the desktop's light or dark look where Qt's theme does not follow a switch while we run:
// Qt takes a GTK theme's look once, at its start, and knows nothing of MATE's or UKUI's. The look Qt's theme gave at
// the start is kept where it already is the desktop's; otherwise the other one is Qt's own light or dark palette, as
// its GTK theme gives them. Main thread.
class DesktopLook final {
public:
    // The desktop's look: dark or not; none leaves the palette as it is.
    void follow(std::optional<bool> dark);

    // Qt's dark palette, as its GTK theme gives it for a dark theme.
    static QPalette darkPalette();
    // Qt's light palette, as its GTK theme gives it for a light theme.
    static QPalette lightPalette();
    static bool isDark(const QPalette &palette);

private:
    std::optional<QPalette> m_theme;
};
