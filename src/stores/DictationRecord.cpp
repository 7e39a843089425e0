/*
 * Reads history records of the current and earlier layouts into one struct, writes them back in
 * the current layout and lays out their stage texts as rows. fromJson first reads the fields,
 * stops on a fault, and only then fills the stage texts, each falling back to older keys, logged
 * events or an earlier stage. outlineFromJson repeats the same reads without filling texts, so the
 * two must be changed together. toJson relies on the texts having been filled at load, because it
 * writes none of the older keys.
 */
#include "stores/DictationRecord.h"

#include "support/Json.h"
#include "support/Text.h"

#include <cmath>

namespace {

// One entry of the older "textEvents" list: a stage name and the text after that stage.
struct LegacyTextEvent {
    QString stage;
    QString afterText;
};

// A malformed list never fails the record: it reads as no events.
QList<LegacyTextEvent> readTextEvents(const QJsonObject &object)
{
    const QJsonValue value = object.value(QStringLiteral("textEvents"));
    if (!value.isArray())
        return {};
    QList<LegacyTextEvent> events;
    for (const QJsonValue &item : value.toArray()) {
        const QJsonObject o = item.toObject();
        const QJsonValue stage = o.value(QStringLiteral("stage"));
        const QJsonValue afterText = o.value(QStringLiteral("afterText"));
        // A single bad item discards the events already collected too, so the fallback chains see
        // either the whole list or nothing.
        if (!item.isObject() || !stage.isString() || !afterText.isString())
            return {};
        events.append({stage.toString(), afterText.toString()});
    }
    return events;
}

std::optional<QString> lastEvent(const QList<LegacyTextEvent> &events, const QString &stage)
{
    // The search runs from the back, so when a stage was logged twice its latest text wins.
    for (auto it = events.crbegin(); it != events.crend(); ++it)
        if (it->stage == stage)
            return it->afterText;
    return std::nullopt;
}

// Returns the first argument that holds a value, or an empty string when none does. A present but
// empty text counts as a value and ends the search, so a stage that really produced nothing isn't
// replaced by a fallback.
template <typename... Rest> QString firstOf(const std::optional<QString> &first, const Rest &...rest)
{
    if (first)
        return *first;
    if constexpr (sizeof...(rest) == 0)
        return QString();
    else
        return firstOf(rest...);
}

} // namespace

std::optional<DictationRecord> DictationRecord::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    DictationRecord rec;
    // A record without a version number is taken as version 1.
    rec.schemaVersion = r.optInteger(QStringLiteral("schemaVersion")).value_or(1);
    rec.id = r.uuid(QStringLiteral("id"));
    // A number too far away for QDateTime is still this record's date: kept as stored, read as no date.
    rec.storedDate = r.number(QStringLiteral("date"));
    rec.date = Json::dateFromJson(*rec.storedDate);
    rec.durationSec = r.number(QStringLiteral("durationSec"));
    rec.appName = r.optString(QStringLiteral("appName"));
    rec.polishFailureReason = r.optString(QStringLiteral("polishFailureReason"));
    rec.audioFile = r.optString(QStringLiteral("audioFile"));

    const auto rawText = r.optString(QStringLiteral("rawText"));
    const auto finalText = r.optString(QStringLiteral("finalText"));
    const auto reviewOriginalText = r.optString(QStringLiteral("reviewOriginalText"));
    const auto rawTextFromASR = r.optString(QStringLiteral("rawTextFromASR"));
    const auto dictionaryRenderText = r.optString(QStringLiteral("dictionaryRenderText"));
    const auto localRuleRenderText = r.optString(QStringLiteral("localRuleRenderText"));
    const auto LLMRenderText = r.optString(QStringLiteral("LLMRenderText"));
    const auto textBeforeHUDReview = r.optString(QStringLiteral("textBeforeHUDReview"));
    const auto textAfterHUDReview = r.optString(QStringLiteral("textAfterHUDReview"));
    const auto renderText = r.optString(QStringLiteral("renderText"));
    // One check covers all the reads above. It comes before the chains so that no stage is filled
    // from a record that is refused, and error may be null here.
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return std::nullopt;
    }

    const QList<LegacyTextEvent> events = readTextEvents(r.object());
    // Each chain may end in an earlier field, so the order matters.
    rec.rawTextFromASR = firstOf(rawTextFromASR, lastEvent(events, QStringLiteral("asr.final")), rawText);
    // Wrapping an already filled stage in an optional gives firstOf a last argument that holds a
    // value. With only rawText "a b" and finalText "A b.", the first three stages become "a b" and
    // the other four "A b.".
    rec.dictionaryRenderText = firstOf(dictionaryRenderText, std::optional(rec.rawTextFromASR));
    rec.localRuleRenderText = firstOf(localRuleRenderText, lastEvent(events, QStringLiteral("rule.corrected")),
                                      std::optional(rec.dictionaryRenderText));
    // reviewOriginalText is tried before finalText because finalText also stands in for the text
    // after review. With "x" and "y" in those two keys and nothing newer, the stages up to the
    // review read "x" and those after it "y".
    rec.LLMRenderText = firstOf(LLMRenderText, lastEvent(events, QStringLiteral("llm.polished")), reviewOriginalText,
                                finalText, std::optional(rec.localRuleRenderText));
    rec.textBeforeHUDReview = firstOf(textBeforeHUDReview, reviewOriginalText, std::optional(rec.LLMRenderText));
    rec.textAfterHUDReview = firstOf(textAfterHUDReview, lastEvent(events, QStringLiteral("review.edited")), finalText,
                                     std::optional(rec.textBeforeHUDReview));
    rec.renderText = firstOf(renderText, finalText, std::optional(rec.textAfterHUDReview));
    return rec;
}

