#pragma once

#include "platform/SystemTrayHost.h"

#include <functional>

// A tray host driven by the test: there or not, the ink it asks for, the panel's look behind the icon and its icons'
// size, as set.
class FakeSystemTrayHost final : public SystemTrayHost {
public:
    explicit FakeSystemTrayHost(std::optional<bool> present)
        : m_present(present)
    {}

    std::optional<bool> present() const override
    {
        if (asked)
            asked();
        return m_present;
    }
    std::optional<QColor> iconInk() const override { return m_ink; }
    std::optional<int> iconSize() const override { return m_iconSize; }
    std::optional<QColor> iconGround() const override { return m_ground; }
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

    void setGround(std::optional<QColor> ground)
    {
        m_ground = ground;
        Q_EMIT iconInkChanged();
    }

    void setIconSize(std::optional<int> side)
    {
        m_iconSize = side;
        Q_EMIT iconSizeChanged();
    }

    // Runs each time the host is asked whether it is there: the application asks as its icon shows.
    std::function<void()> asked;

private:
    std::optional<bool> m_present;
    std::optional<QColor> m_ink;
    std::optional<QColor> m_ground;
    std::optional<int> m_iconSize;
};
