/*
 * Draws one provider as a header line with an editor that unfolds beneath it. The row keeps the
 * provider's id and looks the provider up again whenever the store reports a change; refresh()
 * builds the editor on its first pass and afterwards updates fields and model rows in place. In
 * the other direction, typed names, addresses and endpoints reach the store on each keystroke
 * through editProvider(). The API key is different: seedKey() loads it at the first showing, and
 * it stays a draft until commitKey() runs on Return, collapse, hiding or destruction.
 */
#include "ui/settings/providers/ProviderRow.h"

#include "llm/ModelCatalogStore.h"
#include "platform/DesktopServices.h"
#include "speech/ServiceEndpoints.h"
#include "stores/CredentialStore.h"
#include "support/Text.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/MessageBoxSizing.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/HelpTip.h"
#include "ui/settings/providers/ModelRowEditor.h"
#include "ui/settings/providers/ProviderUiLogic.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Tints of the key icon: green when a key is stored, orange when there is none.
const QColor kGreen(52, 168, 83);
const QColor kOrange(230, 126, 34);

QLineEdit *makeField(const QString &title, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setAccessibleName(title);
    return field;
}

// Accepts null, because the provider's kind decides which fields exist. Equal text is left alone:
// setText() would move the cursor to the end, and refresh() can run after a keystroke in this very
// field.
void setTextIfDifferent(QLineEdit *field, const QString &text)
{
    if (field && field->text() != text)
        field->setText(text);
}

QLabel *providerCaptionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Without this, QLabel guesses the format and would render text that looks like markup as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(TextStyle::caption));
    return label;
}

// A line of a titled field, as a form row draws it: the title, then the field.
QWidget *titled(const QString &title, QWidget *field, QWidget *trailing = nullptr)
{
    // Has no parent yet: the layout it is added to adopts it, and its own layout takes over the
    // field and the trailing widget.
    auto *line = new QWidget;
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(title, line);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field, 1);
    if (trailing)
        layout->addWidget(trailing);
    return line;
}

} // namespace

ProviderRow::ProviderRow(ProviderSettingsContext context, const QUuid &providerID, QWidget *parent)
    : QWidget(parent)
    , m_c(context)
    , m_providerID(providerID)
{
    setObjectName(ProviderUiLogic::providerIdentifier(providerID, QStringLiteral("row")));
    // Must come before refresh(), which writes into the header widgets made here. The editor stays
    // an empty shell until refresh() has a provider whose kind it can go by.
    build();
    connect(&m_c.store, &ModelCatalogStore::changed, this, &ProviderRow::refresh);
    refresh();
}

ProviderRow::~ProviderRow()
{
    // Nothing may re-render this row while it and its children are being torn down.
    disconnect(&m_c.store, nullptr, this, nullptr);
    // After this body a hide event no longer reaches ProviderRow::hideEvent(), so a row destroyed
    // while on screen has to save its draft here.
    if (isVisible())
        commitKey();
}

void ProviderRow::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_expand = new QToolButton(this);
    m_expand->setAutoRaise(true);
    m_expand->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_expand->setCheckable(true);
    setSymbolIconSize(m_expand, 14);
    QFont medium = m_expand->font();
    medium.setWeight(QFont::Medium);
    m_expand->setFont(medium);
    // m_expanded decides, not the button: the click has already flipped its checked state, and
    // refresh() sets that again from m_expanded.
    connect(m_expand, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    header->addWidget(m_expand);
    header->addStretch(1);
    m_keyState = new QLabel(this);
    m_keyState->setObjectName(ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("keyState")));
    header->addWidget(m_keyState);
    m_modelCount = providerCaptionLabel(QString(), this);
    setPaletteInk(m_modelCount, QPalette::WindowText, secondaryColor(this));
    header->addWidget(m_modelCount);
    m_delete = new QToolButton(this);
    m_delete->setAutoRaise(true);
    m_delete->setIcon(QIcon(IconRegistry::drawSymbol(QStringLiteral("trash"), QColor(200, 50, 40), 32)));
    setSymbolIconSize(m_delete, 12);
    connect(m_delete, &QToolButton::clicked, this, &ProviderRow::confirmDelete);
    header->addWidget(m_delete);
    column->addLayout(header);

    m_editor = new QWidget(this);
    m_editor->setVisible(false);
    column->addWidget(m_editor);
}

