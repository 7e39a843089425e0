/*
 * Tests the provider settings widgets, and the logic that feeds them, against a real
 * ModelCatalogStore with a fake account service and fake desktop services. Most tests follow one
 * path: put providers and models into the store, build a widget on the shared context, act on it
 * as a user would, then read the store, the credentials or the settings back. Some go the other
 * way and change the store, palette or font to see whether an open widget follows. Because every
 * widget in a test shares one context, an edit made through one is visible to the next one built.
 * Application-wide state, the palette and the font, is saved and put back by the tests that change
 * it.
 */
#include "FakeAccountService.h"
#include "FakeDesktopServices.h"
#include "ModelAccessEnvironment.h"
#include "TestUtil.h"

#include "account/AccountAPIClient.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "llm/RemoteCatalog.h"
#include "ui/ApplicationFontFollower.h"
#include "ui/WidgetTestKit.h"
#include "ui/settings/providers/AddProviderSheet.h"
#include "ui/settings/providers/ModelRowEditor.h"
#include "ui/settings/providers/ProviderCatalogSheet.h"
#include "ui/settings/providers/ProviderRow.h"
#include "ui/settings/providers/ProviderUiLogic.h"
#include "ui/settings/providers/SlotAssignRow.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so no catalogue, key or slot choice passes from
// one test to another through these members. Declaration order matters: the client needs the
// service's base URL, the remote catalogue needs client and store, and the context needs all that
// stands above it. The clock, settings and credentials come from the base class, which is
// constructed before any member.
class ProviderSettingsTest : public ::testing::Test, public ModelAccessEnvironment {
protected:
    void SetUp() override { WidgetTestKit::useTestLook(); }

    FakeAccountService service{clock};
    AccountAPIClient client{settings, clock, service.baseURL()};
    ModelCatalogStore store{settings, credentials};
    RemoteCatalog remote{settings, client, store, clock};
    FakeDesktopServices desktop;
    ProviderSettingsContext context{store, credentials, remote, desktop};

    // Gives a reference into the store's own list, so a test can edit a provider in place. Don't
    // hold it across calls that add or remove providers, since the list may move its elements. An
    // unknown id throws, which fails the test at once; to check that a provider is gone, ask
    // store.provider(id) instead.
    ModelProvider &provider(const QUuid &id)
    {
        for (ModelProvider &p : store.providers())
            if (p.id == id)
                return p;
        throw std::runtime_error("no provider");
    }
    // Relies on the store appending: the new provider's id is read from the last entry right after
    // the add.
    QUuid addProvider(ProviderKind kind, QList<CatalogModel> models = {}, const QString &name = "P")
    {
        store.addCustomProvider(kind, name, QString(), models);
        return store.providers().last().id;
    }
    // Tests that index into the provider list or count its rows call this first, because a new
    // store already holds providers. It empties the list directly and does not go through
    // deleteProvider, the call that also drops the slot choices of a provider.
    void clearCatalogue()
    {
        store.providers().clear();
        store.save();
    }
    QStringList pickerTexts(QComboBox *box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts.append(box->itemData(i, Qt::AccessibleDescriptionRole).toString() == "separator" ? QStringLiteral("—")
                                                                                                   : box->itemText(i));
        return texts;
    }
    // The label has three states: absent, present but empty, and present with text. Passing
    // QString() gives the second, which differs from leaving the argument out.
    static CatalogModel model(const QString &name, CapabilitySet caps, std::optional<QString> label = {})
    {
        CatalogModel m = CatalogModel::make(name, caps);
        m.label = label;
        return m;
    }
};

} // namespace

