#pragma once

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class WindowSystem;

// Remote control of a presentation application (next and previous slide). Until its key profiles exist it knows no
// presentation application and every step fails with a message.
class PresentControl {
public:
    enum class Action { next, previous };

    struct Profile {
        QString title;
    };

    struct Outcome {
        bool ok = false;
        QString message; // shown on failure
    };

    virtual ~PresentControl() = default;

    // Profiles by application identifier.
    virtual const QHash<QString, Profile> &profiles() const;
    // The presentation application that slide steps address, remembered when speaker mode is switched on.
    std::optional<QString> lastTargetBundleID;

    virtual QCoro::Task<Outcome> perform(Action action, bool speakerModeOn);

    // The window of a slide show and whether it was on screen when asked.
    struct SlideshowWindow {
        quint64 number = 0;
        bool onscreen = false;

        bool operator==(const SlideshowWindow &) const = default;
    };
    // The first untitled ordinary window of the process that covers a whole screen (2 pixels spare), on any desktop.
    static std::optional<SlideshowWindow> slideshowWindow(WindowSystem &windows, qint32 pid);
    // The title of the process's largest titled ordinary window wider than 300 pixels, cut to 60 characters.
    static std::optional<QString> frontDocumentTitle(WindowSystem &windows, qint32 pid);
    // The desktop ("Space") of a window; none when the window manager does not say or the window is on all of them.
    static std::optional<quint32> windowSpace(WindowSystem &windows, quint64 window);
    // The desktop shown now; none without a window manager that keeps desktops.
    static std::optional<quint32> currentSpace(WindowSystem &windows);
    // Shows the window's desktop; does not wait for the switch.
    static void switchToWindowSpace(WindowSystem &windows, quint64 window);
};
