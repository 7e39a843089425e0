#pragma once

#include "platform/AppCatalog.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class WindowSystem;

// The XDG desktop entries ("applications" under each XDG data folder, the user's first) and the XDG default
// applications ("mimeapps.list" along its chain of config and data folders). The folders are taken from the
// environment at every call.
// Running applications come from the window list.
class LinuxAppCatalog final : public AppCatalog {
public:
    explicit LinuxAppCatalog(WindowSystem &windows)
        : m_windows(windows)
    {}

    std::optional<QString> defaultBrowserName() const override;
    QList<InstalledApplication> installedApplications() const override;
    QList<RunningApplication> runningApplications() const override;
    std::optional<InstalledApplication> installedByIdentifier(const QString &identifier) const override;
    std::optional<InstalledApplication> installedByName(const QString &name) const override;
    bool launch(const InstalledApplication &app) const override;

    // The program and its arguments of an Exec value (string escapes already resolved), by the desktop-entry quoting
    // rules, field codes removed; none when the quoting is broken or no program is left. With a file, the first file
    // or URL code stands for it (as its path or file URL), and an entry without one gets the path as last argument.
    static std::optional<QStringList> execArguments(const QString &exec, const QString &file = {});
    // The command that opens the file in the default application for the MIME type: the first handler named along
    // the chain that is installed (and not deleted) with a usable Exec, else the first such application, by id, that
    // lists the type. None when nothing handles it.
    static std::optional<QStringList> openCommand(const QString &mimeType, const QString &file);

    // The keys of the "[Desktop Entry]" group of one desktop file (only the wanted ones where some are named), locale
    // variants ("Name[zh_CN]") under their own keys, escapes of string values resolved; empty when the file cannot be
    // read.
    static QHash<QString, QString> readDesktopEntry(const QString &path, const QList<QByteArray> &wanted = {});
    // The desktop-file ids that the files along the chain name as default handlers of a MIME type, in order.
    static QStringList defaultHandlers(const QString &mimeType);

private:
    WindowSystem &m_windows;

    struct Entry {
        InstalledApplication app;
        QHash<QString, QString> keys;
    };
    // Every desktop file by id; a file of an earlier data folder hides one of the same id in a later folder.
    static QHash<QString, Entry> entriesById();
    // The visible application entries of each folder, the system's folders first, each sorted by id.
    static QList<QList<Entry>> entriesByFolder();
    static bool visible(const Entry &entry);
};
