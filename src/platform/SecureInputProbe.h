#pragma once

// Whether some application holds secure keyboard input right now (a password field that keeps every key from global
// shortcuts). Read synchronously, each time a view asks.
class SecureInputProbe {
public:
    virtual ~SecureInputProbe() = default;
    virtual bool secureInputEnabled() const = 0;
};