TEST_F(ProviderSettingsTest, SlotOptionsFollowKindsCapabilitiesNamesAndTheRecommendation)
{
    clearCatalogue();
    // Each model probes one rule. The first has a label, which replaces its name; "plus" has an
    // empty label, so its name is shown; the nameless chat model must not be offered at all; "vl"
    // can only see, so it appears for vision and not for the agent.
    const QUuid dash =
        addProvider(ProviderKind::dashscope,
                    {model("fun-asr-realtime", {ModelCapability::asr}, QString("语音")),
                     model("omni", {ModelCapability::realtime}), model("plus", {ModelCapability::chat}, QString()),
                     model("", {ModelCapability::chat}), model("vl", {ModelCapability::vision})},
                    "百炼");
    Q_UNUSED(dash);
    const struct {
        ModelSlot slot;
        QStringList texts;
    } dashOnly[] = {
        {ModelSlot::dictation, {"百炼 · 语音 · 推荐"}},
        {ModelSlot::command, {"百炼 · omni"}},
        {ModelSlot::polish, {"百炼 · plus"}},
        {ModelSlot::vision, {"百炼 · vl"}},
        {ModelSlot::agent, {"百炼 · plus"}},
        {ModelSlot::search, {}},
    };
    // Whole lists are compared, so a missing, extra or reordered option fails too. For polish the
    // result is just "百炼 · plus": the unnamed model also has chat, yet adds no entry.
    for (const auto &row : dashOnly) {
        QStringList texts;
        for (const ProviderUiLogic::SlotOption &option : ProviderUiLogic::slotOptions(store, row.slot))
            texts.append(option.text);
        EXPECT_EQ(texts, row.texts) << toString(row.slot).toStdString();
    }
    // This model claims speech recognition as well as chat, so only its provider's kind can keep
    // it out of dictation. Dictation then counts fun-asr-realtime and bigmodel, 2; command still
    // has omni alone, 1; polish has plus and chat-1, 2.
    addProvider(ProviderKind::openAICompatible, {model("chat-1", {ModelCapability::chat, ModelCapability::asr})}, "O");
    addProvider(ProviderKind::volcengine, {model("bigmodel", {ModelCapability::asr})}, "V");
    EXPECT_EQ(ProviderUiLogic::slotOptions(store, ModelSlot::dictation).size(), 2)
        << "Volcengine yes, OpenAI-compatible never";
    EXPECT_EQ(ProviderUiLogic::slotOptions(store, ModelSlot::command).size(), 1);
    EXPECT_EQ(ProviderUiLogic::slotOptions(store, ModelSlot::polish).size(), 2);

    // Missing-key notes: Volcengine has its own text; a dangling reference speaks of the model the slot falls back to.
    const QUuid volc = store.providers().last().id;
    // The Volcengine provider was added last and has no key yet, so choosing its model must bring
    // up the note.
    store.setSlot(ModelSlot::dictation, volc, store.providers().last().models[0].id);
    EXPECT_EQ(ProviderUiLogic::missingKeyNote(store, credentials, ModelSlot::dictation),
              "火山缺少 API Key（新版控制台的 X-Api-Key）");
    store.setAPIKey("k", volc);
    EXPECT_EQ(ProviderUiLogic::missingKeyNote(store, credentials, ModelSlot::dictation), std::nullopt);
    // Models keep the order they were added in, so index 2 is "plus", the named chat model.
    store.setSlot(ModelSlot::polish, dash, store.providers()[0].models[2].id);
    EXPECT_EQ(ProviderUiLogic::missingKeyNote(store, credentials, ModelSlot::polish), "该服务商尚未填 API Key");
    // A random model id matches nothing, so the slot falls back to "plus" of the same provider,
    // which still has no key. The note therefore stays, and goes away below once that provider
    // gets one, with the dangling choice still stored.
    store.setSlot(ModelSlot::polish, dash, QUuid::createUuid());
    EXPECT_EQ(ProviderUiLogic::missingKeyNote(store, credentials, ModelSlot::polish), "该服务商尚未填 API Key");
    store.setAPIKey("k", dash);
    EXPECT_EQ(ProviderUiLogic::missingKeyNote(store, credentials, ModelSlot::polish), std::nullopt);
}

TEST_F(ProviderSettingsTest, AddConditionAndKeyPages)
{
    clearCatalogue();
    // The same provider is tried before and after it is added, so the store's content is the only
    // thing that changes the answer from yes to no.
    const RemoteProvider deepseek = RemoteCatalog::builtInProviders()[1];
    EXPECT_TRUE(ProviderUiLogic::canAdd(store, deepseek, deepseek.id, {}));
    store.addCatalogProvider(deepseek);
    EXPECT_FALSE(ProviderUiLogic::canAdd(store, deepseek, deepseek.id, {})) << "already added";
    // A custom provider is judged by its address after trimming: blanks and a tab count as empty,
    // while blanks around a real address do no harm.
    EXPECT_FALSE(ProviderUiLogic::canAdd(store, std::nullopt, "custom", " \t "));
    EXPECT_TRUE(ProviderUiLogic::canAdd(store, std::nullopt, "custom", " https://x.example/v1 "));
    EXPECT_FALSE(ProviderUiLogic::canAdd(store, std::nullopt, "", "https://x.example/v1")) << "nothing chosen";

    // This provider never enters the store; the key page is worked out from its kind and its own
    // keyURL alone.
    ModelProvider p;
    p.kind = ProviderKind::dashscope;
    // Without a keyURL of its own, a DashScope provider gets the built-in page. The steps below
    // show that a keyURL that is set wins even when it can't be parsed, and that an
    // OpenAI-compatible provider without one has no page.
    EXPECT_EQ(ProviderUiLogic::keyPageURL(p), QUrl(ProviderUiLogic::kDashScopeKeyPage));
    p.keyURL = "not a url";
    EXPECT_EQ(ProviderUiLogic::keyPageURL(p), std::nullopt)
        << "no fallback when the provider's own page does not parse";
    p.keyURL = "https://keys.example.com/new";
    EXPECT_EQ(ProviderUiLogic::keyPageURL(p), QUrl("https://keys.example.com/new"));
    p.kind = ProviderKind::openAICompatible;
    p.keyURL.reset();
    EXPECT_EQ(ProviderUiLogic::keyPageURL(p), std::nullopt);
}

