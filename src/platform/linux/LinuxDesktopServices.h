#pragma once

#include "platform/DesktopServices.h"

#include <QStringList>

#include <functional>

// Through the desktop's own launcher (xdg-open and the portal behind QDesktopServices); files are revealed through
// the file manager's D-Bus service where one runs or can be started.
class LinuxDesktopServices final : public DesktopServices {
public:
    static constexpr const char *kFileManagerService = "org.freedesktop.FileManager1";

    struct Options {
        // The bus name asked to show items (tests use a name of their own).
        QString fileManagerService = QString::fromLatin1(kFileManagerService);
        // Opens an address; the desktop's launcher unless replaced.
        std::function<bool(const QUrl &)> open;
        // Starts a program with its arguments, without a shell and without waiting for it.
        std::function<bool(const QString &, const QStringList &)> start;
    };

    LinuxDesktopServices();
    explicit LinuxDesktopServices(Options options);

    bool openURL(const QUrl &url) override;
    bool reveal(const QString &path) override;
    // The default application for "text/plain" by the XDG associations, started from its desktop entry.
    bool openTextFile(const QString &path) override;

private:
    Options m_options;
};
