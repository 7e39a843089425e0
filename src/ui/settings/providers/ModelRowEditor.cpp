/*
 * Shows one model of a provider as a row that edits the store directly. A catalogue model gets
 * fixed labels, any other a name field with capability chips. User actions call the store;
 * setModel() brings the stored model back in, and rebuild() refreshes labels, chips and menu from
 * it. The typed name is a draft beside the stored one: seed() fills it, and commitName() writes it
 * on Return, on loss of focus, when the row is hidden or when it is destroyed while visible.
 */
#include "ui/settings/providers/ModelRowEditor.h"

#include "support/Text.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/providers/ProviderUiLogic.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

namespace {

// A capability chip: a capsule in the accent colour when declared, in the secondary colour when not.
class CapabilityChip final : public QPushButton {
public:
    explicit CapabilityChip(const QString &title, QWidget *parent)
        : QPushButton(title, parent)
    {
        setCheckable(true);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setFont(textFont(TextStyle::caption2));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Sized from the text alone, without the style's button margins: a text 30 wide and 14 high
    // gives a chip of 42 by 18. The fixed size policy makes this the actual size.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + 12, metrics.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = isChecked() ? palette().color(QPalette::Highlight) : secondaryColor(this);
        QPainterPath capsule;
        // A corner radius of half the height turns the short sides into half circles.
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, withOpacity(ink, isChecked() ? 0.18 : 0.08));
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// An empty mode is a choice of its own, leaving the decision to the model's default.
QString thinkingTitle(std::optional<ThinkingMode> mode)
{
    if (!mode)
        return QStringLiteral("跟随模型默认");
    return *mode == ThinkingMode::off ? QStringLiteral("关闭思考（更快）") : QStringLiteral("开启思考（更准）");
}

} // namespace

// Whether the row has labels or a name field is decided here and stays so for its lifetime; the
// other kind's pointers are left unset, and later code tests them before use.
ModelRowEditor::ModelRowEditor(ModelCatalogStore &store, const QUuid &providerID, const CatalogModel &model,
                               ProviderKind kind, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_providerID(providerID)
    , m_model(model)
    , m_kind(kind)
{
    setObjectName(ProviderUiLogic::modelIdentifier(model.id, QStringLiteral("row")));
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);

    if (ProviderUiLogic::isCatalogModel(model)) {
        m_displayLabel = new QLabel(this);
        m_displayLabel->setTextFormat(Qt::PlainText);
        m_rawNameLabel = new QLabel(this);
        m_rawNameLabel->setTextFormat(Qt::PlainText);
        m_rawNameLabel->setFont(monospacedFont(textStyleSize(TextStyle::caption2)));
        setPaletteInk(m_rawNameLabel, QPalette::WindowText, textInk(this, 0.43));
        line->addWidget(m_displayLabel);
        line->addWidget(m_rawNameLabel);
    } else {
        m_nameField = new QLineEdit(this);
        m_nameField->setObjectName(ProviderUiLogic::modelIdentifier(model.id, QStringLiteral("name")));
        m_nameField->setAccessibleName(QStringLiteral("模型名"));
        m_nameField->setFont(monospacedFont(12));
        m_nameField->setMinimumWidth(140);
        m_nameField->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_nameField->setFixedWidth(200);
        connect(m_nameField, &QLineEdit::returnPressed, this, &ModelRowEditor::commitName);
        // Focus leaving the field commits it, wherever it goes (another model's field, another control, nothing).
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
            // The signal reports every focus change in the application, so both ends are compared
            // with this row's field. On leaving, listeners hear of it before the name is
            // committed.
            if (old == m_nameField && now != m_nameField) {
                Q_EMIT nameFocusChanged(m_model.id, false);
                commitName();
            } else if (now == m_nameField && old != m_nameField) {
                Q_EMIT nameFocusChanged(m_model.id, true);
            }
        });
        line->addWidget(m_nameField);
    }

    m_chipBox = new QWidget(this);
    auto *chips = new QHBoxLayout(m_chipBox);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    line->addWidget(m_chipBox);
    line->addStretch(1);

    m_menuButton = new QToolButton(this);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_menu = new QMenu(m_menuButton);
    m_menuButton->setMenu(m_menu);
    line->addWidget(m_menuButton);

    rebuild();
    // The row is made when its model first shows up in the list: its field starts from the stored name.
    seed();
}

