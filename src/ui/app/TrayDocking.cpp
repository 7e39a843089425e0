/*
 * Combines Qt's one look at the tray, taken in show(), with the host's later reports into a single
 * presence flag, and signals only when that flag changes.
 */
#include "ui/app/TrayDocking.h"

#include "platform/SystemTrayHost.h"
#include "support/Log.h"

#include <QSystemTrayIcon>

TrayDocking::TrayDocking(QSystemTrayIcon &icon, SystemTrayHost &host, QObject *parent)
    : QObject(parent)
    , m_icon(icon)
    , m_host(host)
{
    connect(&m_host, &SystemTrayHost::presenceChanged, this, &TrayDocking::hostChanged);
}

bool TrayDocking::show()
{
    m_trayAtShow = QSystemTrayIcon::isSystemTrayAvailable();
    m_present = m_trayAtShow || m_host.present().value_or(false);
    m_icon.show();
    return m_present;
}

void TrayDocking::hostChanged()
{
    const bool host = m_host.present().value_or(false);
    // The first report settles m_statusNotifier for good: Qt saw a tray but the host has none
    // gives true, and later reports of false then leave the icon present.
    if (!m_hostAnswered) {
        m_hostAnswered = true;
        m_statusNotifier = m_trayAtShow && !host;
    }
    const bool present = host || m_statusNotifier;
    if (present == m_present)
        return;
    m_present = present;
    if (present)
        Log::write(QStringLiteral("[App] 托盘图标已显示"));
    Q_EMIT trayPresenceChanged(present);
}

#include "moc_TrayDocking.cpp"
