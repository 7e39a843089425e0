#pragma once

#include "platform/SecureInputProbe.h"

// X11 has no session-wide secure-input flag: a program that takes the whole keyboard (a screen locker, a password
// prompt grabbing it) makes the global-key grabs fail instead, which the hotkey monitor reports as not installed.
class X11SecureInputProbe final : public SecureInputProbe {
public:
    bool secureInputEnabled() const override { return false; }
};
