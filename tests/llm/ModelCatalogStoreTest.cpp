/*
 * Exercises ModelCatalogStore over real settings in a temporary directory and a fake keyring. The
 * store seeds itself when built, keeps providers and slot assignments in memory, and writes them
 * to the settings when edited, while API keys go to the credential store instead. Tests edit
 * through the store, then look at the settings, the keyring, the count of changed signals or a
 * second store built over the same settings. Key writes reach the keyring later, so tests wait for
 * pending writes before they look there.
 */
#include "FakeSecretStore.h"
#include "LogCapture.h"
#include "TestClock.h"

#include "llm/ModelCatalogStore.h"
#include "speech/ServiceEndpoints.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Declaration order matters: the settings file lies in dir, and credentials is built from
// settings, keyring and clock, so these must come first.
class ModelCatalogStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestClock clock;
    FakeSecretStore keyring;
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(dir.filePath("settings.json"));
    CredentialStore credentials{dir.filePath("data"), *settings, keyring, clock};

    // Stores made by one test share settings and credentials, so a second call acts like a restart
    // of the program.
    std::unique_ptr<ModelCatalogStore> makeStore()
    {
        return std::make_unique<ModelCatalogStore>(*settings, credentials);
    }

    // A store over settings that already hold a catalogue with one custom provider (seeded flag set).
    std::unique_ptr<ModelCatalogStore> storeWithProvider(ProviderKind kind, QUuid *providerID)
    {
        // The flag has to be set before the store is built; otherwise the empty catalogue would be
        // seeded with the built-in providers and callers would not find the custom one alone.
        settings->setValue(ModelCatalogStore::kSeededKey, true);
        auto store = makeStore();
        store->addCustomProvider(kind, std::nullopt, "", {});
        *providerID = store->providers().last().id;
        return store;
    }

    static QStringList modelNames(const ModelProvider &p)
    {
        QStringList names;
        for (const CatalogModel &m : p.models)
            names.append(m.name);
        return names;
    }
};

} // namespace

TEST_F(ModelCatalogStoreTest, FirstRunSeedsTheBuiltInProviders)
{
    auto store = makeStore();
    ASSERT_EQ(store->providers().size(), 2);
    const ModelProvider &dashscope = store->providers()[0];
    const ModelProvider &deepseek = store->providers()[1];
    EXPECT_EQ(dashscope.name, "阿里云百炼");
    EXPECT_EQ(dashscope.kind, ProviderKind::dashscope);
    // Built-in providers use fixed key references, unlike custom ones, whose reference is derived
    // from their id.
    EXPECT_EQ(dashscope.keyRef, "asr.apiKey");
    EXPECT_EQ(modelNames(dashscope), (QStringList{"fun-asr-realtime", "qwen3.5-omni-flash-realtime", "qwen3-vl-plus"}));
    EXPECT_EQ(dashscope.models[2].capabilities, CapabilitySet{ModelCapability::vision});
    EXPECT_EQ(deepseek.name, "DeepSeek");
    EXPECT_EQ(deepseek.kind, ProviderKind::openAICompatible);
    EXPECT_EQ(deepseek.keyRef, "llm.apiKey.deepseek");
    EXPECT_EQ(modelNames(deepseek), QStringList{"deepseek-v4-flash"});
    for (const ModelProvider &p : store->providers()) {
        EXPECT_TRUE(p.builtin);
        EXPECT_TRUE(p.baseURL.isEmpty() && p.wsEndpoint.isEmpty() && p.extra.isEmpty());
    }
    // The expected names are in alphabetical order, not in the order of the slot table; agent and
    // search start without an entry.
    EXPECT_EQ(store->slots().keys(), (QStringList{"command", "dictation", "polish", "vision"}));
    EXPECT_EQ(store->assignment(ModelSlot::dictation)->model.name, "fun-asr-realtime");
    EXPECT_EQ(store->assignment(ModelSlot::command)->model.name, "qwen3.5-omni-flash-realtime");
    EXPECT_EQ(store->assignment(ModelSlot::vision)->model.name, "qwen3-vl-plus");
    EXPECT_EQ(store->assignment(ModelSlot::polish)->provider.name, "DeepSeek");
    // A slot with no entry gives an empty assignment and not a default model.
    EXPECT_FALSE(store->assignment(ModelSlot::agent));
    EXPECT_FALSE(store->assignment(ModelSlot::search));
    EXPECT_EQ(settings->boolValue(ModelCatalogStore::kSeededKey), true);
    // Reading the settings directly shows that building the store has already saved the seeded
    // providers and slots, with no edit or save() call.
    EXPECT_EQ(ModelCatalogStore::loadProviders(*settings), store->providers());
    EXPECT_EQ(ModelCatalogStore::loadSlots(*settings), store->slots());
}

