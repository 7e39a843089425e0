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
};

// The four permission flags as the product knows them, derived from the session.
struct PermissionState {
    bool microphone = false;
    bool accessibility = false;
    bool bluetooth = false;
    bool screen = false;

    bool operator==(const PermissionState &) const = default;
};

// Linux has no permission prompts: a permission is granted when the session offers what the feature needs.
// Microphone: an input device is listed (nothing is opened). Accessibility: X11 with XTest and XInput2, which paste,
// undo and the global keys need (AT-SPI only adds context and is not required). Bluetooth: BlueZ did not deny us
// (adapter power is a state, not a permission). Screen: X11. Wayland grants neither Accessibility nor Screen.
PermissionState evaluatePermissions(const SessionFacts &facts);

// The operating system's side of the permission flags.
class PermissionProbes {
public:
    virtual ~PermissionProbes() = default;
    virtual SessionFacts facts() = 0;
    // Turns on the desktop's assistive-technology switch (org.a11y.Status.IsEnabled), which applications read to
    // expose their accessibility trees. Returns whether the switch is on afterwards.
    virtual bool enableAssistiveTechnologies() = 0;
};
