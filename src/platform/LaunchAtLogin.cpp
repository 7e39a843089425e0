/*
 * Keeps a cached copy of the login item's status and the last error, and emits a change signal
 * only when one of them differs. Switching reads the service first, acts on that status, then
 * reads it again, so the cache follows the service's answer rather than the requested state.
 */
#include "platform/LaunchAtLogin.h"

#include "support/Log.h"
#include "support/Settings.h"

#include <QGuiApplication>

LaunchAtLogin::LaunchAtLogin(Settings &settings, LoginItemService &service, bool canConfigure, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_service(service)
    , m_canConfigure(canConfigure)
    , m_status(service.status())
{
    // The entry may have been changed with the desktop's tools while the application was in the background.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refresh();
        });
    }
}

void LaunchAtLogin::refresh()
{
    const LoginItemStatus current = m_service.status();
    // An error described the earlier state, so it goes once the status moves; with an unchanged
    // status it stays visible.
    if (current != m_status)
        setErrorMessage(std::nullopt);
    setStatus(current);
}

void LaunchAtLogin::enableOnFirstRun()
{
    refresh();
    if (!m_canConfigure || m_settings.boolOr(kInitializedKey, false))
        return;
    // Stored before the attempt, so a failed registration is not repeated at the next launch. When
    // configuration is not allowed, the return above leaves the default pending.
    m_settings.setValue(kInitializedKey, true);
    if (m_status != LoginItemStatus::enabled && m_status != LoginItemStatus::requiresApproval)
        setEnabled(true);
}

void LaunchAtLogin::setEnabled(bool enable)
{
    refresh();
    if (!m_canConfigure) {
        setErrorMessage(QStringLiteral("请先将 Quillon 移到「应用程序」文件夹，再设置登录时自动启动。"));
        return;
    }
    // The user's own choice also counts as initialization; otherwise the first-run default could
    // later turn the item back on.
    m_settings.setValue(kInitializedKey, true);
    setErrorMessage(std::nullopt);

    QString error;
    bool ok = true;
    if (enable) {
        // An item awaiting approval is already registered, so the user is sent to the desktop's
        // page instead.
        if (m_status == LoginItemStatus::requiresApproval)
            m_service.openLoginItemsSettings();
        else if (m_status != LoginItemStatus::enabled)
            ok = m_service.registerItem(&error);
    } else if (m_status == LoginItemStatus::enabled || m_status == LoginItemStatus::requiresApproval) {
        ok = m_service.unregisterItem(&error);
    }
    if (!ok) {
        const QString message = QStringLiteral("无法") + (enable ? QStringLiteral("开启") : QStringLiteral("关闭")) +
                                QStringLiteral("登录时自动启动：") + error;
        Log::line(QStringLiteral("[LaunchAtLogin] %@"), {message});
        setErrorMessage(message);
    }
    // Uses setStatus() rather than refresh(), which would clear the error just set if the status
    // had changed.
    setStatus(m_service.status());
}

void LaunchAtLogin::setStatus(LoginItemStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT changed();
}

void LaunchAtLogin::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT changed();
}

#include "moc_LaunchAtLogin.cpp"