TEST_F(ModelCatalogStoreTest, SeedsOnlyAnEmptyCatalogueAndOnlyOnce)
{
    // A stored catalogue without the flag: nothing is seeded, the flag is set anyway.
    {
        // The inner block destroys the first store before the settings are changed below, so the
        // second store starts from the stored values alone.
        QUuid id;
        auto first = storeWithProvider(ProviderKind::openAICompatible, &id);
    }
    // With the flag gone, the stored provider is the sole reason left not to seed.
    settings->remove(ModelCatalogStore::kSeededKey);
    auto store = makeStore();
    EXPECT_EQ(store->providers().size(), 1);
    EXPECT_TRUE(store->slots().isEmpty());
    EXPECT_EQ(settings->boolValue(ModelCatalogStore::kSeededKey), true);

    // Flag set and an empty catalogue: never seeded again.
    settings->setValue(ModelCatalogStore::kCatalogKey, QByteArray("[]"));
    // "[]" is readable and empty, so here the flag alone holds off seeding.
    EXPECT_TRUE(makeStore()->providers().isEmpty());
}

TEST_F(ModelCatalogStoreTest, UndecodableValuesAreNotReseededAndAreBackedUpBeforeTheNextSave)
{
    // A complete entry except for its kind, which this catalogue does not know; that one value
    // makes the whole stored list unreadable.
    const QByteArray futureCatalog = R"([{"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","name":"x","kind":"anthropic",
        "baseURL":"","wsEndpoint":"","models":[],"keyRef":"k","builtin":false,"extra":{}}])";
    const QByteArray badSlots = R"({"dictation":{"providerID":"nope"}})";
    settings->setValue(ModelCatalogStore::kSeededKey, true);
    settings->setValue(ModelCatalogStore::kCatalogKey, futureCatalog);
    settings->setValue(ModelCatalogStore::kSlotsKey, badSlots);
    // The first backup name is taken in advance, so the next backup has to move on to "backup-2"
    // and leave this one untouched.
    settings->setValue("models.catalog.backup", QByteArray("an earlier backup"));

    LogCapture log;
    auto store = makeStore();
    EXPECT_TRUE(store->providers().isEmpty());
    EXPECT_TRUE(store->slots().isEmpty());
    // The static reader also turns unreadable data into an empty list, so an empty result does not
    // prove that nothing is stored.
    EXPECT_TRUE(ModelCatalogStore::loadProviders(*settings).isEmpty());
    // Loading alone changes nothing.
    EXPECT_EQ(settings->bytesValue(ModelCatalogStore::kCatalogKey), futureCatalog);
    EXPECT_TRUE(log.lines().isEmpty());

    // This first edit saves over both unreadable values, so the raw bytes must be copied aside
    // before that. The slots are backed up too, although the edit touched just the providers.
    store->addCustomProvider(ProviderKind::openAICompatible, QString("mine"), "", {});
    EXPECT_EQ(settings->bytesValue("models.catalog.backup"), QByteArray("an earlier backup"));
    EXPECT_EQ(settings->bytesValue("models.catalog.backup-2"), futureCatalog);
    EXPECT_EQ(settings->bytesValue("models.slots.backup"), badSlots);
    EXPECT_EQ(ModelCatalogStore::loadProviders(*settings).size(), 1);
    EXPECT_TRUE(log.contains("[ModelCatalog] unreadable models.catalog kept as models.catalog.backup-2"))
        << log.text().toStdString();

    // Once readable, later saves back up nothing.
    store->addModel(store->providers()[0].id);
    // The save above replaced the bad catalogue with a readable one, so another edit overwrites it
    // without a further copy.
    EXPECT_FALSE(settings->contains("models.catalog.backup-3"));

    // A value of the wrong settings type is kept the same way.
    settings->setValue(ModelCatalogStore::kSlotsKey, QString("{}"));
    // The text "{}" would be an empty map if stored as bytes, but it is stored as a string. It is
    // kept with its type under "backup-2", because the first slots backup above already holds the
    // plain name.
    store->save();
    EXPECT_EQ(settings->stringValue("models.slots.backup-2"), QString("{}"));
}

