#pragma once

#include "platform/SystemTrayHost.h"

// A tray host driven by the test: there or not, and the ink it asks for, as set.
class FakeSystemTrayHost final : public SystemTrayHost {
public:
    explicit FakeSystemTrayHost(std::optional<bool> present) : m_present(present) {}

    std::optional<bool> present() const override { return m_present; }
    std::optional<QColor> iconInk() const override { return m_ink; }
    void set(bool present)
    {
        m_present = present;
        Q_EMIT presenceChanged();
    }

    void setInk(std::optional<QColor> ink)
    {
        m_ink = ink;
        Q_EMIT iconInkChanged();
    }

private:
    std::optional<bool> m_present;
    std::optional<QColor> m_ink;
};
