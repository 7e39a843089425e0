/*
 * Applies the application's own conditions to what the update framework wants to do. The framework
 * calls in through the delegate methods, and the answers depend on the predicate given to start(),
 * joined by the screen test where a window would open. Until start() is called the default
 * predicate says no, so the application counts as busy. An update the framework does not show sets
 * m_reminderPending, and later activation or focus changes turn that into a check. A relaunch put
 * off while busy waits in m_pendingInstall, which a timer polls until the predicate allows it.
 */
#include "account/AppUpdateChecker.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

bool AppUpdateChecker::applicationReadyForWindow()
{
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        return false;
    // modalWindow() covers application-modal windows; a visible window-modal dialog hangs off one of ours.
    if (QGuiApplication::modalWindow())
        return false;
    for (const QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->modality() == Qt::WindowModal)
            return false;
    }
    return true;
}

AppUpdateChecker::AppUpdateChecker(UpdateFramework &framework, Clock &clock, ScreenReady screenReady, QObject *parent)
    : UpdateChecker(parent)
    , m_framework(framework)
    , m_clock(clock)
    , m_screenReady(std::move(screenReady))
{
    m_framework.setDelegate(this);
    if (!m_framework.hasFeed())
        m_status = kPackageManagerStatus;
    m_canCheckForUpdates = m_framework.canCheckForUpdates();
    m_automaticallyChecks = m_framework.automaticallyChecksForUpdates();
    // The values read just above are the starting point; from here the signals keep them current.
    // A signal repeating the known value is dropped, so listeners of changed() are not woken for
    // nothing.
    connect(&m_framework, &UpdateFramework::canCheckForUpdatesChanged, this, [this](bool canCheck) {
        if (canCheck == m_canCheckForUpdates)
            return;
        m_canCheckForUpdates = canCheck;
        Q_EMIT changed();
    });
    connect(&m_framework, &UpdateFramework::automaticallyChecksForUpdatesChanged, this, [this](bool on) {
        if (on == m_automaticallyChecks)
            return;
        m_automaticallyChecks = on;
        Q_EMIT changed();
    });
}

AppUpdateChecker::~AppUpdateChecker()
{
    // A relaunch still waiting is dropped without running, and the framework must not keep a
    // delegate pointer to a destroyed object.
    m_installWait.cancel();
    m_framework.setDelegate(nullptr);
}

void AppUpdateChecker::start(std::function<bool()> canInterrupt)
{
    // A repeated start() replaces the predicate but neither connects the signals nor starts the
    // updater a second time.
    m_canInterrupt = std::move(canInterrupt);
    if (m_started)
        return;
    m_started = true;
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app) {
        // Queued, so the reminder is considered after the state change has been delivered, not in
        // the middle of it.
        connect(
            app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    showPendingReminder();
            },
            Qt::QueuedConnection);
        connect(
            app, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow *window) {
                if (window)
                    showPendingReminder();
            },
            Qt::QueuedConnection);
    }
    m_framework.startUpdater();
}

bool AppUpdateChecker::canShowUpdateNow() const
{
    return canInterruptNow() && m_screenReady();
}

void AppUpdateChecker::showPendingReminder()
{
    if (!m_reminderPending || !canShowUpdateNow())
        return;
    // The conditions are tested again when the queued call runs, as a task or dialog may have
    // begun meanwhile. Activation and a focus change can also queue two calls for one reminder;
    // the first check clears the flag and the second then does nothing.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<AppUpdateChecker>(this)] {
            if (self && self->m_reminderPending && self->canShowUpdateNow())
                self->checkForUpdates();
        },
        Qt::QueuedConnection);
}

void AppUpdateChecker::checkForUpdates()
{
    // A check the user asks for needs the idle predicate but not the screen test.
    if (!canInterruptNow()) {
        setStatus(kBusyStatus);
        return;
    }
    if (!m_canCheckForUpdates)
        return;
    // Cleared after both refusals above, so a check that could not start leaves the reminder
    // pending.
    m_reminderPending = false;
    m_framework.checkForUpdates();
}

bool AppUpdateChecker::letsFrameworkShowScheduledUpdate(const UpdateItem &)
{
    return canShowUpdateNow();
}

void AppUpdateChecker::updateWillBeShown(bool handledByFramework, const UpdateItem &item)
{
    m_reminderPending = !handledByFramework;
    setAvailableVersion(item.displayVersion);
    setStatus(QStringLiteral("发现新版本 ") + item.displayVersion);
}

void AppUpdateChecker::updateGotAttention(const UpdateItem &)
{
    m_reminderPending = false;
}

void AppUpdateChecker::updateSessionWillEnd()
{
    m_reminderPending = false;
    setAvailableVersion(std::nullopt);
}

void AppUpdateChecker::userChoseForUpdate(UpdateChoice choice, const UpdateItem &item)
{
    const QString &version = item.displayVersion;
    switch (choice) {
    case UpdateChoice::skip:
        setStatus(QStringLiteral("已跳过 ") + version + QStringLiteral("，手动检查可再次查看。"));
        break;
    case UpdateChoice::install:
        setStatus(QStringLiteral("正在准备更新至 ") + version + QStringLiteral("…"));
        break;
    case UpdateChoice::dismiss:
        setStatus(QStringLiteral("稍后提醒更新至 ") + version + QStringLiteral("。"));
        break;
    case UpdateChoice::other:
        break;
    }
}

bool AppUpdateChecker::postponeRelaunch(std::function<void()> installAndRelaunch)
{
    // False means the continuation was not kept; true means pollPendingInstall() will run it
    // later.
    if (canInterruptNow())
        return false;
    // Only the newest continuation may run; an older one is dropped without running.
    m_pendingInstall = std::move(installAndRelaunch);
    setStatus(kPostponedStatus);
    // Ends the timer of an earlier postponement, so that one chain of polls is running, not two.
    m_installWait.cancel();
    pollPendingInstall();
    return true;
}

void AppUpdateChecker::pollPendingInstall()
{
    if (!m_pendingInstall)
        return;
    if (!canInterruptNow()) {
        m_installWait = m_clock.schedule(kInstallPoll, [self = QPointer<AppUpdateChecker>(this)] {
            if (self)
                self->pollPendingInstall();
        });
        return;
    }
    // The member is emptied before the call, so anything install() triggers finds no pending
    // install and cannot run it twice.
    auto install = std::exchange(m_pendingInstall, nullptr);
    install();
}

void AppUpdateChecker::updateAborted(const QString &description)
{
    // Without this the next poll could still relaunch into an update that was aborted.
    m_pendingInstall = nullptr;
    m_installWait.cancel();
    setStatus(description);
}

void AppUpdateChecker::setStatus(const QString &status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT changed();
}

void AppUpdateChecker::setAvailableVersion(std::optional<QString> version)
{
    if (version == m_availableVersion)
        return;
    m_availableVersion = std::move(version);
    Q_EMIT changed();
}

#include "moc_AppUpdateChecker.cpp"
