#pragma once

#include "browser/NativeHostInstaller.h"
#include "support/AppError.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class ChromeLauncher;
class Clipboard;

// Helps the user install the companion extension: from its store page, or as the unpacked copy the application
// carries, released into the data directory and loaded in Chrome's developer mode. No state of its own; main thread.
namespace ChromeExtensionSetup {

// A file of the unpacked extension is missing from the application's resources.
class MissingResourceError : public AppError {
public:
    explicit MissingResourceError(const QString &name)
        : AppError(QStringLiteral("安装包里缺少扩展文件 ") + name)
        , m_name(name)
    {}
    // The error's code in the application's domain.
    int code() const { return 1; }
    const QString &name() const { return m_name; }

private:
    QString m_name;
};

// Where the application's copy of the extension lives.
inline const QString defaultResourceRoot = QStringLiteral(":/extension");

// The ten files of the unpacked extension, in the order they are released.
const QStringList &files();

// The folder "extension" in the data directory, where the unpacked extension is released.
QString folderURL();
// The extension's page in the Chrome Web Store.
QUrl storeURL();
// Chrome's page of installed extensions.
QUrl extensionsPageURL();

// Installs the native-messaging host manifest (its failure is passed on and nothing else happens), creates the
// folder and writes the ten files into it, each atomically over an older copy; other files in the folder stay.
// Throws NativeHostInstallError, MissingResourceError or an AppError with the file system's text. Returns the folder.
QString prepareFolder(const QString &resourceRoot = defaultResourceRoot, const QString &folder = folderURL(),
                      const QString &hostPath = NativeHostInstaller::hostExecutableURL());
// The "version" text of "manifest.json" in the folder, or of the carried copy without a folder; none when the file is
// missing, unreadable, no JSON object or its "version" is no text.
std::optional<QString> manifestVersion(const std::optional<QString> &folder,
                                       const QString &resourceRoot = defaultResourceRoot);
// False only when the released copy and the carried copy both have a version and the two are equal.
bool needsUpdate(const QString &resourceRoot = defaultResourceRoot, const QString &folder = folderURL());

// The store page in Chrome when it is installed, else with the default handler.
void openInChrome(ChromeLauncher &launcher);
// Chrome's extensions page, only through Chrome; nothing when it is not installed.
void openExtensionsPage(ChromeLauncher &launcher);
// The clipboard then holds exactly the folder's path as plain text.
void copyFolderPath(Clipboard &clipboard, const QString &folder = folderURL());

} // namespace ChromeExtensionSetup
