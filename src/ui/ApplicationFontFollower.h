#pragma once

#include <QObject>

class QScreen;

// Keeps the texts of the widgets already built in step with the application's font. The text styles are sized from
// that font when a widget is built (see TextStyles.h), and a widget keeps the pixel size it was given: when the
// desktop's font changes while windows are open (the user sets a larger font in the desktop's settings), every
// widget's own pixel-sized font is scaled to the new size at once, and the layouts make room for it.
//
// The desktop's text size may also reach us as a new logical dpi of the screen (GNOME's large text, through Xft/DPI):
// Qt then draws every window at a new device pixel ratio, and a window keeps its pixels on the screen, so its size in
// logical pixels changes; Qt 6.4 tells the window but not its widget, which stays laid out at the old size (cut at the
// window's edges, drawn over itself) until something else resizes it. After such a change every open window that the
// window manager manages has its widget take its window's new size and lay itself out again.
class ApplicationFontFollower final : public QObject {
public:
    explicit ApplicationFontFollower(QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rescale();
    void watchScreen(QScreen *screen);
    void layOutWindowsAgain();

    // The scale the fonts of the widgets built so far were made with.
    qreal m_scale;
};