// Runs once per row, guarded by m_built. It creates the fields that suit the provider's kind and
// leaves the pointers of the others unset, which is why refresh() tests for null. Stored values
// are not filled in here; refresh() does that right after.
void ProviderRow::buildEditor(const ModelProvider &provider)
{
    auto *area = new QVBoxLayout(m_editor);
    area->setContentsMargins(20, 0, 0, 0);
    area->setSpacing(8);

    m_nameField = makeField(QStringLiteral("名称"), m_editor);
    m_nameField->setObjectName(ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("name")));
    // textEdited fires for typing but not for setText(), so refresh() can fill the field without
    // writing back to the store. The inner lambda may borrow text by reference because
    // editProvider() calls it before returning.
    connect(m_nameField, &QLineEdit::textEdited, this,
            [this](const QString &text) { editProvider([&text](ModelProvider &p) { p.name = text; }); });
    area->addWidget(titled(QStringLiteral("名称"), m_nameField));

    // Has no textEdited handler, unlike the other fields: a half-typed key must not replace the
    // stored one.
    m_keyField = new QLineEdit(m_editor);
    m_keyField->setEchoMode(QLineEdit::Password);
    connect(m_keyField, &QLineEdit::returnPressed, this, &ProviderRow::commitKey);
    auto *linkButton = new QPushButton(QStringLiteral("获取 Key →"), m_editor);
    linkButton->setObjectName(ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("keyLink")));
    linkButton->setFlat(true);
    linkButton->setFont(textFont(TextStyle::caption));
    linkButton->setCursor(Qt::PointingHandCursor);
    // Looks the provider up at the click, so the page follows the stored data of that moment and
    // not the state at build time.
    connect(linkButton, &QPushButton::clicked, this, [this] {
        if (const std::optional<ModelProvider> p = m_c.store.provider(m_providerID)) {
            if (const std::optional<QUrl> url = ProviderUiLogic::keyPageURL(*p))
                m_c.desktop.openURL(*url);
        }
    });
    area->addWidget(titled(QStringLiteral("API Key"), m_keyField, linkButton));

    // An OpenAI-compatible provider needs an address, so that field is in plain view. The other
    // two kinds get their endpoint override folded under the toggle, and volcengine also gets a
    // resource ID there.
    switch (provider.kind) {
    case ProviderKind::openAICompatible:
        m_baseField = makeField(QStringLiteral("地址"), m_editor);
        m_baseField->setObjectName(ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("baseURL")));
        m_baseField->setPlaceholderText(ProviderUiLogic::kExampleBaseURL);
        connect(m_baseField, &QLineEdit::textEdited, this,
                [this](const QString &text) { editProvider([&text](ModelProvider &p) { p.baseURL = text; }); });
        area->addWidget(titled(QStringLiteral("地址"), m_baseField));
        break;
    case ProviderKind::dashscope:
    case ProviderKind::volcengine: {
        m_advancedToggle = new QToolButton(m_editor);
        m_advancedToggle->setObjectName(ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("advanced")));
        m_advancedToggle->setText(QStringLiteral("高级"));
        m_advancedToggle->setAutoRaise(true);
        m_advancedToggle->setCheckable(true);
        m_advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_advancedToggle->setArrowType(Qt::RightArrow);
        m_advancedToggle->setFont(textFont(TextStyle::caption));
        area->addWidget(m_advancedToggle);
        m_advanced = new QWidget(m_editor);
        m_advanced->setFont(textFont(TextStyle::caption));
        auto *advanced = new QVBoxLayout(m_advanced);
        advanced->setContentsMargins(12, 0, 0, 0);
        if (provider.kind == ProviderKind::volcengine) {
            m_resourceField = makeField(QStringLiteral("Resource ID"), m_advanced);
            m_resourceField->setObjectName(
                ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("resourceId")));
            m_resourceField->setPlaceholderText(QStringLiteral("volc.bigasr.sauc.duration"));
            connect(m_resourceField, &QLineEdit::textEdited, this, [this](const QString &text) {
                // refresh() reads the value back under this same key. Emptying the field stores an
                // empty string and does not remove the entry.
                editProvider([&text](ModelProvider &p) { p.extra.insert(QStringLiteral("resourceId"), text); });
            });
            advanced->addWidget(titled(
                QStringLiteral("Resource ID"), m_resourceField,
                new HelpTip(QStringLiteral("大模型流式识别的资源 ID：1.0 按量 volc.bigasr.sauc.duration、并发 "
                                           "…sauc.concurrent；2.0 用 volc.seedasr.sauc.*。新版控制台只需上方 API "
                                           "Key，无需 App ID。"))));
        }
        m_wsField = makeField(QStringLiteral("WebSocket 端点"), m_advanced);
        m_wsField->setObjectName(ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("wsEndpoint")));
        connect(m_wsField, &QLineEdit::textEdited, this,
                [this](const QString &text) { editProvider([&text](ModelProvider &p) { p.wsEndpoint = text; }); });
        if (provider.kind == ProviderKind::dashscope) {
            m_wsField->setPlaceholderText(QStringLiteral("留空用公共端点（推荐）"));
            advanced->addWidget(
                titled(QStringLiteral("WebSocket 端点"), m_wsField,
                       new HelpTip(QStringLiteral("只有业务空间级别的 Key（以业务空间专属前缀开头的那一类）才需要填写："
                                                  "填百炼控制台里显示的该空间专属语音识别域名。普通 Key 留空即可。"))));
        } else {
            // A placeholder is display only: while the field is empty, wsEndpoint stays empty as
            // well.
            m_wsField->setPlaceholderText(kVolcASRDefaultEndpoint);
            advanced->addWidget(titled(QStringLiteral("WebSocket 端点"), m_wsField));
        }
        m_advanced->setVisible(false);
        area->addWidget(m_advanced);
        // Bound to toggled and not clicked, so that the setChecked() in refresh() moves the arrow
        // and the panel too. Recording the state first keeps a later refresh() from seeing a
        // difference and toggling again.
        connect(m_advancedToggle, &QToolButton::toggled, this, [this](bool open) {
            m_advancedExpanded = open;
            m_advancedToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            m_advanced->setVisible(open);
        });
        break;
    }
    }

    auto *modelsHeader = new QHBoxLayout;
    auto *modelsTitle = providerCaptionLabel(QStringLiteral("可选模型"), m_editor);
    setPaletteInk(modelsTitle, QPalette::WindowText, secondaryColor(this));
    modelsHeader->addWidget(modelsTitle);
    modelsHeader->addStretch(1);
    auto *addModel = new QToolButton(m_editor);
    addModel->setObjectName(ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("addModel")));
    addModel->setText(QStringLiteral("添加模型"));
    addModel->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addModel->setAutoRaise(true);
    addModel->setFont(textFont(TextStyle::caption));
    setDrawnSymbolIcon(addModel, QStringLiteral("plus"), primaryColor(this), 32);
    setSymbolIconSize(addModel);
    connect(addModel, &QToolButton::clicked, this, &ProviderRow::addModel);
    modelsHeader->addWidget(addModel);
    area->addLayout(modelsHeader);

    m_emptyModels = providerCaptionLabel(QStringLiteral("还没有模型，点「添加模型」新增一条"), m_editor);
    setPaletteInk(m_emptyModels, QPalette::WindowText, textInk(this, 0.43));
    m_emptyModels->setContentsMargins(8, 0, 0, 0);
    area->addWidget(m_emptyModels);

    // Takes model rows and nothing else, as reconcileModels() equates its indexes with positions
    // in the provider's model list.
    m_modelsLayout = new QVBoxLayout;
    m_modelsLayout->setContentsMargins(8, 0, 0, 0);
    m_modelsLayout->setSpacing(6);
    area->addLayout(m_modelsLayout);
    // From here on refresh() may use the editor's widgets without building them again.
    m_built = true;
}

