/*
 * Checks how a file is shown to the user: by asking a file manager over D-Bus, or by opening the
 * file's folder when no file manager answers. The test plays both outside parties. It registers a
 * recording file manager on the session bus, and passes in a function that notes the URLs to open
 * instead of opening them. It needs a session bus and a turning event loop.
 */
#include "platform/linux/LinuxDesktopServices.h"

#include "TestUtil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file manager on the session bus that records what it was asked to show.
class RecordingFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;

public Q_SLOTS:
    // Adds to the list rather than replacing it, so a second request would show up in the
    // comparison.
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

// The process ID keeps test runs on one bus from claiming each other's name. The letter before it
// is needed, as no part of a well-known bus name may begin with a digit.
QString uniqueServiceName(const char *what)
{
    return QStringLiteral("org.quillon.test.%1.p%2").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid());
}

} // namespace

TEST(DesktopServicesRevealTest, AskTheFileManagerElseOpenTheFolder)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("日志 1.jsonl"));
    // Creates the file, empty: one that does not exist would be refused.
    QFile(file).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";

    // A file manager answers: the file's URI reaches it, nothing is opened.
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fm"));
    RecordingFileManager manager;
    const QString name = uniqueServiceName("fm");
    ASSERT_TRUE(serviceBus.registerService(name));
    ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                          QDBusConnection::ExportAllSlots));
    // Shared by both services below: it must still be empty after the first, so the one entry at
    // the end comes from the second.
    QList<QUrl> opened;
    LinuxDesktopServices services({name, [&opened](const QUrl &url) {
                                       opened.append(url);
                                       return true;
                                   }});
    EXPECT_TRUE(services.reveal(file));
    // The recorder lives in this thread, so its slot runs when the event loop turns, which can be
    // after reveal() has returned.
    ASSERT_TRUE(pumpUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
    EXPECT_TRUE(opened.isEmpty());

    // Nobody owns the name: the folder is opened instead.
    LinuxDesktopServices without({uniqueServiceName("none"), [&opened](const QUrl &url) {
                                      opened.append(url);
                                      return true;
                                  }});
    EXPECT_TRUE(without.reveal(file));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    // A missing file is refused.
    EXPECT_FALSE(without.reveal(dir.filePath(QStringLiteral("gone"))));
    serviceBus.unregisterService(name);
    QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
}

#include "DesktopServicesRevealTest.moc"
