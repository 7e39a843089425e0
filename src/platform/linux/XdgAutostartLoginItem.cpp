/*
 * Keeps the start at login as the presence of one file: registering writes it whole, unregistering
 * deletes it, and the status is read from the file at each call, so a change made by the desktop
 * shows at once. The command is used only when writing; it is not compared with what an existing
 * entry runs.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include "support/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

XdgAutostartLoginItem::XdgAutostartLoginItem(QString command)
    : m_command(std::move(command))
{}

QString XdgAutostartLoginItem::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/quillon.desktop");
}

QString XdgAutostartLoginItem::entryText(const QString &command)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillon\n"
                          "Exec=%1\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(command);
}

LoginItemStatus XdgAutostartLoginItem::status() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return LoginItemStatus::notRegistered;
    bool inEntryGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntryGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        // Other groups, such as desktop actions, may carry keys of their own; only those of the
        // entry's group count.
        if (!inEntryGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == QStringLiteral("Hidden") &&
            line.mid(equals + 1).trimmed() == QStringLiteral("true"))
            return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

bool XdgAutostartLoginItem::registerItem(QString *error)
{
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    // A new account may have no autostart folder yet; one that exists counts as success.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("无法创建文件夹 %1").arg(folder);
        return false;
    }
    return FileUtil::writeAtomically(path, entryText(m_command).toUtf8(), error);
}

bool XdgAutostartLoginItem::unregisterItem(QString *error)
{
    QFile file(entryPath());
    // A missing entry is already the wanted state, so unregistering twice succeeds and leaves the
    // error untouched.
    if (!file.exists() || file.remove())
        return true;
    *error = file.errorString();
    return false;
}
