#pragma once

#include <QObject>

// Keeps the mouse wheel for scrolling: over a combo box, spin box or slider that sits in a scrolling page and has no
// keyboard focus, the wheel scrolls the page instead of changing the control's value (a page scrolled past a
// setting must not change it). A control that has focus (clicked or tabbed to) takes the wheel as usual. Installed
// once on the application; it also stops such controls from taking focus by the wheel alone.
class WheelGuard final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
