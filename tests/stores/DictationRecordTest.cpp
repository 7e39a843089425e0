/*
 * Checks how dictation records are read from older and current JSON layouts and written back.
 * fromJson() fills the seven stage texts from whichever keys and events are present, while
 * toJson() writes the current layout, version 3, alone. outlineFromJson() must agree with
 * fromJson() on what is refused and why. stageFields() turns a record into display rows that mark
 * where the text really changed from one stage to the next.
 */
#include "stores/DictationRecord.h"
#include "support/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QString kId = QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// The smallest object that decodes: these three keys are required. The id is in lower case so that
// the tests can see it come back in upper case.
QJsonObject base()
{
    return {{"id", kId.toLower()}, {"date", 100.5}, {"durationSec", 2.5}};
}

// The object is taken by value, so the caller's stays unchanged. insert() replaces an existing
// key, which lets a case overwrite a valid value with a mistyped one.
QJsonObject with(QJsonObject o, std::initializer_list<std::pair<QString, QJsonValue>> values)
{
    for (const auto &[k, v] : values)
        o.insert(k, v);
    return o;
}

QJsonObject event(const QString &stage, const QString &text)
{
    return {{"stage", stage}, {"afterText", text}};
}

// A failed decode is reported with its error, and the test goes on with a default record instead
// of reading an empty optional.
DictationRecord decode(const QJsonObject &o)
{
    QString error;
    auto rec = DictationRecord::fromJson(o, &error);
    EXPECT_TRUE(rec.has_value()) << error.toStdString();
    return rec.value_or(DictationRecord{});
}

// The order matters: the expected lists are compared position by position.
QStringList stages(const DictationRecord &r)
{
    return {r.rawTextFromASR,      r.dictionaryRenderText, r.localRuleRenderText, r.LLMRenderText,
            r.textBeforeHUDReview, r.textAfterHUDReview,   r.renderText};
}

} // namespace

TEST(DictationRecordTest, LegacyRecordsFollowTheFallbackChains)
{
    struct Case {
        const char *name;
        QJsonObject json;
        QStringList expected; // the seven stage texts in pipeline order
    };
    const QJsonObject ab = with(base(), {{"rawText", "A"}, {"finalText", "B"}});
    // A stage without its own source takes an earlier text. In the llm.polished case, rawText A
    // fills the first two stages, R the local rule stage and P the LLM stage; reviewOriginalText C
    // stands before the review, and finalText B fills the last two. renderText prefers finalText
    // to an edited review, which is why E stops one stage short when finalText exists. One
    // malformed event discards all events but not the record.
    const Case cases[] = {
        {"bare", base(), {"", "", "", "", "", "", ""}},
        {"rawText and finalText", ab, {"A", "A", "A", "B", "B", "B", "B"}},
        {"with reviewOriginalText", with(ab, {{"reviewOriginalText", "C"}}), {"A", "A", "A", "C", "C", "B", "B"}},
        {"later asr.final wins",
         with(base(), {{"textEvents", QJsonArray{event("asr.final", "first"), event("asr.final", "second")}}}),
         {"second", "second", "second", "second", "second", "second", "second"}},
        {"llm.polished beats reviewOriginalText and finalText",
         with(ab, {{"reviewOriginalText", "C"},
                   {"textEvents", QJsonArray{event("llm.polished", "P"), event("rule.corrected", "R")}}}),
         {"A", "A", "R", "P", "C", "B", "B"}},
        {"review.edited with finalText: renderText stays finalText",
         with(ab, {{"textEvents", QJsonArray{event("review.edited", "E")}}}),
         {"A", "A", "A", "B", "B", "E", "B"}},
        {"review.edited without finalText",
         with(base(), {{"rawText", "A"}, {"textEvents", QJsonArray{event("review.edited", "E")}}}),
         {"A", "A", "A", "A", "A", "E", "E"}},
        {"malformed textEvents entry drops all events",
         with(ab, {{"textEvents", QJsonArray{event("asr.final", "X"), QJsonObject{{"stage", "asr.final"}}}}}),
         {"A", "A", "A", "B", "B", "B", "B"}},
        {"textEvents not a list",
         with(ab, {{"textEvents", "nonsense"}, {"sentText", 5}}),
         {"A", "A", "A", "B", "B", "B", "B"}},
        {"null keys count as absent",
         with(ab, {{"rawTextFromASR", QJsonValue::Null}, {"schemaVersion", QJsonValue::Null}}),
         {"A", "A", "A", "B", "B", "B", "B"}},
    };
    for (const auto &c : cases) {
        const DictationRecord rec = decode(c.json);
        EXPECT_EQ(stages(rec), c.expected) << c.name;
        // The version is absent or null in these cases, and both read as 1.
        EXPECT_EQ(rec.schemaVersion, 1) << c.name;
    }
    const DictationRecord bare = decode(base());
    EXPECT_EQ(Json::uuidToJson(bare.id), kId);
    EXPECT_DOUBLE_EQ(Json::dateToJson(bare.date), 100.5);
    // Absent optional fields stay unset rather than turning into empty strings.
    EXPECT_FALSE(bare.appName || bare.audioFile || bare.polishFailureReason);
}