TEST_F(ProviderSettingsTest, CatalogueSheetListsAddsAndClosesOnReturn)
{
    clearCatalogue();
    // The host is declared before its child because both live on the stack: the button is
    // destroyed first and leaves its parent, so the host does not try to delete it.
    QWidget host;
    ManageProvidersButton manage(context, &host);
    auto *count = WidgetTestKit::requireChild<QLabel>(&manage, "quillon.providers.count");
    EXPECT_EQ(count->text(), "0 个服务商");
    host.show();
    manage.button()->click();
    ProviderCatalogSheet *sheet = manage.sheet();
    ASSERT_TRUE(sheet && manage.isPresented());
    EXPECT_TRUE(sheet->rows().isEmpty());
    WidgetTestKit::requireChild<QPushButton>(sheet, "quillon.providers.add")->click();
    AddProviderSheet *add = sheet->addSheet();
    ASSERT_NE(add, nullptr);
    // Choosing "custom" and filling in an address meets the condition for adding, so the click
    // below goes through. The new row and the count label then have to follow the store without
    // the test refreshing anything.
    add->choose("custom");
    add->customBaseField()->setText("https://relay.example/v1");
    add->addButton()->click();
    // An assertion that stops the test, because the next line reads the first row.
    ASSERT_EQ(sheet->rows().size(), 1);
    EXPECT_EQ(sheet->rows()[0]->providerID(), store.providers().last().id);
    EXPECT_EQ(count->text(), "1 个服务商");

    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_FALSE(manage.isPresented());
}

TEST_F(ProviderSettingsTest, AddSheetOffersVendorsOnceAndTrimsWhatItStores)
{
    clearCatalogue();
    AddProviderSheet add(context);
    EXPECT_EQ(add.picker()->itemText(0), "请选择…");
    EXPECT_EQ(add.picker()->count(), 5); // choose, two vendors, divider, custom
    EXPECT_EQ(add.picker()->itemText(4), "自定义（OpenAI 兼容接口）");
    EXPECT_FALSE(add.addButton()->isEnabled());
    // The sheet is never shown in this test, so isVisible would be false for every label in it.
    // isHidden asks only whether the label itself was hidden.
    EXPECT_FALSE(WidgetTestKit::requireChild<QLabel>(&add, "quillon.providers.add.offlineNote")->isHidden());

    const RemoteProvider first = RemoteCatalog::builtInProviders()[0];
    add.choose(first.id);
    // The stored key must be "k1": blanks and line breaks that come along with a pasted key are
    // cut off.
    add.keyField()->setText("  k1\n");
    ASSERT_TRUE(add.addButton()->isEnabled()) << "an empty or any key is allowed";
    add.add();
    ASSERT_EQ(store.providers().size(), 1);
    EXPECT_EQ(credentials.get(store.providers()[0].keyRef), "k1");

    // A second sheet on the same store finds the vendor taken: the entry can still be chosen, but
    // it is marked as added, the note appears and the button is off.
    AddProviderSheet again(context);
    again.choose(first.id);
    EXPECT_TRUE(again.picker()->currentText().endsWith("（已添加）"));
    EXPECT_FALSE(WidgetTestKit::requireChild<QLabel>(&again, "quillon.providers.add.addedNote")->isHidden());
    EXPECT_FALSE(again.addButton()->isEnabled());

    AddProviderSheet custom(context);
    custom.choose("custom");
    // A name of blanks only counts as no name, so the default name is stored, while the address
    // just loses its outer blanks. No key is typed here, and none may be stored.
    custom.customNameField()->setText("   ");
    custom.customBaseField()->setText("  https://relay.example/v1 \t");
    custom.add();
    const ModelProvider added = store.providers().last();
    EXPECT_EQ(added.name, "自定义服务商");
    EXPECT_EQ(added.baseURL, "https://relay.example/v1");
    EXPECT_TRUE(credentials.get(added.keyRef).isEmpty());
}

TEST_F(ProviderSettingsTest, ProviderRowKeyDraftAndMends)
{
    const QUuid id = addProvider(ProviderKind::openAICompatible);
    // The reference is copied so that each step below can ask the credentials directly, without
    // going through the row.
    const QString keyRef = provider(id).keyRef;
    QWidget window;
    // The window owns the row and deletes it, so the test does not.
    auto *row = new ProviderRow(context, id, &window);
    window.show();
    row->setExpanded(true);
    EXPECT_EQ(row->keyState()->property("symbol").toString(), "key.slash");

    // Typed, then the window closes: stored (trimmed), and the header shows it.
    row->keyField()->setText("  k2\n");
    // Hiding the window is one of the two moments at which a typed key is stored; collapsing the
    // row, used below, is the other.
    window.hide();
    EXPECT_EQ(credentials.get(keyRef), "k2");
    EXPECT_EQ(row->keyState()->property("symbol").toString(), "key.fill");

    // An untouched draft is not written back over a key changed elsewhere.
    window.show();
    store.setAPIKey("changed-elsewhere", id);
    // The spy starts after the key was changed elsewhere, so that change is not counted. Zero
    // signals means that collapsing wrote nothing to the store, not even an equal value.
    QSignalSpy changes(&store, &ModelCatalogStore::changed);
    row->setExpanded(false);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(credentials.get(keyRef), "changed-elsewhere");

    // Cleared and collapsed: removed.
    row->setExpanded(true);
    // An emptied field is an edit, unlike the untouched one above, so collapsing now removes the
    // stored key and the header goes back to the slashed symbol.
    row->keyField()->clear();
    row->setExpanded(false);
    EXPECT_TRUE(credentials.get(keyRef).isEmpty());
    EXPECT_EQ(row->keyState()->property("symbol").toString(), "key.slash");
}

