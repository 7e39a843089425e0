#pragma once

#include "platform/SystemTrayHost.h"
#include "platform/linux/X11Connection.h"

#include <QImage>
#include <QRect>

class KdeComplementaryInk;
class QSocketNotifier;

// The X desktop's tray host: the owner of the selection "_NET_SYSTEM_TRAY_S<screen>", followed on a connection of its
// own. A new owner announces itself with a MANAGER message to the root window; an owner that goes destroys its window.
// The desktop is asked once the event loop runs (or once told): nothing about the tray may hold up the start. The owner's
// "_NET_SYSTEM_TRAY_COLORS" (foreground, error, warning, success; 16 bits a channel) names the icons' ink, followed
// as it changes (a panel switched to its dark look); so is its "_NET_SYSTEM_TRAY_ICON_SIZE", the side of its icons'
// squares (xfce4-panel's icon size). Plasma's tray names no colours (a StatusNotifierItem host): in a Plasma session
// the icons' ink is the colour scheme's panel foreground where the owner names none (KdeComplementaryInk).
// A named ink may not read on the panel (a stale one, or the owner is not what draws the icons), so the panel's own
// pixels behind the icon are measured as well (a translucent panel's as it draws them, before they are blended): round
// the icon's window where the tray docked it in its panel, else over the largest dock window (a StatusNotifierItem
// host's panel, or a tray that docks the icon in a holder of its own and draws the holder onto its panel); while the
// icon's window waits for the tray to dock it, nothing is searched: its dock is heard and measured round it.
// Measured again whenever the panel draws most of the ground anew or what is behind the icon (XDamage: a theme switch
// repaints it all), moves or goes; a clock that redraws its seconds elsewhere on the panel neither wakes us each second
// nor is measured.
class X11SystemTrayHost final : public SystemTrayHost {
    Q_OBJECT
public:
    // When the desktop is first asked: as soon as the event loop runs, or once told (startWatching). The start tells
    // it once the icon is painted: the questions and the measure of the panel round the icon held the main thread
    // for milliseconds just as the tray mapped the icon, and its first paint waited for them.
    enum class Start { atOnce, whenTold };
    explicit X11SystemTrayHost(QObject *parent = nullptr, Start start = Start::atOnce);
    ~X11SystemTrayHost() override;

    // Asks the desktop now, where the host waits to be told; its answers (the ink, the icon's size, the ground) are
    // reported before this returns. Once: later calls do nothing.
    void startWatching();

    std::optional<bool> present() const override { return m_present; }
    std::optional<QColor> iconInk() const override;
    std::optional<int> iconSize() const override { return m_iconSize; }
    std::optional<QColor> iconGround() const override { return m_ground; }
    void setIconWindow(quintptr window) override;

    // The commonest colour of the image's pixels outside the hole (channels taken 4 bits deep, then averaged within
    // the commonest class); none for an image with no pixel outside it.
    static std::optional<QColor> commonestColour(const QImage &image, const QRect &hole = {});
    // Whether the panel's drawing (the box round what it drew, in its own coordinates) may have changed the ground
    // measured last (the rectangle measured and the icon's, the same coordinates; an empty one when none was): three
    // quarters of it or more drawn anew, or what is behind the icon's centre.
    static bool redrawsGround(const QRect &drawn, const QRect &measured, const std::optional<QRect> &icon);

private:
    void watch();
    void readEvents();
    // Asks for the selection's owner and follows its window; reports a change.
    void readOwner();
    // Reads the owner's colours and icon size; reports a change.
    void readLook();
    // Whether a structure event may change the ground: the panel or the icon's window moved, changed hands or went,
    // or a window came where the panel is still to be found.
    bool aboutTheGround(const union _XEvent &event) const;
    // Finds the panel behind the icon (search: looks for it again where the icon is none of ours to find, else takes
    // the one found before) and measures its pixels; reports a change.
    void measureGround(bool search = true);
    // The largest dock window on the screen, its area in `area`; 0 where there is none.
    unsigned long largestDock(std::optional<QRect> &area);
    // The commonest colour of the panel's pixels round the icon (the whole panel where the icon is not on it); keeps
    // the areas it measured.
    std::optional<QColor> readGround(unsigned long panel, const QRect &area, const std::optional<QRect> &icon);
    // Reads in a later turn the events that replies brought into Xlib's queue.
    void readQueuedEventsLater();
    // The window whose drawing is followed (the panel), none to follow none.
    void followPanel(unsigned long window);

    X11Connection m_x;
    bool m_watching = false; // the desktop has been asked
    KdeComplementaryInk *m_panelInk = nullptr; // in a Plasma session only
    QSocketNotifier *m_notifier = nullptr;
    unsigned long m_selection = 0;
    unsigned long m_manager = 0;
    unsigned long m_owner = 0;
    unsigned long m_colors = 0;
    unsigned long m_iconSizeAtom = 0;
    unsigned long m_workArea = 0;
    std::optional<bool> m_present;
    std::optional<QColor> m_ink;
    std::optional<int> m_iconSize;
    unsigned long m_iconWindow = 0;
    bool m_iconDocked = false; // the last measure found the icon's window docked in a panel
    unsigned long m_panel = 0;
    unsigned long m_damage = 0;
    int m_damageEvent = -1; // XDamage's first event number; -1 without the extension
    std::optional<QColor> m_ground;
    // Where the last measure read the panel, and the icon's place there, in the panel's coordinates.
    QRect m_measuredArea;
    std::optional<QRect> m_iconArea;
};
