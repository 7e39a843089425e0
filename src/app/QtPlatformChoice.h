#pragma once

#include <QByteArray>

#include <optional>

// The Qt platform plugin the application asks for before its QApplication exists. Every desktop service of ours
// speaks X11 (a Wayland session's XWayland included); a Qt on its Wayland platform would hand out window ids that
// are no X windows, and the HUD and window activation would act on nothing. So xcb whenever an X display is named,
// unless the user chose a platform.
// The choice is Quillon's alone: once the application object has read it, the environment is as it was, so that a
// program Quillon starts (a Qt program in a Wayland session) picks its own platform.
struct QtPlatformChoice {
    // qpaPlatform: QT_QPA_PLATFORM, display: DISPLAY. None leaves Qt's own choice.
    static std::optional<QByteArray> platformFor(const QByteArray &qpaPlatform, const QByteArray &display);
    // Sets QT_QPA_PLATFORM from the process environment as platformFor says; what it set, for restore().
    static QtPlatformChoice apply();
    // Takes back what apply() set. Call it once the application object exists, before other threads start.
    void restore() const;

    // The platform apply() put into the environment, none when it left it alone.
    std::optional<QByteArray> set;
};
