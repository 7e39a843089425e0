#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// The names the desktop's menus give the applications of windows, as a user of the Chinese interface reads them: an
// entry's "Name[zh_CN]" where it has one, else its "Name". A window is matched to the desktop entry its own
// desktop-file id names, else to the entry whose StartupWMClass, then whose file name, is its WM_CLASS class or
// instance (letter case aside). The entries ("applications" under each XDG data folder, the user's first) are read on
// a thread of their own, never by the one that asks: a few hundred files, which a cold disk or a busy machine makes
// take a while, and the question comes at a chord, on the main thread. They are read at the first question (or at
// refresh()) and again only when one of those folders changed (entries are installed by adding or replacing files,
// which changes the folder); until a read is done the names of the last one answer. Instances over the same
// folders share one index and one read. Safe on any thread.
class DesktopEntryNames {
public:
    DesktopEntryNames();
    ~DesktopEntryNames();

    // None when no entry matches the window, or no read of the entries has ended yet.
    std::optional<QString> nameFor(const std::optional<QString> &desktopFileID, const QString &wmInstance,
                                   const QString &wmClass);
    // Reads the entries again in the background if they may have changed (none read yet, a folder changed).
    void refresh();
    // Waits until no read is under way, for at most timeoutMs; whether none is.
    bool waitForRead(int timeoutMs);

private:
    struct Index {
        QStringList roots;                         // the "applications" folders read, in order
        QList<std::pair<QString, qint64>> folders; // each of them and their subfolders, with its modification time
        QHash<QString, QString> byId;              // lower-case desktop-file id without ".desktop"
        QHash<QString, QString> byWmClass;         // lower-case StartupWMClass
        bool settled = false;                      // no folder had changed just before the read
    };
    static Index read(const QStringList &roots);
    struct Shared;
    // Starts a read unless one is under way (shared's mutex held).
    static void startRead(const std::shared_ptr<Shared> &shared, std::unique_lock<std::mutex> &lock);

    std::shared_ptr<Shared> m_shared;
};
