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

Q_SIGNALS:
    // The first answer, and every change after it.
    void presenceChanged();
    void iconInkChanged();
    void iconSizeChanged();
};