void ProviderRow::refresh()
{
    // Model rows can write to the store while they are being reconciled, and the change signal
    // then leads back here. The nested call leaves a mark and returns; the outer loop fetches the
    // provider again and redraws, until a pass ends with no new change.
    if (m_refreshing) {
        m_dirty = true;
        return;
    }
    m_refreshing = true;
    do {
        m_dirty = false;
        const std::optional<ModelProvider> provider = m_c.store.provider(m_providerID);
        if (!provider) {
            // Deleted: the row shows nothing; its list removes it.
            setVisible(false);
            // Leaves without testing m_dirty, which the hiding may have set through commitKey().
            // With no provider there is nothing to draw again.
            break;
        }
        if (!m_built)
            buildEditor(*provider);

        m_expand->setText(provider->name);
        m_expand->setChecked(m_expanded);
        setDrawnSymbolIcon(m_expand, m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                           secondaryColor(this), 28);
        describeControl(m_expand, ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("expand")),
                        provider->name + QStringLiteral("服务商设置"),
                        QStringLiteral("展开或收起服务商的地址、凭据和模型编辑区；收起会保存凭据草稿。"));
        m_expand->setProperty("accessibleValue", m_expanded ? QStringLiteral("已展开") : QStringLiteral("已收起"));

        // Reflects the credential store and not the field, so a typed draft does not turn the icon
        // green before it is saved.
        const bool hasKey = !m_c.credentials.get(provider->keyRef).isEmpty();
        const QString symbol = hasKey ? QStringLiteral("key.fill") : QStringLiteral("key.slash");
        m_keyState->setPixmap(IconRegistry::drawSymbol(symbol, hasKey ? kGreen : kOrange, 12));
        // The drawn pixmap does not reveal which symbol it shows, so the name is kept beside it as
        // a property.
        m_keyState->setProperty("symbol", symbol);
        m_modelCount->setText(QString::number(provider->models.size()) + QStringLiteral(" 个模型"));

        // This button is what leads to confirmDelete(), so hiding it keeps a built-in provider
        // from being deleted through its row.
        m_delete->setVisible(!provider->builtin);
        describeControl(m_delete, ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("delete")),
                        QStringLiteral("删除服务商") + provider->name,
                        QStringLiteral("弹出确认，确认后删除该服务商的凭据与模型。"));

        // After a keystroke the store already holds the same text, so the calls below change a
        // field only when its value came from elsewhere. The key field is left out on purpose: its
        // text is a draft managed by seedKey() and commitKey().
        setTextIfDifferent(m_nameField, provider->name);
        describeControl(m_keyField, ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("key")),
                        provider->name + QStringLiteral(" API Key"),
                        QStringLiteral("受保护的凭据输入框；按回车、收起服务商或离开页面时保存。"));
        // The link button has no member, so it is found by the object name set in buildEditor();
        // the two names must stay the same.
        if (QPushButton *link =
                findChild<QPushButton *>(ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("keyLink"))))
            link->setVisible(ProviderUiLogic::keyPageURL(*provider).has_value());
        setTextIfDifferent(m_baseField, provider->baseURL);
        setTextIfDifferent(m_wsField, provider->wsEndpoint);
        setTextIfDifferent(m_resourceField, provider->extra.value(QStringLiteral("resourceId")));
        if (m_advancedToggle && m_advancedToggle->isChecked() != m_advancedExpanded)
            m_advancedToggle->setChecked(m_advancedExpanded);

        m_emptyModels->setVisible(provider->models.isEmpty());
        reconcileModels(*provider);
    } while (m_dirty);
    m_refreshing = false;
}

