#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The messages between the application and the companion extension: one JSON object per frame. Builders make what
// the application writes; readers take what the extension sends and never throw.
namespace BrowserMessages {

// The only protocol version spoken.
inline constexpr int protocolVersion = 1;

enum class Kind { hello, response, event };

// An incoming message that may be handled: a JSON object whose string "type" is one we receive.
struct Incoming {
    Kind kind;
    QJsonObject object;
};
// None for anything else (not JSON, not an object, no or unknown "type"): the connection is ended for it.
std::optional<Incoming> parse(const QByteArray &payload);

struct Hello {
    bool versionAccepted = false;
    // The canonical upper-case form of a "clientId" that reads as a UUID; none otherwise.
    std::optional<QString> clientID;
    // At most 32 characters; "?" when the greeting gave none.
    QString extensionVersion;
};
Hello readHello(const QJsonObject &hello);

struct Response {
    QString id;
    bool ok = false;
    // Success: "result", none when absent.
    std::optional<QJsonValue> result;
    // Failure: the code ("remote_error" when none is given) and a message.
    QString code;
    QString message;
};
// None without a string "id".
std::optional<Response> readResponse(const QJsonObject &response);

// Exactly 36 characters, 8-4-4-4-12 hexadecimal digits in either case.
bool readsAsUUID(const QString &text);
// A new UUID in upper-case text form.
QString newID();

QJsonObject welcome(const QString &appVersion);
QJsonObject refusal();
QJsonObject request(const QString &id, const QString &taskID, const QString &sessionID, const QString &command,
                    const QJsonObject &params);
QJsonObject cancel(const QString &id);

// Compact JSON; none when the object holds a number JSON cannot carry (infinite or not a number).
std::optional<QByteArray> encode(const QJsonObject &message);

} // namespace BrowserMessages
