#include "platform/linux/LinuxAppCatalog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

const QString kDesktopEntryGroup = QStringLiteral("[Desktop Entry]");
const QString kDefaultApplicationsGroup = QStringLiteral("[Default Applications]");

QString unescaped(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out.append(u' ');
            break;
        case 'n':
            out.append(u'\n');
            break;
        case 't':
            out.append(u'\t');
            break;
        case 'r':
            out.append(u'\r');
            break;
        default:
            // "\\" and the list separator "\;" stand for the character itself.
            out.append(next);
        }
    }
    return out;
}

// The key-value lines of one group of an ini-like XDG file; empty when the file cannot be read.
QHash<QString, QString> readGroup(const QString &path, const QString &group)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inGroup = line == group;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first occurrence of a key counts; desktop files must not repeat one.
        if (!keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

bool isTrue(const QHash<QString, QString> &keys, const QString &key)
{
    return keys.value(key) == QLatin1String("true");
}

QStringList dataFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
}

// The mimeapps.list files in the order in which they count: per folder, the desktop-specific ones first.
QStringList mimeAppsFiles()
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (const QString &data : dataFolders())
        folders.append(data + QStringLiteral("/applications"));
    QStringList desktops;
    for (const QString &desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        desktops.append(desktop.toLower());
    QStringList files;
    for (const QString &folder : folders) {
        for (const QString &desktop : desktops)
            files.append(folder + u'/' + desktop + QStringLiteral("-mimeapps.list"));
        files.append(folder + QStringLiteral("/mimeapps.list"));
    }
    return files;
}

} // namespace

QHash<QString, QString> LinuxAppCatalog::readDesktopEntry(const QString &path)
{
    QHash<QString, QString> keys = readGroup(path, kDesktopEntryGroup);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        it.value() = unescaped(it.value());
    return keys;
}

QStringList LinuxAppCatalog::defaultHandlers(const QString &mimeType)
{
    QStringList ids;
    for (const QString &file : mimeAppsFiles())
        for (const QString &id :
             readGroup(file, kDefaultApplicationsGroup).value(mimeType).split(u';', Qt::SkipEmptyParts))
            if (!ids.contains(id.trimmed()))
                ids.append(id.trimmed());
    return ids;
}

QHash<QString, LinuxAppCatalog::Entry> LinuxAppCatalog::entriesById()
{
    QHash<QString, Entry> entries;
    for (const QString &data : dataFolders()) {
        const QString root = data + QStringLiteral("/applications");
        QHash<QString, Entry> here;
        QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The id of "applications/kde/okular.desktop" is "kde-okular.desktop".
            QString id = QDir(root).relativeFilePath(path);
            id.replace(u'/', u'-');
            if (entries.contains(id))
                continue;
            here.insert(id, Entry{{id, QString(), path}, readDesktopEntry(path)});
        }
        for (auto entry = here.begin(); entry != here.end(); ++entry) {
            entry->app.name = entry->keys.value(QStringLiteral("Name"));
            entries.insert(entry.key(), *entry);
        }
    }
    return entries;
}

std::optional<QString> LinuxAppCatalog::defaultBrowserName() const
{
    const QHash<QString, Entry> entries = entriesById();
    for (const QString &id : defaultHandlers(QStringLiteral("x-scheme-handler/https"))) {
        const auto entry = entries.constFind(id);
        // A handler that is not installed (or deleted with Hidden) gives way to the next one named.
        if (entry == entries.cend() || isTrue(entry->keys, QStringLiteral("Hidden")) || entry->app.name.isEmpty())
            continue;
        return entry->app.name;
    }
    return std::nullopt;
}

QList<InstalledApplication> LinuxAppCatalog::installedApplications() const
{
    QList<InstalledApplication> apps;
    const QHash<QString, Entry> entries = entriesById();
    for (const Entry &entry : entries) {
        if (entry.keys.value(QStringLiteral("Type")) != QLatin1String("Application") ||
            isTrue(entry.keys, QStringLiteral("NoDisplay")) || isTrue(entry.keys, QStringLiteral("Hidden")) ||
            entry.app.name.isEmpty())
            continue;
        apps.append(entry.app);
    }
    std::sort(apps.begin(), apps.end(),
              [](const InstalledApplication &a, const InstalledApplication &b) { return a.id < b.id; });
    return apps;
}
