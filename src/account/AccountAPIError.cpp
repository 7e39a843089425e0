/*
 * Builds the account-service errors and the text each one shows. The factories pick a kind and
 * pass only the values that belong to it, and describe() turns them into the AppError message
 * once, at construction.
 */
#include "account/AccountAPIError.h"

// The base class is initialised before the members, so describe() reads the service message before
// it is moved into its field.
AccountAPIError::AccountAPIError(Kind kind, QString code, QString serviceMessage,
                                 QNetworkReply::NetworkError networkError, const QString &description)
    : AppError(describe(kind, serviceMessage, networkError, description))
    , m_kind(kind)
    , m_code(std::move(code))
    , m_serviceMessage(std::move(serviceMessage))
    , m_networkError(networkError)
{}

AccountAPIError AccountAPIError::tooFrequent(const QString &message)
{
    return AccountAPIError(Kind::tooFrequent, {}, message);
}

AccountAPIError AccountAPIError::server(const QString &code, const QString &message)
{
    return AccountAPIError(Kind::server, code, message);
}

AccountAPIError AccountAPIError::network(QNetworkReply::NetworkError error, const QString &description)
{
    return AccountAPIError(Kind::network, {}, {}, error, description);
}

QString AccountAPIError::describe(Kind kind, const QString &serviceMessage, QNetworkReply::NetworkError networkError,
                                  const QString &description)
{
    switch (kind) {
    case Kind::invalidURL:
        return QStringLiteral("服务器地址无效");
    case Kind::unauthorized:
        return QStringLiteral("登录已过期，请重新登录");
    case Kind::tooFrequent:
        // An empty service message falls back to the default text here, while the server kind
        // below shows its message as it is, even when empty.
        return serviceMessage.isEmpty() ? QStringLiteral("操作太频繁，请稍后再试") : serviceMessage;
    case Kind::server:
        return serviceMessage;
    case Kind::network:
        // A timeout has its own text and ignores the description, so send() can pass an empty one.
        if (networkError == QNetworkReply::TimeoutError)
            return QStringLiteral("请求超时");
        return QStringLiteral("网络错误：") + description;
    case Kind::badResponse:
        return QStringLiteral("服务响应格式异常");
    }
    return {};
}