ModelRowEditor::~ModelRowEditor()
{
    // The field dies after this body; its focus change must not reach a half-destroyed row.
    disconnect(qApp, nullptr, this, nullptr);
    // A row removed while still on screen keeps what was typed.
    if (isVisible())
        commitName();
}

// The name as currently typed. A catalogue row has no field, so a plain string stands in and
// commitName() can treat both kinds alike.
QString ModelRowEditor::draft() const
{
    return m_nameField ? m_nameField->text() : m_catalogDraft;
}

void ModelRowEditor::seed()
{
    // Only the first call fills the draft; a later show event must not overwrite what was typed.
    if (m_seeded)
        return;
    if (m_nameField)
        m_nameField->setText(m_model.name);
    else
        m_catalogDraft = m_model.name;
    m_seeded = true;
}

void ModelRowEditor::setModel(const CatalogModel &model, ProviderKind kind)
{
    // Compared before m_model is overwritten. With "a" stored and "ab" typed, an update still
    // named "a" keeps "ab", while one named "c" replaces it.
    const bool nameChanged = model.name != m_model.name;
    m_model = model;
    m_kind = kind;
    // The typed name follows a change of the stored name only (never a re-render), so typing is not disturbed.
    if (m_seeded && nameChanged && draft() != model.name) {
        if (m_nameField)
            m_nameField->setText(model.name);
        else
            m_catalogDraft = model.name;
    }
    rebuild();
}

void ModelRowEditor::rebuild()
{
    const QString display = ProviderUiLogic::displayName(m_model);
    if (m_displayLabel) {
        m_displayLabel->setText(display);
        // The raw name is shown beside the label only when it adds something: label "Fast" for
        // "fast-1" shows both, while a missing, empty or identical label hides it.
        const bool showRaw = m_model.label && !m_model.label->isEmpty() && *m_model.label != m_model.name;
        m_rawNameLabel->setText(m_model.name);
        m_rawNameLabel->setVisible(showRaw);
    }
    if (m_nameField)
        m_nameField->setPlaceholderText(ProviderUiLogic::namePlaceholder(m_kind));

    // Chips for a hand-added model: one per capability its provider kind allows, in the fixed order.
    const QList<ModelCapability> toggles = ProviderUiLogic::isCatalogModel(m_model)
                                               ? QList<ModelCapability>{}
                                               : ProviderUiLogic::capabilityToggles(m_kind);
    // Chips for capabilities the provider kind no longer allows are deleted, and erase() yields
    // the next valid iterator. The remaining chips are reused by the loop below.
    for (auto it = m_chips.begin(); it != m_chips.end();) {
        if (!toggles.contains(it.key())) {
            delete it.value();
            it = m_chips.erase(it);
        } else {
            ++it;
        }
    }
    auto *chipLayout = static_cast<QHBoxLayout *>(m_chipBox->layout());
    for (int i = 0; i < toggles.size(); ++i) {
        const ModelCapability capability = toggles[i];
        QPushButton *chip = m_chips.value(capability);
        if (!chip) {
            chip = new CapabilityChip(ProviderUiLogic::capabilityTitle(capability), m_chipBox);
            // The model id is read from m_model at the click, so a reused chip acts on the model
            // the row then holds.
            connect(chip, &QPushButton::clicked, this,
                    [this, capability] { m_store.toggleCapability(capability, m_model.id, m_providerID); });
            m_chips.insert(capability, chip);
        }
        // Inserting a chip that is already in the layout moves it, so the order follows the
        // toggles list even when chips are added later.
        chipLayout->insertWidget(i, chip);
        const bool declared = m_model.capabilities.count(capability) > 0;
        // A click flips the chip at once; this sets it back to what the stored model declares.
        // setChecked() does not emit clicked, so the store is not called again.
        chip->setChecked(declared);
        describeControl(
            chip, ProviderUiLogic::modelIdentifier(m_model.id, QStringLiteral("capability.") + toString(capability)),
            display + QStringLiteral("的") + ProviderUiLogic::capabilityTitle(capability) + QStringLiteral("能力"),
            QStringLiteral("切换这个自定义模型是否声明支持该能力。"));
        chip->setProperty("accessibleValue", declared ? QStringLiteral("已启用") : QStringLiteral("未启用"));
    }
    m_chipBox->setVisible(!toggles.isEmpty());

    setDrawnSymbolIcon(m_menuButton, QStringLiteral("ellipsis.circle"), secondaryColor(this), 32);
    describeControl(m_menuButton, ProviderUiLogic::modelIdentifier(m_model.id, QStringLiteral("menu")),
                    display + QStringLiteral("模型操作"), QStringLiteral("打开思考模式选项及删除模型菜单。"));
    rebuildMenu();
}

