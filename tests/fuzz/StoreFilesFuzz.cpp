// The JSON store files of the data folder, as a start reads them: the whole-document parse with the list decoders
// (dictionary, metrics, speaker recordings, correction learning), and the history's reader that splits the list into
// elements and parses one at a time. Another version, another machine or a damaged disk writes these files.
//
// Invariants: the element reader is exactly as strict as the whole parse (the same elements, or both refuse); what
// decodes is written in a form that reads back as it was written (records of an older layout change once, at their
// first write, never again); a refusal always comes with its reason.

#include "FuzzQt.h"
#include "FuzzTarget.h"

#include "speech/SpeakerSession.h"
#include "stores/CorrectionMemory.h"
#include "stores/DictEntry.h"
#include "stores/DictationMetricRecord.h"
#include "stores/DictationRecord.h"
#include "support/Json.h"

#include <QByteArray>
#include <QJsonArray>

namespace {

template <typename T> void checkListRoundTrip(const QJsonValue &value)
{
    QString error;
    const auto records = Json::decodeList<T>(value, &error);
    if (!records) {
        FUZZ_CHECK(!error.isEmpty(), "a refused list says why");
        return;
    }
    const QByteArray written = Json::encode(Json::encodeList(*records));
    QString againError;
    const auto reread = Json::parse(written, &againError);
    FUZZ_CHECK(reread.has_value(), "a written list parses");
    const auto again = Json::decodeList<T>(*reread, &againError);
    FUZZ_CHECK(again.has_value(), "a written list decodes");
    // Records of an older layout are written in the current one: from the first write on, nothing changes.
    FUZZ_CHECK(Json::encode(Json::encodeList(*again)) == written, "a written list reads back as it was written");
}

template <typename T> void checkValueRoundTrip(const QJsonValue &value)
{
    QString error;
    const auto record = T::fromJson(value, &error);
    if (!record) {
        FUZZ_CHECK(!error.isEmpty(), "a refused value says why");
        return;
    }
    const QByteArray written = Json::encode(record->toJson());
    const auto reread = Json::parse(written, nullptr);
    FUZZ_CHECK(reread.has_value(), "a written value parses");
    const auto again = T::fromJson(*reread, nullptr);
    FUZZ_CHECK(again.has_value() && Json::encode(again->toJson()) == written,
               "a written value reads back as it was written");
}

// The history's reading: element by element, the newest records whole and the older ones as outlines.
void checkHistory(const QByteArray &bytes, const std::optional<QJsonValue> &whole)
{
    QString error;
    const auto items = Json::splitArrayOfObjects(bytes, &error);
    const bool wholeIsListOfObjects = whole && whole->isArray() && [&] {
        for (const QJsonValue &item : whole->toArray())
            if (!item.isObject())
                return false;
        return true;
    }();
    if (!items) {
        FUZZ_CHECK(!error.isEmpty(), "a refused history says why");
        FUZZ_CHECK(!wholeIsListOfObjects, "the element reader refuses only what the whole parse refuses");
        return;
    }
    QList<QJsonObject> objects;
    bool everyElementParses = true;
    for (const QByteArrayView item : *items) {
        FUZZ_CHECK(item.data() >= bytes.constData() && item.data() + item.size() <= bytes.constData() + bytes.size(),
                   "an element lies inside the text");
        QString itemError;
        const auto object = Json::parseObject(item, &itemError);
        if (!object) {
            FUZZ_CHECK(!itemError.isEmpty(), "a refused element says why");
            everyElementParses = false;
            break;
        }
        objects.append(*object);
        const auto record = DictationRecord::fromJson(*object, nullptr);
        const auto outline = DictationRecord::outlineFromJson(*object, nullptr);
        FUZZ_CHECK(record.has_value() == outline.has_value(), "an outline refuses what the record refuses");
        if (record) {
            FUZZ_CHECK(outline->id == record->id && outline->audioFile == record->audioFile,
                       "an outline names the record's identity and recording");
            const QJsonObject written = record->toJson();
            const auto again = DictationRecord::fromJson(written, nullptr);
            FUZZ_CHECK(again.has_value() && again->toJson() == written, "a written record reads back as written");
        }
    }
    FUZZ_CHECK(everyElementParses == wholeIsListOfObjects,
               "the element reader takes exactly what the whole parse takes");
    if (everyElementParses) {
        const QJsonArray array = whole->toArray();
        FUZZ_CHECK(array.size() == objects.size(), "the same number of elements both ways");
        for (qsizetype i = 0; i < objects.size(); ++i)
            FUZZ_CHECK(array.at(i).toObject() == objects.at(i), "the same elements both ways");
    }
}

} // namespace

QUILLON_FUZZ_WITH_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<QJsonValue> whole = Json::parse(bytes, &error);
    FUZZ_CHECK(whole.has_value() || !error.isEmpty(), "a refused document says why");
    checkHistory(bytes, whole);
    if (!whole)
        return 0;
    checkListRoundTrip<DictEntry>(*whole);
    checkListRoundTrip<DictationMetricRecord>(*whole);
    checkListRoundTrip<SpeakerSession>(*whole);
    checkListRoundTrip<DictationRecord>(*whole);
    checkValueRoundTrip<CorrectionLearning::Memory>(*whole);
    return 0;
}