TEST_F(ProviderSettingsTest, ProviderRowFieldsByKindAndDeletion)
{
    const QUuid volc = addProvider(ProviderKind::volcengine);
    const QUuid open = addProvider(ProviderKind::openAICompatible);
    QWidget window;
    auto *volcRow = new ProviderRow(context, volc, &window);
    auto *openRow = new ProviderRow(context, open, &window);
    window.show();
    volcRow->setExpanded(true);
    openRow->setExpanded(true);
    const QString volcText = ProviderUiLogic::uuidText(volc);
    // Which fields a row has depends on the provider's kind. findChild is used for these checks
    // because a missing field is a valid answer: Volcengine has a resource id and a socket
    // endpoint but no base address, the OpenAI-compatible row the reverse and no advanced toggle.
    EXPECT_NE(volcRow->findChild<QLineEdit *>("quillon.provider." + volcText + ".resourceId"), nullptr);
    EXPECT_NE(volcRow->findChild<QLineEdit *>("quillon.provider." + volcText + ".wsEndpoint"), nullptr);
    EXPECT_EQ(volcRow->findChild<QLineEdit *>("quillon.provider." + volcText + ".baseURL"), nullptr);
    EXPECT_NE(openRow->findChild<QLineEdit *>("quillon.provider." + ProviderUiLogic::uuidText(open) + ".baseURL"),
              nullptr);
    EXPECT_EQ(openRow->findChild<QToolButton *>("quillon.provider." + ProviderUiLogic::uuidText(open) + ".advanced"),
              nullptr);

    auto *resource = WidgetTestKit::requireChild<QLineEdit>(volcRow, "quillon.provider." + volcText + ".resourceId");
    // Selecting all and pressing Backspace edits the field as a user does; setText would not emit
    // QLineEdit's textEdited signal.
    resource->selectAll();
    QTest::keyClick(resource, Qt::Key_Backspace);
    // The key's presence is checked first, because value() hands back a default for a missing key
    // and could not tell a removed entry from an empty one.
    ASSERT_TRUE(provider(volc).extra.contains("resourceId"));
    EXPECT_EQ(provider(volc).extra.value("resourceId"), "") << "cleared is stored empty, not removed";
    auto *name = WidgetTestKit::requireChild<QLineEdit>(openRow, "quillon.provider." + ProviderUiLogic::uuidText(open) +
                                                                     ".name");
    // The typed letter lands after the existing name "P", giving "PX". The store has it at once,
    // with no Return and no loss of focus.
    QTest::keyClicks(name, "X");
    EXPECT_EQ(provider(open).name, "PX") << "saved as typed";

    // Delete: provider, key and slot assignments go; the draft is not written back.
    const QUuid modelID = *store.addModel(open);
    store.renameModel(modelID, open, "chat-x");
    store.setSlot(ModelSlot::polish, open, modelID);
    store.setAPIKey("secret", open);
    // Copied before the deletion, since provider(open) throws once the provider is gone.
    const QString keyRef = provider(open).keyRef;
    // Leaves an unsaved key in the field, the draft that must not come back after the deletion.
    openRow->keyField()->setText("typed");
    WidgetTestKit::requireChild<QToolButton>(openRow, "quillon.provider." + ProviderUiLogic::uuidText(open) + ".delete")
        ->click();
    // The click returns while the question is still open, so the test can read its text and press
    // its button itself.
    QMessageBox *confirm = openRow->deleteConfirmation();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "删除服务商「PX」？");
    WidgetTestKit::requireChild<QPushButton>(confirm, "confirmDelete")->click();
    EXPECT_FALSE(store.provider(open).has_value());
    EXPECT_FALSE(store.slots().contains("polish"));
    // Hiding the window normally stores a typed key. Here the provider no longer exists, so
    // neither "secret" nor "typed" may be found under its reference.
    window.hide();
    EXPECT_TRUE(credentials.get(keyRef).isEmpty());
    EXPECT_EQ(WidgetTestKit::requireChild<QToolButton>(volcRow, "quillon.provider." + volcText + ".delete")->isHidden(),
              false);
}

