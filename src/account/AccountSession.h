#pragma once

#include "account/StatisticsScope.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

// What the hosted features need of the signed-in account: whether someone is signed in, whose statistics these are,
// and an access token for the service. The account store implements it; tests use a fake. Main thread only.
class AccountSession {
public:
    virtual ~AccountSession() = default;

    virtual bool isLoggedIn() const = 0;
    // The statistics' owner while signed in with a known user.
    virtual std::optional<StatisticsScope> statisticsScope() const = 0;
    // An access token valid for a while yet, refreshed first when needed; fails when none can be had.
    virtual QCoro::Task<QString> validAccessToken() = 0;
    // A new access token whatever the current one's expiry; concurrent callers share one refresh and its outcome.
    virtual QCoro::Task<QString> refreshAccessToken() = 0;
};
