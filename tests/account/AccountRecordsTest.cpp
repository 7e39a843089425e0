/*
 * Checks how account replies, usage statistics and the provider catalogue decode from JSON into
 * records, and that the statistics, event and catalogue records encode back to an equal value. The
 * tests decode a good sample, compare it with expected fields, then pass it to
 * expectEveryKeyRequired and try variants with a wrong type or a missing part. Nested objects are
 * taken out of the same sample and checked separately, because that helper looks at one level
 * only. The tests share no state and need no running service.
 */
#include "AccountTestSupport.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStatistics.h"
#include "account/StatisticsEvent.h"
#include "llm/RemoteProviderCatalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

using Client = AccountAPIClient;

namespace {

// Malformed text yields an empty object rather than an error. A typo in a good sample therefore
// shows up as a failed decode, but in a sample that is expected to fail it would go unnoticed, so
// those must stay well-formed JSON.
QJsonObject parseObject(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Each listed key removed in turn makes the record fail; an extra key is ignored.
template <typename T> void expectEveryKeyRequired(const QJsonObject &good)
{
    QString error;
    QJsonObject extra = good;
    extra.insert("unknown_member", 1);
    EXPECT_TRUE(T::fromJson(extra, &error)) << error.toStdString();
    // The keys come from the sample, so a member left out of the sample is not checked. Each round
    // removes one key from a fresh copy, which keeps the other members present and makes that key
    // the sole cause of the failure.
    for (const QString &key : good.keys()) {
        QJsonObject missing = good;
        missing.remove(key);
        EXPECT_FALSE(T::fromJson(missing, &error)) << key.toStdString();
    }
}

} // namespace

TEST(AccountRecordsTest, SessionAndProfileReplies)
{
    // All values in the sample are strings, the user id included; the numeric id 42 further down
    // is rejected, not converted.
    const QJsonObject session =
        parseObject(R"({"access_token":"a","refresh_token":"r","user":{"id":"42","phone":"139","role":"user"}})");
    QString error;
    auto decoded = Client::Session::fromJson(session, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(*decoded, (Client::Session{"a", "r", {"42", "139", "user"}}));
    expectEveryKeyRequired<Client::Session>(session);
    expectEveryKeyRequired<Client::Session::User>(session.value("user").toObject());

    // Each entry differs from the good session in one place, so a case that decodes points at the
    // one check that let it through.
    const struct {
        const char *name;
        const char *json;
    } bad[] = {
        {"user without role", R"({"access_token":"a","refresh_token":"r","user":{"id":"42","phone":"139"}})"},
        {"numeric user id", R"({"access_token":"a","refresh_token":"r","user":{"id":42,"phone":"139","role":"u"}})"},
        {"user not an object", R"({"access_token":"a","refresh_token":"r","user":"42"})"},
        {"token not a string", R"({"access_token":1,"refresh_token":"r","user":{"id":"4","phone":"1","role":"u"}})"},
    };
    for (const auto &c : bad)
        EXPECT_FALSE(Client::Session::fromJson(parseObject(c.json), &error)) << c.name;

    // The remaining time is deliberately inconsistent: 20 minus 10 would be 10, but the reply says
    // -3. Expecting -3 shows that decoding neither recomputes the value nor raises it to zero.
    const QJsonObject info = parseObject(R"({"user":{"id":"42","phone":"139","role":"user"},
        "usage":{"plan_code":"pro","plan_name":"专业版","used_seconds":10,"limit_seconds":20,"remaining_seconds":-3}})");
    auto account = Client::AccountInfo::fromJson(info, &error);
    ASSERT_TRUE(account) << error.toStdString();
    EXPECT_EQ(account->usage, (Client::UsageSummary{"pro", "专业版", 10, 20, -3})) << "numbers taken as sent";
    expectEveryKeyRequired<Client::AccountInfo>(info);
    expectEveryKeyRequired<Client::UsageSummary>(info.value("usage").toObject());
    // An integer member accepts neither text, nor a fraction, nor a boolean. The changed usage
    // object is put back into the whole reply, so this also shows that a nested failure fails the
    // outer record.
    for (const QJsonValue &wrong : {QJsonValue("10"), QJsonValue(1.5), QJsonValue(true)}) {
        QJsonObject usage = info.value("usage").toObject();
        usage.insert("used_seconds", wrong);
        QJsonObject changed = info;
        changed.insert("usage", usage);
        EXPECT_FALSE(Client::AccountInfo::fromJson(changed, &error)) << QJsonDocument(usage).toJson().constData();
    }
    expectEveryKeyRequired<Client::ASRInfo>(parseObject(R"({"protocol":"volc","model":"m"})"));
}

TEST(AccountRecordsTest, StatisticsRecords)
{
    // The value of "today" is 2025-03-01. That day starts at midnight in UTC+8, which is 16:00 UTC
    // on 28 February, the instant expected from parseDay() below. The second day has an empty date
    // and still decodes, so a date's form is not checked while decoding.
    const QJsonObject stats = parseObject(R"({"count":3,"characters":120,"timezone":"Asia/Shanghai",
        "today":"2025-03-01","days":[{"date":"2025-02-28","count":1,"characters":20,"duration_ms":1500},
        {"date":"","count":2,"characters":100,"duration_ms":7500}],"duration_ms":9000,"consumed_ms":6000,
        "saved_minutes":2,"characters_per_minute":800})");
    QString error;
    auto decoded = AccountStatistics::fromJson(stats, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    ASSERT_EQ(decoded->days.size(), 2);
    // The record lists its fields in another order than the JSON: 1500 is the duration and 20 the
    // characters. Both are integers, so swapping them would compile.
    EXPECT_EQ(decoded->days[0], (AccountStatistics::Day{"2025-02-28", 1, 1500, 20}));
    // Both sides are optionals, so a failed decode of the encoded form would also make this
    // comparison fail.
    EXPECT_EQ(AccountStatistics::fromJson(decoded->toJson(), &error), decoded);
    expectEveryKeyRequired<AccountStatistics>(stats);
    expectEveryKeyRequired<AccountStatistics::Day>(stats.value("days").toArray().first().toObject());
    // The replacement day lacks only duration_ms.
    QJsonObject badDay = stats;
    badDay.insert("days", QJsonArray{QJsonObject{{"date", "2025-02-28"}, {"count", 1}, {"characters", 2}}});
    EXPECT_FALSE(AccountStatistics::fromJson(badDay, &error)) << "one bad day fails the whole reply";

    // Days are Beijing days on every machine, whatever the service's time zone says.
    EXPECT_EQ(decoded->parseDay(), QDateTime(QDate(2025, 2, 28), QTime(16, 0), QTimeZone::utc()));
    // The text must be a real date in the dashed form: 30 February and slashes give no day start,
    // and neither does an empty text.
    for (const QString text : {"", "2025-02-30", "2025/03/01", "today"})
        EXPECT_FALSE(AccountStatistics::dayStart(text)) << text.toStdString();

    // 16:15:30.600 at an offset of 28800 seconds (8 hours) is 08:15:30.600 UTC. The expected text
    // ends in 30Z, so the fraction is cut off, not rounded up to 31.
    const StatisticsEvent event{
        QUuid::fromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427")),
        StatisticsEvent::formatOccurredAt(QDateTime(QDate(2025, 3, 1), QTime(16, 15, 30, 600), QTimeZone(28800))), 1500,
        12};
    const QJsonObject json = event.toJson();
    // The id was given in lower case but is written in upper case without braces. The round trip
    // below still compares equal because QUuid holds the value, not its spelling.
    EXPECT_EQ(json.value("id").toString(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(json.value("occurred_at").toString(), "2025-03-01T08:15:30Z");
    EXPECT_EQ(StatisticsEvent::fromJson(json, &error), event);
    expectEveryKeyRequired<StatisticsEvent>(json);
}

TEST(AccountRecordsTest, ProviderCatalogue)
{
    const QJsonObject catalog = parseObject(R"({"version":2,"providers":[{"id":"aliyun","label":"阿里云百炼",
        "protocol":"dashscope","base_url":"https://dashscope.example/v1","key_url":"https://console.example/?apiKey=1",
        "models":[{"id":"qwen-plus","label":"Qwen Plus","capabilities":["chat","future-thing"]}]}]})");
    QString error;
    auto decoded = RemoteProviderCatalog::fromJson(catalog, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    ASSERT_EQ(decoded->providers.size(), 1);
    const RemoteProvider &provider = decoded->providers[0];
    EXPECT_EQ(provider.baseURL, "https://dashscope.example/v1");
    EXPECT_EQ(provider.keyURL, "https://console.example/?apiKey=1");
    EXPECT_EQ(provider.models[0].capabilities, (QStringList{"chat", "future-thing"})) << "unknown names are kept";
    EXPECT_EQ(RemoteProviderCatalog::fromJson(decoded->toJson(), &error), decoded);

    expectEveryKeyRequired<RemoteProviderCatalog>(catalog);
    const QJsonObject providerJson = catalog.value("providers").toArray().first().toObject();
    expectEveryKeyRequired<RemoteProvider>(providerJson);
    expectEveryKeyRequired<RemoteModel>(providerJson.value("models").toArray().first().toObject());
    // These fail at three depths: a version sent as text, a provider list that is an object, and a
    // provider that has only its id.
    for (const char *bad : {R"({"version":"2","providers":[]})", R"({"version":2,"providers":{}})",
                            R"({"version":2,"providers":[{"id":"x"}]})"})
        EXPECT_FALSE(RemoteProviderCatalog::fromJson(parseObject(bad), &error)) << bad;
    QJsonObject model = providerJson.value("models").toArray().first().toObject();
    // Unknown capability names are accepted, but each entry must be a string; the single number
    // makes the whole model fail.
    model.insert("capabilities", QJsonArray{"chat", 3});
    EXPECT_FALSE(RemoteModel::fromJson(model, &error));
}
