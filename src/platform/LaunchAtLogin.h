#pragma once

#include "platform/LoginItemService.h"

#include <QObject>
#include <QString>

#include <optional>

class Settings;

// Starting the application with the user's session: switched on once on the first launch, then the user's switch in
// the advanced settings. Every operation reads the real status first, so an entry removed or hidden by the desktop's
// own tools shows up at the next refresh. Main thread.
class LaunchAtLogin : public QObject {
    Q_OBJECT
public:
    static inline const QString kInitializedKey = QStringLiteral("app.launchAtLogin.initialized");

    // canConfigure is fixed for the run: Linux places programs through the package manager, so any location may
    // start at login.
    LaunchAtLogin(Settings &settings, LoginItemService &service, bool canConfigure = true, QObject *parent = nullptr);

    LoginItemStatus status() const { return m_status; }
    bool enabled() const { return m_status == LoginItemStatus::enabled; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool canConfigure() const { return m_canConfigure; }

    // Re-reads the status; a changed status clears the last error.
    void refresh();
    // The first-launch default: on, once.
    void enableOnFirstRun();
    // The user's switch.
    void setEnabled(bool enabled);

Q_SIGNALS:
    void changed();

private:
    void setStatus(LoginItemStatus status);
    void setErrorMessage(std::optional<QString> message);

    Settings &m_settings;
    LoginItemService &m_service;
    const bool m_canConfigure;
    LoginItemStatus m_status;
    std::optional<QString> m_errorMessage;
};
