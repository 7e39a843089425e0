#include "TestUtil.h"
#include "X11TestDesktop.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The applications the accessibility registry lists, by their connection on the accessibility bus: each one's process
// and name.
struct BusApplication {
    qint64 pid = 0;
    QString name;
};

QList<BusApplication> registeredApplications(QDBusConnection &bus)
{
    QList<BusApplication> found;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
        QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    const QDBusArgument children = reply.arguments().first().value<QDBusArgument>();
    QList<QPair<QString, QDBusObjectPath>> references;
    children.beginArray();
    while (!children.atEnd()) {
        QString service;
        QDBusObjectPath path;
        children.beginStructure();
        children >> service >> path;
        children.endStructure();
        references.append({service, path});
    }
    children.endArray();
    for (const auto &[service, path] : references) {
        BusApplication application;
        const QDBusReply<uint> pid = bus.interface()->servicePid(service);
        application.pid = pid.isValid() ? qint64(pid.value()) : 0;
        QDBusMessage nameCall = QDBusMessage::createMethodCall(
            service, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        nameCall << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
        const QDBusMessage name = bus.call(nameCall, QDBus::Block, 5000);
        if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty())
            application.name = name.arguments().first().value<QDBusVariant>().variant().toString();
        found.append(application);
    }
    return found;
}

} // namespace

// Under Qt's GTK 3 theme (GNOME's choice for Qt programs) GTK starts inside Quillon, and its accessibility bridge
// would list the process a second time on the accessibility bus, as an empty "Quillon3" beside Qt's "Quillon". Only
// Qt's application is listed; and the theme still runs (its file dialogs and colours).
TEST(AccessibilityBusX11Test, UnderTheGtkThemeTheProcessIsOneApplication)
{
    const QString theme = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes/libqgtk3.so");
    ASSERT_TRUE(QFile::exists(theme)) << "Qt's GTK 3 theme (Debian's qt6-gtk-platformtheme) is missing";

    const QDBusMessage addressReply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, 10000);
    ASSERT_EQ(addressReply.type(), QDBusMessage::ReplyMessage) << "no accessibility bus in the session";
    QDBusConnection bus =
        QDBusConnection::connectToBus(addressReply.arguments().first().toString(), QStringLiteral("quillon-test-a11y"));
    ASSERT_TRUE(bus.isConnected());

    UserSessionFolders session;
    session.env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
    session.env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    session.env.remove(QStringLiteral("NO_AT_BRIDGE"));
    session.env.remove(QStringLiteral("GTK_MODULES"));
    QProcess app;
    app.setProcessEnvironment(session.env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Quillon3"), {});
    ASSERT_TRUE(app.waitForStarted());
    const auto ofApp = [&] {
        QList<BusApplication> mine;
        for (const BusApplication &application : registeredApplications(bus))
            if (application.pid == app.processId())
                mine.append(application);
        return mine;
    };
    EXPECT_TRUE(pumpUntil([&] { return !ofApp().isEmpty(); }, 30000)) << "Quillon is on the accessibility bus";

    // A second start hands its arguments to the first and leaves once they are taken: by then the first has run its
    // event loop past its start, where GTK's bridge registers.
    QProcess second;
    second.setProcessEnvironment(session.env);
    second.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Quillon3"), {});
    ASSERT_TRUE(second.waitForStarted());
    EXPECT_TRUE(pumpUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitCode(), 0);

    const QList<BusApplication> mine = ofApp();
    QStringList names;
    for (const BusApplication &application : mine)
        names.append(application.name);
    EXPECT_EQ(names, QStringList{QStringLiteral("Quillon")}) << app.readAll().toStdString();

    app.terminate();
    if (!app.waitForFinished(10000))
        app.kill();
}
