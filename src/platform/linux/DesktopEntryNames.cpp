#include "platform/linux/DesktopEntryNames.h"

#include "platform/linux/LinuxAppCatalog.h"
#include "support/QueueFuture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <condition_variable>
#include <map>

namespace {

// What a name needs of an entry.
const QList<QByteArray> kKeysRead{"Type", "Hidden", "Name", "Name[zh_CN]", "StartupWMClass"};

QStringList applicationFolders()
{
    QStringList folders;
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders.append(data + QStringLiteral("/applications"));
    return folders;
}

// A folder's modification time; -1 when it does not exist.
qint64 folderStamp(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() ? info.lastModified().toMSecsSinceEpoch() : -1;
}

QString entryIdWithoutSuffix(QString id)
{
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

} // namespace

struct DesktopEntryNames::Shared {
    std::mutex mutex;
    std::condition_variable readEnded;
    std::optional<Index> index;
    bool reading = false;
};

// Every instance over the same folders shares one index and one read: the application keeps several (the active
// window's, the window list's, the accessibility reads'), and each reading the same few hundred files at the start
// took the processor from the first dictation four times over.
DesktopEntryNames::DesktopEntryNames()
{
    static std::mutex instancesMutex;
    static std::map<QStringList, std::weak_ptr<Shared>> instances;
    const QStringList roots = applicationFolders();
    const std::lock_guard lock(instancesMutex);
    std::erase_if(instances, [](const auto &entry) { return entry.second.expired(); });
    std::weak_ptr<Shared> &known = instances[roots];
    m_shared = known.lock();
    if (!m_shared) {
        m_shared = std::make_shared<Shared>();
        known = m_shared;
    }
}

// A read under way keeps what it shares alive and ends on its own.
DesktopEntryNames::~DesktopEntryNames() = default;

void DesktopEntryNames::startRead(const std::shared_ptr<Shared> &shared, std::unique_lock<std::mutex> &)
{
    if (shared->reading)
        return;
    shared->reading = true;
    workerPool().start([shared] {
        Index index = read(applicationFolders());
        std::lock_guard lock(shared->mutex);
        shared->index = std::move(index);
        shared->reading = false;
        shared->readEnded.notify_all();
    });
}

void DesktopEntryNames::refresh()
{
    const QStringList roots = applicationFolders();
    std::unique_lock lock(m_shared->mutex);
    const bool fresh = m_shared->index && m_shared->index->settled && m_shared->index->roots == roots &&
                       std::all_of(m_shared->index->folders.cbegin(), m_shared->index->folders.cend(),
                                   [](const auto &folder) { return folderStamp(folder.first) == folder.second; });
    if (!fresh)
        startRead(m_shared, lock);
}

bool DesktopEntryNames::waitForRead(int timeoutMs)
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->readEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [this] { return !m_shared->reading; });
}

std::optional<QString> DesktopEntryNames::nameFor(const std::optional<QString> &desktopFileID,
                                                  const QString &wmInstance, const QString &wmClass)
{
    refresh();
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->index)
        return std::nullopt;
    const Index &index = *m_shared->index;
    // An entry that hides itself (Hidden=true) is kept as an empty name: it hides an entry of a later folder too.
    const auto named = [&](const QString &id) -> std::optional<QString> {
        const QString name = index.byId.value(id);
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    };
    if (desktopFileID && !desktopFileID->isEmpty())
        if (const std::optional<QString> name = named(entryIdWithoutSuffix(desktopFileID->toLower())))
            return name;
    for (const QString &wm : {wmClass.toLower(), wmInstance.toLower()}) {
        if (wm.isEmpty())
            continue;
        if (const auto it = index.byWmClass.constFind(wm); it != index.byWmClass.cend())
            return *it;
        if (const std::optional<QString> name = named(wm))
            return name;
    }
    return std::nullopt;
}

DesktopEntryNames::Index DesktopEntryNames::read(const QStringList &roots)
{
    Index index;
    index.roots = roots;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QString &root : roots) {
        index.folders.append({root, folderStamp(root)});
        QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            const QString folder = folders.next();
            index.folders.append({folder, folderStamp(folder)});
        }
        QStringList files;
        QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        // One StartupWMClass named by several entries of a folder goes to the same one every time.
        std::sort(files.begin(), files.end());
        for (const QString &path : files) {
            // The id of "applications/kde/okular.desktop" is "kde-okular.desktop".
            QString id = QDir(root).relativeFilePath(path);
            id.replace(u'/', u'-');
            id = entryIdWithoutSuffix(id.toLower());
            if (index.byId.contains(id))
                continue;
            const QHash<QString, QString> keys = LinuxAppCatalog::readDesktopEntry(path, kKeysRead);
            const bool usable = keys.value(QStringLiteral("Type")) == QLatin1String("Application") &&
                                keys.value(QStringLiteral("Hidden")) != QLatin1String("true");
            QString name = usable ? keys.value(QStringLiteral("Name[zh_CN]")) : QString();
            if (usable && name.isEmpty())
                name = keys.value(QStringLiteral("Name"));
            index.byId.insert(id, name);
            const QString wmClass = keys.value(QStringLiteral("StartupWMClass")).toLower();
            if (!name.isEmpty() && !wmClass.isEmpty() && !index.byWmClass.contains(wmClass))
                index.byWmClass.insert(wmClass, name);
        }
    }
    // A folder's time moves only with the clock's tick: one changed a moment ago may change again unseen.
    index.settled = std::all_of(index.folders.cbegin(), index.folders.cend(),
                                [now](const auto &folder) { return now - folder.second > 2000; });
    return index;
}
