#pragma once

#include "platform/SystemTrayHost.h"
#include "platform/linux/X11Connection.h"

class KdeComplementaryInk;
class QSocketNotifier;

// The X desktop's tray host: the owner of the selection "_NET_SYSTEM_TRAY_S<screen>", followed on a connection of its
// own. A new owner announces itself with a MANAGER message to the root window; an owner that goes destroys its window.
// The desktop is asked once the event loop runs: nothing about the tray may hold up the start. The owner's
// "_NET_SYSTEM_TRAY_COLORS" (foreground, error, warning, success; 16 bits a channel) names the icons' ink, followed
// as it changes (a panel switched to its dark look); so is its "_NET_SYSTEM_TRAY_ICON_SIZE", the side of its icons'
// squares (xfce4-panel's icon size). Plasma's tray names no colours (a StatusNotifierItem host): in a Plasma session
// the icons' ink is the colour scheme's panel foreground where the owner names none (KdeComplementaryInk).
class X11SystemTrayHost final : public SystemTrayHost {
    Q_OBJECT
public:
    explicit X11SystemTrayHost(QObject *parent = nullptr);
    ~X11SystemTrayHost() override;

    std::optional<bool> present() const override { return m_present; }
    std::optional<QColor> iconInk() const override;
    std::optional<int> iconSize() const override { return m_iconSize; }

private:
    void watch();
    void readEvents();
    // Asks for the selection's owner and follows its window; reports a change.
    void readOwner();
    // Reads the owner's colours and icon size; reports a change.
    void readLook();

    X11Connection m_x;
    KdeComplementaryInk *m_panelInk = nullptr; // in a Plasma session only
    QSocketNotifier *m_notifier = nullptr;
    unsigned long m_selection = 0;
    unsigned long m_manager = 0;
    unsigned long m_owner = 0;
    unsigned long m_colors = 0;
    unsigned long m_iconSizeAtom = 0;
    std::optional<bool> m_present;
    std::optional<QColor> m_ink;
    std::optional<int> m_iconSize;
};