TEST_F(ModelCatalogStoreTest, EditsPersistAcrossANewStore)
{
    auto store = makeStore();
    // Six edits through methods and the final save() signal once each, which makes the seven
    // expected below. The change made directly in the provider's extra map sends no signal of its
    // own.
    QSignalSpy changed(store.get(), &ModelCatalogStore::changed);
    store->addCustomProvider(ProviderKind::openAICompatible, QString("Local"), "http://127.0.0.1:8080/v1", {});
    const QUuid providerID = store->providers().last().id;
    const QUuid modelID = *store->addModel(providerID);
    // The name is trimmed to "search-pro". As this is the model's first name, it also sets the
    // capabilities, here to search.
    store->renameModel(modelID, providerID, "  search-pro\n");
    store->setThinking(ThinkingMode::off, modelID, providerID);
    // Toggling adds chat because the model does not have it, so the expected set is chat and
    // search. Toggling before the first naming would give a different result.
    store->toggleCapability(ModelCapability::chat, modelID, providerID);
    store->setSlot(ModelSlot::search, providerID, modelID);
    // providers() hands out the live list, so this edit is in memory but needs the save() after it
    // to be stored and announced.
    store->providers().last().extra.insert("note", "edited in place");
    store->save();
    EXPECT_EQ(changed.count(), 7);

    const CatalogModel &model = store->providers().last().models[0];
    EXPECT_EQ(model.name, "search-pro");
    EXPECT_EQ(model.capabilities, (CapabilitySet{ModelCapability::chat, ModelCapability::search}));
    EXPECT_EQ(model.thinking, ThinkingMode::off);

    auto reopened = makeStore();
    EXPECT_EQ(reopened->providers(), store->providers());
    EXPECT_EQ(reopened->slots(), store->slots());
    EXPECT_EQ(reopened->assignment(ModelSlot::search)->model.name, "search-pro");
}

TEST_F(ModelCatalogStoreTest, DeleteProviderSparesBuiltInsAndTakesKeyAndSlotsOfOthers)
{
    auto store = makeStore();
    // A copy, because a reference into the store's list could be left dangling by the changes
    // below; the same holds for added.
    const ModelProvider builtin = store->providers()[0];
    // Set before the spy exists, so that its signal does not count against the zero expected after
    // the two refused deletions.
    store->setAPIKey("sk-builtin", builtin.id);
    QSignalSpy changed(store.get(), &ModelCatalogStore::changed);
    store->deleteProvider(builtin.id);
    store->deleteProvider(QUuid::createUuid());
    EXPECT_EQ(store->providers().size(), 2);
    EXPECT_EQ(credentials.get("asr.apiKey"), "sk-builtin");
    EXPECT_EQ(changed.count(), 0);

    store->addCustomProvider(ProviderKind::dashscope, std::nullopt, "", {CatalogModel::make("qwen-plus", {})});
    const ModelProvider added = store->providers().last();
    store->setAPIKey("sk-added", added.id);
    store->setSlot(ModelSlot::agent, added.id, added.models[0].id);
    // The slot was seeded with DeepSeek and now points at the added provider, with a model id that
    // does not exist. setSlot accepts it, and the deletion clears it all the same because the
    // provider matches.
    store->setSlot(ModelSlot::polish, added.id, QUuid::createUuid());
    store->deleteProvider(added.id);
    EXPECT_FALSE(store->provider(added.id));
    // A key that has been removed reads as an empty string.
    EXPECT_EQ(credentials.get(added.keyRef), "");
    credentials.waitForPendingWrites();
    EXPECT_FALSE(keyring.items().contains(added.keyRef));
    EXPECT_FALSE(store->slots().contains("agent"));
    EXPECT_FALSE(store->slots().contains("polish"));
    // Four seeded slots plus agent make five; agent and polish go with the provider, so three
    // remain. Polish does not return to DeepSeek.
    EXPECT_EQ(store->slots().size(), 3);
    EXPECT_EQ(ModelCatalogStore::loadProviders(*settings).size(), 2);
}

