/*
 * Lets the user pick a catalogue vendor or a custom service and writes it to the model store on
 * confirmation. The constructor builds the whole form once; afterwards render() only shows, hides
 * and enables parts according to the picker and the base URL. A store change refills the picker
 * through rebuildPicker(), which keeps the selection and ends in render(). When the visible parts
 * change, fitHeight() computes a new height and gives it to the placement helper. add() checks the
 * input again, writes provider and key, and closes the sheet.
 */
#include "ui/settings/providers/AddProviderSheet.h"

#include "llm/ModelCatalogStore.h"
#include "llm/RemoteCatalog.h"
#include "platform/DesktopServices.h"
#include "support/Text.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/SheetPlacement.h"
#include "ui/settings/providers/ProviderUiLogic.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

QLabel *caption(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(textFont(TextStyle::caption));
    setPaletteInk(label, QPalette::WindowText, color);
    return label;
}

} // namespace

AddProviderSheet::AddProviderSheet(ProviderSettingsContext context, QWidget *parent)
    : QDialog(parent)
    , m_c(context)
{
    setObjectName(QStringLiteral("quillon.providers.addSheet"));
    setWindowTitle(QStringLiteral("添加服务商"));
    setWindowModality(Qt::WindowModal);
    m_placement = new SheetPlacement(this);
    // The helper gets the fitting function as a callback, so the fitLater() requests made on font
    // and layout events lead back to fitHeight().
    m_placement->setFit([this] { fitHeight(); });
    setMinimumWidth(kMinimumWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The form scrolls where a large font or a small screen leaves it too little room; the buttons stay below it.
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    // With no frame and no horizontal bar the scroll area looks like part of the sheet; the form
    // is resized to the viewport's width and scrolls vertically only.
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *formBox = new QWidget(m_scroll);
    m_formBox = formBox;
    auto *form = new QVBoxLayout(formBox);
    form->setContentsMargins(20, 16, 20, 16);
    form->setSpacing(10);

    auto *pickerLine = new QFormLayout;
    m_picker = new QComboBox(formBox);
    m_picker->setObjectName(QStringLiteral("quillon.providers.add.picker"));
    m_picker->setAccessibleName(QStringLiteral("服务商"));
    pickerLine->addRow(QStringLiteral("服务商"), m_picker);
    form->addLayout(pickerLine);

    m_keyLine = new QWidget(formBox);
    auto *keyLayout = new QFormLayout(m_keyLine);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    m_key = new QLineEdit(m_keyLine);
    m_key->setObjectName(QStringLiteral("quillon.providers.add.key"));
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setAccessibleName(QStringLiteral("API Key"));
    m_keyLink = new QPushButton(QStringLiteral("获取 Key →"), m_keyLine);
    m_keyLink->setObjectName(QStringLiteral("quillon.providers.add.keyLink"));
    m_keyLink->setFlat(true);
    // Push buttons in a dialog are auto-default, so with focus here Return would open the link
    // instead of confirming. The cancel button is set the same way.
    m_keyLink->setAutoDefault(false);
    m_keyLink->setFont(textFont(TextStyle::caption));
    m_keyLink->setCursor(Qt::PointingHandCursor);
    // The vendor is looked up at the click, not when the button is made, so one button serves
    // whichever entry is selected. A key URL that does not parse opens nothing.
    connect(m_keyLink, &QPushButton::clicked, this, [this] {
        if (const std::optional<RemoteProvider> entry = selectedEntry()) {
            if (const std::optional<QUrl> url = ProviderUiLogic::parseLink(entry->keyURL))
                m_c.desktop.openURL(*url);
        }
    });
    auto *keyRow = new QHBoxLayout;
    keyRow->addWidget(m_key, 1);
    keyRow->addWidget(m_keyLink);
    keyLayout->addRow(QStringLiteral("API Key"), keyRow);
    m_addedNote = caption(QStringLiteral("这家已经添加过了，去列表里改 Key 即可。"), QColor(230, 126, 34), m_keyLine);
    m_addedNote->setObjectName(QStringLiteral("quillon.providers.add.addedNote"));
    keyLayout->addRow(m_addedNote);
    form->addWidget(m_keyLine);

    m_customBox = new QWidget(formBox);
    auto *custom = new QFormLayout(m_customBox);
    custom->setContentsMargins(0, 0, 0, 0);
    m_customName = new QLineEdit(m_customBox);
    m_customName->setObjectName(QStringLiteral("quillon.providers.add.name"));
    m_customName->setPlaceholderText(QStringLiteral("如 我的中转站"));
    m_customBase = new QLineEdit(m_customBox);
    m_customBase->setObjectName(QStringLiteral("quillon.providers.add.baseURL"));
    m_customBase->setPlaceholderText(ProviderUiLogic::kExampleBaseURL);
    m_customKey = new QLineEdit(m_customBox);
    m_customKey->setObjectName(QStringLiteral("quillon.providers.add.customKey"));
    m_customKey->setEchoMode(QLineEdit::Password);
    m_customKey->setAccessibleName(QStringLiteral("API Key"));
    custom->addRow(QStringLiteral("名称"), m_customName);
    custom->addRow(QStringLiteral("地址（Base URL）"), m_customBase);
    custom->addRow(QStringLiteral("API Key"), m_customKey);
    custom->addRow(caption(QStringLiteral("添加后在服务商列表里展开，手动填入模型名并勾选能力。"), secondaryColor(this),
                           m_customBox));
    form->addWidget(m_customBox);

    m_offlineNote = caption(QStringLiteral("尚未从服务器取到完整目录，当前只列出内置的两家；联网后会自动补全。"),
                            textInk(this, 0.43), formBox);
    m_offlineNote->setObjectName(QStringLiteral("quillon.providers.add.offlineNote"));
    form->addWidget(m_offlineNote);
    form->addStretch(1);
    m_scroll->setWidget(formBox);
    column->addWidget(m_scroll, 1);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("quillon.providers.add.cancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_add = new QPushButton(QStringLiteral("添加"), this);
    m_add->setObjectName(QStringLiteral("quillon.providers.add.confirm"));
    m_add->setDefault(true);
    connect(m_add, &QPushButton::clicked, this, &AddProviderSheet::add);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_add);
    column->addLayout(buttons);
    m_divider = divider;
    // fitHeight() returns early while m_buttons is null, so it must be set before the first
    // render() at the end of the constructor, and after m_divider, which fitHeight() uses as well.
    m_buttons = buttons;
    formBox->installEventFilter(this);

    // Both key fields hold the one draft: a key typed for one choice serves the other.
    connect(m_key, &QLineEdit::textEdited, m_customKey, &QLineEdit::setText);
    // textEdited is emitted for the user's typing and not for setText(), so the two connections
    // cannot trigger each other in a loop. Text set from code in one field is not copied to the
    // other.
    connect(m_customKey, &QLineEdit::textEdited, m_key, &QLineEdit::setText);
    connect(m_picker, &QComboBox::currentIndexChanged, this, &AddProviderSheet::render);
    connect(m_customBase, &QLineEdit::textChanged, this, &AddProviderSheet::render);
    connect(&m_c.store, &ModelCatalogStore::changed, this, &AddProviderSheet::rebuildPicker);
    // Fills the picker for the first time and, through render(), puts every part into its starting
    // visibility.
    rebuildPicker();
}

// Finds the selected vendor in the cached catalogue anew on each call and returns a copy. The
// result is empty for the placeholder, for the custom choice and for an id the catalogue no longer
// holds.
std::optional<RemoteProvider> AddProviderSheet::selectedEntry() const
{
    const QString id = choice();
    if (id.isEmpty() || id == kCustomChoice)
        return std::nullopt;
    for (const RemoteProvider &entry : m_c.remote.cachedProviders()) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

QString AddProviderSheet::choice() const
{
    return m_picker->currentData().toString();
}

// An unknown value selects the placeholder at index 0. render() is called directly because the
// combo box emits no index change when the index stays the same.
void AddProviderSheet::choose(const QString &choice)
{
    const int index = m_picker->findData(choice);
    m_picker->setCurrentIndex(index < 0 ? 0 : index);
    render();
}

void AddProviderSheet::rebuildPicker()
{
    // The value is saved before clear() discards it. It is the item's data and not its index,
    // since indexes shift when the catalogue grows.
    const QString current = m_picker->count() ? choice() : QString();
    // Clearing and refilling would emit index changes and run render() on a half-filled list; with
    // signals blocked it runs once, at the end.
    const QSignalBlocker quiet(m_picker);
    m_picker->clear();
    m_picker->addItem(QStringLiteral("请选择…"), QString());
    for (const RemoteProvider &entry : m_c.remote.cachedProviders()) {
        const QString text =
            entry.label + (ProviderUiLogic::isAdded(m_c.store, entry.id) ? QStringLiteral("（已添加）") : QString());
        m_picker->addItem(text, entry.id);
    }
    // The separator takes an index of its own. With two vendors the placeholder is 0, the vendors
    // 1 and 2, the separator 3 and the custom entry 4, so entries are selected by their data.
    m_picker->insertSeparator(m_picker->count());
    m_picker->addItem(QStringLiteral("自定义（OpenAI 兼容接口）"), kCustomChoice);
    // A vendor that has left the catalogue is not found, and the picker falls back to the
    // placeholder.
    const int index = m_picker->findData(current);
    m_picker->setCurrentIndex(index < 0 ? 0 : index);
    render();
}

// Brings the form in line with the picker, the base URL and the store. It is cheap to repeat, and
// runs on each change of the base URL because that decides whether adding is allowed.
void AddProviderSheet::render()
{
    const std::optional<RemoteProvider> entry = selectedEntry();
    const bool custom = !entry && choice() == kCustomChoice;
    m_keyLine->setVisible(entry.has_value());
    // Without a vendor the link and the note keep their last setting, which does not matter: their
    // parent line is hidden, and isVisibleTo() below counts hidden parents.
    if (entry) {
        m_keyLink->setVisible(ProviderUiLogic::parseLink(entry->keyURL).has_value());
        m_addedNote->setVisible(ProviderUiLogic::isAdded(m_c.store, entry->id));
    }
    m_customBox->setVisible(custom);
    m_offlineNote->setVisible(!m_c.remote.hasCachedCatalog());
    m_add->setEnabled(ProviderUiLogic::canAdd(m_c.store, entry, choice(), m_customBase->text()));
    // Fitted again when what the form shows changes, not on every key typed.
    const int parts = (entry ? 1 : 0) | (custom ? 2 : 0) | (m_addedNote->isVisibleTo(this) ? 4 : 0) |
                      (m_keyLink->isVisibleTo(this) ? 8 : 0) | (m_offlineNote->isVisibleTo(this) ? 16 : 0);
    // Each visible part is one bit: a vendor with a key link, not added yet and with a cached
    // catalogue, gives 1 | 8 = 9; the custom form without a catalogue gives 2 | 16 = 18. The
    // starting value -1 matches no combination, so the first render always fits.
    if (parts != m_shownParts) {
        m_shownParts = parts;
        fitHeight();
    }
}

void AddProviderSheet::fitHeight()
{
    // As tall as the form shown now needs (the custom provider's is the longest), at least the sheet's own height, and
    // no taller than the screen's work area with the title bar.
    if (!m_buttons)
        return;
    // Before the sheet has been laid out its width may be smaller than it will be; the minimum
    // stands in for it.
    const int width = qMax(this->width(), kMinimumWidth);
    // Applies the visibility changes just made, which would otherwise wait for the event loop and
    // leave the old height to be measured.
    m_formBox->layout()->activate();
    // Wrapped captions need more lines in a narrow sheet, so the height is asked for at this width
    // where the form supports it.
    const int form = m_formBox->hasHeightForWidth() ? m_formBox->heightForWidth(width) : m_formBox->sizeHint().height();
    // A form of 180 with 3 for the divider and 50 for the buttons makes 233 and is raised to 260;
    // a form of 300 makes 353 and is kept.
    const int wanted = qMax(kMinimumHeight, form + m_divider->sizeHint().height() + m_buttons->sizeHint().height());
    m_placement->setFittingHeight(wanted);
}

bool AddProviderSheet::event(QEvent *event)
{
    // The desktop's font changed while the sheet is open (a larger one): the form needs another height, fitted again
    // as when shown.
    const QEvent::Type type = event->type();
    if (type == QEvent::FontChange || type == QEvent::ApplicationFontChange)
        m_placement->fitLater();
    return QDialog::event(event);
}

bool AddProviderSheet::eventFilter(QObject *watched, QEvent *event)
{
    // The form's rows are laid out in forms of their own: the form's height is known only once they have asked for
    // their new layout, a turn of events after a change of their fonts.
    if (watched == m_formBox && event->type() == QEvent::LayoutRequest)
        m_placement->fitLater();
    return QDialog::eventFilter(watched, event);
}

void AddProviderSheet::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns; the height is left alone then.
    if (!event->spontaneous())
        fitHeight();
    QDialog::showEvent(event);
}

void AddProviderSheet::add()
{
    const std::optional<RemoteProvider> entry = selectedEntry();
    // The method is public and can be called without the button, so the button's condition is
    // tested again here. A refused call leaves the sheet open.
    if (!ProviderUiLogic::canAdd(m_c.store, entry, choice(), m_customBase->text()))
        return;
    // One field is read for both choices, since typing in either key field is mirrored into the
    // other.
    const QString key = Text::trimmed(m_key->text());
    if (entry) {
        // The entry is a copy, so it stays valid if the store's change signal rebuilds the picker
        // during this call. The key is stored only under the id returned; a blank key leaves the
        // provider without one.
        const std::optional<QUuid> provider = m_c.store.addCatalogProvider(*entry);
        if (provider && !key.isEmpty())
            m_c.store.setAPIKey(key, *provider);
    } else if (choice() == kCustomChoice) {
        const QString name = ProviderUiLogic::trimSpacesAndTabs(m_customName->text());
        m_c.store.addCustomProvider(ProviderKind::openAICompatible,
                                    name.isEmpty() ? std::nullopt : std::optional<QString>(name),
                                    ProviderUiLogic::trimSpacesAndTabs(m_customBase->text()), {});
        // The last provider in the list is taken as the one just added, which relies on the store
        // appending new providers at the end.
        if (!key.isEmpty() && !m_c.store.providers().isEmpty())
            m_c.store.setAPIKey(key, m_c.store.providers().last().id);
    }
    accept();
}

#include "moc_AddProviderSheet.cpp"
