#pragma once

#include "FakeAlertPresenter.h"

#include "agent/tools/AgentTools.h"
#include "agent/tools/MacToolRegistry.h"
#include "agent/tools/ShellRunner.h"
#include "support/AppError.h"

#include <QNetworkAccessManager>

// What AgentTools requires, for tests about other things: no search configured, an empty clipboard, no credentials
// file, no desktop or browser tools. A test sets the members it is about.
inline AgentToolServices inertAgentToolServices(MacToolRegistry &registry, ShellRunner &shell,
                                                QNetworkAccessManager &network, Clock &clock)
{
    return AgentToolServices{
        registry,
        shell,
        network,
        clock,
        AgentSearchAccess{[] { return false; }, [] { return AgentSearchEndpoint{}; },
                          []() -> QCoro::Task<QString> {
                              throw AppError(QStringLiteral("未登录"));
                              co_return QString();
                          },
                          [] { return QString(); }},
        []() -> QCoro::Task<PasteInjector::ClipboardContents> { co_return PasteInjector::ClipboardContents{}; },
        [] { return QString(); },
        [] { return QList<MacToolRegistry::Spec>{}; },
        [] { return QList<MacToolRegistry::Spec>{}; }};
}

// The password-field check of a test without an accessibility snapshot: no reference is a password field.
inline bool noSecureRefs(const QString &)
{
    return false;
}

// The registry, shell and network manager for tests that need none of their own.
struct AgentToolsTestKit {
    AgentToolsTestKit(Settings &settings, Clock &clock)
        : registry(settings, clock, alerts, {}, {})
        , shell(clock)
        , m_clock(clock)
    {
    }
    AgentToolServices services() { return inertAgentToolServices(registry, shell, network, m_clock); }

    FakeAlertPresenter alerts;
    MacToolRegistry registry;
    ShellRunner shell;
    QNetworkAccessManager network;

private:
    Clock &m_clock;
};
