#pragma once

#include "support/AppError.h"

#include <QHashFunctions>

#include <optional>

// The hosted proxy's refusals, told apart by the HTTP status of the refused request or handshake.
class ManagedProxyError : public AppError {
public:
    enum class Kind { unauthorized, quotaExceeded, rateLimited, serviceUnavailable };

    explicit ManagedProxyError(Kind kind);

    // 401; 402 and 403; 429; 500, 502 and 503. Every other status (501 and 504 included) maps to none.
    static std::optional<ManagedProxyError> fromStatus(int httpStatus);

    Kind kind() const { return m_kind; }

    bool operator==(const ManagedProxyError &other) const { return m_kind == other.m_kind; }

private:
    static QString describe(Kind kind);

    Kind m_kind;
};

inline size_t qHash(const ManagedProxyError &error, size_t seed = 0)
{
    return qHash(static_cast<int>(error.kind()), seed);
}
