/*
 * Checks the memory that decides when a word correction is worth learning. observe() keeps a pair
 * as a candidate and returns true once a different session repeats it within 30 days. Candidates
 * and dismissed words are the state the calls share: dismiss() drops matching candidates and
 * blocks later sightings, and toJson() and fromJson() carry both lists.
 */
#include "stores/CorrectionMemory.h"
#include "support/Json.h"

#include <gtest/gtest.h>

using CorrectionLearning::Memory;

namespace {
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
}

TEST(CorrectionMemoryTest, SecondSessionPromotesARepeatInOneSessionDoesNot)
{
    Memory memory;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    EXPECT_FALSE(memory.observe("Cloud", "Claude", a, kNow));
    // The same session id does not count as a second sighting, however often the pair is repeated.
    // Promotion by session b then takes the pair out of the candidates.
    EXPECT_FALSE(memory.observe("Cloud", "Claude", a, kNow.addSecs(60)));
    ASSERT_EQ(memory.candidates.size(), 1);
    EXPECT_EQ(memory.candidates[0].seenAt, kNow) << "a repeat keeps the first sighting";
    EXPECT_TRUE(memory.observe("Cloud", "Claude", b, kNow.addSecs(120)));
    EXPECT_TRUE(memory.candidates.isEmpty());
}

TEST(CorrectionMemoryTest, ThirtyDayExpiryBoundary)
{
    // 30 days are 30 * 86400 = 2592000 s. At exactly that age the pair is still promoted. One
    // second later the old sighting has expired, and the new one takes its place as a fresh
    // candidate, leaving 1 rather than 2.
    for (const qint64 age : {2592000LL, 2592001LL}) {
        Memory memory;
        memory.observe("Cloud", "Claude", QUuid::createUuid(), kNow.addSecs(-age));
        const bool promoted = memory.observe("Cloud", "Claude", QUuid::createUuid(), kNow);
        EXPECT_EQ(promoted, age == 2592000) << age;
        EXPECT_EQ(memory.candidates.size(), age == 2592000 ? 0 : 1) << age;
    }
}

TEST(CorrectionMemoryTest, ConflictingCorrectionOfTheSameWordReplacesTheOlder)
{
    Memory memory;
    memory.observe("Cloud", "Claude", QUuid::createUuid(), kNow);
    // One candidate is kept per wrong word, so the newer right side displaces the earlier one.
    memory.observe("Cloud", "Clod", QUuid::createUuid(), kNow);
    ASSERT_EQ(memory.candidates.size(), 1);
    EXPECT_EQ(memory.candidates[0].pair.right, "Clod");
}

TEST(CorrectionMemoryTest, DismissalDropsCandidatesAndBlocksLearning)
{
    Memory memory;
    memory.observe("Cloud", "Claude", QUuid::createUuid(), kNow);
    memory.observe("Jamini", "Gemini", QUuid::createUuid(), kNow);
    // Dismissal goes by the corrected word and ignores case: CLAUDE is stored as claude and
    // matches the pair Cloud to Claude.
    memory.dismiss({"CLAUDE"});
    ASSERT_EQ(memory.candidates.size(), 1);
    EXPECT_EQ(memory.candidates[0].pair.right, "Gemini");
    EXPECT_TRUE(memory.dismissed.contains("claude"));
    EXPECT_FALSE(memory.observe("Cloud", "Claude", QUuid::createUuid(), kNow));
    EXPECT_EQ(memory.candidates.size(), 1);
}

TEST(CorrectionMemoryTest, KeepsAtMostTwoHundredCandidatesDroppingTheOldest)
{
    Memory memory;
    // The pairs run from w0 to w200, one more than fits. All share the same time, so insertion
    // order decides that w0 goes.
    for (int i = 0; i < 201; ++i)
        memory.observe(QStringLiteral("w%1").arg(i), QStringLiteral("r%1").arg(i), QUuid::createUuid(), kNow);
    ASSERT_EQ(memory.candidates.size(), 200);
    EXPECT_EQ(memory.candidates.first().pair.wrong, "w1");
    EXPECT_EQ(memory.candidates.last().pair.wrong, "w200");
}

TEST(CorrectionMemoryTest, FileFormatRoundTripAndStrictDecoding)
{
    Memory memory;
    const QUuid session = QUuid::createUuid();
    // 12.25 is exact in binary, so the date can be compared with == after the round trip.
    memory.observe("Cloud", "Claude", session, Json::dateFromJson(12.25));
    memory.dismiss({"Gemini"});
    const QJsonObject json = memory.toJson();
    const QJsonObject candidate = json.value("candidates").toArray().at(0).toObject();
    EXPECT_EQ(candidate.value("session").toString(), Json::uuidToJson(session));
    EXPECT_EQ(candidate.value("seenAt").toDouble(), 12.25);
    EXPECT_EQ(candidate.value("pair").toObject(), (QJsonObject{{"wrong", "Cloud"}, {"right", "Claude"}}));
    EXPECT_EQ(json.value("dismissed").toArray(), QJsonArray{"gemini"});

    QString error;
    EXPECT_EQ(Memory::fromJson(json, &error), memory);
    QJsonObject extra = json;
    extra.insert("future", 1);
    EXPECT_TRUE(Memory::fromJson(extra, &error));

    // Unknown keys are tolerated, but both lists are required. A candidate without a complete
    // pair, or a dismissed entry that is not a string, refuses the whole object instead of being
    // skipped.
    const QJsonObject broken[] = {
        QJsonObject{{"candidates", QJsonArray{}}},
        QJsonObject{{"dismissed", QJsonArray{}}},
        QJsonObject{{"candidates", QJsonArray{QJsonObject{{"session", Json::uuidToJson(session)}, {"seenAt", 1}}}},
                    {"dismissed", QJsonArray{}}},
        QJsonObject{{"candidates", QJsonArray{QJsonObject{{"pair", QJsonObject{{"wrong", "a"}}},
                                                          {"session", Json::uuidToJson(session)},
                                                          {"seenAt", 1}}}},
                    {"dismissed", QJsonArray{}}},
        QJsonObject{{"candidates", QJsonArray{}}, {"dismissed", QJsonArray{1}}},
    };
    for (const auto &b : broken)
        EXPECT_FALSE(Memory::fromJson(b, &error)) << Json::encode(b).toStdString();
}
