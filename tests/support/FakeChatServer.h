#pragma once

#include "FakeHttpServer.h"

#include <optional>

// An OpenAI-compatible chat-completions service. Answers POST <prefix>/chat/completions with defaultReply unless a
// reply is scripted; any other request gets 404.
class FakeChatServer : public FakeHttpServer {
public:
    explicit FakeChatServer(Clock &clock, QString prefix = QStringLiteral("/v1"), QObject *parent = nullptr);

    // The base URL callers configure: origin() + prefix.
    QString baseURL() const { return origin() + m_prefix; }

    // A reply whose first choice carries the message, with the finish reason (none: the key is left out).
    static Reply completion(const QJsonObject &message, std::optional<QString> finishReason = QStringLiteral("stop"));
    static Reply assistant(const QString &content) { return completion({{"role", "assistant"}, {"content", content}}); }

    using FakeHttpServer::script;
    // The next chat call gets this reply (queued in order).
    void script(Reply reply) { script("POST", m_prefix + QStringLiteral("/chat/completions"), std::move(reply)); }
    Reply defaultReply = assistant(QStringLiteral("好的"));

protected:
    Reply serve(const Request &request) override;

private:
    QString m_prefix;
};
