/*
 * Reads the .desktop files of the XDG data folders to list applications, find them by name or
 * identifier, start them and match them to open windows. Most queries begin with entriesById,
 * which walks the disk again on each call, so results follow the files as they are and a caller in
 * a loop pays for every call. Filters such as visible come after that walk, since a hidden entry
 * must still mask another of its id. execArguments turns an Exec line into a program and its
 * arguments for both openCommand and launch.
 */
#include "platform/linux/LinuxAppCatalog.h"

#include "platform/ApplicationAliases.h"
#include "platform/WindowSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <string_view>

namespace {

// The brackets belong to the constants because readGroup compares them with the whole header line.
const QString kDesktopEntryGroup = QStringLiteral("[Desktop Entry]");
const QString kDefaultApplicationsGroup = QStringLiteral("[Default Applications]");

// One pass from left to right, so an escaped backslash followed by "n" gives a backslash and an
// "n", not a line break. "a\sb" becomes "a b", and a lone backslash at the end is kept.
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

// The key-value lines of one group of an ini-like XDG file, only the wanted keys where some are named; empty when the
// file cannot be read. Lines are looked at as bytes and only the kept ones decoded: an entry carries its name, comment
// and keywords in a hundred languages, and the desktop's few hundred entries are read at every start.
QHash<QString, QString> readGroup(const QString &path, const QString &group, const QList<QByteArray> &wanted = {})
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    QByteArray bytes = file.readAll();
    // A byte order mark before the first group (an editor's) is not part of its line.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QByteArray header = group.toUtf8();
    const auto isWanted = [&wanted](QByteArrayView key) {
        const std::string_view name(key.data(), size_t(key.size()));
        return wanted.isEmpty() || std::any_of(wanted.cbegin(), wanted.cend(), [name](const QByteArray &w) {
                   return std::string_view(w.constData(), size_t(w.size())) == name;
               });
    };
    bool inGroup = false;
    for (qsizetype from = 0; from < bytes.size();) {
        // A last line without a line break runs to the end of the file.
        qsizetype end = bytes.indexOf('\n', from);
        if (end < 0)
            end = bytes.size();
        // The view points into bytes, which must not be changed while the loop runs.
        const QByteArrayView line = QByteArrayView(bytes).sliced(from, end - from).trimmed();
        from = end + 1;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // The whole line has to match, so the keys of "[Desktop Action new]" never mix with
            // those of "[Desktop Entry]".
            inGroup = line == QByteArrayView(header);
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || equals <= 0 || !isWanted(line.first(equals).trimmed()))
            continue;
        const QString key = QString::fromUtf8(line.first(equals)).trimmed();
        // The first occurrence of a key counts; desktop files must not repeat one.
        if (!keys.contains(key))
            keys.insert(key, QString::fromUtf8(line.sliced(equals + 1)).trimmed());
    }
    return keys;
}

// Only the exact text "true" counts; a missing key reads as empty and so as false.
bool isTrue(const QHash<QString, QString> &keys, const QString &key)
{
    return keys.value(key) == QLatin1String("true");
}

// The user's own folder comes first, and entriesById relies on this order to let it override the
// system's.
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
    // "ubuntu:GNOME" makes each folder give ubuntu-mimeapps.list, gnome-mimeapps.list and then
    // mimeapps.list. The names are put in lower case because the files are named that way.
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

QHash<QString, QString> LinuxAppCatalog::readDesktopEntry(const QString &path, const QList<QByteArray> &wanted)
{
    QHash<QString, QString> keys = readGroup(path, kDesktopEntryGroup, wanted);
    // This undoes only the escapes of the file format. Exec has a second layer, its quoting: a
    // quoted "\\$" in the file becomes "\$" here, and execArguments then makes it "$".
    for (auto it = keys.begin(); it != keys.end(); ++it)
        it.value() = unescaped(it.value());
    return keys;
}

