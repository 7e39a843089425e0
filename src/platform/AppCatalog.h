#pragma once

#include <QList>
#include <QString>

#include <optional>

// One application the user can start from the desktop's menus.
struct InstalledApplication {
    QString id;   // the desktop-file id, such as "org.gnome.Nautilus.desktop"
    QString name; // the entry's display name
    QString path; // the desktop file that defines it

    bool operator==(const InstalledApplication &) const = default;
};

// A running application: the owner of an ordinary window.
struct RunningApplication {
    // The identifier the product's application tables use: the alias table's, else the desktop-file id (without
    // ".desktop"), else the WM_CLASS class.
    QString identifier;
    QString name;
    qint32 pid = 0;      // 0 when its windows name no process
    QString desktopFile; // the desktop entry it was matched to; empty when none
    quint64 window = 0;  // its topmost ordinary window

    bool operator==(const RunningApplication &) const = default;
};

// What the desktop knows about the installed applications. Answers are read afresh at every call.
class AppCatalog {
public:
    virtual ~AppCatalog() = default;

    // The display name of the application that opens https addresses; none when the desktop names none.
    virtual std::optional<QString> defaultBrowserName() const = 0;
    // The visible applications, one per desktop-file id, in no particular order.
    virtual QList<InstalledApplication> installedApplications() const = 0;

    // The owners of an ordinary window, one per identity, in the order their first window appeared.
    virtual QList<RunningApplication> runningApplications() const { return {}; }
    // The installed application with this identifier (an alias identifier or a desktop-file id).
    virtual std::optional<InstalledApplication> installedByIdentifier(const QString &) const { return std::nullopt; }
    // The installed application whose name is the given one, else begins with it (ignoring case); each folder of
    // entries is searched whole, the system's before the user's.
    virtual std::optional<InstalledApplication> installedByName(const QString &) const { return std::nullopt; }
    // Starts the application detached; false when the program could not start.
    virtual bool launch(const InstalledApplication &) const { return false; }
    // The identifier its running windows will have.
    static QString identifierOf(const InstalledApplication &app);
};
