/*
 * Pins the JSON form and the fixed rules of the model catalogue records. Providers, models and
 * slot references are written out, compared key by key and read back, then read again from objects
 * that are loosened or broken in one place. Reading reports failure through an empty result and an
 * error text, and a single bad entry fails the list or map that holds it. The last tests cover the
 * tables that tie slots to capabilities and provider kinds, and the guess of a capability from a
 * model name.
 */
#include "llm/ModelCatalogStore.h"
#include "llm/ModelProvider.h"
#include "llm/SlotRef.h"
#include "support/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Comparing sets makes a missing key and an unexpected extra key both fail, whatever order the
// object lists them in.
QSet<QString> keysOf(const QJsonObject &o)
{
    const QStringList keys = o.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// Text that does not parse gives an empty object here, so a typo in a literal shows up later as
// missing keys and not as a parse error.
QJsonObject parseObject(const char *json) { return QJsonDocument::fromJson(json).object(); }

// A provider object that reads, to be broken one way at a time.
const char *kProviderJson = R"({"id":"6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f","name":"火山引擎","kind":"volcengine",
    "baseURL":"","wsEndpoint":"wss://example.invalid/asr","keyRef":"provider.X.apiKey","builtin":false,
    "extra":{"resourceId":"volc.bigasr.sauc.duration"},
    "models":[{"id":"11111111-2222-4333-8444-555555555555","name":"bigmodel","capabilities":["asr","asr"]}],
    "future":"ignored"})";

} // namespace

TEST(ModelCatalogRecordsTest, EnumerationsUseTheirRawValuesOnly)
{
    // Going through the full lists means a value added to an enumeration without matching text in
    // both directions fails here.
    for (ModelSlot slot : allModelSlots())
        EXPECT_EQ(fromString<ModelSlot>(toString(slot)), slot);
    for (ModelCapability c : allModelCapabilities())
        EXPECT_EQ(fromString<ModelCapability>(toString(c)), c);
    for (ProviderKind kind : allProviderKinds())
        EXPECT_EQ(fromString<ProviderKind>(toString(kind)), kind);
    EXPECT_EQ(toString(ProviderKind::openAICompatible), "openAICompatible");
    EXPECT_EQ(fromString<ThinkingMode>("on"), ThinkingMode::on);
    // Near misses must not read: a shortened kind, a slot with a capital letter and an unknown
    // capability all give no value, so matching is exact and depends on case.
    EXPECT_FALSE(fromString<ProviderKind>("openai"));
    EXPECT_FALSE(fromString<ModelSlot>("Dictation"));
    EXPECT_FALSE(fromString<ModelCapability>("audio"));
}