// Pairs widgets with models by id. A known id gets the new data in its existing widget, which
// keeps focus and a half-typed name in place; a new id gets a widget, and widgets whose id has
// vanished are dropped at the end.
void ProviderRow::reconcileModels(const ModelProvider &provider)
{
    QSet<QUuid> present;
    for (int i = 0; i < provider.models.size(); ++i) {
        const CatalogModel &model = provider.models[i];
        present.insert(model.id);
        ModelRowEditor *row = m_modelRows.value(model.id);
        if (row) {
            row->setModel(model, provider.kind);
        } else {
            row = new ModelRowEditor(m_c.store, m_providerID, model, provider.kind, m_editor);
            // When focus moves from A to B, the loss reported by A counts only while A is still
            // the remembered model. If B's gain has come first, it stays.
            connect(row, &ModelRowEditor::nameFocusChanged, this, [this](const QUuid &id, bool focused) {
                if (focused)
                    m_focusedModel = id;
                else if (m_focusedModel == id)
                    m_focusedModel.reset();
            });
            m_modelRows.insert(model.id, row);
        }
        // A new row has index -1 and is always inserted. When X is added ahead of A and B,
        // inserting it at 0 pushes them to 1 and 2, so they already match i and are not moved.
        if (m_modelsLayout->indexOf(row) != i) {
            m_modelsLayout->insertWidget(i, row);
            row->show(); // at once, not on the layout's next turn: "添加模型" focuses it right away
        }
    }
    for (auto it = m_modelRows.begin(); it != m_modelRows.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // Taken out before erase(), which invalidates the iterator.
        ModelRowEditor *gone = it.value();
        it = m_modelRows.erase(it);
        m_modelsLayout->removeWidget(gone);
        // Hiding commits what it holds (a no-op for a model that is gone); deleting waits for the event loop, as
        // this may run inside one of its own commits.
        gone->hide();
        gone->deleteLater();
    }
}

