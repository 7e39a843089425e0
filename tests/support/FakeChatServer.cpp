/*
 * Builds chat completion replies and serves defaultReply for a POST to the chat path under the
 * prefix.
 */
#include "FakeChatServer.h"

#include <QJsonArray>

FakeChatServer::FakeChatServer(Clock &clock, QString prefix, QObject *parent)
    : FakeHttpServer(clock, parent)
    , m_prefix(std::move(prefix))
{}

FakeHttpServer::Reply FakeChatServer::completion(const QJsonObject &message, std::optional<QString> finishReason)
{
    QJsonObject choice{{"index", 0}, {"message", message}};
    // Without a reason the key is absent, not null.
    if (finishReason)
        choice.insert("finish_reason", *finishReason);
    return Reply::json(
        200, QJsonObject{{"id", "chatcmpl-1"}, {"object", "chat.completion"}, {"choices", QJsonArray{choice}}});
}

FakeHttpServer::Reply FakeChatServer::serve(const Request &request)
{
    // Method and full path must both match: with the prefix "/v1", only POST /v1/chat/completions
    // gets past this check.
    if (request.method != "POST" || request.path != m_prefix + QStringLiteral("/chat/completions"))
        return Reply::error(404, QStringLiteral("not_found"), QStringLiteral("not found"));
    return defaultReply;
}
