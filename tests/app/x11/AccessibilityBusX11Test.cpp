#include "AtspiBusClient.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include <QCoreApplication>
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

QList<BusApplication> registeredApplications(AtspiBusClient &bus)
{
    QList<BusApplication> found;
    for (const AtspiBusClient::Node &application : bus.applications())
        found.append(
            {bus.processOf(application).value_or(0), bus.property(application, QStringLiteral("Name")).toString()});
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

    AtspiBusClient bus(QStringLiteral("quillon-test-a11y"));
    ASSERT_FALSE(bus.error()) << bus.error()->toStdString();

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
