#pragma once

#include "agent/tools/AXControl.h"
#include "agent/tools/MacToolRegistry.h"
#include "platform/AppCatalog.h"
#include "platform/FrontmostApplication.h"
#include "platform/KeySynthesizer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppSwitcher;
class Clock;
class FrontmostApplication;
class WindowSystem;

// The remote control for slide shows: an abstract action (next slide, go to slide N, start, black screen, back to the
// show) becomes the key strokes of the presentation program in front, answered with a flag and one sentence. It
// remembers the last presentation program it drove, so that a step given while another program is in front goes back
// to that slide show first. Main thread.
class PresentControl {
public:
    using ToolResult = MacToolRegistry::ToolResult;
    using Outcome = ToolResult;

    // Raw values in toString/actionFromString; goTo is "goto", startFirst "start_first".
    enum class Action { next, previous, first, last, goTo, start, startFirst, end, black, white, focus };
    friend size_t qHash(Action action, size_t seed = 0) noexcept { return ::qHash(int(action), seed); }

    // One key press: a Mac virtual key code and its modifiers (Command and Control are both sent as Ctrl on Linux).
    using Stroke = KeySynthesizer::KeyStroke;

    // How a slide number is reached: with a dialog stroke, press it and type the number into the dialog; without,
    // type the number straight into the slide show.
    struct GotoStyle {
        std::optional<Stroke> dialog;
    };

    struct Profile {
        QString title;
        QHash<Action, QList<Stroke>> strokes;
        GotoStyle gotoStyle;
        QHash<Action, QStringList> menuFallback; // a menu path to click when an action has no strokes
        std::optional<QString> startHint;
    };

    struct Status {
        QString appTitle;
        std::optional<QString> docTitle;
        bool isSlideshow = false;

        bool operator==(const Status &) const = default;
    };

    struct Dependencies {
        Clock &clock;
        WindowSystem &windows;
        FrontmostApplication &frontmost;
        AppCatalog &catalog;
        KeySynthesizer &keys;
        AppSwitcher &switcher;
        // Whether synthesised keys may be sent (the Accessibility permission).
        std::function<bool()> isTrusted;
        // Whether the focused element is a text input (ok true); runs off the main thread.
        std::function<QCoro::Task<AXControl::AXResult>()> checkClearable;
        // Clicks a menu path of the front application.
        std::function<QCoro::Task<AXControl::AXResult>(QStringList path)> menuClick;
        qint32 selfPid = 0;
    };

    static constexpr Clock::Duration strokeGap{40};
    static constexpr Clock::Duration dialogSettle{350};
    static constexpr Clock::Duration focusPollInterval{100};
    static constexpr int focusPollLimit = 15;

    explicit PresentControl(Dependencies deps);
    virtual ~PresentControl() = default;

    static QString toString(Action action);
    static std::optional<Action> actionFromString(const QString &text);
    static QString label(Action action);
    // The raw values of every action in case order: the allowed values of the tool's "action" argument.
    static const QStringList &actionNames();

    // The seven strokes every built-in profile starts from.
    static const QHash<Action, QList<Stroke>> &baseStrokes();
    // Profiles by the product's application identifier; the Linux presentation programs beside the others.
    static const QHash<QString, Profile> &profiles();
    // Online slides in a web browser.
    static const Profile &browserProfile();
    // Any other front application; its name, or "当前应用" without one.
    static Profile genericProfile(const QString &appName);
    // A profile of the table, else the browser profile for a browser, else none.
    static std::optional<Profile> profile(const std::optional<QString> &bundleID);

    // The last presentation application driven (or chosen when speaker mode was switched on); cleared once it is
    // found not to be running.
    std::optional<QString> lastBundleID;

    // Performs the action; count is the repetition of next and previous (the caller clamps it to 1…20).
    QCoro::Task<ToolResult> run(Action action, std::optional<qint64> slide, int count);
    // The device's slide keys: with speaker mode on, a browser in front gets Page Down / Page Up, and a remembered
    // slide show behind another program is brought back instead of being stepped.
    virtual QCoro::Task<ToolResult> perform(Action action, bool speakerModeOn);

    // What is in front, for the voice-command prompt; none for a program without a profile.
    virtual std::optional<Status> status(const std::optional<QString> &bundleID, qint32 pid);
    static QString promptStatus(const Status &status);

    // The remembered application while it runs.
    std::optional<RunningApplication> lastApp();
    bool lastAppIsFrontmost();

    QCoro::Task<ToolResult> focusSlideshow();
    QCoro::Task<ToolResult> gotoSlide(qint64 slide, Profile profile);
    // Each stroke on its own, strokeGap apart; no pause after the last.
    QCoro::Task<void> sendStrokes(QList<Stroke> strokes);
    static QString successText(Action action, const Profile &profile, int times);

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

protected:
    // For stand-ins that replace perform and status; nothing else may be asked of them.
    PresentControl() = default;

private:
    QCoro::Task<ToolResult> runForFront(Action action, std::optional<qint64> slide, int count,
                                        std::optional<FrontApplication> front);
    // Whether the slide show's desktop is shown; none when that cannot be known.
    std::optional<bool> spaceIsCurrent(quint64 window);

    std::optional<Dependencies> m_deps;
};
