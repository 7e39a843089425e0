#pragma once

#include "account/AccountAPIError.h"
#include "account/StatisticsEvent.h"
#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

class QNetworkAccessManager;
class Settings;

// The transport of every call to the vendor's account service: small JSON requests over HTTPS. Main thread only; it
// must outlive the requests it runs (the application keeps one for the whole process). Failures are AccountAPIError;
// a cancellation through the token is CancelledError. Nothing is retried.
class AccountAPIClient {
public:
    // The service used when "account.serverURL" is absent or empty.
    static inline const QString kBuiltInEndpoint = QStringLiteral("https://quillon.torvek.cn");
    static inline const QString kServerURLKey = QStringLiteral("account.serverURL");

    // A request fails with "请求超时" when no data moves for this long (sending, headers or body). The service's
    // replies are small, so the tighter of the two limits the service's clients have always used is the idle limit.
    static constexpr Clock::Duration kIdleTimeout = std::chrono::seconds(15);
    // Replies beyond this size are not read.
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

    // The reply of calls whose reply carries nothing the caller needs: an empty body or any JSON value.
    struct Empty {
        static std::optional<Empty> fromJson(const QJsonValue &, QString *) { return Empty{}; }
    };

    // The reply of the token exchange and of the refresh.
    struct Session {
        struct User {
            QString id;
            QString phone;
            QString role;

            bool operator==(const User &) const = default;
            static std::optional<User> fromJson(const QJsonValue &value, QString *error);
        };

        QString accessToken;
        QString refreshToken;
        User user;

        bool operator==(const Session &) const = default;
        static std::optional<Session> fromJson(const QJsonValue &value, QString *error);
    };

    // The user's plan and its usage counters, in seconds, as the service sends them.
    struct UsageSummary {
        QString planCode;
        QString planName;
        qint64 usedSeconds = 0;
        qint64 limitSeconds = 0;
        qint64 remainingSeconds = 0;

        bool operator==(const UsageSummary &) const = default;
        static std::optional<UsageSummary> fromJson(const QJsonValue &value, QString *error);
    };

    // The reply of the profile call.
    struct AccountInfo {
        Session::User user;
        UsageSummary usage;

        bool operator==(const AccountInfo &) const = default;
        static std::optional<AccountInfo> fromJson(const QJsonValue &value, QString *error);
    };

    // The description of the hosted speech-recognition service.
    struct ASRInfo {
        QString protocol_;
        QString model;

        bool operator==(const ASRInfo &) const = default;
        static std::optional<ASRInfo> fromJson(const QJsonValue &value, QString *error);
    };

    // The body of the statistics upload; encoded only.
    struct Batch {
        QList<StatisticsEvent> events;

        QJsonObject toJson() const;
        QByteArray encoded() const;
    };

    // builtInEndpoint stands in for kBuiltInEndpoint (tests point it at a fake service); "account.serverURL" still
    // takes precedence over it.
    AccountAPIClient(Settings &settings, Clock &clock, QString builtInEndpoint = kBuiltInEndpoint);
    ~AccountAPIClient();

    AccountAPIClient(const AccountAPIClient &) = delete;
    AccountAPIClient &operator=(const AccountAPIClient &) = delete;

    // "account.serverURL" when set and not empty, else the built-in endpoint; one trailing "/" removed. Read anew on
    // every call and not checked: an unusable value fails each request with invalidURL.
    QString baseURL() const;

    // Sends method + path (appended to baseURL()) and decodes the reply as R (R::fromJson). A raw body wins over
    // the JSON object; an empty bearer token sends no "Authorization".
    template <typename R>
    QCoro::Task<R> request(QString method, QString path, std::optional<QJsonObject> jsonBody = std::nullopt,
                           std::optional<QByteArray> rawBody = std::nullopt, QString bearer = {},
                           CancelToken token = {});

    // POST "/v1/auth/token" with the code and verifier of a browser sign-in.
    QCoro::Task<Session> exchangeCode(QString code, QString verifier, CancelToken token = {});
    // POST "/v1/auth/refresh".
    QCoro::Task<Session> refresh(QString refreshToken, CancelToken token = {});
    // POST "/v1/auth/logout". Never fails: the outcome is dropped.
    QCoro::Task<void> logout(QString refreshToken);

    // The host name, or "Linux" when there is none.
    static QString deviceName();
    // The distribution's name and version as the system describes itself.
    static QString osVersionString();

private:
    // The body of a reply with a status below 400; every failure thrown.
    QCoro::Task<QByteArray> send(QString method, QString path, std::optional<QJsonObject> jsonBody,
                                 std::optional<QByteArray> rawBody, QString bearer, CancelToken token);
    // Any JSON value, scalars included.
    static std::optional<QJsonValue> parseValue(const QByteArray &body);
    static AccountAPIError statusError(int status, const QByteArray &body);
    QNetworkAccessManager &network();

    Settings &m_settings;
    Clock &m_clock;
    QString m_builtInEndpoint;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

template <typename R>
QCoro::Task<R> AccountAPIClient::request(QString method, QString path, std::optional<QJsonObject> jsonBody,
                                         std::optional<QByteArray> rawBody, QString bearer, CancelToken token)
{
    const QByteArray body = co_await send(std::move(method), std::move(path), std::move(jsonBody), std::move(rawBody),
                                          std::move(bearer), std::move(token));
    if constexpr (std::is_same_v<R, Empty>) {
        if (body.isEmpty())
            co_return Empty{};
    }
    const auto value = parseValue(body);
    if (!value)
        throw AccountAPIError::badResponse();
    auto record = R::fromJson(*value, nullptr);
    if (!record)
        throw AccountAPIError::badResponse();
    co_return std::move(*record);
}
