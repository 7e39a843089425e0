#pragma once

#include "platform/ProcessActivity.h"

#include <QDBusConnection>

#include <optional>

// Holds off idle sleep through the login manager (an "idle" inhibitor in block mode, alive while its file descriptor
// is open) and, where the desktop offers it, the session's screen saver. Both requests are asynchronous: the token is
// there at once and takes the descriptor and the cookie when the replies come (releasing them at once if it is gone
// by then). A bus without either still gives a token; the first failure is logged once.
class LogindProcessActivity final : public ProcessActivity {
public:
    LogindProcessActivity(const QDBusConnection &systemBus, const QDBusConnection &sessionBus);
    // The session's own buses, asked for at the first inhibit: nothing before needs them, and whoever builds this
    // would otherwise wait for both connections (the application's start).
    LogindProcessActivity() = default;

    std::unique_ptr<Token> beginIdleInhibit(const QString &reason) override;

private:
    std::optional<QDBusConnection> m_systemBus;
    std::optional<QDBusConnection> m_sessionBus;
    std::shared_ptr<bool> m_logged = std::make_shared<bool>(false);
};
