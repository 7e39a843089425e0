#pragma once

#include <QColor>
#include <QObject>

#include <optional>

// Whether the desktop has a tray host (a panel's notification area) that takes application icons, followed while the
// application runs: a panel may start after the application (at login the autostart entry and the panel start
// together), quit, or restart. Main thread.
class SystemTrayHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // None until the desktop has been asked.
    virtual std::optional<bool> present() const = 0;
    // The colour the tray host asks its icons to be drawn in, so that they stand out on its panel (a light panel under
    // a dark application theme, or the reverse); none while the host names none.
    virtual std::optional<QColor> iconInk() const = 0;
    // The side in pixels of the square the tray host gives each icon (a panel's icon size: 16, 22, 24…); none while
    // the host names none.
    virtual std::optional<int> iconSize() const = 0;
    // What the panel looks like behind the icon: the commonest colour of the panel's own pixels round it (a colour
    // the host names may be stale: xfce4-panel keeps announcing its old one after a switch to a dark theme, and many
    // hosts name none). None while no panel is found.
    virtual std::optional<QColor> iconGround() const { return std::nullopt; }
    // The X window the icon is drawn in where a tray docks it (Qt's own), told as soon as it exists and again as it
    // paints: its ground is measured round it once docked. Elsewhere (a StatusNotifierItem host draws the icon
    // itself) the ground is the panel's.
    virtual void setIconWindow(quintptr window) { Q_UNUSED(window); }

Q_SIGNALS:
    // The first answer, and every change after it.
    void presenceChanged();
    // The ink named or the ground measured changed.
    void iconInkChanged();
    void iconSizeChanged();
};
