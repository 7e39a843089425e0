/*
 * Releases the bundled extension into a folder on disk, tells whether that copy differs from the
 * bundled one, and opens the pages used to install it. prepareFolder registers the native host,
 * then copies the names from files() in order. needsUpdate reads both manifests through
 * manifestVersion and compares the results.
 */
#include "browser/ChromeExtensionSetup.h"

#include "browser/BrowserIdentity.h"
#include "platform/ChromeLauncher.h"
#include "platform/Clipboard.h"
#include "stores/StoreIO.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace ChromeExtensionSetup {

namespace {

class FileError : public AppError {
public:
    using AppError::AppError;
};

QString join(const QString &folder, const QString &name)
{
    return folder + u'/' + name;
}

} // namespace

const QStringList &files()
{
    // The manifest comes last on purpose of order: if a copy of 1.2 over 1.1 fails at popup.js,
    // the folder's manifest still says 1.1 and needsUpdate stays true.
    static const QStringList names{QStringLiteral("sw.js"),        QStringLiteral("url_policy.js"),
                                   QStringLiteral("popup.html"),   QStringLiteral("popup.css"),
                                   QStringLiteral("popup.js"),     QStringLiteral("icon-16.png"),
                                   QStringLiteral("icon-32.png"),  QStringLiteral("icon-48.png"),
                                   QStringLiteral("icon-128.png"), QStringLiteral("manifest.json")};
    return names;
}

QString folderURL()
{
    // Computed on the first call and kept, so a later change of the data directory is not seen.
    static const QString folder = join(appSupportDirectory(), QStringLiteral("extension"));
    return folder;
}

QUrl storeURL()
{
    return QUrl(BrowserIdentity::extensionStoreURL());
}

QUrl extensionsPageURL()
{
    return QUrl(QStringLiteral("chrome://extensions/"));
}

QString prepareFolder(const QString &resourceRoot, const QString &folder, const QString &hostPath)
{
    NativeHostInstaller::install(hostPath);
    // mkpath also succeeds when the folder already exists, so a repeated release passes here.
    if (!QDir().mkpath(folder))
        throw FileError(folder + QStringLiteral(": 无法创建文件夹"));
    for (const QString &name : files()) {
        QFile resource(join(resourceRoot, name));
        if (!resource.exists())
            throw MissingResourceError(name);
        if (!resource.open(QIODevice::ReadOnly))
            throw FileError(resource.fileName() + QStringLiteral(": ") + resource.errorString());
        const QByteArray bytes = resource.readAll();
        QSaveFile copy(join(folder, name));
        // QSaveFile replaces the target only on commit, so a failure keeps the older file; files
        // copied earlier in the loop stay new.
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit())
            throw FileError(copy.fileName() + QStringLiteral(": ") + copy.errorString());
    }
    return folder;
}

std::optional<QString> manifestVersion(const std::optional<QString> &folder, const QString &resourceRoot)
{
    QFile file(join(folder.value_or(resourceRoot), QStringLiteral("manifest.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Invalid JSON gives an empty object here, so the lookup is harmless before the check below.
    const QJsonValue version = document.object().value(QStringLiteral("version"));
    if (!document.isObject() || !version.isString())
        return std::nullopt;
    return version.toString();
}

bool needsUpdate(const QString &resourceRoot, const QString &folder)
{
    const std::optional<QString> released = manifestVersion(folder, resourceRoot);
    const std::optional<QString> carried = manifestVersion(std::nullopt, resourceRoot);
    // Compares text for equality, not order: a released 1.3 against a carried 1.2 also counts as
    // needing an update.
    return !released || !carried || *released != *carried;
}

void openInChrome(ChromeLauncher &launcher)
{
    if (launcher.isChromeInstalled())
        launcher.openInChrome(storeURL());
    else
        launcher.openWithDefault(storeURL());
}

void openExtensionsPage(ChromeLauncher &launcher)
{
    if (launcher.isChromeInstalled())
        launcher.openInChrome(extensionsPageURL());
}

void copyFolderPath(Clipboard &clipboard, const QString &folder)
{
    clipboard.writeText(QDir::toNativeSeparators(folder));
}

} // namespace ChromeExtensionSetup
