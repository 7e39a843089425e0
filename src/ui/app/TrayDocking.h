#pragma once

#include <QObject>

class QSystemTrayIcon;
class SystemTrayHost;

// The tray icon and the desktop's tray. The icon is shown whatever the tray: Qt docks a shown icon once a tray comes
// (a panel that starts after Quillon, as at login, where the autostart entry and the panel start together) and follows
// the tray from then on, while an icon left hidden for want of a tray at the start would never appear. Whether a tray
// holds the icon decides what the start shows in its place.
class TrayDocking final : public QObject {
    Q_OBJECT
public:
    TrayDocking(QSystemTrayIcon &icon, SystemTrayHost &host, QObject *parent = nullptr);

    // Shows the icon; whether a tray takes it now (Qt's own look, a StatusNotifierItem host included, or the host's
    // answer where it has one already).
    bool show();
    // Whether the icon has a tray to sit in.
    bool trayPresent() const { return m_present; }

Q_SIGNALS:
    void trayPresenceChanged(bool present);

private:
    void hostChanged();

    QSystemTrayIcon &m_icon;
    SystemTrayHost &m_host;
    // The tray Qt found at the start is none of the X desktop's (a StatusNotifierItem host on the session bus), whose
    // coming and going the host does not see: it counts as there for the life of the process.
    bool m_trayAtShow = false;
    bool m_statusNotifier = false;
    bool m_hostAnswered = false;
    bool m_present = false;
};
