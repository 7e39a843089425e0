#include "ClipboardOwnerChange.h"

#include <X11/Xlib.h>

OwnerChangeWatch::OwnerChangeWatch(std::function<void()> fn)
    : m_fn(std::move(fn))
{
    m_clipboard = m_x.atom("CLIPBOARD");
    m_owner = XGetSelectionOwner(m_x.display(), m_clipboard);
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (XGetSelectionOwner(m_x.display(), m_clipboard) == m_owner)
            return;
        m_timer.stop();
        m_fn();
    });
    m_timer.start();
}
