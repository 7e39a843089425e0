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
    // Held while the application object is built. Qt's GTK 3 theme starts GTK then, and GTK's accessibility bridge
    // would put the process on the accessibility bus a second time, as an empty application of its own ("Quillon3")
    // beside the one Qt's bridge shows. GTK's bridge reads NO_AT_BRIDGE only as GTK starts: it is set for that moment
    // and the user's own value given back after it, so that programs Quillon starts keep their accessibility.
    class GtkBridgeHold {
    public:
        GtkBridgeHold();
        ~GtkBridgeHold();
        GtkBridgeHold(const GtkBridgeHold &) = delete;
        GtkBridgeHold &operator=(const GtkBridgeHold &) = delete;

    private:
        std::optional<QByteArray> m_before;
    };

    // Held while the application object is built. Qt's X11 platform that reaches no X display (none is named, nobody
    // serves the one named, the session ended before Quillon got to it) warns "could not connect to display", and then
    // ends the process with a fatal message that suggests reinstalling it and SIGABRT (a core dump where the desktop
    // keeps them). Meanwhile that warning is kept back, and that fatal message becomes one line saying that no X
    // display could be reached, and the end kNoDisplayStatus. Any other fatal message goes on as it was (a platform
    // plugin that does not load is a broken installation).
    class NoDisplayEnd {
    public:
        NoDisplayEnd();
        ~NoDisplayEnd();
        NoDisplayEnd(const NoDisplayEnd &) = delete;
        NoDisplayEnd &operator=(const NoDisplayEnd &) = delete;
    };
    static constexpr int kNoDisplayStatus = 1;

    // Sets QT_QPA_PLATFORM from the process environment as platformFor says; what it set, for restore().
    static QtPlatformChoice apply();
    // Takes back what apply() set. Call it once the application object exists, before other threads start.
    void restore() const;

    // The platform apply() put into the environment, none when it left it alone.
    std::optional<QByteArray> set;
};
