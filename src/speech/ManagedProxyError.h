#pragma once

#include "support/AppError.h"

#include <QHashFunctions>

#include <optional>

// The hosted proxy's refusals, told apart by the HTTP status of the refused request or handshake.
class ManagedProxyError : public AppError {
public:
    enum class Kind { unauthorized, quotaExceeded, rateLimited, serviceUnavailable };

    explicit ManagedProxyError(Kind kind, int httpStatus = 0);

    // 401; 402 and 403; 429; 500, 502 and 503. Every other status (501 and 504 included) maps to none.
    static std::optional<ManagedProxyError> fromStatus(int httpStatus);

    Kind kind() const { return m_kind; }
    // The status the refusal came with; 0 when it was not read from one.
    int httpStatus() const { return m_httpStatus; }
    // The request's credentials were refused (401, or 403 "forbidden"). Against a service the user holds a key for,
    // that key is what was refused; on the hosted proxy it is the sign-in.
    bool refusesCredentials() const { return m_kind == Kind::unauthorized || m_httpStatus == 403; }

    bool operator==(const ManagedProxyError &other) const { return m_kind == other.m_kind; }

private:
    static QString describe(Kind kind);

    Kind m_kind;
    int m_httpStatus = 0;
};

inline size_t qHash(const ManagedProxyError &error, size_t seed = 0)
{
    return qHash(static_cast<int>(error.kind()), seed);
}
