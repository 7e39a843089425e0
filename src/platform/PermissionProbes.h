#pragma once

#include <optional>

// What the desktop session offers, read fresh at every refresh.
struct SessionFacts {
    bool x11 = false;             // an X11 display is reachable
    bool wayland = false;         // the session is a Wayland one (XWayland does not give global input)
    bool xtest = false;           // the XTEST extension (synthesised keys and clicks)
    bool xinput2 = false;         // XInput 2 (global key events)
    int inputDevices = 0;         // audio inputs listed
    bool bluetoothDenied = false; // BlueZ refused our access
    // The accessibility bus answers and its assistive-technology switch (org.a11y.Status.IsEnabled) is off. Without
    // an accessibility bus there is nothing to switch on.
    bool assistiveTechnologiesOff = false;
};

// The four permission flags as the product knows them, derived from the session.
struct PermissionState {
    bool microphone = false;
    bool accessibility = false;
    bool bluetooth = false;
    bool screen = false;
    // Not a permission: the desktop-wide switch that makes other applications expose their text to assistive
    // technologies (and so to the dictation's context). Only the user turns it on, from an offer that says so.
    bool assistiveTechnologies = true;

    bool operator==(const PermissionState &) const = default;
};

// Linux has no permission prompts: a permission is granted when the session offers what the feature needs.
// Microphone: an input device is listed (nothing is opened). Accessibility: X11 with XTest and XInput2, which paste,
// undo and the global keys need (AT-SPI only adds context and is not required). Bluetooth: BlueZ did not deny us
// (adapter power is a state, not a permission). Screen: X11. Wayland grants neither Accessibility nor Screen.
// Assistive technologies: on unless the accessibility bus reports its switch off.
PermissionState evaluatePermissions(const SessionFacts &facts);

// The operating system's side of the permission flags.
class PermissionProbes {
public:
    virtual ~PermissionProbes() = default;
    virtual SessionFacts facts() = 0;
    // Turns on the desktop's assistive-technology switch (org.a11y.Status.IsEnabled), which applications read to
    // expose their accessibility trees; the switch is the whole desktop's, and stays on after we quit (GNOME keeps it
    // in its toolkit-accessibility setting). Returns whether the switch is on afterwards.
    virtual bool enableAssistiveTechnologies() = 0;
};