// Ids in order of preference, whether installed or not, so callers look them up in entriesById.
// Files reading "a.desktop;b.desktop;" and "b.desktop;c.desktop;" give a, b, c: a repeated id
// keeps its first place.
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
        // Collected apart from entries, so that the check for a known id sees earlier folders
        // only.
        QHash<QString, Entry> here;
        QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The id of "applications/kde/okular.desktop" is "kde-okular.desktop".
            QString id = QDir(root).relativeFilePath(path);
            id.replace(u'/', u'-');
            // An earlier folder's entry wins even when it says Hidden: this is how a user's copy
            // removes a system application. Filtering such entries out here would bring the
            // system's back.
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

// Takes the handler of https links as the browser. NoDisplay is not looked at, so an entry kept
// out of menus can still be the answer.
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

// Decides what may be offered to the user. openCommand has a looser test of its own, because an
// entry with NoDisplay may still open files.
bool LinuxAppCatalog::visible(const Entry &entry)
{
    return entry.keys.value(QStringLiteral("Type")) == QLatin1String("Application") &&
           !isTrue(entry.keys, QStringLiteral("NoDisplay")) && !isTrue(entry.keys, QStringLiteral("Hidden")) &&
           !entry.app.name.isEmpty();
}

QList<InstalledApplication> LinuxAppCatalog::installedApplications() const
{
    QList<InstalledApplication> apps;
    const QHash<QString, Entry> entries = entriesById();
    for (const Entry &entry : entries) {
        if (!visible(entry))
            continue;
        apps.append(entry.app);
    }
    // QHash has no fixed order; sorting by id makes the same files give the same list each time.
    std::sort(apps.begin(), apps.end(),
              [](const InstalledApplication &a, const InstalledApplication &b) { return a.id < b.id; });
    return apps;
}

// Groups the visible entries by the data folder they came from. A system entry overridden by the
// user's copy is listed under the user's folder only, since entriesById has already dropped the
// other.
QList<QList<LinuxAppCatalog::Entry>> LinuxAppCatalog::entriesByFolder()
{
    const QHash<QString, Entry> entries = entriesById();
    QList<QList<Entry>> folders;
    QStringList data = dataFolders();
    // The user's folder comes first in the XDG order; a search by name looks at the system's first.
    std::reverse(data.begin(), data.end());
    for (const QString &folder : data) {
        // The closing slash keeps a sibling such as "applications-old" from matching as a prefix.
        const QString root = QDir(folder + QStringLiteral("/applications")).absolutePath() + u'/';
        QList<Entry> here;
        for (const Entry &entry : entries)
            if (visible(entry) && QFileInfo(entry.app.path).absoluteFilePath().startsWith(root))
                here.append(entry);
        std::sort(here.begin(), here.end(), [](const Entry &a, const Entry &b) { return a.app.id < b.app.id; });
        folders.append(here);
    }
    return folders;
}

// Tries the aliases in their order and then the identifier itself. The ids are put in lower case
// for the comparison but the aliases are not, so an alias must already be in lower case to match.
std::optional<InstalledApplication> LinuxAppCatalog::installedByIdentifier(const QString &identifier) const
{
    const QHash<QString, Entry> entries = entriesById();
    QStringList ids = ApplicationAliases::keysFor(identifier);
    ids.append(identifier.toLower());
    for (const QString &wanted : ids)
        for (const Entry &entry : entries) {
            QString id = entry.app.id.toLower();
            // The "*.desktop" filter in entriesById guarantees these 8 characters:
            // "org.kde.okular.desktop" leaves "org.kde.okular".
            id.chop(8); // ".desktop"
            if (id == wanted && visible(entry))
                return entry.app;
        }
    return std::nullopt;
}

