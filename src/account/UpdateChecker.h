#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Application updates as the coordinator, the menu and the tray icon see them. This base knows no version, cannot
// check and never shows a reminder (what a build without an update feed needs, and the coordinator's tests);
// AppUpdateChecker is the real one. Main thread.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    // What a build without a release feed says of its updates (the about tab and the tray menu).
    static inline const QString kPackageManagerStatus = QStringLiteral("新版本随系统的软件包管理器更新（如 apt）。");

    using QObject::QObject;

    // Keeps the predicate that says whether a reminder may interrupt the user now.
    virtual void start(std::function<bool()> canInterrupt);
    // A newer version known to exist.
    virtual std::optional<QString> availableVersion() const { return std::nullopt; }
    virtual bool canCheckForUpdates() const { return false; }
    // Whether this build reads a release feed at all; without one, updates come with the system's packages.
    virtual bool hasFeed() const { return false; }
    virtual void checkForUpdates();
    // Shows a held-back reminder when one is pending and the predicate allows it.
    virtual void showPendingReminder() {}

    bool canInterrupt() const { return m_canInterrupt && m_canInterrupt(); }

Q_SIGNALS:
    void changed();

private:
    std::function<bool()> m_canInterrupt;
};
