#pragma once

#include <QString>
#include <QUrl>

// The desktop's handling of addresses: what the application opens outside itself.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Shows the address in the application the desktop chose for its scheme (the default browser for http and
    // https). Returns at once; false when the desktop refused to start anything.
    virtual bool openURL(const QUrl &url) = 0;

    // Shows the file (or folder) selected in the desktop's file manager, else opens the folder that holds it. Returns
    // at once; false when the path does not exist or nothing could be started.
    virtual bool reveal(const QString &path) = 0;

    // Opens the file in the desktop's default application for plain text, whatever its name's extension is
    // associated with: for files the user is meant to edit as text. Returns at once; false when no such application
    // could be started.
    virtual bool openTextFile(const QString &path) = 0;
};