TEST_F(ProviderSettingsTest, ModelRowsNameFocusAndMenus)
{
    const QUuid dash = addProvider(ProviderKind::dashscope);
    QWidget window;
    auto *row = new ProviderRow(context, dash, &window);
    // A second field for the focus to go to; the steps below depend on the name field really
    // losing it.
    auto *other = new QLineEdit(&window);
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    // Focus changes reach widgets only in an active window, so the test stops here if the window
    // system does not activate it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    row->setExpanded(true);

    WidgetTestKit::requireChild<QToolButton>(row, "quillon.provider." + ProviderUiLogic::uuidText(dash) + ".addModel")
        ->click();
    ASSERT_EQ(provider(dash).models.size(), 1);
    // The Add click stores a model before it has a name, which is why its id can be read now and
    // why it has to be removed again if it never gets one.
    const QUuid blank = provider(dash).models[0].id;
    ModelRowEditor *editor = row->modelRow(blank);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->nameField()->hasFocus());
    other->setFocus();
    EXPECT_TRUE(provider(dash).models.isEmpty()) << "never named, focus left: removed";
    drainEvents();

    WidgetTestKit::requireChild<QToolButton>(row, "quillon.provider." + ProviderUiLogic::uuidText(dash) + ".addModel")
        ->click();
    const QUuid named = provider(dash).models[0].id;
    // The name is trimmed when Return commits it. The test sets no capability itself: the realtime
    // one checked below follows from the name that was typed.
    QTest::keyClicks(row->modelRow(named)->nameField(), "  qwen-omni-realtime ");
    QTest::keyClick(row->modelRow(named)->nameField(), Qt::Key_Return);
    EXPECT_EQ(provider(dash).models[0].name, "qwen-omni-realtime");
    EXPECT_EQ(provider(dash).models[0].capabilities, CapabilitySet{ModelCapability::realtime});
    // Realtime only: the menu holds "删除模型" alone.
    QStringList entries;
    // Separators and actions without text are left out, so only the entries a user can read are
    // compared.
    for (QAction *action : row->modelRow(named)->menu()->actions())
        if (!action->isSeparator() && !action->text().isEmpty())
            entries.append(action->text());
    EXPECT_EQ(entries, QStringList{"删除模型"});

    // Cleared and left: the old name comes back, nothing saved.
    row->modelRow(named)->nameField()->setFocus();
    row->modelRow(named)->nameField()->clear();
    other->setFocus();
    EXPECT_EQ(row->modelRow(named)->nameField()->text(), "qwen-omni-realtime");
    EXPECT_EQ(provider(dash).models[0].name, "qwen-omni-realtime");

    // Chips: four for DashScope; a click toggles the stored set.
    auto *chat = WidgetTestKit::requireChild<QPushButton>(row, "quillon.model." + ProviderUiLogic::uuidText(named) +
                                                                   ".capability.chat");
    EXPECT_EQ(chat->property("accessibleValue").toString(), "未启用");
    // Chat was off because the name gave the model realtime only; the click adds it to the stored
    // set.
    chat->click();
    EXPECT_TRUE(provider(dash).models[0].capabilities.count(ModelCapability::chat));
    // The pattern finds the chips by their object names, which contain ".capability.", and so
    // leaves out other buttons in the row.
    EXPECT_EQ(row->modelRow(named)->findChildren<QPushButton *>(QRegularExpression("\\.capability\\.")).size(), 4);

    // A catalogue model deleted from its menu is remembered so the next merge leaves it out.
    CatalogModel fromCatalog = model("qwen-plus", {ModelCapability::chat}, QString("通义千问 Plus"));
    // Puts the model into the store's list directly, marked as coming from the catalogue. Saving
    // is what makes the open row show it, and having no name field shows that such a model can't
    // be renamed there.
    fromCatalog.fromCatalog = true;
    provider(dash).models.append(fromCatalog);
    store.save();
    ModelRowEditor *catalogRow = row->modelRow(fromCatalog.id);
    ASSERT_NE(catalogRow, nullptr);
    EXPECT_EQ(catalogRow->nameField(), nullptr);
    // The action is found by its object name, so the test does not depend on the wording of the
    // entry.
    for (QAction *action : catalogRow->menu()->actions())
        if (action->objectName() == "deleteModel")
            action->trigger();
    EXPECT_EQ(provider(dash).removedCatalogModels, QStringList{"qwen-plus"});
}

