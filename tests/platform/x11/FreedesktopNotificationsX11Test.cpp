// The quit's notice of what a full disk made it lose, handed to the session's notification server.
#include <gtest/gtest.h>

#include "BareSessionBus.h"

#include "platform/linux/FreedesktopNotifications.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <semaphore>

namespace {

// A notification server of the test's own on the session bus. It answers on a thread of its own: the call under test
// blocks the thread that makes it. Held, it answers nothing until released, as a hung server would.
class NotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    std::mutex mutex;
    QList<Shown> shown;
    std::binary_semaphore release{0};
    std::atomic<bool> held = false;

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint, const QString &, const QString &summary, const QString &body,
                             const QStringList &, const QVariantMap &hints, int)
    {
        if (held)
            release.acquire();
        std::lock_guard lock(mutex);
        shown.append({appName, summary, body, hints});
        return uint(shown.size());
    }
};

// The server on its thread and its own connection, owning the notification service's name while it lives.
class ServerOnThread {
public:
    explicit ServerOnThread(const QString &busAddress)
        : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("notification-server")))
    {
        server.moveToThread(&m_thread);
        m_thread.start();
        registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportScriptableSlots) &&
                     m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~ServerOnThread()
    {
        if (server.held)
            server.release.release();
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    NotificationServer server;
    bool registered = false;

private:
    QDBusConnection m_bus;
    QThread m_thread;
};

// The tests' session bus, on which nothing is activatable: what owns the notification service's name is the test's
// server alone, never a daemon the machine's desktops installed.
class FreedesktopNotificationsX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto failure = bus.start())
            FAIL() << failure->toStdString();
    }

    BareSessionBus bus;
};

} // namespace

// The server takes the notice: the summary and the body as given, critical so that it stays until the user closes it.
TEST_F(FreedesktopNotificationsX11Test, TheServerTakesTheNotice)
{
    ServerOnThread s(bus.address());
    ASSERT_TRUE(s.registered);
    FreedesktopNotifications notifications(bus.connection(QStringLiteral("quillon")));
    EXPECT_TRUE(notifications.notify("退出", "磁盘已满", QDeadlineTimer(30000)));
    std::lock_guard lock(s.server.mutex);
    ASSERT_EQ(s.server.shown.size(), 1);
    EXPECT_EQ(s.server.shown[0].appName, "Quillon");
    EXPECT_EQ(s.server.shown[0].summary, "退出");
    EXPECT_EQ(s.server.shown[0].body, "磁盘已满");
    EXPECT_EQ(s.server.shown[0].hints.value("urgency").toInt(), 2);
}

// No server on the bus, or one that does not answer: the call says so, and the quit waits no longer than its bound.
TEST_F(FreedesktopNotificationsX11Test, NoServerOrAHungOneEndsWithinTheBound)
{
    FreedesktopNotifications notifications(bus.connection(QStringLiteral("quillon")));
    {
        QElapsedTimer took;
        took.start();
        EXPECT_FALSE(notifications.notify("退出", "磁盘已满", QDeadlineTimer(30000)));
        EXPECT_LT(took.elapsed(), 10000) << "the bus says at once that nobody owns the name";
    }
    ServerOnThread s(bus.address());
    ASSERT_TRUE(s.registered);
    s.server.held = true;
    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(notifications.notify("退出", "磁盘已满", QDeadlineTimer(300)));
    EXPECT_GE(took.elapsed(), 250);
    EXPECT_LT(took.elapsed(), 10000);
}

#include "FreedesktopNotificationsX11Test.moc"
