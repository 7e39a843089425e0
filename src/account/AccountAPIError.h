#pragma once

#include "support/AppError.h"

#include <QNetworkReply>
#include <QString>

// The failure of any account-service call. message() is the text the account views, the feedback sheet and the
// account store show.
class AccountAPIError : public AppError {
public:
    enum class Kind { invalidURL, unauthorized, tooFrequent, server, network, badResponse };

    static AccountAPIError invalidURL() { return AccountAPIError(Kind::invalidURL); }
    static AccountAPIError unauthorized() { return AccountAPIError(Kind::unauthorized); }
    // The service's message; empty shows the default text.
    static AccountAPIError tooFrequent(const QString &message);
    static AccountAPIError server(const QString &code, const QString &message);
    // A failed transfer: Qt's error and its description. TimeoutError (also our own idle limit) reads "请求超时".
    static AccountAPIError network(QNetworkReply::NetworkError error, const QString &description);
    static AccountAPIError badResponse() { return AccountAPIError(Kind::badResponse); }

    Kind kind() const { return m_kind; }
    // The service's failure code (server only).
    const QString &code() const { return m_code; }
    // The service's own message (tooFrequent and server).
    const QString &serviceMessage() const { return m_serviceMessage; }
    // The underlying transfer error (network only).
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    bool isTimeout() const { return m_kind == Kind::network && m_networkError == QNetworkReply::TimeoutError; }

private:
    explicit AccountAPIError(Kind kind, QString code = {}, QString serviceMessage = {},
                             QNetworkReply::NetworkError networkError = QNetworkReply::NoError,
                             const QString &description = {});
    static QString describe(Kind kind, const QString &serviceMessage, QNetworkReply::NetworkError networkError,
                            const QString &description);

    Kind m_kind;
    QString m_code;
    QString m_serviceMessage;
    QNetworkReply::NetworkError m_networkError;
};
