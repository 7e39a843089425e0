// The tray icon under a StatusNotifierItem host (UKUI's panel, LXQt's): the host draws the icon and asks the item,
// over the session bus, to act on a click.
#include "FakeSystemTrayHost.h"
#include "TestUtil.h"

#include "ui/app/StatusIcon.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// The panel's watcher of status items, on the connection Qt's tray uses, where Qt asks whether a host is there.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service) { m_items.append(service); }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    QStringList m_items;
};

} // namespace

// UKUI's panel asks the item for its menu (ContextMenu) whenever its own copy of the exported menu is not ready: Qt
// passes the request on and shows nothing, and a right click opened no menu. Asked, the icon opens its menu.
TEST(StatusNotifierMenuX11Test, TheMenuOpensWhenThePanelAsksTheItemForIt)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "run under dbus-run-session";
    StatusNotifierWatcher watcher;
    ASSERT_TRUE(bus.registerService(kWatcher));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));

    FakeSystemTrayHost host{false};
    StatusIcon icon(host);
    QMenu menu;
    menu.addAction(QStringLiteral("打开 Quillon"));
    icon.trayIcon()->setContextMenu(&menu);
    icon.trayIcon()->show();
    ASSERT_TRUE(pumpUntil([&] { return !watcher.items().isEmpty(); })) << "the icon registers as a status item";

    // The panel is another program: its own connection.
    QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("panel"));
    ASSERT_TRUE(panel.isConnected());
    QDBusMessage ask =
        QDBusMessage::createMethodCall(watcher.items().constFirst(), QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ContextMenu"));
    ask << 1200 << 10;
    const QDBusPendingCall answer = panel.asyncCall(ask);
    EXPECT_TRUE(pumpUntil([&] { return menu.isVisible(); })) << "the menu opens";
    EXPECT_TRUE(pumpUntil([&] { return answer.isFinished(); }));
    EXPECT_FALSE(answer.isError()) << answer.error().message().toStdString();

    // Asked again while it is open (a second click), it stays open.
    const QDBusPendingCall again = panel.asyncCall(ask);
    EXPECT_TRUE(pumpUntil([&] { return again.isFinished(); }));
    drainEvents();
    EXPECT_TRUE(menu.isVisible());
    menu.close();

    icon.trayIcon()->hide();
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    bus.unregisterService(kWatcher);
}

#include "StatusNotifierMenuX11Test.moc"
