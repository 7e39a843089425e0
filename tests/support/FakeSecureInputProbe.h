#pragma once

#include "platform/SecureInputProbe.h"

// Secure input as the test sets it.
class FakeSecureInputProbe final : public SecureInputProbe {
public:
    bool secureInputEnabled() const override { return enabled; }
    bool enabled = false;
};
