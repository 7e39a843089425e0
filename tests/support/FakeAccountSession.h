#pragma once

#include "account/AccountAPIError.h"
#include "account/AccountSession.h"

#include <QStringList>

#include <exception>

// A signed-in account without a service: tokens come from the fields below, and every call is counted.
class FakeAccountSession : public AccountSession {
public:
    bool loggedIn = true;
    std::optional<StatisticsScope> scope = StatisticsScope{QStringLiteral("http://127.0.0.1"), QStringLiteral("u-1")};
    // What validAccessToken() gives, unless validError is set.
    QString accessToken = QStringLiteral("access-1");
    std::exception_ptr validError;
    // What successive refreshes give (each also becomes accessToken); with none left a refresh fails with
    // refreshError, or as unauthorized when that is unset.
    QStringList refreshedTokens;
    std::exception_ptr refreshError;

    bool pending = false;
    qint64 generation = 0;

    int validCalls = 0;
    int refreshCalls = 0;
    int loginCalls = 0;

    bool isLoggedIn() const override { return loggedIn; }
    bool loginPending() const override { return pending; }
    // A sign-in starts and stays pending.
    void login() override
    {
        ++loginCalls;
        pending = true;
    }
    qint64 sessionGeneration() const override { return generation; }
    std::optional<StatisticsScope> statisticsScope() const override { return loggedIn ? scope : std::nullopt; }

    QCoro::Task<QString> validAccessToken() override
    {
        ++validCalls;
        if (validError)
            std::rethrow_exception(validError);
        // A copy: GCC 12 moves from an lvalue member named in co_return.
        co_return QString(accessToken);
    }

    QCoro::Task<QString> refreshAccessToken() override
    {
        ++refreshCalls;
        if (refreshedTokens.isEmpty()) {
            if (refreshError)
                std::rethrow_exception(refreshError);
            throw AccountAPIError::unauthorized();
        }
        accessToken = refreshedTokens.takeFirst();
        co_return QString(accessToken);
    }
};
