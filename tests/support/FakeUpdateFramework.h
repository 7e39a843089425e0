#pragma once

#include "platform/UpdateFramework.h"

// An update framework the test drives: it records the application's calls and lets the test play the framework's
// callbacks through delegate.
class FakeUpdateFramework final : public UpdateFramework {
public:
    void setDelegate(UpdateFrameworkDelegate *d) override { delegate = d; }
    void startUpdater() override { ++starts; }
    void checkForUpdates() override { ++userChecks; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool hasFeed() const override { return feed; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override
    {
        automatic = on;
        Q_EMIT automaticallyChecksForUpdatesChanged(on);
    }

    void setCanCheck(bool on)
    {
        canCheck = on;
        Q_EMIT canCheckForUpdatesChanged(on);
    }

    UpdateFrameworkDelegate *delegate = nullptr;
    bool canCheck = true;
    bool feed = true;
    bool automatic = true;
    int starts = 0;
    int userChecks = 0;
};