std::optional<DictationRecord::Outline> DictationRecord::outlineFromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    Outline outline;
    outline.schemaVersion = r.optInteger(QStringLiteral("schemaVersion")).value_or(1);
    outline.id = r.uuid(QStringLiteral("id"));
    outline.date = Json::dateFromJson(r.number(QStringLiteral("date")));
    // The value is dropped; the read is there so that a bad duration refuses the outline just as
    // it refuses the full record.
    r.number(QStringLiteral("durationSec"));
    r.checkOptString(QStringLiteral("appName"));
    r.checkOptString(QStringLiteral("polishFailureReason"));
    outline.audioFile = r.optString(QStringLiteral("audioFile"));
    // The other texts fromJson reads, in its order, so that the first fault is named alike.
    for (const char *key :
         {"rawText", "finalText", "reviewOriginalText", "rawTextFromASR", "dictionaryRenderText", "localRuleRenderText",
          "LLMRenderText", "textBeforeHUDReview", "textAfterHUDReview", "renderText"})
        r.checkOptString(QLatin1String(key));
    return r.finish(std::move(outline), error);
}

QJsonObject DictationRecord::toJson() const
{
    // The version written is the constant, not the member, since the object is in the current
    // layout whatever version was loaded.
    QJsonObject o{
        {QStringLiteral("schemaVersion"), kCurrentSchemaVersion},
        {QStringLiteral("id"), Json::uuidToJson(id)},
        {QStringLiteral("date"), jsonDate()},
        {QStringLiteral("rawTextFromASR"), rawTextFromASR},
        {QStringLiteral("dictionaryRenderText"), dictionaryRenderText},
        {QStringLiteral("localRuleRenderText"), localRuleRenderText},
        {QStringLiteral("LLMRenderText"), LLMRenderText},
        {QStringLiteral("textBeforeHUDReview"), textBeforeHUDReview},
        {QStringLiteral("textAfterHUDReview"), textAfterHUDReview},
        {QStringLiteral("renderText"), renderText},
        {QStringLiteral("durationSec"), durationSec},
    };
    // An absent optional leaves its key out altogether instead of writing null.
    if (appName)
        o.insert(QStringLiteral("appName"), *appName);
    if (polishFailureReason)
        o.insert(QStringLiteral("polishFailureReason"), *polishFailureReason);
    if (audioFile)
        o.insert(QStringLiteral("audioFile"), *audioFile);
    return o;
}

double DictationRecord::jsonDate() const
{
    // The stored number is used when date can't express it or when converting it still gives date.
    // A loaded 700000000.1234567 thus keeps its digits, while assigning a different valid date
    // makes the stored number lose to the new one.
    if (storedDate && (!date.isValid() || Json::dateFromJson(*storedDate) == date))
        return *storedDate;
    return Json::dateToJson(date);
}

double DictationRecord::countedDurationSec() const
{
    // Not-a-number and the infinities count as 0 as well, so a single odd record can't spoil a
    // sum.
    return std::isfinite(durationSec) && durationSec > 0 ? durationSec : 0.0;
}

bool DictationRecord::operator==(const DictationRecord &o) const
{
    // date alone can't tell apart two stored numbers that lie out of range or differ by less than
    // a millisecond, so the number to be written is compared too. storedDate itself is left out,
    // as it matters only through jsonDate.
    return schemaVersion == o.schemaVersion && id == o.id && date == o.date && jsonDate() == o.jsonDate() &&
           appName == o.appName && rawTextFromASR == o.rawTextFromASR &&
           dictionaryRenderText == o.dictionaryRenderText && localRuleRenderText == o.localRuleRenderText &&
           LLMRenderText == o.LLMRenderText && textBeforeHUDReview == o.textBeforeHUDReview &&
           textAfterHUDReview == o.textAfterHUDReview && renderText == o.renderText && durationSec == o.durationSec &&
           polishFailureReason == o.polishFailureReason && audioFile == o.audioFile;
}

QList<TextStageField> DictationRecord::stageFields() const
{
    // The order of this table is the order of the rows and also decides which text each one is
    // compared with.
    const std::pair<const char *, const QString *> stages[] = {
        {"rawTextFromASR", &rawTextFromASR},
        {"dictionaryRenderText", &dictionaryRenderText},
        {"localRuleRenderText", &localRuleRenderText},
        {"LLMRenderText", &LLMRenderText},
        {"textBeforeHUDReview", &textBeforeHUDReview},
        {"textAfterHUDReview", &textAfterHUDReview},
        {"renderText", &renderText},
    };
    const QString placeholder = QStringLiteral("（空）");
    QList<TextStageField> rows;
    const QString *previous = nullptr;
    for (const auto &[name, text] : stages) {
        // The first row has no predecessor and is never marked as changed. Outer whitespace is
        // ignored in the comparison, so " hi" after "hi" is unchanged, though the row still
        // carries the untrimmed text.
        const bool changed = previous && !Text::nfcEquals(Text::trimmed(*previous), Text::trimmed(*text));
        rows.append({QLatin1String(name), QLatin1String(name), *text, placeholder, changed});
        previous = text;
    }
    if (polishFailureReason)
        rows.append({QStringLiteral("polishFailureReason"), QStringLiteral("处理失败原因"), *polishFailureReason,
                     placeholder, false});
    return rows;
}
