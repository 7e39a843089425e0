#include "ClipboardOwnerChange.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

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

ClipboardWrites::ClipboardWrites()
{
    int errorBase = 0;
    if (!m_x.display() || !XFixesQueryExtension(m_x.display(), &m_eventBase, &errorBase)) {
        m_eventBase = -1;
        return;
    }
    XFixesSelectSelectionInput(m_x.display(), m_x.rootWindow(), m_x.atom("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(m_x.display(), False);
}

QList<ClipboardWrites::Write> ClipboardWrites::writes()
{
    if (m_eventBase < 0)
        return m_writes;
    // The X server queues each report for this connection: whatever came since the last look is read now.
    XSync(m_x.display(), False);
    while (XPending(m_x.display()) > 0) {
        XEvent event;
        XNextEvent(m_x.display(), &event);
        if (event.type == m_eventBase + XFixesSelectionNotify) {
            const auto &notify = reinterpret_cast<const XFixesSelectionNotifyEvent &>(event);
            m_writes.append({notify.owner, notify.timestamp});
        }
    }
    return m_writes;
}