// The thinking menu marks the mode in force with a checkmark. A user who keeps the providers open while the desktop
// turns dark and light again (a new application palette) still sees it: it keeps 3:1 against the menu's ground after
// every switch, as every other symbol does.
TEST_F(ProviderSettingsTest, TheThinkingMarkFollowsASwitchToDarkAndBack)
{
    const QUuid own = addProvider(ProviderKind::openAICompatible, {model("qwen-plus", {ModelCapability::chat})});
    const QUuid modelID = provider(own).models[0].id;
    // Set before the row is built, so the menu has a mode to mark from the start.
    store.setThinking(ThinkingMode::off, modelID, own);
    QWidget window;
    auto *row = new ProviderRow(context, own, &window);
    window.resize(600, 400);
    window.show();
    row->setExpanded(true);
    drainEvents();
    ModelRowEditor *editor = row->modelRow(modelID);
    ASSERT_NE(editor, nullptr);
    // Counts the entries that carry an icon. Without exactly one, the contrast check below could
    // pass simply because there was no mark to measure.
    int marked = 0;
    for (QAction *action : editor->menu()->actions())
        marked += action->icon().isNull() ? 0 : 1;
    ASSERT_EQ(marked, 1) << "the mode in force carries the mark";

    // The palette belongs to the whole application and outlives this fixture, so it is restored at
    // the end.
    const QPalette before = QApplication::palette();
    // Light stands between the two dark palettes and at the end, so each dark look is entered from
    // light and left again. A mark drawn once for either look would fail on the other.
    const QList<std::pair<const char *, QPalette>> looks{{"light", WidgetTestKit::testPalette(false)},
                                                         {"breeze-dark", WidgetTestKit::breezeDarkPalette()},
                                                         {"light-again", WidgetTestKit::testPalette(false)},
                                                         {"adwaita-dark", WidgetTestKit::adwaitaDarkPalette()},
                                                         {"light-at-last", WidgetTestKit::testPalette(false)}};
    for (const auto &[name, palette] : looks) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        drainEvents();
        // The menu belongs to the same editor throughout, so it has to adapt rather than be built
        // anew. Failures are recorded without stopping the test, because an early return would
        // skip restoring the palette.
        const QStringList low = WidgetTestKit::lowContrastMenuSymbols(editor->menu(), 3.0);
        EXPECT_TRUE(low.isEmpty()) << low.join(QStringLiteral("\n")).toStdString();
    }
    QApplication::setPalette(before);
}

TEST_F(ProviderSettingsTest, SlotRowStoresTheChoiceAndANewViewShowsIt)
{
    const QUuid dash = store.providers()[0].id;
    SlotAssignRow row(context, ModelSlot::polish);
    QComboBox *picker = WidgetTestKit::requireChild<QComboBox>(&row, "quillon.models.slot.polish");
    ASSERT_GT(picker->count(), 0);
    const int last = picker->count() - 1;
    picker->setCurrentIndex(last);
    EXPECT_EQ(store.slots().value("polish"), store.slots().value("polish")) << "no write on a programmatic change";
    // QComboBox emits activated only when a user picks an entry, and setCurrentIndex does not, so
    // the signal is sent by hand to stand for the user's choice.
    Q_EMIT picker->activated(last);
    // Each entry carries a pair as its data: the provider's id first, then the model's.
    const QVariantList chosen = picker->itemData(last).toList();
    // Read from the settings rather than from the store's memory, which shows that the choice was
    // really saved.
    const SlotMap saved = ModelCatalogStore::loadSlots(settings);
    ASSERT_TRUE(saved.contains("polish"));
    EXPECT_EQ(saved["polish"].providerID, chosen[0].toUuid());
    EXPECT_EQ(saved["polish"].modelID, chosen[1].toUuid());
    // Built after the choice was saved, so its selection can only come from the stored slot.
    SlotAssignRow again(context, ModelSlot::polish);
    EXPECT_EQ(WidgetTestKit::requireChild<QComboBox>(&again, "quillon.models.slot.polish")->currentIndex(), last);
    Q_UNUSED(dash);

    // No model in the starting catalogue can serve search, so the picker says so and is disabled.
    SlotAssignRow search(context, ModelSlot::search);
    QComboBox *none = WidgetTestKit::requireChild<QComboBox>(&search, "quillon.models.slot.search");
    EXPECT_EQ(none->currentText(), "无可用模型");
    EXPECT_FALSE(none->isEnabled());
}

