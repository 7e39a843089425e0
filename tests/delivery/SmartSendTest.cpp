/*
 * Checks the JSON form of the SmartSend types Decision and Control. What toJson writes must come
 * back equal through fromJson, and input with a missing key, an unknown action or a value of the
 * wrong type must be refused instead of being filled in with defaults.
 */
#include "delivery/SmartSend.h"
#include "support/Json.h"

#include <QJsonArray>

#include <gtest/gtest.h>

TEST(SmartSendTest, DecisionRoundTripsWithAndWithoutTarget)
{
    for (const SmartSend::Decision &decision : {SmartSend::Decision{SmartSend::Action::sendDraft, 3},
                                                SmartSend::Decision{SmartSend::Action::none, std::nullopt},
                                                SmartSend::Decision{SmartSend::Action::nativeReturn, 0},
                                                SmartSend::Decision{SmartSend::Action::sendQueued, -1}}) {
        const QJsonObject json = decision.toJson();
        // A decision without a target leaves the key out, and the check after the loop shows that
        // an explicit null is read the same way. 0 and -1 are kept as ordinary targets.
        EXPECT_EQ(json.contains("target"), decision.target.has_value());
        EXPECT_EQ(json.value("action").toString(), SmartSend::toString(decision.action));
        EXPECT_EQ(SmartSend::Decision::fromJson(json, nullptr), decision);
    }
    EXPECT_EQ(
        SmartSend::Decision::fromJson(QJsonObject{{"action", "sendQueued"}, {"target", QJsonValue::Null}}, nullptr),
        (SmartSend::Decision{SmartSend::Action::sendQueued, std::nullopt}));

    // Action names have to match exactly, so "SendDraft" fails, and a target must be a whole
    // number. A refusal also has to fill in the error text.
    const QJsonObject bad[] = {
        {},
        {{"target", 1}},
        {{"action", "send"}},
        {{"action", "SendDraft"}},
        {{"action", 1}},
        {{"action", "none"}, {"target", 1.5}},
        {{"action", "none"}, {"target", "1"}},
    };
    for (const QJsonObject &json : bad) {
        QString error;
        EXPECT_FALSE(SmartSend::Decision::fromJson(json, &error)) << Json::encode(json).toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(SmartSend::Decision::fromJson(QJsonArray{}, nullptr));
}

TEST(SmartSendTest, ControlNeedsAllEightKeys)
{
    const SmartSend::Control control{{0, 2, 5}, "AXButton", "send", "发送", "发送消息", true, true, "d1"};
    const QJsonObject json = control.toJson();
    EXPECT_EQ(json.keys().size(), 8);
    EXPECT_EQ(SmartSend::Control::fromJson(json, nullptr), control);
    // A default Control must write all its keys too, or reading it back would fail.
    EXPECT_EQ(SmartSend::Control::fromJson(SmartSend::Control{}.toJson(), nullptr), SmartSend::Control{});

    for (const QString &key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_FALSE(SmartSend::Control::fromJson(missing, nullptr)) << key.toStdString();
    }
    // insert replaces the valid value, so each case has a single fault. One wrong entry in path is
    // enough to refuse the whole control.
    for (const auto &[key, value] : {std::pair<QString, QJsonValue>{"path", QJsonArray{1, "2"}},
                                     {"path", QJsonArray{1.5}},
                                     {"path", 3},
                                     {"enabled", "true"},
                                     {"label", QJsonValue::Null}}) {
        QJsonObject wrong = json;
        wrong.insert(key, value);
        EXPECT_FALSE(SmartSend::Control::fromJson(wrong, nullptr)) << key.toStdString();
    }
}
