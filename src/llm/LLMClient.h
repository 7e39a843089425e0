#pragma once

#include "llm/ModelCatalogVocabulary.h"
#include "support/AppError.h"
#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AccountSession;
class ModelCatalog;
class QNetworkAccessManager;

// A failure of a chat-completions call; message() is the text shown to the user.
class LLMError : public AppError {
public:
    enum class Kind { http, network, badResponse, notConfigured, invalidURL };

    // "服务返回 HTTP " + status + "：" + the start of the body.
    static LLMError http(int status, const QString &body);
    // A failed transfer; a timeout reads "请求超时".
    static LLMError network(QNetworkReply::NetworkError error, const QString &description);
    // "响应格式异常：" + text.
    static LLMError badResponse(const QString &text);
    static LLMError notConfigured() { return LLMError(Kind::notConfigured, QStringLiteral("未配置 DeepSeek API Key")); }
    static LLMError invalidURL() { return LLMError(Kind::invalidURL, QStringLiteral("Base URL 无效")); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }        // http only
    const QString &text() const { return m_text; } // the body excerpt (http) or the detail (badResponse)
    QNetworkReply::NetworkError networkError() const { return m_networkError; } // network only
    bool isTimeout() const { return m_kind == Kind::network && m_networkError == QNetworkReply::TimeoutError; }

private:
    LLMError(Kind kind, QString message, int status = 0, QString text = {},
             QNetworkReply::NetworkError networkError = QNetworkReply::NoError);

    Kind m_kind;
    int m_status;
    QString m_text;
    QNetworkReply::NetworkError m_networkError;
};

// The one client of OpenAI-compatible chat-completions services: post-processing, keyword extraction, the agent and
// vision. Sends one POST per call and returns the first choice's message. On own keys it sends the provider's key;
// in hosted mode the account's access token, with one refresh and one retry when the proxy reports the login
// expired. Main thread only (one network manager, nothing persisted: no cookies kept, no cache, no credentials).
class LLMClient {
public:
    // The settings of one call.
    struct Config {
        QString baseURL; // "/chat/completions" is appended
        QString apiKey;  // own-key mode only
        QString model;
        double timeout = 15; // seconds: the base from which callers derive the request's timeout
        std::optional<ProviderKind> kind;
        std::optional<ThinkingMode> thinking;
        bool managed = false; // hosted: the account's access token, the proxy's status mapping

        bool operator==(const Config &) const = default;
    };

    // No call lasts longer than this, whatever timeout it asks for.
    static constexpr double kMaxTimeoutSeconds = 120;
    // Reply bodies quoted in errors are cut to this many characters.
    static constexpr int kExcerptLength = 300;
    // Of a refused request's body only the excerpt is shown: no more than this is read of it.
    static constexpr qint64 kMaxRefusalBytes = 64 * 1024;
    // Far above any chat answer; a larger reply is not read whole.
    static constexpr qint64 kMaxReplyBytes = qint64(64) << 20;
    static inline const QString kDefaultModel = QStringLiteral("deepseek-v4-flash");

    LLMClient(const ModelCatalog &catalog, AccountSession &account, Clock &clock);
    ~LLMClient();
    LLMClient(const LLMClient &) = delete;
    LLMClient &operator=(const LLMClient &) = delete;

    // The call settings of a slot, resolved now.
    Config config(ModelSlot slot) const;

    // Adds the model's reasoning switch to the body: nothing without a mode; "enable_thinking" for DashScope;
    // "thinking": {"type": "enabled" | "disabled"} for any other kind, or no kind.
    static void applyThinking(std::optional<ThinkingMode> thinking, std::optional<ProviderKind> kind,
                              QJsonObject &body);

    // The base URL without one trailing "/", followed by "/chat/completions"; none when that is no http(s) URL.
    static std::optional<QUrl> chatURL(const QString &baseURL);

    // Sets "model" in the body, posts it and returns the first choice's "message". requireStop: a "finish_reason"
    // other than "stop" fails. timeout in seconds (capped at kMaxTimeoutSeconds). Fails with LLMError, in hosted mode
    // with ManagedProxyError or the account's error, and with CancelledError when the token fires.
    QCoro::Task<QJsonObject> chat(QJsonObject body, Config config, bool requireStop, double timeout,
                                  CancelToken token = {});

private:
    QCoro::Task<QJsonObject> send(QUrl url, QByteArray body, QString bearer, bool managed, bool requireStop,
                                  Clock::Duration timeout, CancelToken token);
    QNetworkAccessManager &network();

    const ModelCatalog &m_catalog;
    AccountSession &m_account;
    Clock &m_clock;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
