/*
 * Checks the translation between raw JSON and the typed messages exchanged with the browser
 * extension. Incoming bytes are first sorted by type with parse, after which readHello or
 * readResponse picks out the fields and replaces unusable ones with defaults. In the other
 * direction, request and cancel build objects and encode turns them into bytes, or into nothing
 * when a number cannot be written as JSON. Most tests are tables of input and expected outcome,
 * with a trace that names the failing row.
 */
#include "browser/BrowserMessages.h"

#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Text that does not parse, or whose top level is not an object, becomes an empty object here
// without any error, so a typo in a table row shows up as missing fields.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(BrowserMessagesTest, OnlyObjectsOfAReceivedTypeAreHandled)
{
    struct Case {
        QByteArray payload;
        std::optional<BrowserMessages::Kind> kind;
    };
    // The rejected rows cover broken JSON, a top level that is not an object, a type that is
    // missing or not text, and the types welcome and request, which are messages sent to the
    // extension and so are not accepted from it.
    const std::vector<Case> cases = {
        {"not json", std::nullopt},
        {"[{\"type\":\"hello\"}]", std::nullopt},
        {"\"hello\"", std::nullopt},
        {"{}", std::nullopt},
        {"{\"type\":1}", std::nullopt},
        {"{\"type\":\"welcome\"}", std::nullopt},
        {"{\"type\":\"request\"}", std::nullopt},
        {"{\"type\":\"hello\"", std::nullopt},
        {"", std::nullopt},
        {"{\"type\":\"hello\"}", BrowserMessages::Kind::hello},
        {"{\"type\":\"response\",\"x\":[1]}", BrowserMessages::Kind::response},
        {"{\"type\":\"event\"}", BrowserMessages::Kind::event},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        const auto parsed = BrowserMessages::parse(c.payload);
        EXPECT_EQ(parsed.has_value(), c.kind.has_value());
        // The kinds are compared when both sides have one. A mismatch in presence has already
        // failed above, and reading an empty optional would be undefined.
        if (parsed && c.kind) {
            EXPECT_EQ(parsed->kind, *c.kind);
        }
    }
}

TEST(BrowserMessagesTest, HelloVersionClientIDAndExtensionVersion)
{
    // Sent in lower case and expected back in upper case, so that one client has one spelling
    // wherever ids are compared.
    const QString lower = QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    struct Case {
        const char *name;
        QJsonObject hello;
        bool accepted;
        std::optional<QString> clientID;
        QString version;
    };
    // One visible character made of three emoji joined by two zero-width joiners, which takes 3 ×
    // 2 + 2 = 8 UTF-16 units in a QString.
    const QString family = QStringLiteral("👨‍👩‍👧");
    // The version must be the number 1: text, a fraction and a missing value are refused. A bad
    // client id does not refuse the hello, it just leaves the id empty. Braces get a row of their
    // own because QUuid would parse them. An unusable extension version becomes "?", and a long
    // one is cut to 32 visible characters, so 33 families (264 units) become 32 (256 units) and no
    // emoji is split.
    const std::vector<Case> cases = {
        {"version 1", object(R"({"protocolVersion":1,"clientId":"0a1b2c3d-4e5f-6789-abcd-ef0123456789",
                                 "extensionVersion":"2.1"})"),
         true, lower.toUpper(), QStringLiteral("2.1")},
        {"version 2", object(R"({"protocolVersion":2})"), false, std::nullopt, QStringLiteral("?")},
        {"version as text", object(R"({"protocolVersion":"1"})"), false, std::nullopt, QStringLiteral("?")},
        {"no version", object(R"({})"), false, std::nullopt, QStringLiteral("?")},
        {"version 1.5", object(R"({"protocolVersion":1.5})"), false, std::nullopt, QStringLiteral("?")},
        {"braced id", object(R"({"protocolVersion":1,"clientId":"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}"})"), true,
         std::nullopt, QStringLiteral("?")},
        {"short id", object(R"({"protocolVersion":1,"clientId":"0a1b2c3d-4e5f-6789-abcd-ef012345678"})"), true,
         std::nullopt, QStringLiteral("?")},
        {"not hexadecimal", object(R"({"protocolVersion":1,"clientId":"0a1b2c3d-4e5f-6789-abcd-ef012345678g"})"), true,
         std::nullopt, QStringLiteral("?")},
        {"numeric id and version", object(R"({"protocolVersion":1,"clientId":7,"extensionVersion":3})"), true,
         std::nullopt, QStringLiteral("?")},
        {"40 characters", QJsonObject{{"protocolVersion", 1}, {"extensionVersion", QString(40, QLatin1Char('v'))}},
         true, std::nullopt, QString(32, QLatin1Char('v'))},
        {"clusters counted", QJsonObject{{"protocolVersion", 1}, {"extensionVersion", family.repeated(33)}}, true,
         std::nullopt, family.repeated(32)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto hello = BrowserMessages::readHello(c.hello);
        EXPECT_EQ(hello.versionAccepted, c.accepted);
        EXPECT_EQ(hello.clientID, c.clientID);
        EXPECT_EQ(hello.extensionVersion, c.version);
    }
}

