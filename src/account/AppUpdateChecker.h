#pragma once

#include "account/UpdateChecker.h"
#include "platform/UpdateFramework.h"
#include "support/Clock.h"

#include <functional>
#include <optional>

// The application's policy over the update framework: an update never interrupts a dictation, a microphone test,
// speaker mode, a firmware update, onboarding or an agent task. A scheduled update found while busy becomes a
// reminder shown once the application is idle, active and free of modal windows; a relaunch after an install waits
// until idle; a check the user asks for while busy is refused with a message. Main thread.
class AppUpdateChecker final : public UpdateChecker, private UpdateFrameworkDelegate {
    Q_OBJECT
public:
    static inline const QString kInitialStatus = QStringLiteral("自动检查新版本，安装前由你确认。");
    // A build without a release feed never checks: its updates come with the system's packages.
    static inline const QString kBusyStatus = QStringLiteral("请先结束听写、演讲模式或正在进行的任务，再检查更新。");
    static inline const QString kPostponedStatus = QStringLiteral("更新已准备好，当前录音或任务结束后安装并重启。");
    static constexpr Clock::Duration kInstallPoll = std::chrono::seconds(1);

    // Whether the application may show a window now: active, with no modal window and no window-modal dialog.
    using ScreenReady = std::function<bool()>;
    static bool applicationReadyForWindow();

    AppUpdateChecker(UpdateFramework &framework, Clock &clock, ScreenReady screenReady = applicationReadyForWindow,
                     QObject *parent = nullptr);
    ~AppUpdateChecker() override;

    void start(std::function<bool()> canInterrupt) override;
    void showPendingReminder() override;
    void checkForUpdates() override;
    std::optional<QString> availableVersion() const override { return m_availableVersion; }
    bool canCheckForUpdates() const override { return m_canCheckForUpdates; }
    // Whether the build has a release feed; without one there is nothing to check or switch.
    bool hasFeed() const override { return m_framework.hasFeed(); }

    const QString &status() const { return m_status; }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecks; }
    bool reminderPending() const { return m_reminderPending; }
    // The about tab's automatic-check switch writes through here.
    UpdateFramework &updaterController() { return m_framework; }

private:
    bool reportsGentleReminders() const override { return true; }
    bool letsFrameworkShowScheduledUpdate(const UpdateItem &item) override;
    void updateWillBeShown(bool handledByFramework, const UpdateItem &item) override;
    void updateGotAttention(const UpdateItem &item) override;
    void updateSessionWillEnd() override;
    void userChoseForUpdate(UpdateChoice choice, const UpdateItem &item) override;
    bool postponeRelaunch(std::function<void()> installAndRelaunch) override;
    void updateAborted(const QString &description) override;

    bool canInterruptNow() const { return m_canInterrupt(); }
    bool canShowUpdateNow() const;
    void pollPendingInstall();
    void setStatus(const QString &status);
    void setAvailableVersion(std::optional<QString> version);

    UpdateFramework &m_framework;
    Clock &m_clock;
    ScreenReady m_screenReady;
    bool m_canCheckForUpdates = false;
    std::optional<QString> m_availableVersion;
    QString m_status = kInitialStatus;
    bool m_automaticallyChecks = true;
    std::function<bool()> m_canInterrupt = [] { return false; };
    bool m_started = false;
    bool m_reminderPending = false;
    std::function<void()> m_pendingInstall;
    TimerHandle m_installWait;
};
