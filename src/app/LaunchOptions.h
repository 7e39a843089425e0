#pragma once

#include <QString>
#include <QStringList>

// When a start opens the main window: never, at once, or (at login, without a tray for the icon) after the grace that
// the panel gets to start alongside.
enum class LaunchWindow { none, now, withoutTrayAfterGrace };

// How the application was started. The autostart entry passes "--login-item"; the desktop's URL handler passes one
// address per argument. Other options are ignored.
struct LaunchOptions {
    static inline const QString kLoginItemArgument = QStringLiteral("--login-item");

    bool loginItem = false;
    QStringList urls;
    // ibus did not answer as this run started, so Qt's ibus context was left out of it (QtInputMethodChoice).
    bool ibusLeftOut = false;

    // Arguments without the program name.
    static LaunchOptions parse(const QStringList &arguments);
    // The command that starts the program at login, as a desktop entry's Exec value: the quoted program and
    // kLoginItemArgument.
    static QString loginItemCommand(const QString &executable);
    // Only a plain start (not at login, not to open an address) opens the main window.
    bool showsMainWindow() const { return !loginItem && urls.isEmpty(); }
    // Without a tray for the icon the window is the only way in, so every start opens it then; a login start waits for
    // the panel first.
    LaunchWindow launchWindow(bool trayAvailable) const
    {
        if (showsMainWindow() || (!trayAvailable && !loginItem))
            return LaunchWindow::now;
        return trayAvailable ? LaunchWindow::none : LaunchWindow::withoutTrayAfterGrace;
    }
};

// Where an address opened through our scheme goes. The scheme must be exactly "quillon" in the raw text (a parsed
// URL lower-cases it); the host "agent" is an external agent task, anything else the sign-in callback.
enum class UrlRoute { ignore, agent, account };

UrlRoute routeURL(const QString &raw);
