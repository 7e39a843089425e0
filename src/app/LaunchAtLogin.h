#pragma once

// Starting the application with the desktop session (an XDG autostart entry that passes "--login-item"). Until the
// login-item settings exist nothing is written; the launch step only logs.
class LaunchAtLogin {
public:
    void refresh() {}
    void enableOnFirstRun();
};
