#pragma once

#include <QByteArray>

#include <optional>

// The Qt platform plugin the application asks for before its QApplication exists. Every desktop service of ours
// speaks X11 (a Wayland session's XWayland included); a Qt on its Wayland platform would hand out window ids that
// are no X windows, and the HUD and window activation would act on nothing. So xcb whenever an X display is named,
// unless the user chose a platform.
struct QtPlatformChoice {
    // qpaPlatform: QT_QPA_PLATFORM, display: DISPLAY. None leaves Qt's own choice.
    static std::optional<QByteArray> platformFor(const QByteArray &qpaPlatform, const QByteArray &display);
    // Sets QT_QPA_PLATFORM from the process environment as platformFor says.
    static void apply();
};