TEST(DictationRecordTest, WritesTheCurrentLayoutOnly)
{
    // Each stage has its own letter, so two swapped fields would show up. finalText is given too,
    // and must not displace the stage texts that are present.
    DictationRecord rec = decode(with(base(), {{"schemaVersion", 2},
                                               {"appName", "备忘录"},
                                               {"rawTextFromASR", "a"},
                                               {"dictionaryRenderText", "b"},
                                               {"localRuleRenderText", "c"},
                                               {"LLMRenderText", "d"},
                                               {"textBeforeHUDReview", "e"},
                                               {"textAfterHUDReview", "f"},
                                               {"renderText", "g"},
                                               {"finalText", "ignored"},
                                               {"audioFile", QString(kId + ".wav")}}));
    EXPECT_EQ(rec.schemaVersion, 2);
    EXPECT_EQ(stages(rec), QStringList({"a", "b", "c", "d", "e", "f", "g"}));
    const QJsonObject json = rec.toJson();
    // The written version is 3 even though the record was read as 2.
    EXPECT_EQ(json.value("schemaVersion").toInteger(), 3);
    EXPECT_FALSE(json.contains("finalText"));
    EXPECT_FALSE(json.contains("polishFailureReason"));
    EXPECT_EQ(json.value("id").toString(), kId);
    // Seven stage texts plus schemaVersion, id, date, durationSec, appName and audioFile make 13.
    EXPECT_EQ(json.size(), 13) << "every field but the absent reason";
    DictationRecord back = decode(json);
    EXPECT_EQ(back.schemaVersion, 3);
    // The version is the one field the round trip changes; putting it back allows the whole
    // records to be compared.
    back.schemaVersion = 2;
    EXPECT_EQ(back, rec);
}

TEST(DictationRecordTest, MissingOrMistypedKeysFailTheRecord)
{
    QString error;
    for (const char *key : {"id", "date", "durationSec"}) {
        QJsonObject o = base();
        o.remove(key);
        EXPECT_FALSE(DictationRecord::fromJson(o, &error)) << key;
    }
    // Unlike a bad textEvents list, a mistyped value under one of these keys refuses the whole
    // record, and that includes the older keys rawText, finalText and reviewOriginalText.
    for (const char *key : {"schemaVersion", "appName", "rawTextFromASR", "renderText", "rawText", "finalText",
                            "reviewOriginalText", "polishFailureReason", "audioFile", "durationSec", "date"}) {
        EXPECT_FALSE(DictationRecord::fromJson(with(base(), {{key, QJsonArray{}}}), &error)) << key;
    }
    EXPECT_FALSE(DictationRecord::fromJson(with(base(), {{"id", "not-a-uuid"}}), &error));
    EXPECT_FALSE(DictationRecord::fromJson(QJsonValue("text"), &error));
}

