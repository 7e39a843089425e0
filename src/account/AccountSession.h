#pragma once

#include "stores/StatisticsScope.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

// What the hosted features need of the signed-in account: whether someone is signed in, whose statistics these are,
// and an access token for the service. The account store implements it; tests use a fake. Main thread only.
class AccountSession {
public:
    virtual ~AccountSession() = default;

    virtual bool isLoggedIn() const = 0;
    // A browser sign-in was started and its return is awaited.
    virtual bool loginPending() const { return false; }
    // Starts the browser sign-in.
    virtual void login() {}
    // Grows at every change of the signed-in session (sign-in, refresh, sign-out), so work begun under an earlier
    // session can tell.
    virtual qint64 sessionGeneration() const { return 0; }
    // The statistics' owner while signed in with a known user.
    virtual std::optional<StatisticsScope> statisticsScope() const = 0;
    // An access token valid for a while yet, refreshed first when needed; fails when none can be had.
    virtual QCoro::Task<QString> validAccessToken() = 0;
    // A new access token whatever the current one's expiry; concurrent callers share one refresh and its outcome.
    virtual QCoro::Task<QString> refreshAccessToken() = 0;
};
