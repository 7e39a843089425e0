#pragma once

#include "platform/AppCatalog.h"

#include <QHash>
#include <QString>

// The XDG desktop entries ("applications" under each XDG data folder, the user's first) and the XDG default
// applications ("mimeapps.list" along its chain of config and data folders). The folders are taken from the
// environment at every call.
class LinuxAppCatalog final : public AppCatalog {
public:
    std::optional<QString> defaultBrowserName() const override;
    QList<InstalledApplication> installedApplications() const override;

    // The keys of the "[Desktop Entry]" group of one desktop file, locale variants ("Name[zh_CN]") under their own
    // keys, escapes of string values resolved; empty when the file cannot be read.
    static QHash<QString, QString> readDesktopEntry(const QString &path);
    // The desktop-file ids that the files along the chain name as default handlers of a MIME type, in order.
    static QStringList defaultHandlers(const QString &mimeType);

private:
    struct Entry {
        InstalledApplication app;
        QHash<QString, QString> keys;
    };
    // Every desktop file by id; a file of an earlier data folder hides one of the same id in a later folder.
    static QHash<QString, Entry> entriesById();
};
