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

// What the desktop knows about the installed applications. Answers are read afresh at every call.
class AppCatalog {
public:
    virtual ~AppCatalog() = default;

    // The display name of the application that opens https addresses; none when the desktop names none.
    virtual std::optional<QString> defaultBrowserName() const = 0;
    // The visible applications, one per desktop-file id, in no particular order.
    virtual QList<InstalledApplication> installedApplications() const = 0;
};
