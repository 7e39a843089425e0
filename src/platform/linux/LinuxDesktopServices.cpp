/*
 * Opens addresses, reveals files and opens text files through two replaceable functions, one that
 * opens an address and one that starts a program. The delegated constructor fills in whichever was
 * left empty, so the methods call them without a check. Revealing asks the file manager on the
 * session bus and falls back to opening the containing folder, at once when the service is out of
 * reach or later from the event loop when the call fails.
 */
#include "platform/linux/LinuxDesktopServices.h"

#include "platform/linux/LinuxAppCatalog.h"
#include "support/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

LinuxDesktopServices::LinuxDesktopServices()
    : LinuxDesktopServices(Options{})
{}

LinuxDesktopServices::LinuxDesktopServices(Options options)
    : m_options(std::move(options))
{
    if (!m_options.open)
        m_options.open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_options.start)
        m_options.start = [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        };
}

bool LinuxDesktopServices::openURL(const QUrl &url)
{
    return m_options.open(url);
}

namespace {

// Running now, or startable by the bus on demand.
bool serviceAvailable(const QDBusConnection &bus, const QString &name)
{
    QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon)
        return false;
    if (daemon->isServiceRegistered(name).value())
        return true;
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    // An error reply counts as no activatable services, which sends reveal() to its folder
    // fallback.
    return activatable.isValid() && activatable.value().contains(name);
}

} // namespace

bool LinuxDesktopServices::reveal(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    // The last component is dropped: for /home/u/a.txt the fallback opens /home/u, and for the
    // directory /home/u/docs it opens /home/u as well.
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !serviceAvailable(bus, m_options.fileManagerService))
        return m_options.open(folder);

    QDBusMessage call =
        QDBusMessage::createMethodCall(m_options.fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs, not plain paths, and a startup id as its second
    // argument.
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
    // Asynchronous: a file manager that is slow to start must not hold the window; a refusal opens the folder.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // Copied so that the handler does not reach through this: the reply may come after the
    // services object is gone.
    auto open = m_options.open;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, open, folder] {
        if (watcher->isError()) {
            Log::line(QStringLiteral("[Desktop] 文件管理器未能显示文件: %@"), {watcher->error().message()});
            open(folder);
        }
        // Deferred, because the watcher is still emitting the signal that runs this handler.
        watcher->deleteLater();
    });
    // Only says that the call was sent; a later failure shows in the log and as an opened folder.
    return true;
}

bool LinuxDesktopServices::openTextFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    std::optional<QStringList> command =
        LinuxAppCatalog::openCommand(QStringLiteral("text/plain"), info.absoluteFilePath());
    if (!command) {
        Log::line(QStringLiteral("[Desktop] 没有打开纯文本的默认应用: %@"), {path});
        return false;
    }
    // takeFirst() needs a non-empty list and leaves just the arguments in the command.
    const QString program = command->takeFirst();
    return m_options.start(program, *command);
}