TEST_F(ModelCatalogStoreTest, AddCustomProviderByKind)
{
    struct Case {
        ProviderKind kind;
        const char *defaultName;
    };
    const Case cases[] = {{ProviderKind::dashscope, "阿里云百炼"},
                          {ProviderKind::openAICompatible, "自定义服务商"},
                          {ProviderKind::volcengine, "火山引擎"}};
    // This store also holds the two seeded providers, so the provider just added is found with
    // last().
    auto store = makeStore();
    const QList<CatalogModel> two{CatalogModel::make("a", {}), CatalogModel::make("b", {})};
    for (const Case &c : cases) {
        store->addCustomProvider(c.kind, std::nullopt, "https://example.invalid", two);
        const ModelProvider p = store->providers().last();
        EXPECT_EQ(p.name, c.defaultName);
        EXPECT_FALSE(p.builtin);
        EXPECT_EQ(p.keyRef, ModelProvider::keyRefFor(p.id));
        // 52 characters: 9 for "provider.", 36 for the UUID without braces and 7 for ".apiKey".
        EXPECT_TRUE(p.keyRef.startsWith("provider.") && p.keyRef.endsWith(".apiKey") && p.keyRef.size() == 52);
        EXPECT_EQ(p.baseURL, "https://example.invalid");
        // For volcengine the models passed in are ignored in favour of one fixed asr model, and
        // the endpoint and resourceId are filled in. The base URL is still taken from the caller.
        if (c.kind == ProviderKind::volcengine) {
            ASSERT_EQ(p.models.size(), 1);
            EXPECT_EQ(p.models[0].name, "bigmodel");
            EXPECT_EQ(p.models[0].capabilities, CapabilitySet{ModelCapability::asr});
            EXPECT_EQ(p.extra, (QMap<QString, QString>{{"resourceId", "volc.bigasr.sauc.duration"}}));
            EXPECT_EQ(p.wsEndpoint, kVolcASRDefaultEndpoint);
        } else {
            EXPECT_EQ(p.models, two);
            EXPECT_TRUE(p.extra.isEmpty() && p.wsEndpoint.isEmpty());
        }
    }
    // An empty name is a name and is kept; the default comes in when no name is given.
    store->addCustomProvider(ProviderKind::openAICompatible, QString(""), "", {});
    EXPECT_EQ(store->providers().last().name, "");
}

TEST_F(ModelCatalogStoreTest, SetAPIKeyWritesAndNotifiesOnlyOnAChange)
{
    auto store = makeStore();
    const ModelProvider deepseek = store->providers()[1];
    QSignalSpy changed(store.get(), &ModelCatalogStore::changed);
    // Taken so the last check can show that changing keys leaves the stored catalogue as it was.
    const QByteArray catalogBefore = *settings->bytesValue(ModelCatalogStore::kCatalogKey);

    // Keys are stored as given, spaces included, unlike model names, which are trimmed.
    store->setAPIKey(" sk-1 ", deepseek.id);
    EXPECT_EQ(credentials.get("llm.apiKey.deepseek"), " sk-1 ");
    EXPECT_EQ(changed.count(), 1);
    credentials.waitForPendingWrites();
    // Read after the wait, since a write still pending from the first call would look like a
    // second write later.
    const int writes = keyring.writeCount;
    store->setAPIKey(" sk-1 ", deepseek.id);
    credentials.waitForPendingWrites();
    EXPECT_EQ(keyring.writeCount, writes);
    EXPECT_EQ(changed.count(), 1);
    // An empty key removes the item from the keyring instead of storing an empty value, and counts
    // as a change.
    store->setAPIKey("", deepseek.id);
    credentials.waitForPendingWrites();
    EXPECT_FALSE(keyring.items().contains("llm.apiKey.deepseek"));
    EXPECT_EQ(changed.count(), 2);
    // A key for an unknown provider is dropped without a signal.
    store->setAPIKey("sk-2", QUuid::createUuid());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(settings->bytesValue(ModelCatalogStore::kCatalogKey), catalogBefore);
}

