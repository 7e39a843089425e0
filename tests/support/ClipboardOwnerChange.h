#pragma once

#include "platform/linux/X11Connection.h"

#include <QTimer>

#include <functional>

// Runs fn once the clipboard's owner is no longer who it is now (the paste has written our text), on the test's own
// connection.
class OwnerChangeWatch {
public:
    explicit OwnerChangeWatch(std::function<void()> fn);

private:
    X11Connection m_x;
    unsigned long m_clipboard = 0;
    unsigned long m_owner = 0;
    QTimer m_timer;
    std::function<void()> m_fn;
};
