#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// One update that a check found.
struct UpdateItem {
    QString version;        // compared with the running version
    QString displayVersion; // shown to the user
    QUrl page;              // the release page
};

// What the user chose in the update window.
enum class UpdateChoice { skip, install, dismiss, other };

// The answers and effects the application gives an update framework. Every call arrives on the main thread.
class UpdateFrameworkDelegate {
public:
    virtual ~UpdateFrameworkDelegate() = default;

    // Whether scheduled updates may be held back and shown later by the application (a gentle reminder).
    virtual bool reportsGentleReminders() const = 0;
    // A scheduled check found an update: may the framework show it now? A no makes the application remind later.
    virtual bool letsFrameworkShowScheduledUpdate(const UpdateItem &item) = 0;
    // An update is about to be shown; handledByFramework is false when the application took over the showing.
    virtual void updateWillBeShown(bool handledByFramework, const UpdateItem &item) = 0;
    virtual void updateGotAttention(const UpdateItem &item) = 0;
    virtual void updateSessionWillEnd() = 0;
    virtual void userChoseForUpdate(UpdateChoice choice, const UpdateItem &item) = 0;
    // May the relaunch after an install wait until installAndRelaunch is called? false: it happens at once.
    virtual bool postponeRelaunch(std::function<void()> installAndRelaunch) = 0;
    // The update ended with an error; description is short user-facing text.
    virtual void updateAborted(const QString &description) = 0;
};

// The component that finds, shows and (where it can) installs updates of the application. Main thread.
class UpdateFramework : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setDelegate(UpdateFrameworkDelegate *delegate) = 0;
    // Starts the scheduled checks.
    virtual void startUpdater() = 0;
    // A check the user asked for; its result is always shown.
    virtual void checkForUpdates() = 0;
    virtual bool canCheckForUpdates() const = 0;
    // Whether this build has a release feed to check at all; without one no check ever runs and updates come from
    // the package manager alone.
    virtual bool hasFeed() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void automaticallyChecksForUpdatesChanged(bool on);
};