std::optional<InstalledApplication> LinuxAppCatalog::installedByName(const QString &name) const
{
    const QString wanted = name.toLower();
    // Every name starts with the empty text, so without this the first application found would be
    // returned.
    if (wanted.isEmpty())
        return std::nullopt;
    // Both passes finish in one folder before the next is tried: "fire" finds a system "Firefox"
    // by its beginning even if the user's folder holds an application named exactly "Fire".
    for (const QList<Entry> &folder : entriesByFolder()) {
        for (const Entry &entry : folder)
            if (entry.app.name.toLower() == wanted)
                return entry.app;
        for (const Entry &entry : folder)
            if (entry.app.name.toLower().startsWith(wanted))
                return entry.app;
    }
    return std::nullopt;
}

std::optional<QStringList> LinuxAppCatalog::execArguments(const QString &exec, const QString &file)
{
    QStringList args;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    // The argument that received the file; the first file or URL code takes it, later ones are dropped.
    qsizetype fileArgument = -1;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // Inside quotes, spaces and percent signs are plain text, and a backslash escapes only the
        // quote, the backtick, the dollar sign and itself.
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current.append(exec.at(++i));
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (inArgument)
                args.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        // A quote does not start a new argument by itself: a"b c"d is the single argument "ab cd".
        inArgument = true;
        if (c == u'"') {
            quoted = true;
        } else if (c == u'%' && i + 1 < exec.size()) {
            // The character after the percent sign is consumed whatever it is, so an unknown code
            // vanishes as a whole. A percent sign that ends the line is kept as text.
            const QChar code = exec.at(++i);
            if (code == u'%') {
                current.append(u'%');
            } else if (!file.isEmpty() && fileArgument < 0 && QStringLiteral("fFuU").contains(code)) {
                // The current argument is not in args yet, so the size is the index it will get.
                fileArgument = args.size();
                current.append(code == u'f' || code == u'F' ? file : QUrl::fromLocalFile(file).toString());
            }
            // The icon, the name, the entry's location and further files: none of them is passed.
        } else {
            current.append(c);
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument && !current.isEmpty())
        args.append(current);
    // A field code never stands for the program.
    if (fileArgument == 0)
        return std::nullopt;
    // A code that expands to nothing, like %i in "view %i -n", leaves an empty argument behind,
    // which the program would otherwise receive.
    args.removeAll(QString());
    if (args.isEmpty())
        return std::nullopt;
    // An entry that names no file code is still given the file, after its own arguments.
    if (!file.isEmpty() && fileArgument < 0)
        args.append(file);
    return args;
}

// The type's default handlers come first, then every other entry naming the type; the first whose
// Exec line yields a command is used. Only the text is judged, not whether the program can be
// started.
std::optional<QStringList> LinuxAppCatalog::openCommand(const QString &mimeType, const QString &file)
{
    const QHash<QString, Entry> entries = entriesById();
    const auto usable = [](const Entry &entry) {
        return entry.keys.value(QStringLiteral("Type")) == QLatin1String("Application") &&
               !isTrue(entry.keys, QStringLiteral("Hidden"));
    };
    // The pointers lead into entries, which must stay alive and unchanged while they are used.
    QList<const Entry *> candidates;
    for (const QString &id : defaultHandlers(mimeType)) {
        const auto entry = entries.constFind(id);
        if (entry != entries.cend() && usable(*entry))
            candidates.append(&*entry);
    }
    // Without a usable default: the installed applications that say they handle the type, by id.
    QStringList ids = entries.keys();
    std::sort(ids.begin(), ids.end());
    for (const QString &id : ids) {
        const Entry &entry = *entries.constFind(id);
        // Compared item by item, so "image/png" is not found inside a longer type's name.
        if (usable(entry) && entry.keys.value(QStringLiteral("MimeType")).split(u';').contains(mimeType))
            candidates.append(&entry);
    }
    for (const Entry *entry : candidates)
        if (const auto args = execArguments(entry->keys.value(QStringLiteral("Exec")), file))
            return args;
    return std::nullopt;
}

