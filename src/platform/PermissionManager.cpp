/*
 * Keeps a cached set of permission flags, derived from the probes, and announces it after a
 * refresh. Activation of the application, the request methods and the one-second poll all lead to
 * refresh, which replaces the cache through setState and so emits changed. The microphone and
 * accessibility requests refresh first and open the help only when the fresh flag is still off.
 */
#include "platform/PermissionManager.h"

#include "support/Clock.h"
#include "support/Log.h"

#include <QGuiApplication>
#include <QPointer>

PermissionManager::PermissionManager(PermissionProbes &probes, Clock &clock, PaneOpener openPane, QObject *parent)
    : QObject(parent)
    , m_probes(probes)
    , m_clock(clock)
    , m_openPane(std::move(openPane))
{
    // Not read here: the start reads the session's facts ahead on a thread of its own, and the later the first
    // question comes, the less of the start waits for that read.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Queued, so the probes run from the event loop and not inside the emission of the
            // signal.
            if (state == Qt::ApplicationActive)
                QMetaObject::invokeMethod(this, &PermissionManager::refresh, Qt::QueuedConnection);
        });
    }
}

PermissionManager::~PermissionManager()
{
    m_poll.cancel();
}

const PermissionState &PermissionManager::state() const
{
    // This first read fills the cache silently; changed is emitted by setState alone.
    if (!m_state)
        m_state = evaluatePermissions(m_probes.facts());
    return *m_state;
}

void PermissionManager::refresh()
{
    setState(evaluatePermissions(m_probes.facts()));
}

void PermissionManager::requestMicrophone()
{
    refresh();
    if (micGranted())
        return;
    openPrivacySettings(kMicrophonePane);
}

void PermissionManager::requestAccessibility()
{
    refresh();
    if (axGranted())
        return;
    openPrivacySettings(kAccessibilityPane);
    startPolling();
}

void PermissionManager::enableAssistiveTechnologies()
{
    if (!m_probes.enableAssistiveTechnologies())
        Log::write(QStringLiteral("[Permissions] 无法打开辅助技术开关 (org.a11y.Status.IsEnabled)"));
    refresh();
}

void PermissionManager::startPolling()
{
    m_poll.cancel();
    // The coroutine holds a guarded pointer that turns null when the manager is destroyed, so it
    // never keeps a dangling this across a sleep.
    QPointer<PermissionManager> self(this);
    Clock *clock = &m_clock;
    m_poll = TaskHandle::start([self, clock](CancelToken token) -> QCoro::Task<void> {
        for (int round = 0; round < kPollRounds; ++round) {
            co_await clock->sleep(std::chrono::seconds(1), token);
            // Tested after the sleep, because the manager may have gone or the poll been replaced
            // meanwhile.
            if (!self || token.isCancelled())
                co_return;
            self->refresh();
        }
    });
}

void PermissionManager::openPrivacySettings(const QString &anchor)
{
    if (m_openPane)
        m_openPane(anchor);
}

#include "moc_PermissionManager.cpp"
