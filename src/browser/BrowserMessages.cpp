/*
 * Translates between the extension's JSON and the application's types. parse sorts an incoming
 * payload by its type, and readHello or readResponse then takes the object apart, filling defaults
 * for fields that are missing or of the wrong type. The builders return plain objects, which
 * encode turns into bytes. Nothing here keeps state, and framing is left to the caller.
 */
#include "browser/BrowserMessages.h"

#include "support/Json.h"
#include "support/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

namespace BrowserMessages {

namespace {

const QString failedMessage = QStringLiteral("浏览器扩展执行失败");

// Walks arrays and objects recursively, because one bad number at any depth spoils the whole
// message. Strings, booleans and null pass.
bool isFinite(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array:
        for (const QJsonValue &item : value.toArray())
            if (!isFinite(item))
                return false;
        return true;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!isFinite(it.value()))
                return false;
        return true;
    }
    default:
        return true;
    }
}

} // namespace

std::optional<Incoming> parse(const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QStringLiteral("type"));
    // Comparing the JSON value itself means that a type which is no string equals none of the
    // three names and falls through to none.
    if (type == QStringLiteral("hello"))
        return Incoming{Kind::hello, object};
    if (type == QStringLiteral("response"))
        return Incoming{Kind::response, object};
    if (type == QStringLiteral("event"))
        return Incoming{Kind::event, object};
    return std::nullopt;
}

Hello readHello(const QJsonObject &hello)
{
    Hello result;
    const QJsonValue version = hello.value(QStringLiteral("protocolVersion"));
    // The version must be a JSON number equal to protocolVersion: 1 and 1.0 pass, the string "1"
    // does not.
    result.versionAccepted = version.isDouble() && version.toDouble() == protocolVersion;
    const QJsonValue clientID = hello.value(QStringLiteral("clientId"));
    // An unusable id leaves clientID unset and does not fail the greeting; the caller decides what
    // that means.
    if (clientID.isString() && readsAsUUID(clientID.toString()))
        result.clientID = clientID.toString().toUpper();
    const QString extension = Json::stringOr(hello.value(QStringLiteral("extensionVersion")), QStringLiteral("?"));
    // Counted in graphemes, not UTF-16 units, so the cut does not split a character made of
    // several units.
    result.extensionVersion = Text::graphemes(extension).mid(0, 32).join(QString());
    return result;
}

std::optional<Response> readResponse(const QJsonObject &response)
{
    const QJsonValue id = response.value(QStringLiteral("id"));
    if (!id.isString())
        return std::nullopt;
    Response result;
    result.id = id.toString();
    // Just the JSON value true is success; 1, "true" or a missing "ok" is read as a failure.
    result.ok = response.value(QStringLiteral("ok")) == QJsonValue(true);
    if (result.ok) {
        // Tests for presence, so an explicit null result is kept as a value and differs from no
        // result.
        if (response.contains(QStringLiteral("result")))
            result.result = response.value(QStringLiteral("result"));
        return result;
    }
    const QJsonValue error = response.value(QStringLiteral("error"));
    // Defaults first: an error object may then replace either one, a plain string replaces the
    // message alone, and any other form leaves both.
    result.code = QStringLiteral("remote_error");
    result.message = failedMessage;
    if (error.isObject()) {
        const QJsonObject object = error.toObject();
        result.code = Json::stringOr(object.value(QStringLiteral("code")), result.code);
        result.message = Json::stringOr(object.value(QStringLiteral("message")), result.message);
    } else if (error.isString()) {
        result.message = error.toString();
    }
    // An empty text tells the model nothing.
    if (result.message.trimmed().isEmpty())
        result.message = failedMessage;
    return result;
}

bool readsAsUUID(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The length test is needed besides the pattern, since $ also matches before a final newline:
    // a valid UUID plus a newline has 37 characters and is refused here.
    return text.size() == 36 && pattern.match(text).hasMatch();
}

QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QJsonObject welcome(const QString &appVersion)
{
    return {{QStringLiteral("type"), QStringLiteral("welcome")},
            {QStringLiteral("ok"), true},
            {QStringLiteral("protocolVersion"), protocolVersion},
            {QStringLiteral("appVersion"), appVersion}};
}

QJsonObject refusal()
{
    // Has the type of a normal welcome with ok false, and names our version so that the extension
    // can see which one is spoken.
    return {{QStringLiteral("type"), QStringLiteral("welcome")},
            {QStringLiteral("ok"), false},
            {QStringLiteral("protocolVersion"), protocolVersion},
            {QStringLiteral("error"), QStringLiteral("version_mismatch")}};
}

QJsonObject request(const QString &id, const QString &taskID, const QString &sessionID, const QString &command,
                    const QJsonObject &params)
{
    // The id is sent twice, as the message id and as operationId; cancel later names the request
    // by the same id.
    return {{QStringLiteral("v"), 1},
            {QStringLiteral("type"), QStringLiteral("request")},
            {QStringLiteral("id"), id},
            {QStringLiteral("taskId"), taskID},
            {QStringLiteral("sessionId"), sessionID},
            {QStringLiteral("operationId"), id},
            {QStringLiteral("cmd"), command},
            {QStringLiteral("params"), params}};
}

QJsonObject cancel(const QString &id)
{
    return {{QStringLiteral("v"), 1}, {QStringLiteral("type"), QStringLiteral("cancel")}, {QStringLiteral("id"), id}};
}

std::optional<QByteArray> encode(const QJsonObject &message)
{
    // Tested beforehand because Qt would silently write an infinite number or NaN as null, and the
    // extension would receive a different value.
    if (!isFinite(message))
        return std::nullopt;
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

} // namespace BrowserMessages