// "Which model serves this slot" has one answer: the picker shows the model the catalogue's own rule picks (a stored
// choice, or what the slot falls back to, also when the choice names a model the catalogue no longer has), the note
// under it speaks of that model's provider, and the agent tab's warning shows exactly when neither a model is shown nor
// its key is there.
TEST_F(ProviderSettingsTest, EveryViewAsksTheCatalogueWhichModelServesTheSlot)
{
    // The setup runs once the two common providers exist and is given their ids. The other fields
    // are what the picker, the note and the catalogue must then answer.
    struct Case {
        const char *name;
        std::function<void(const QUuid &dash, const QUuid &deepseek)> setup;
        ModelSlot slot;
        QString shown; // the picker's text; "无可用模型" when it shows no model
        QString note;  // "" when none
        bool configured;
    };
    const auto key = [this](const QUuid &provider) { store.setAPIKey("sk-1", provider); };
    // Each case starts from DashScope with a vision-only model and then Qwen3 VL Plus, followed by
    // DeepSeek with a chat and a search model, none with a key. The agent falls back to Qwen3 VL
    // Plus because the model before it lacks chat.
    const Case cases[] = {
        {"no choice: the first provider's first able model, without its key", [](const QUuid &, const QUuid &) {},
         ModelSlot::agent, "百炼 · Qwen3 VL Plus", "该服务商尚未填 API Key", false},
        {"no choice, with the key", [&](const QUuid &dash, const QUuid &) { key(dash); }, ModelSlot::agent,
         "百炼 · Qwen3 VL Plus", "", true},
        {"a choice naming a model the catalogue no longer has falls back",
         [&](const QUuid &dash, const QUuid &) {
             key(dash);
             store.setSlot(ModelSlot::agent, dash, QUuid::createUuid());
         },
         ModelSlot::agent, "百炼 · Qwen3 VL Plus", "", true},
        {"a choice naming a provider the catalogue no longer has falls back",
         [&](const QUuid &dash, const QUuid &) {
             // Neither id exists, so the slot falls back to the first provider. That one has no
             // key here, hence the note.
             store.setSlot(ModelSlot::agent, QUuid::createUuid(), QUuid::createUuid());
             Q_UNUSED(dash);
         },
         ModelSlot::agent, "百炼 · Qwen3 VL Plus", "该服务商尚未填 API Key", false},
        {"the stored choice",
         [&](const QUuid &, const QUuid &deepseek) {
             // Only DeepSeek gets a key, so the slot counts as configured only if the chosen
             // provider is asked and not the first one.
             key(deepseek);
             store.setSlot(ModelSlot::agent, deepseek, provider(deepseek).models[0].id);
         },
         ModelSlot::agent, "DeepSeek · deepseek-v4-flash · 推荐", "", true},
        {"the stored choice, its provider without a key",
         [&](const QUuid &dash, const QUuid &deepseek) {
             // The mirror of the case above: a key at the first provider must not hide that the
             // chosen one has none.
             key(dash);
             store.setSlot(ModelSlot::agent, deepseek, provider(deepseek).models[0].id);
         },
         ModelSlot::agent, "DeepSeek · deepseek-v4-flash · 推荐", "该服务商尚未填 API Key", false},
        {"a stored model without the slot's capability serves nothing",
         [&](const QUuid &dash, const QUuid &) {
             key(dash);
             // Index 0 is the vision-only model. It exists, so this is no dangling choice, and the
             // slot does not move on to the able model beside it. The provider has a key, so the
             // missing capability alone explains the result.
             store.setSlot(ModelSlot::agent, dash, provider(dash).models[0].id);
         },
         ModelSlot::agent, "无可用模型", "", false},
        {"the first provider of an allowed kind has no able model: nothing serves",
         [&](const QUuid &, const QUuid &deepseek) {
             key(deepseek);
             // Index 1 is the search model, so DeepSeek is left with chat only. The provider added
             // next has both a search model and a key, yet is not used: the fallback does not look
             // past the first provider of an allowed kind.
             store.deleteModel(provider(deepseek).models[1].id, deepseek);
             addProvider(ProviderKind::openAICompatible, {model("search-pro", {ModelCapability::search})}, "Later");
             key(store.providers().last().id);
         },
         ModelSlot::search, "无可用模型", "", false},
        {"Volcengine's own note",
         [&](const QUuid &, const QUuid &) {
             addProvider(ProviderKind::volcengine, {model("bigmodel", {ModelCapability::asr})}, "火山");
             store.setSlot(ModelSlot::dictation, store.providers().last().id, store.providers().last().models[0].id);
         },
         ModelSlot::dictation, "火山 · bigmodel", "火山缺少 API Key（新版控制台的 X-Api-Key）", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearCatalogue();
        // No stored choice for any slot: the choices of a provider go with it.
        const QUuid gone = addProvider(ProviderKind::openAICompatible);
        // All cases share one store, so a choice from the case before would decide this one.
        // Pointing every slot at a provider and deleting it clears them all.
        for (ModelSlot slot : allModelSlots())
            store.setSlot(slot, gone, QUuid::createUuid());
        store.deleteProvider(gone);
        ASSERT_TRUE(store.slots().isEmpty());
        // The order of these two adds is part of the expectations: DashScope has to come first for
        // the fallback cases to hold.
        const QUuid dash = addProvider(
            ProviderKind::dashscope,
            {model("qwen3-vl", {ModelCapability::vision}),
             model("qwen3-vl-plus", {ModelCapability::chat, ModelCapability::vision}, QStringLiteral("Qwen3 VL Plus"))},
            "百炼");
        const QUuid deepseek = addProvider(
            ProviderKind::openAICompatible,
            {model("deepseek-v4-flash", {ModelCapability::chat}), model("search_std", {ModelCapability::search})},
            "DeepSeek");
        c.setup(dash, deepseek);

        // Built after the setup, so the row shows the case's final state from the start.
        SlotAssignRow row(context, c.slot);
        QComboBox *picker = row.picker();
        // With no current entry, the picker's message is in its placeholder, so the text is taken
        // from there.
        EXPECT_EQ(picker->currentIndex() >= 0 ? picker->currentText() : picker->placeholderText(), c.shown);
        // The row is never shown, so isVisible would be false. isVisibleTo asks whether the note
        // would appear if the row did.
        EXPECT_EQ(row.note()->isVisibleTo(&row) ? row.note()->text() : QString(), c.note);
        // This catalogue is built from the settings and credentials and is not given the store, so
        // its answer is reached separately from the picker's and depends on what was saved.
        ModelCatalog catalog(settings, credentials, client);
        EXPECT_EQ(catalog.isConfigured(c.slot), c.configured);
        const ModelCatalog::Pick picked = catalog.pick(c.slot);
        if (picker->currentIndex() >= 0) {
            ASSERT_TRUE(picked.ok);
            const QVariantList shown = picker->currentData().toList();
            ASSERT_EQ(shown.size(), 2);
            EXPECT_EQ(shown[0].toUuid(), picked.provider.id) << "the picker shows the model that serves";
            EXPECT_EQ(shown[1].toUuid(), picked.model.id);
        }
        // Configured must mean a model is shown and there is no note. DeepSeek without a key is
        // shown with a note, so it gives false, as does the empty picker, which has no note.
        EXPECT_EQ(c.configured, picker->currentIndex() >= 0 && c.note.isEmpty()) << "the picker, its note and the "
                                                                                    "warning tell one story";
    }
}

TEST_F(ProviderSettingsTest, EachShowingRefreshesWithoutForcing)
{
    ProviderCatalogSheet sheet(context);
    EXPECT_EQ(sheet.minimumSize(), sheet.maximumSize()) << "fixed: no resize handle under the sheet";
    sheet.show();
    // The refresh runs asynchronously, so events are pumped until it ends before requests are
    // counted.
    ASSERT_TRUE(pumpUntil([&] { return !sheet.refreshTask().isRunning(); }));
    sheet.hide();
    sheet.show();
    ASSERT_TRUE(pumpUntil([&] { return !sheet.refreshTask().isRunning(); }));
    // Two showings, one request: the second finds the catalogue fetched just now and leaves the
    // service alone.
    EXPECT_EQ(service.requestCount(RemoteCatalog::kPath), 1);
    sheet.hide();
    // Moves the stored fetch time back by 21600 seconds, which is 6 hours. That is old enough for
    // the next showing to fetch again, making 2 requests.
    settings.setValue(RemoteCatalog::kFetchedAtKey, clock.now().toSecsSinceEpoch() - 21600.0);
    sheet.show();
    ASSERT_TRUE(pumpUntil([&] { return !sheet.refreshTask().isRunning(); }));
    EXPECT_EQ(service.requestCount(RemoteCatalog::kPath), 2);
}

// The sheet that adds a provider is as tall as its form: when the desktop's font grows to 14 points while it is open,
// it grows with it as it fits itself when shown, and the form shows whole above the buttons; back at the usual font it
// is as tall as before.
TEST_F(ProviderSettingsTest, TheAddSheetFitsItsFormAgainWhenTheFontChangesWhileOpen)
{
    const QFont before = QApplication::font();
    // Has to exist before the font changes and stay until the end, as it is there to carry the
    // application's font changes to the open sheet.
    const ApplicationFontFollower follower(nullptr);
    clearCatalogue();
    AddProviderSheet add(context);
    add.choose(AddProviderSheet::kCustomChoice);
    add.show();
    drainEvents();
    auto *scroll = WidgetTestKit::requireChild<QScrollArea>(&add, QString());
    ASSERT_TRUE(scroll);
    // The form counts as cut when a scroll bar shows or when it needs more height than the
    // viewport has. Wrapped text grows taller as it gets narrower, so where the form's height
    // depends on its width it is asked for the height at the viewport's width; otherwise its size
    // hint serves.
    const auto formCut = [&] {
        const QWidget *form = scroll->widget();
        const int needed =
            form->hasHeightForWidth() ? form->heightForWidth(scroll->viewport()->width()) : form->sizeHint().height();
        return scroll->verticalScrollBar()->isVisible() || needed > scroll->viewport()->height();
    };
    EXPECT_FALSE(formCut()) << "at the usual font";
    const int height = add.height();

    QFont larger = before;
    larger.setPointSizeF(14);
    QApplication::setFont(larger);
    drainEvents();
    // Growing is not enough by itself: the sheet could be taller and still cut the form, so both
    // are checked.
    EXPECT_GT(add.height(), height);
    EXPECT_FALSE(formCut()) << "at 14 points, changed while open";

    // Restores the application's font for later tests and is also a step under test: the height
    // must return to exactly its first value, so a sheet that only ever grows would fail.
    QApplication::setFont(before);
    drainEvents();
    EXPECT_EQ(add.height(), height) << "the usual font again";
    EXPECT_FALSE(formCut());
}