// The outline a long history keeps of its older records refuses exactly what the whole record refuses, and names
// the same identity, date and recording.
TEST(DictationRecordTest, TheOutlineRefusesWhatTheRecordRefuses)
{
    // The list mixes values that decode with values that do not, and does not say which is which:
    // the loop below only requires both decoders to give the same answer.
    QList<QJsonValue> cases{base(),
                            with(base(), {{"audioFile", "A.wav"}, {"schemaVersion", 2}}),
                            with(base(), {{"appName", QJsonValue::Null}, {"textEvents", 5}, {"sentText", 1}}),
                            with(base(), {{"id", "not-a-uuid"}}),
                            QJsonValue("text"),
                            QJsonValue()};
    for (const char *key : {"id", "date", "durationSec"}) {
        QJsonObject o = base();
        o.remove(key);
        cases.append(o);
    }
    for (const char *key :
         {"schemaVersion", "appName", "rawTextFromASR", "dictionaryRenderText", "localRuleRenderText", "LLMRenderText",
          "textBeforeHUDReview", "textAfterHUDReview", "renderText", "rawText", "finalText", "reviewOriginalText",
          "polishFailureReason", "audioFile", "durationSec", "date", "id"}) {
        // Three values are tried per key: an array, a number that is not whole, and null. 1.5 has
        // the right type for date and durationSec but not for the text keys, so the same value
        // probes different branches.
        cases.append(with(base(), {{key, QJsonArray{}}}));
        cases.append(with(base(), {{key, 1.5}}));
        cases.append(with(base(), {{key, QJsonValue::Null}}));
    }
    for (const QJsonValue &value : std::as_const(cases)) {
        // QJsonDocument holds only an array or an object at its top level, so the value is wrapped
        // in an array to make bare strings and null printable.
        const QByteArray shown = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        QString recordError, outlineError;
        const auto record = DictationRecord::fromJson(value, &recordError);
        const auto outline = DictationRecord::outlineFromJson(value, &outlineError);
        // Stops the test on a disagreement, because the checks below read the outline whenever the
        // record exists.
        ASSERT_EQ(record.has_value(), outline.has_value()) << shown.toStdString();
        EXPECT_EQ(recordError, outlineError) << shown.toStdString();
        if (record) {
            EXPECT_EQ(outline->schemaVersion, record->schemaVersion);
            EXPECT_EQ(outline->id, record->id);
            EXPECT_EQ(outline->date, record->date);
            EXPECT_EQ(outline->audioFile, record->audioFile);
        }
    }
}

TEST(DictationRecordTest, StageRowsMarkRealChangesOnly)
{
    // The texts are chosen so that neighbours differ in ways that should not count. Trailing
    // whitespace in the second stage and the decomposed é in the fourth are no change; the third
    // and sixth bring new text and are marked. The first has nothing before it and stays unmarked.
    DictationRecord rec;
    rec.rawTextFromASR = "你好";
    rec.dictionaryRenderText = "你好 \n";
    rec.localRuleRenderText = "caf\u00e9";
    rec.LLMRenderText = "cafe\u0301";
    rec.textBeforeHUDReview = "cafe\u0301";
    rec.textAfterHUDReview = "改过";
    rec.renderText = "改过";
    auto rows = rec.stageFields();
    ASSERT_EQ(rows.size(), 7);
    QList<bool> changed;
    for (const auto &row : rows) {
        changed.append(row.changedFromPrevious);
        EXPECT_EQ(row.id, row.title);
        EXPECT_EQ(row.placeholder, "（空）");
    }
    EXPECT_EQ(changed, QList<bool>({false, false, true, false, false, true, false}));
    EXPECT_EQ(rows[3].id, "LLMRenderText");
    EXPECT_EQ(rows[0].text, "你好");

    // A failure reason adds an eighth row after the stages. Its text differs from renderText, yet
    // it is not marked as changed.
    rec.polishFailureReason = "模型超时";
    rows = rec.stageFields();
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(rows[7], (TextStageField{"polishFailureReason", "处理失败原因", "模型超时", "（空）", false}));
}
