#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <utility>

// The names the desktop's menus give the applications of windows, as a user of the Chinese interface reads them: an
// entry's "Name[zh_CN]" where it has one, else its "Name". A window is matched to the desktop entry its own
// desktop-file id names, else to the entry whose StartupWMClass, then whose file name, is its WM_CLASS class or
// instance (letter case aside). The entries ("applications" under each XDG data folder, the user's first) are read at
// the first question and again only when one of those folders changed (entries are installed by adding or replacing
// files, which changes the folder). Safe on any thread.
class DesktopEntryNames {
public:
    // None when no entry matches the window.
    std::optional<QString> nameFor(const std::optional<QString> &desktopFileID, const QString &wmInstance,
                                   const QString &wmClass);

private:
    struct Index {
        QStringList roots;                         // the "applications" folders read, in order
        QList<std::pair<QString, qint64>> folders; // each of them and their subfolders, with its modification time
        QHash<QString, QString> byId;              // lower-case desktop-file id without ".desktop"
        QHash<QString, QString> byWmClass;         // lower-case StartupWMClass
        bool settled = false;                      // no folder had changed just before the read
    };
    static Index read(const QStringList &roots);

    std::mutex m_mutex;
    std::optional<Index> m_index;
};
