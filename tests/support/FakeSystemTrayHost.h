#pragma once

#include "platform/SystemTrayHost.h"

// A tray host driven by the test: there or not, as set.
class FakeSystemTrayHost final : public SystemTrayHost {
public:
    explicit FakeSystemTrayHost(std::optional<bool> present) : m_present(present) {}

    std::optional<bool> present() const override { return m_present; }
    void set(bool present)
    {
        m_present = present;
        Q_EMIT presenceChanged();
    }

private:
    std::optional<bool> m_present;
};