TEST_F(ModelCatalogStoreTest, NewModelsTakeTheirCapabilitiesFromKindAndFirstName)
{
    struct Case {
        ProviderKind kind;
        const char *name;
        CapabilitySet expected;
    };
    // The provider kind limits what a name can mean: "search_std" gives search for an
    // OpenAI-compatible provider but chat for dashscope, and "gpt-realtime" stays chat outside
    // dashscope. Under volcengine even a vision name yields asr.
    const Case cases[] = {
        {ProviderKind::dashscope, "qwen3-asr-flash-realtime", {ModelCapability::asr}},
        {ProviderKind::dashscope, "QWEN3-ASR-FLASH-REALTIME", {ModelCapability::asr}},
        {ProviderKind::dashscope, "qwen3.5-omni-flash-realtime", {ModelCapability::realtime}},
        {ProviderKind::dashscope, "qwen3-vl-plus", {ModelCapability::vision}},
        {ProviderKind::dashscope, "search_std", {ModelCapability::chat}},
        {ProviderKind::openAICompatible, "search_std", {ModelCapability::search}},
        {ProviderKind::openAICompatible, "gpt-realtime", {ModelCapability::chat}},
        {ProviderKind::openAICompatible, "deepseek-chat", {ModelCapability::chat}},
        {ProviderKind::volcengine, "qwen3-vl-plus", {ModelCapability::asr}},
        {ProviderKind::volcengine, "", {ModelCapability::asr}},
    };
    for (const Case &c : cases) {
        QUuid providerID;
        // The settings live on through the loop, so providers pile up from case to case; the new
        // one is the last, which is why last() is used below.
        auto store = storeWithProvider(c.kind, &providerID);
        const QUuid modelID = *store->addModel(providerID);
        // In the case with the empty name this changes nothing, as the new model has no name yet,
        // so its asr capability comes from addModel.
        store->renameModel(modelID, providerID, c.name);
        const CatalogModel model = store->providers().last().models.last();
        EXPECT_EQ(model.capabilities, c.expected) << c.name;
        EXPECT_EQ(model.name, c.name);
    }
    // Adding to an unknown provider returns no id.
    EXPECT_FALSE(makeStore()->addModel(QUuid::createUuid()));
}

