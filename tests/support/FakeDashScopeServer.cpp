/*
 * Answers two kinds of traffic on one server: HTTP requests that manage vocabularies, and
 * WebSocket sessions that carry speech. The HTTP handler takes queued replies first and otherwise
 * makes one up from the requested action. On a socket, onMessage() reacts to JSON text messages by
 * sending the scripted events or results, built by the static event methods. Received messages
 * stay with their connection, from which the test reads the JSON and the audio separately.
 */
#include "FakeDashScopeServer.h"

#include "speech/DashScopeService.h"

#include <QJsonDocument>

FakeDashScopeServer::FakeDashScopeServer(QObject *parent)
    : FakeWebSocketServer(parent)
{
    httpHandler = [this](const Request &request) { return answerCustomization(request); };
}

FakeWebSocketServer::HttpReply FakeDashScopeServer::answerCustomization(const Request &request)
{
    if (request.method != "POST" || request.target != DashScopeService::kCustomizationPath.toUtf8())
        return HttpReply{404, {}};
    // A queued reply is used up whatever the action is, and a create answered this way does not
    // advance m_creates.
    if (!customizationReplies.isEmpty())
        return customizationReplies.takeFirst();
    const QString action = QJsonDocument::fromJson(request.body)
                               .object()
                               .value(QStringLiteral("input"))
                               .toObject()
                               .value(QStringLiteral("action"))
                               .toString();
    // The counter goes up before it is printed, so each made-up id differs from the one before:
    // after "vocab-1" comes "vocab-2".
    if (action == QLatin1String("create_vocabulary"))
        return HttpReply{200, QByteArrayLiteral(R"({"output":{"vocabulary_id":"vocab-)") +
                                  QByteArray::number(++m_creates) + QByteArrayLiteral(R"("}})")};
    return HttpReply{200, R"({"output":{}})"};
}

QList<QJsonObject> FakeDashScopeServer::customizationRequests() const
{
    QList<QJsonObject> out;
    // Only the path is compared, so a request refused with 404 for its method is listed too.
    for (const Request &request : requests())
        if (request.target == DashScopeService::kCustomizationPath.toUtf8())
            out.append(QJsonDocument::fromJson(request.body).object());
    return out;
}

QByteArray FakeDashScopeServer::omniEvent(const QString &type, QJsonObject fields)
{
    fields.insert(QStringLiteral("type"), type);
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

QByteArray FakeDashScopeServer::event(const QString &name, const QJsonObject &headerExtra, const QJsonObject &payload)
{
    // The event name and task id are inserted after the extra fields and replace equal keys there.
    QJsonObject header = headerExtra;
    header.insert(QStringLiteral("event"), name);
    header.insert(QStringLiteral("task_id"), QStringLiteral("fake"));
    return QJsonDocument(QJsonObject{{QStringLiteral("header"), header}, {QStringLiteral("payload"), payload}})
        .toJson(QJsonDocument::Compact);
}

QByteArray FakeDashScopeServer::resultGenerated(qint64 id, const QString &text, bool end)
{
    const QJsonObject sentence{
        {QStringLiteral("sentence_id"), id}, {QStringLiteral("text"), text}, {QStringLiteral("sentence_end"), end}};
    return event(QStringLiteral("result-generated"), {},
                 QJsonObject{{QStringLiteral("output"), QJsonObject{{QStringLiteral("sentence"), sentence}}}});
}

QByteArray FakeDashScopeServer::taskFailed(const QString &code, const QString &message)
{
    return event(QStringLiteral("task-failed"),
                 QJsonObject{{QStringLiteral("error_code"), code}, {QStringLiteral("error_message"), message}});
}

QList<QJsonObject> FakeDashScopeServer::jsonMessages(int index)
{
    // Text that does not parse as an object yields an empty object, so positions in the list still
    // match the order of the text messages.
    QList<QJsonObject> out;
    for (const Message &message : connection(index).messages)
        if (!message.binary)
            out.append(QJsonDocument::fromJson(message.data).object());
    return out;
}

QByteArray FakeDashScopeServer::audio(int index)
{
    // Joins the binary messages in order of arrival, which hides their boundaries;
    // audioMessageSizes() keeps those.
    QByteArray out;
    for (const Message &message : connection(index).messages)
        if (message.binary)
            out += message.data;
    return out;
}

QList<qsizetype> FakeDashScopeServer::audioMessageSizes(int index)
{
    QList<qsizetype> out;
    for (const Message &message : connection(index).messages)
        if (message.binary)
            out.append(message.data.size());
    return out;
}

void FakeDashScopeServer::onMessage(int index, const Message &message)
{
    // Audio never triggers a reply; it is only kept for audio() and audioMessageSizes().
    if (message.binary)
        return;
    const QJsonObject object = QJsonDocument::fromJson(message.data).object();
    // The two message styles are told apart by shape: one names its request in a top-level "type",
    // the other in "action" inside "header".
    if (object.value(QStringLiteral("type")).toString() == QLatin1String("response.create")) {
        for (const QByteArray &event : std::as_const(responseEvents))
            sendText(index, event);
        return;
    }
    const QString action = object.value(QStringLiteral("header")).toObject().value(QStringLiteral("action")).toString();
    // With startOnRunTask or finishOnFinishTask off, the message goes unanswered, which leaves the
    // client waiting until the test sends something itself.
    if (action == QLatin1String("run-task") && startOnRunTask) {
        sendText(index, taskStarted());
    } else if (action == QLatin1String("finish-task") && finishOnFinishTask) {
        // The final results go out before the finished event, so a client that stops listening at
        // that event has them all.
        for (const Result &result : std::as_const(finalResults))
            sendText(index, resultGenerated(result.id, result.text, result.end));
        sendText(index, taskFinished());
    }
}

#include "moc_FakeDashScopeServer.cpp"