TEST(ModelCatalogRecordsTest, FullProviderRoundTripsWithTheExactKeys)
{
    // This model has its optional fields set, while the second one in provider.models has none, so
    // one provider shows both written forms.
    CatalogModel model = CatalogModel::make("qwen-plus", {ModelCapability::chat, ModelCapability::vision});
    model.thinking = ThinkingMode::on;
    model.label = "Qwen Plus";
    model.fromCatalog = true;
    ModelProvider provider;
    provider.id = QUuid::createUuid();
    provider.name = "阿里云百炼";
    provider.kind = ProviderKind::dashscope;
    provider.baseURL = "https://example.invalid/v1";
    provider.models = {model, CatalogModel::make("", {})};
    // The reference is built from the id, so the id has to be assigned first.
    provider.keyRef = ModelProvider::keyRefFor(provider.id);
    provider.extra = {{"resourceId", "r"}};
    provider.catalogID = "aliyun";
    provider.keyURL = "https://example.invalid/key";
    provider.removedCatalogModels = QStringList{"qwen-max"};

    const QJsonObject json = provider.toJson();
    EXPECT_EQ(keysOf(json), (QSet<QString>{"id", "name", "kind", "baseURL", "wsEndpoint", "models", "keyRef",
                                            "builtin", "extra", "catalogID", "keyURL", "removedCatalogModels"}));
    // Ids are written in upper case without braces, and the key reference carries the same
    // spelling.
    EXPECT_EQ(json["id"].toString(), provider.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(json["keyRef"].toString(), "provider." + json["id"].toString() + ".apiKey");
    EXPECT_EQ(json["kind"].toString(), "dashscope");
    const QJsonObject modelJson = json["models"].toArray()[0].toObject();
    EXPECT_EQ(keysOf(modelJson), (QSet<QString>{"id", "name", "capabilities", "thinking", "label", "fromCatalog"}));
    EXPECT_EQ(modelJson["capabilities"].toArray(), (QJsonArray{"chat", "vision"}));
    EXPECT_EQ(modelJson["thinking"].toString(), "on");
    // Unset optional fields are left out of the object and not written as null.
    EXPECT_EQ(keysOf(json["models"].toArray()[1].toObject()), (QSet<QString>{"id", "name", "capabilities"}));

    // Through the encoded text, as the settings keep it.
    QString error;
    const auto decoded = Json::parse(Json::encode(Json::encodeList(QList<ModelProvider>{provider})), &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(Json::decodeList<ModelProvider>(*decoded, &error), QList<ModelProvider>{provider}) << error.toStdString();

    // With the three optional provider fields cleared, their keys disappear, and reading the
    // shorter object gives back an equal provider.
    ModelProvider minimal = provider;
    minimal.catalogID.reset();
    minimal.keyURL.reset();
    minimal.removedCatalogModels.reset();
    EXPECT_EQ(keysOf(minimal.toJson()), (QSet<QString>{"id", "name", "kind", "baseURL", "wsEndpoint", "models",
                                                       "keyRef", "builtin", "extra"}));
    EXPECT_EQ(ModelProvider::fromJson(minimal.toJson(), &error), minimal);
}

TEST(ModelCatalogRecordsTest, LenientReadingWhereTheFormatAllowsIt)
{
    QString error;
    const auto provider = ModelProvider::fromJson(parseObject(kProviderJson), &error);
    ASSERT_TRUE(provider) << error.toStdString();
    // The id is compared as a UUID value, so the lower-case spelling in the text makes no
    // difference.
    EXPECT_EQ(provider->id, QUuid::fromString(QStringLiteral("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f")));
    EXPECT_EQ(provider->models[0].capabilities, CapabilitySet{ModelCapability::asr}); // duplicates collapse

    QJsonObject o = parseObject(kProviderJson);
    // Empty is allowed where absent is not: an empty extra and an empty capabilities array read
    // here, while the malformed cases below show that removing either key fails.
    o["extra"] = QJsonObject{};
    QJsonObject m = o["models"].toArray()[0].toObject();
    m["capabilities"] = QJsonArray{};
    // For optional fields null means the same as absent.
    m["thinking"] = QJsonValue::Null;
    m["label"] = QJsonValue::Null;
    o["models"] = QJsonArray{m};
    o["catalogID"] = QJsonValue::Null;
    const auto lenient = ModelProvider::fromJson(o, &error);
    ASSERT_TRUE(lenient) << error.toStdString();
    EXPECT_TRUE(lenient->extra.isEmpty());
    EXPECT_TRUE(lenient->models[0].capabilities.empty());
    EXPECT_FALSE(lenient->models[0].thinking);
    EXPECT_FALSE(lenient->catalogID);
    // Writing the model again drops the nulls it was read from, so a null does not survive a round
    // trip.
    const QJsonObject rewritten = lenient->models[0].toJson();
    EXPECT_FALSE(rewritten.contains("thinking"));
    EXPECT_FALSE(rewritten.contains("label"));
    EXPECT_FALSE(rewritten.contains("fromCatalog"));
}

TEST(ModelCatalogRecordsTest, MalformedProvidersDoNotReadAndFailTheWholeList)
{
    struct Case {
        const char *what;
        std::function<void(QJsonObject &)> breakIt;
    };
    // Builds a function that changes one key of the first model, with an undefined value standing
    // for removal. Nested JSON values are copies, so the changed model must be put back into the
    // object or the edit would be lost.
    const auto setModelKey = [](const char *key, QJsonValue value) {
        return [key, value](QJsonObject &o) {
            QJsonObject m = o["models"].toArray()[0].toObject();
            if (value.isUndefined())
                m.remove(key);
            else
                m[key] = value;
            o["models"] = QJsonArray{m};
        };
    };
    const Case cases[] = {
        {"no extra", [](QJsonObject &o) { o.remove("extra"); }},
        {"no wsEndpoint", [](QJsonObject &o) { o.remove("wsEndpoint"); }},
        {"no builtin", [](QJsonObject &o) { o.remove("builtin"); }},
        {"null name", [](QJsonObject &o) { o["name"] = QJsonValue::Null; }},
        {"kind openai", [](QJsonObject &o) { o["kind"] = "openai"; }},
        {"kind of another case", [](QJsonObject &o) { o["kind"] = "Volcengine"; }},
        {"builtin as text", [](QJsonObject &o) { o["builtin"] = "false"; }},
        {"extra value a number", [](QJsonObject &o) { o["extra"] = QJsonObject{{"resourceId", 1}}; }},
        {"models an object", [](QJsonObject &o) { o["models"] = QJsonObject{}; }},
        {"id with braces", [](QJsonObject &o) { o["id"] = "{6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f}"; }},
        {"id not a UUID", [](QJsonObject &o) { o["id"] = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5z"; }},
        {"removedCatalogModels with a number", [](QJsonObject &o) { o["removedCatalogModels"] = QJsonArray{1}; }},
        {"model capability unknown", setModelKey("capabilities", QJsonArray{"chat", "audio"})},
        {"model without capabilities", setModelKey("capabilities", QJsonValue::Undefined)},
        {"model thinking unknown", setModelKey("thinking", "maybe")},
        {"model fromCatalog as text", setModelKey("fromCatalog", "true")},
        {"model id missing", setModelKey("id", QJsonValue::Undefined)},
    };
    for (const Case &c : cases) {
        // Parsing the good text afresh keeps the cases apart: each object has exactly one fault,
        // so a failure points to that rule.
        QJsonObject broken = parseObject(kProviderJson);
        c.breakIt(broken);
        QString error;
        EXPECT_FALSE(ModelProvider::fromJson(broken, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        // The good provider comes first in the list, which shows that decoding does not return the
        // entries read before the bad one.
        const QJsonArray list{parseObject(kProviderJson), broken};
        EXPECT_FALSE(Json::decodeList<ModelProvider>(list, &error)) << c.what;
    }
}

TEST(ModelCatalogRecordsTest, SlotMapKeepsUnknownSlotsAndFailsOnOneBadEntry)
{
    const SlotRef ref{QUuid::createUuid(), QUuid::createUuid()};
    EXPECT_EQ(keysOf(ref.toJson()), (QSet<QString>{"providerID", "modelID"}));
    QJsonObject lowerCase = ref.toJson();
    // Ids are written in upper case, so this turns one into the other spelling and expects an
    // equal reference.
    lowerCase["providerID"] = lowerCase["providerID"].toString().toLower();
    QString error;
    EXPECT_EQ(SlotRef::fromJson(lowerCase, &error), ref);

    // Slots are keyed by text, so "translate", which is not in the slot table tested below,
    // survives the round trip.
    const SlotMap slots{{"dictation", ref}, {"translate", ref}};
    EXPECT_EQ(slotMapFromJson(slotMapToJson(slots), &error), slots);

    QJsonObject broken = slotMapToJson(slots);
    // This entry has a provider but no modelID; the two good entries beside it do not save the
    // map.
    broken["polish"] = QJsonObject{{"providerID", ref.toJson()["providerID"]}};
    EXPECT_FALSE(slotMapFromJson(broken, &error));
    EXPECT_FALSE(slotMapFromJson(QJsonArray{}, &error));
}

TEST(ModelCatalogRecordsTest, SlotTablesAndEligibility)
{
    struct Case {
        ModelSlot slot;
        ModelCapability capability;
        QList<ProviderKind> kinds;
    };
    // The kinds are compared as lists, so their order counts as well as their members.
    const Case table[] = {
        {ModelSlot::dictation, ModelCapability::asr, {ProviderKind::dashscope, ProviderKind::volcengine}},
        {ModelSlot::command, ModelCapability::realtime, {ProviderKind::dashscope}},
        {ModelSlot::polish, ModelCapability::chat, {ProviderKind::dashscope, ProviderKind::openAICompatible}},
        {ModelSlot::vision, ModelCapability::vision, {ProviderKind::dashscope, ProviderKind::openAICompatible}},
        {ModelSlot::agent, ModelCapability::chat, {ProviderKind::dashscope, ProviderKind::openAICompatible}},
        {ModelSlot::search, ModelCapability::search, {ProviderKind::openAICompatible}},
    };
    for (const Case &c : table) {
        EXPECT_EQ(requiredCapability(c.slot), c.capability) << toString(c.slot).toStdString();
        EXPECT_EQ(allowedKinds(c.slot), c.kinds) << toString(c.slot).toStdString();
    }

    ModelProvider volc;
    volc.kind = ProviderKind::volcengine;
    ModelProvider openai;
    openai.kind = ProviderKind::openAICompatible;
    const CatalogModel visionModel = CatalogModel::make("qwen3-vl-plus", {ModelCapability::vision});
    // Serving a slot takes an allowed kind, a non-empty name and the required capability. The
    // refusals below break one condition at a time: volcengine may not serve vision, the next
    // model has no name, and "whisper" has asr but an OpenAI-compatible provider may not serve
    // dictation.
    EXPECT_TRUE(canServe(openai, visionModel, ModelSlot::vision));
    EXPECT_FALSE(canServe(volc, visionModel, ModelSlot::vision));
    EXPECT_FALSE(canServe(openai, CatalogModel::make("", {ModelCapability::vision}), ModelSlot::vision));
    EXPECT_FALSE(canServe(openai, CatalogModel::make("whisper", {ModelCapability::asr}), ModelSlot::dictation));
}

TEST(ModelCatalogRecordsTest, CapabilityInference)
{
    struct Case {
        const char *name;
        ModelCapability expected;
    };
    // Names that hold two hints show the precedence: "qwen3-asr-flash-realtime" has both asr and
    // realtime and yields asr. "Search-Pro" counts as search because the word leads the name, in
    // either case, while "web-search" falls through to chat. Likewise "vl" counts in "vl-mini" but
    // not at the end of "qwenvl".
    const Case cases[] = {
        {"search_std", ModelCapability::search},
        {"Search-Pro", ModelCapability::search},
        {"qwen3-asr-flash-realtime", ModelCapability::asr},
        {"QWEN3-ASR-FLASH-REALTIME", ModelCapability::asr},
        {"qwen3.5-omni-flash-realtime", ModelCapability::realtime},
        {"paraformer-asr", ModelCapability::asr},
        {"qwen3-vl-plus", ModelCapability::vision},
        {"vl-mini", ModelCapability::vision},
        {"gpt-vision", ModelCapability::vision},
        {"web-search", ModelCapability::chat},
        {"deepseek-chat", ModelCapability::chat},
        {"qwenvl", ModelCapability::chat},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ModelCatalogStore::inferCapabilities(c.name), CapabilitySet{c.expected}) << c.name;
}
