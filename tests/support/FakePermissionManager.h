#pragma once

#include "platform/PermissionManager.h"
#include "platform/PermissionProbes.h"

#include <QStringList>

// Session facts set by the test; counts the reads and the assistive-technology switch.
class FakePermissionProbes final : public PermissionProbes {
public:
    SessionFacts facts() override
    {
        ++factsReads;
        return sessionFacts;
    }
    // Turns the session's switch on, as the accessibility bus does.
    bool enableAssistiveTechnologies() override
    {
        ++enableCalls;
        sessionFacts.assistiveTechnologiesOff = false;
        return true;
    }

    SessionFacts sessionFacts;
    int factsReads = 0;
    int enableCalls = 0;
};

namespace fakes {
struct FakeProbesHolder {
    FakePermissionProbes probes;
};
} // namespace fakes

// Permissions whose grants the test sets; requests are recorded instead of showing help or polling.
class FakePermissionManager final : private fakes::FakeProbesHolder, public PermissionManager {
public:
    explicit FakePermissionManager(Clock &clock)
        : PermissionManager(probes, clock, {})
    {}

    // Sets the grants and announces them, as a refresh that found them would.
    void setGrants(bool mic, bool ax, bool bluetooth = true, bool screen = true)
    {
        m_grants = {mic, ax, bluetooth, screen, m_grants.assistiveTechnologies};
        setState(m_grants);
    }
    // Sets the desktop's assistive-technology switch and announces it.
    void setAssistiveTechnologies(bool on)
    {
        m_grants.assistiveTechnologies = on;
        setState(m_grants);
    }

    void refresh() override
    {
        ++refreshCount;
        setState(m_grants);
    }
    void requestMicrophone() override { requests.append(kMicrophonePane); }
    void requestAccessibility() override { requests.append(kAccessibilityPane); }
    // Counted, and the switch goes on as the bus would turn it.
    void enableAssistiveTechnologies() override
    {
        ++assistiveEnables;
        setAssistiveTechnologies(true);
    }
    void startPolling() override { ++pollStarts; }
    void openPrivacySettings(const QString &anchor) override { requests.append(anchor); }

    int refreshCount = 0;
    int pollStarts = 0;
    int assistiveEnables = 0;
    // The panes asked for, in order (a request names its own pane).
    QStringList requests;

private:
    PermissionState m_grants;
};