void ProviderRow::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    // Set before the commit below, because a change signal raised by it can run refresh(), which
    // draws the chevron from this flag.
    m_expanded = expanded;
    m_editor->setVisible(expanded);
    // Collapsing hides m_editor and not the row, so hideEvent() of this class does not run and the
    // draft has to be saved explicitly.
    if (!expanded)
        commitKey();
    // Expanding changes nothing in the store, so no signal would redraw the header.
    refresh();
}

// Loads the stored key once and keeps it as the baseline by which commitKey() recognises an edit.
// Later showings return early and leave the field as it is. A missing provider yields an empty
// baseline.
void ProviderRow::seedKey()
{
    if (m_keySeeded)
        return;
    const std::optional<ModelProvider> provider = m_c.store.provider(m_providerID);
    m_keyBaseline = provider ? m_c.credentials.get(provider->keyRef) : QString();
    m_keyField->setText(m_keyBaseline);
    m_keySeeded = true;
}

void ProviderRow::commitKey()
{
    // Before the first showing there is no draft to save.
    if (!m_keySeeded)
        return;
    // Pasted keys often carry a line break or spaces; no key has them. A draft the user never touched is not
    // written, so a key changed elsewhere while this row was open stays.
    const QString key = Text::trimmed(m_keyField->text());
    // With the baseline "abc", a field reading " abc " trims to the same key and writes nothing.
    // An emptied field does differ from "abc", so an empty key is passed to the store.
    if (key == m_keyBaseline)
        return;
    // Updated before the store call, whose change signal can lead to another commitKey() through
    // hiding. That one then finds no difference, and the key is written once.
    m_keyBaseline = key;
    m_c.store.setAPIKey(key, m_providerID);
}

// Applies the change by reference to the first entry with this row's id and saves at once. If the
// provider is gone, nothing is changed or saved.
void ProviderRow::editProvider(const std::function<void(ModelProvider &)> &change)
{
    for (ModelProvider &provider : m_c.store.providers()) {
        if (provider.id == m_providerID) {
            change(provider);
            m_c.store.save();
            // Must leave the loop here: handlers of the save may alter the list, and its iterators
            // could no longer be advanced.
            return;
        }
    }
}

void ProviderRow::addModel()
{
    const std::optional<QUuid> id = m_c.store.addModel(m_providerID);
    if (!id)
        return;
    // Counts on the store announcing the new model before addModel() returns. refresh() has then
    // created and shown the row, so the lookup below finds it and it can take focus.
    m_focusedModel = id;
    if (ModelRowEditor *row = m_modelRows.value(*id))
        row->focusName();
}

void ProviderRow::confirmDelete()
{
    const std::optional<ModelProvider> provider = m_c.store.provider(m_providerID);
    if (!provider || m_confirm)
        return;
    m_confirm = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("删除服务商「") + provider->name + QStringLiteral("」？"),
        QStringLiteral("删除服务商「") + provider->name + QStringLiteral("」？"), QMessageBox::NoButton, this);
    m_confirm->setObjectName(ProviderUiLogic::providerIdentifier(m_providerID, QStringLiteral("deleteConfirmation")));
    m_confirm->setInformativeText(QStringLiteral("将同时删除它的 API Key 与模型，指向它的功能会回退到其它可用模型。"));
    QPushButton *remove = m_confirm->addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDelete"));
    // Added as the standard Cancel button, so Escape picks it; only the caption is replaced.
    m_confirm->addButton(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    m_confirm->setWindowModality(Qt::WindowModal);
    m_confirm->setAttribute(Qt::WA_DeleteOnClose);
    MessageBoxSizing::fitTitle(m_confirm);
    // Any other way of closing the box leaves the provider alone. Deleting it can make the sheet
    // drop this row, the box's parent, while this handler is still running; the sheet's
    // deleteLater() keeps both alive until the event loop resumes.
    connect(m_confirm, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *clicked) {
        if (clicked == remove)
            m_c.store.deleteProvider(m_providerID);
    });
    // Returns at once, without a nested event loop; the handler above does the rest.
    m_confirm->open();
}

void ProviderRow::showEvent(QShowEvent *event)
{
    // The row is shown even while collapsed, so the key field is filled before the user can open
    // the editor.
    seedKey();
    QWidget::showEvent(event);
}

void ProviderRow::hideEvent(QHideEvent *event)
{
    // Covers the sheet being closed, refresh() hiding the row of a deleted provider, and the sheet
    // dropping the row.
    commitKey();
    QWidget::hideEvent(event);
}

#include "moc_ProviderRow.cpp"
