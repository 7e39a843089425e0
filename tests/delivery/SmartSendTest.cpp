#include "delivery/SmartSend.h"
#include "support/Json.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace SmartSend;

TEST(SmartSendTest, DecisionRoundTripsWithAndWithoutTarget)
{
    for (const Decision &decision : {Decision{Action::sendDraft, 3}, Decision{Action::none, std::nullopt},
                                     Decision{Action::nativeReturn, 0}, Decision{Action::sendQueued, -1}}) {
        const QJsonObject json = decision.toJson();
        EXPECT_EQ(json.contains("target"), decision.target.has_value());
        EXPECT_EQ(json.value("action").toString(), toString(decision.action));
        EXPECT_EQ(Decision::fromJson(json, nullptr), decision);
    }
    EXPECT_EQ(Decision::fromJson(QJsonObject{{"action", "sendQueued"}, {"target", QJsonValue::Null}}, nullptr),
              (Decision{Action::sendQueued, std::nullopt}));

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
        EXPECT_FALSE(Decision::fromJson(json, &error)) << Json::encode(json).toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(Decision::fromJson(QJsonArray{}, nullptr));
}

TEST(SmartSendTest, ControlNeedsAllEightKeys)
{
    const Control control{{0, 2, 5}, "AXButton", "send", "发送", "发送消息", true, true, "d1"};
    const QJsonObject json = control.toJson();
    EXPECT_EQ(json.keys().size(), 8);
    EXPECT_EQ(Control::fromJson(json, nullptr), control);
    EXPECT_EQ(Control::fromJson(Control{}.toJson(), nullptr), Control{});

    for (const QString &key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_FALSE(Control::fromJson(missing, nullptr)) << key.toStdString();
    }
    for (const auto &[key, value] : {std::pair<QString, QJsonValue>{"path", QJsonArray{1, "2"}},
                                     {"path", QJsonArray{1.5}},
                                     {"path", 3},
                                     {"enabled", "true"},
                                     {"label", QJsonValue::Null}}) {
        QJsonObject wrong = json;
        wrong.insert(key, value);
        EXPECT_FALSE(Control::fromJson(wrong, nullptr)) << key.toStdString();
    }
}