TEST(BrowserMessagesTest, ResponsesSucceedOnlyWithTrueAndFailuresGetACodeAndMessage)
{
    // Fallback text for a failure whose message is missing, blank or not text.
    const QString failed = QStringLiteral("浏览器扩展执行失败");
    struct Case {
        const char *json;
        bool ok;
        // Tells an absent result (nullopt) from one that is present but null, which callers
        // receive as different values.
        std::optional<QJsonValue> result;
        QString code;
        QString message;
    };
    // Success needs the JSON value true, so the text "true" is a failure and its result is
    // dropped. An error given as plain text becomes the message under the code remote_error. In an
    // error object, code and message fall back separately: {"code":"x"} keeps x and takes the
    // default message.
    const std::vector<Case> cases = {
        {R"({"id":"a","ok":true,"result":{"x":1}})", true, QJsonValue(QJsonObject{{"x", 1}}), {}, {}},
        {R"({"id":"a","ok":true})", true, std::nullopt, {}, {}},
        {R"({"id":"a","ok":true,"result":null})", true, QJsonValue(QJsonValue::Null), {}, {}},
        {R"({"id":"a","ok":"true","result":1})", false, std::nullopt, "remote_error", failed},
        {R"({"id":"a","ok":false,"error":"页面不见了"})", false, std::nullopt, "remote_error", "页面不见了"},
        {R"({"id":"a","ok":false})", false, std::nullopt, "remote_error", failed},
        {R"({"id":"a","ok":false,"error":{"code":"no_tab","message":"没有标签页"}})", false, std::nullopt, "no_tab",
         "没有标签页"},
        {R"({"id":"a","ok":false,"error":{"code":5,"message":7}})", false, std::nullopt, "remote_error", failed},
        {R"({"id":"a","ok":false,"error":{"code":"x"}})", false, std::nullopt, "x", failed},
        {R"({"id":"a","ok":false,"error":"  "})", false, std::nullopt, "remote_error", failed},
        {R"({"id":"a","ok":false,"error":[1]})", false, std::nullopt, "remote_error", failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto response = BrowserMessages::readResponse(object(c.json));
        // Stops the test here, since the lines below dereference the response.
        ASSERT_TRUE(response);
        EXPECT_EQ(response->id, QStringLiteral("a"));
        EXPECT_EQ(response->ok, c.ok);
        EXPECT_EQ(response->result, c.result);
        EXPECT_EQ(response->code, c.code);
        EXPECT_EQ(response->message, c.message);
    }
    // Without a text id a response cannot be matched to a waiting request, so nothing is returned,
    // even when ok is true.
    EXPECT_FALSE(BrowserMessages::readResponse(object(R"({"ok":true})")));
    EXPECT_FALSE(BrowserMessages::readResponse(object(R"({"id":3,"ok":true})")));
}

TEST(BrowserMessagesTest, BuildersAndEncoding)
{
    const QJsonObject request = BrowserMessages::request(QStringLiteral("R"), QStringLiteral("T"), QStringLiteral("S"),
                                                         QStringLiteral("open"), {{"url", "https://example.com/"}});
    // QJsonObject keeps its keys sorted, so the compact output can be compared byte for byte
    // whatever order the builder used. The id R fills both id and operationId.
    EXPECT_EQ(BrowserMessages::encode(request),
              QByteArray(R"({"cmd":"open","id":"R","operationId":"R","params":{"url":"https://example.com/"},)"
                         R"("sessionId":"S","taskId":"T","type":"request","v":1})"));
    EXPECT_EQ(BrowserMessages::encode(BrowserMessages::cancel(QStringLiteral("R"))),
              QByteArray(R"({"id":"R","type":"cancel","v":1})"));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // JSON has no notation for NaN or infinity and Qt would write null in their place, so encode
    // returns nothing instead of quietly changing the value.
    EXPECT_FALSE(BrowserMessages::encode({{"x", nan}}));
    // The infinity sits in an array inside a nested object, so a check of the top-level values
    // alone would miss it.
    EXPECT_FALSE(BrowserMessages::encode({{"params", QJsonObject{{"list", QJsonArray{1, -infinity}}}}}));
    EXPECT_TRUE(BrowserMessages::encode({{"x", 1.5}, {"y", QJsonValue::Null}}));

    const QString id = BrowserMessages::newID();
    // New ids have to pass the same UUID check that is applied to ids read from outside, and come
    // in upper case like the client ids above.
    EXPECT_TRUE(BrowserMessages::readsAsUUID(id));
    EXPECT_EQ(id, id.toUpper());
}

} // namespace