TEST_F(ModelCatalogStoreTest, RenamingANamedModelKeepsItsCapabilitiesAndTheSameNameDoesNothing)
{
    QUuid providerID;
    auto store = storeWithProvider(ProviderKind::dashscope, &providerID);
    const QUuid modelID = *store->addModel(providerID);
    // The first naming sets the capabilities, to chat for this name; the spy is created afterwards
    // so this change is not counted.
    store->renameModel(modelID, providerID, "qwen-plus");
    QSignalSpy changed(store.get(), &ModelCatalogStore::changed);

    // Trimming happens before the comparison, so this is the name the model already has and no
    // signal is sent.
    store->renameModel(modelID, providerID, "\t qwen-plus \n");
    EXPECT_EQ(changed.count(), 0);
    // A new model with this name would get vision, but later renames leave the capabilities alone,
    // which protects what the user may have set.
    store->renameModel(modelID, providerID, "qwen3-vl-plus");
    EXPECT_EQ(store->providers().last().models[0].capabilities, CapabilitySet{ModelCapability::chat});
    // Blank text trims to an empty name, which is accepted as a real change and still keeps chat.
    store->renameModel(modelID, providerID, "  ");
    EXPECT_EQ(store->providers().last().models[0].name, "");
    EXPECT_EQ(store->providers().last().models[0].capabilities, CapabilitySet{ModelCapability::chat});
    store->renameModel(QUuid::createUuid(), providerID, "x");
    // The two signals come from the vision name and the blank name; the same name and the unknown
    // model id send none.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ModelCatalogStoreTest, DeleteModelRemembersCatalogueModelsAndClearsItsSlots)
{
    QUuid providerID;
    auto store = storeWithProvider(ProviderKind::dashscope, &providerID);
    CatalogModel fromCatalog = CatalogModel::make("qwen-plus", {ModelCapability::chat});
    fromCatalog.fromCatalog = true;
    // A second catalogue model with the same name but its own id, to show that a removed name is
    // recorded once and not once per model.
    CatalogModel again = fromCatalog;
    again.id = QUuid::createUuid();
    const CatalogModel own = CatalogModel::make("my-model", {ModelCapability::chat});
    // Replaces the models in the live list directly, because addModel does not offer a way to pass
    // in a model with fromCatalog set.
    store->providers().last().models = {fromCatalog, again, own};
    store->setSlot(ModelSlot::polish, providerID, own.id);
    store->setSlot(ModelSlot::agent, providerID, fromCatalog.id);

    store->deleteModel(own.id, providerID);
    // Deleting a model that did not come from the catalogue leaves the list of removed names
    // unset, not merely empty.
    EXPECT_FALSE(store->providers().last().removedCatalogModels);
    EXPECT_FALSE(store->slots().contains("polish"));
    // Both deletions carry the name "qwen-plus", and the first one also frees the agent slot that
    // pointed at this id.
    store->deleteModel(fromCatalog.id, providerID);
    store->deleteModel(again.id, providerID);
    EXPECT_EQ(store->providers().last().removedCatalogModels, QStringList{"qwen-plus"});
    EXPECT_TRUE(store->providers().last().models.isEmpty());
    EXPECT_TRUE(store->slots().isEmpty());
    store->deleteModel(QUuid::createUuid(), providerID); // nothing to remove is no error
    EXPECT_EQ(ModelCatalogStore::loadProviders(*settings).last().removedCatalogModels, QStringList{"qwen-plus"});
}

TEST_F(ModelCatalogStoreTest, EligibleProvidersFollowKindNameAndCapability)
{
    auto store = makeStore();
    // Three models that differ in one respect each: a usable search model, one without a name that
    // must be left out, and one with two capabilities that still shows up for vision.
    store->addCustomProvider(ProviderKind::openAICompatible, QString("OpenAI"), "",
                             {CatalogModel::make("web", {ModelCapability::search}),
                              CatalogModel::make("", {ModelCapability::search}),
                              CatalogModel::make("gpt", {ModelCapability::chat, ModelCapability::vision})});
    // Right kind and right capability for command, but no name, so it must not appear in that
    // list.
    store->addCustomProvider(ProviderKind::dashscope, QString("Nameless"), "",
                             {CatalogModel::make("", {ModelCapability::realtime})});
    store->addCustomProvider(ProviderKind::volcengine, std::nullopt, "", {});

    // Flattens the result to "provider/model" text, which lets the checks cover the order too:
    // providers come in catalogue order, built-in ones first here.
    const auto names = [&](ModelSlot slot) {
        QStringList out;
        for (const ProviderModel &pm : store->eligibleProviders(slot))
            out.append(pm.provider.name + "/" + pm.model.name);
        return out;
    };
    EXPECT_EQ(names(ModelSlot::search), QStringList{"OpenAI/web"});
    EXPECT_EQ(names(ModelSlot::command), QStringList{"阿里云百炼/qwen3.5-omni-flash-realtime"});
    EXPECT_EQ(names(ModelSlot::dictation), (QStringList{"阿里云百炼/fun-asr-realtime", "火山引擎/bigmodel"}));
    EXPECT_EQ(names(ModelSlot::vision), (QStringList{"阿里云百炼/qwen3-vl-plus", "OpenAI/gpt"}));

    // Index 2 is the first custom provider, after the two seeded ones.
    const ModelProvider openai = store->providers()[2];
    // Search is this model's single capability, so toggling takes it away and leaves an empty set,
    // which no slot accepts.
    store->toggleCapability(ModelCapability::search, openai.models[0].id, openai.id);
    EXPECT_TRUE(store->providers()[2].models[0].capabilities.empty());
    EXPECT_TRUE(names(ModelSlot::search).isEmpty());

    // A dangling assignment is no assignment.
    store->setSlot(ModelSlot::agent, openai.id, QUuid::createUuid());
    // The slot entry names an existing provider but a model id it does not have, so the lookup
    // comes back empty.
    EXPECT_FALSE(store->assignment(ModelSlot::agent));
}