void ModelRowEditor::rebuildMenu()
{
    // Deletes the actions the menu owns, along with their connections.
    m_menu->clear();
    // The palette callback below can run after the menu has been cleared again; QPointer becomes
    // null when its action is deleted, so the callback can tell.
    QPointer<QAction> marked;
    const bool thinks =
        m_model.capabilities.count(ModelCapability::chat) || m_model.capabilities.count(ModelCapability::vision);
    if (thinks) {
        m_menu->addSection(QStringLiteral("思考模式"));
        for (const std::optional<ThinkingMode> mode :
             {std::optional<ThinkingMode>(), std::optional(ThinkingMode::off), std::optional(ThinkingMode::on)}) {
            QAction *entry = m_menu->addAction(thinkingTitle(mode));
            // Two empty optionals compare equal, so a model without a stored mode marks the first
            // entry.
            if (m_model.thinking == mode)
                marked = entry;
            connect(entry, &QAction::triggered, this,
                    [this, mode] { m_store.setThinking(mode, m_model.id, m_providerID); });
        }
    }
    // The mode in force carries a checkmark in the menu's own text ink, drawn again whenever the menu's palette
    // changes (the desktop turning dark): a mark fixed in the light look's ink vanishes on a dark menu.
    followPalette(m_menu, QStringLiteral("ink.thinkingMark"), [this, marked] {
        if (marked)
            marked->setIcon(QIcon(IconRegistry::drawSymbol(QStringLiteral("checkmark"),
                                                           m_menu->palette().color(QPalette::WindowText), 32)));
    });
    // Stands outside the condition above: every model can be deleted, including one that has no
    // thinking options.
    QAction *remove = m_menu->addAction(QStringLiteral("删除模型"));
    remove->setObjectName(QStringLiteral("deleteModel"));
    connect(remove, &QAction::triggered, this, [this] { m_store.deleteModel(m_model.id, m_providerID); });
}

// Does nothing on a catalogue row, which has no field to focus.
void ModelRowEditor::focusName()
{
    if (m_nameField)
        m_nameField->setFocus(Qt::OtherFocusReason);
}

// Settles the draft: " abc " is stored as "abc"; a blank draft over the stored name "x" returns to
// "x"; a blank draft on a model without a stored name deletes that model.
void ModelRowEditor::commitName()
{
    if (!m_seeded || m_committing)
        return;
    // Store calls can lead back here, for example by hiding the row or moving the focus; the flag
    // turns such nested calls into no-ops.
    m_committing = true;
    const QString trimmed = Text::trimmed(draft());
    // Local copies keep the ids steady while the store call may replace m_model through
    // setModel().
    const QUuid modelID = m_model.id;
    const QUuid providerID = m_providerID;
    if (!trimmed.isEmpty()) {
        m_store.renameModel(modelID, providerID, trimmed);
    } else if (!m_model.name.isEmpty()) {
        if (m_nameField)
            m_nameField->setText(m_model.name);
        else
            m_catalogDraft = m_model.name;
    } else {
        // Never named: the model goes (this row with it, once the catalogue says so).
        m_store.deleteModel(modelID, providerID);
    }
    m_committing = false;
}

void ModelRowEditor::showEvent(QShowEvent *event)
{
    seed();
    QWidget::showEvent(event);
}

void ModelRowEditor::hideEvent(QHideEvent *event)
{
    // Also runs when a parent is hidden, so closing the surrounding page commits the name, and
    // removes a model that was never named.
    commitName();
    QWidget::hideEvent(event);
}

#include "moc_ModelRowEditor.cpp"