// The entry is read again from its path, so a change made since the application was listed takes
// effect.
bool LinuxAppCatalog::launch(const InstalledApplication &app) const
{
    const auto args = execArguments(readDesktopEntry(app.path).value(QStringLiteral("Exec")));
    if (!args)
        return false;
    QStringList rest = *args;
    // execArguments never returns an empty list, so there is a program to take.
    const QString program = rest.takeFirst();
    // Started directly, never through a shell: the entry's text cannot run anything but its own program.
    return QProcess::startDetached(program, rest);
}

// Gives one application per identity, in the order in which clientOrder first names a window of
// it. Windows are matched to desktop entries for a name and a file, then identified through the
// aliases; those that share an identifier are merged.
QList<RunningApplication> LinuxAppCatalog::runningApplications() const
{
    QList<RunningApplication> apps;
    const QList<DesktopWindow> windows = m_windows.windows();
    QHash<quint64, DesktopWindow> byId;
    for (const DesktopWindow &w : windows)
        byId.insert(w.id, w);
    const QHash<QString, Entry> entries = entriesById();
    const QString locale = QStringLiteral("Name[zh_CN]");

    // The window's own desktop-file id, else the entry whose StartupWMClass or file name is its WM_CLASS.
    const auto entryFor = [&](const DesktopWindow &w) -> const Entry * {
        if (w.desktopFileID) {
            QString id = *w.desktopFileID;
            // Windows may give the id without its suffix, while the keys of entries carry it.
            if (!id.endsWith(QLatin1String(".desktop")))
                id += QStringLiteral(".desktop");
            if (const auto it = entries.constFind(id); it != entries.cend())
                return &*it;
        }
        for (const QString &wm : {w.wmClass, w.wmInstance}) {
            // Most entries have no StartupWMClass, which reads as empty, so an empty class would
            // match the first of them.
            if (wm.isEmpty())
                continue;
            for (const Entry &entry : entries)
                if (entry.keys.value(QStringLiteral("StartupWMClass")).compare(wm, Qt::CaseInsensitive) == 0)
                    return &entry;
            for (const Entry &entry : entries)
                if (entry.app.id.compare(wm + QStringLiteral(".desktop"), Qt::CaseInsensitive) == 0)
                    return &entry;
        }
        return nullptr;
    };
    const auto describe = [&](const DesktopWindow &w) {
        RunningApplication app;
        const Entry *entry = entryFor(w);
        // Without a matching entry the window's own id is still passed on, so it can be identified
        // even if its desktop file was not found.
        const std::optional<QString> desktopID = entry ? std::optional<QString>(entry->app.id) : w.desktopFileID;
        const FrontApplication identity = ApplicationAliases::identify(w.pid, w.wmInstance, w.wmClass, desktopID);
        app.identifier = identity.bundleID;
        app.pid = w.pid;
        if (entry) {
            app.desktopFile = entry->app.path;
            app.name = entry->keys.value(locale, entry->app.name);
        }
        if (app.name.isEmpty())
            app.name = w.wmClass.isEmpty() ? w.wmInstance : w.wmClass;
        return app;
    };

    QHash<QString, qsizetype> seen;
    for (const quint64 id : m_windows.clientOrder()) {
        const auto w = byId.constFind(id);
        // The order and the windows come from two separate calls, so an id may have no window
        // here.
        if (w == byId.cend() || !w->normal)
            continue;
        RunningApplication app = describe(*w);
        if (app.identifier.isEmpty() || seen.contains(app.identifier))
            continue;
        // The topmost ordinary window of the same identity.
        for (const DesktopWindow &other : windows)
            if (other.normal && describe(other).identifier == app.identifier) {
                // The first match counts, so windows() has to list the topmost first. The search
                // cannot fail, as w itself is in the list. The pid stays that of w and may differ
                // from this window's.
                app.window = other.id;
                break;
            }
        seen.insert(app.identifier, apps.size());
        apps.append(app);
    }
    return apps;
}
