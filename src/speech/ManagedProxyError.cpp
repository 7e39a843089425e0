/*
 * Turns HTTP statuses of refused requests into typed errors with a fixed user-facing text for each
 * kind; the status is kept beside the kind but does not appear in the text.
 */
#include "speech/ManagedProxyError.h"

ManagedProxyError::ManagedProxyError(Kind kind, int httpStatus)
    : AppError(describe(kind))
    , m_kind(kind)
    , m_httpStatus(httpStatus)
{}

std::optional<ManagedProxyError> ManagedProxyError::fromStatus(int httpStatus)
{
    switch (httpStatus) {
    case 401:
        return ManagedProxyError(Kind::unauthorized, httpStatus);
    case 402:
    // Shares its kind with 402, so only the kept status lets refusesCredentials() tell the two
    // apart.
    case 403:
        return ManagedProxyError(Kind::quotaExceeded, httpStatus);
    case 429:
        return ManagedProxyError(Kind::rateLimited, httpStatus);
    case 500:
    case 502:
    case 503:
        return ManagedProxyError(Kind::serviceUnavailable, httpStatus);
    default:
        return std::nullopt;
    }
}

QString ManagedProxyError::describe(Kind kind)
{
    switch (kind) {
    case Kind::unauthorized:
        return QStringLiteral("登录已过期，请重新登录");
    case Kind::quotaExceeded:
        return QStringLiteral("本月额度已用完，下月 1 号恢复");
    case Kind::rateLimited:
        return QStringLiteral("请求太频繁，请稍后再试");
    case Kind::serviceUnavailable:
        return QStringLiteral("听写服务暂不可用，请稍后再试");
    }
    // Reached only by a value outside the enumerators.
    return {};
}
