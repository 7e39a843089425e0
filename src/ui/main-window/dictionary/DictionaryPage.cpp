#include "ui/main-window/dictionary/DictionaryPage.h"

#include "stores/DictionaryStore.h"
#include "support/Text.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/MessageBoxSizing.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeferredRefresh.h"
#include "ui/main-window/components/FlowLayout.h"
#include "ui/main-window/components/LumoCard.h"
#include "ui/main-window/components/PageScroll.h"
#include "ui/main-window/components/WordChip.h"
#include "ui/main-window/dictionary/DictionaryEntryEditSheet.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using HistoryFormat::setInk;

namespace {

const QString kDictionaryName = QStringLiteral("quillon.dictionary.");
// Chips are made a batch at a time until they reach half a screen below the visible area, the next as the page is
// scrolled towards their end: about a screen of a large dictionary, not every term at once. A small batch keeps
// what is made beyond that half screen small at any window size.
constexpr qsizetype kChipBatch = 24;
// Chips that a search has taken out of the flow are kept for when it is widened again, up to this many.
constexpr qsizetype kChipsKeptAside = 600;

QLabel *secondaryText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setInk(label, secondaryColor(parent));
    return label;
}

// The fields fill with the card's own ground, so their frame is all that shows where to type: a style's own frame is
// a faint shade of the window (all but gone on a dark card), so each field draws one in the window text, raised to
// keep 3:1 against the card in light and dark, and in the highlight while it has the focus.
constexpr int kFieldBorder = 1;
constexpr int kFieldPadding = 2;

QString fieldSheet(const QWidget *ground)
{
    const QPalette &palette = ground->palette();
    return QStringLiteral("QLineEdit { background: %1; border: %2px solid %3; border-radius: 6px;"
                          " padding: 2px %4px; }"
                          " QLineEdit:focus { border-color: %5; }")
        .arg(palette.color(QPalette::Base).name(QColor::HexArgb))
        .arg(kFieldBorder)
        .arg(compositeOver(palette.color(QPalette::Base), textInk(ground, 0.45)).name(QColor::HexArgb))
        .arg(kFieldPadding)
        .arg(palette.color(QPalette::Highlight).name(QColor::HexArgb));
}

// spoken: what a screen reader names the field by; the placeholder alone is read only as its description.
QLineEdit *field(const QString &name, const QString &spoken, const QString &placeholder, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(kDictionaryName + name);
    edit->setAccessibleName(spoken);
    edit->setPlaceholderText(placeholder);
    // Read from the parent: a style sheet's background becomes the field's own palette.
    setStyleSheetInks(edit, [parent] { return fieldSheet(parent); });
    return edit;
}

QString removeDisabledTitle(qsizetype count)
{
    return QStringLiteral("删除已停用的（%1 条）").arg(count);
}

QString clearTitle(qsizetype count)
{
    return QStringLiteral("清空（%1 条）").arg(count);
}

} // namespace

DictionaryPage::DictionaryPage(DictionaryStore &dict, Clipboard &clipboard, const DeliveryProgress &delivery,
                               QWidget *parent)
    : QWidget(parent)
    , m_dict(dict)
    , m_clipboard(clipboard)
{
    setObjectName(QStringLiteral("quillon.page.dictionary"));
    QScrollArea *scroll = addPageScrollArea(this, kDictionaryName + QStringLiteral("scroll"));
    m_scroll = scroll;
    m_limit = kChipBatch;

    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto *card = new LumoCard(14, content);
    m_card = card;
    card->setObjectName(kDictionaryName + QStringLiteral("card"));
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(10);
    cardColumn->addWidget(buildHeader(card));

    QLabel *explanation = secondaryText(
        QStringLiteral("同一短词纠正在两次输入中出现后自动记入词典。自动学习只记正确词；手工填写的误识别写"
                       "法才会直接替换。删除后不会自动重新学习。"),
        card);
    explanation->setObjectName(kDictionaryName + QStringLiteral("explanation"));
    explanation->setFont(textFont(TextStyle::caption));
    cardColumn->addWidget(explanation);
    cardColumn->addWidget(buildAddRow(card));

    m_entriesLayout = new QVBoxLayout;
    m_entriesLayout->setContentsMargins(0, 0, 0, 0);
    cardColumn->addLayout(m_entriesLayout);

    column->addWidget(card);
    column->addStretch(1);
    scroll->setWidget(content);

    // A delivered dictation counts the terms it used: the page follows once the text is in its target, or when next
    // shown.
    auto *deferred = new DeferredRefresh(this, delivery, [this] { refresh(); });
    connect(&m_dict, &DictionaryStore::entriesChanged, deferred, &DeferredRefresh::request);
    connect(m_search, &QLineEdit::textChanged, this, &DictionaryPage::rebuildEntries);
    QScrollBar *bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &DictionaryPage::growIfNearTheEnd);
    connect(bar, &QScrollBar::rangeChanged, this, &DictionaryPage::growIfNearTheEnd);
    fitFields();
    refresh();
}

DictionaryPage::~DictionaryPage()
{
    // The chips in the flow go with it; those kept aside have no parent.
    for (WordChip *chip : std::as_const(m_chips))
        if (!chip->parent())
            delete chip;
}

QWidget *DictionaryPage::buildHeader(QWidget *parent)
{
    auto *header = new QWidget(parent);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto *title = new QLabel(QStringLiteral("个人词典"), header);
    title->setObjectName(kDictionaryName + QStringLiteral("title"));
    title->setFont(textFont(TextStyle::headline));
    row->addWidget(title, 0, Qt::AlignVCenter);

    m_counts = secondaryText(QString(), header);
    m_counts->setObjectName(kDictionaryName + QStringLiteral("counts"));
    m_counts->setWordWrap(false);
    m_counts->setFont(textFont(TextStyle::caption));
    row->addWidget(m_counts, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_search = field(QStringLiteral("search"), QStringLiteral("搜索词条"), QStringLiteral("搜索词条"), header);
    row->addWidget(m_search, 0, Qt::AlignVCenter);

    m_menu = new QMenu(this);
    m_menu->setObjectName(kDictionaryName + QStringLiteral("bulkMenu"));
    connect(m_menu->addAction(QStringLiteral("全部启用")), &QAction::triggered, this,
            [this] { m_dict.setAllEnabled(true); });
    connect(m_menu->addAction(QStringLiteral("全部停用")), &QAction::triggered, this,
            [this] { m_dict.setAllEnabled(false); });
    m_menu->addSeparator();
    m_removeDisabled = m_menu->addAction(QString());
    connect(m_removeDisabled, &QAction::triggered, this, [this] { m_dict.removeDisabled(); });
    m_clear = m_menu->addAction(QStringLiteral("清空词典…"));
    connect(m_clear, &QAction::triggered, this, &DictionaryPage::askToClear);

    m_menuButton = new QToolButton(header);
    m_menuButton->setObjectName(kDictionaryName + QStringLiteral("menu"));
    m_menuButton->setToolTip(QStringLiteral("批量操作"));
    m_menuButton->setAccessibleName(QStringLiteral("批量操作"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    setSymbolIcon(m_menuButton, QStringLiteral("ellipsis.circle"), primaryColor(this));
    setSymbolIconSize(m_menuButton, 18);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    m_menuButton->setMenu(m_menu);
    row->addWidget(m_menuButton, 0, Qt::AlignVCenter);
    return header;
}

QWidget *DictionaryPage::buildAddRow(QWidget *parent)
{
    auto *addRow = new QWidget(parent);
    auto *row = new QHBoxLayout(addRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_newText = field(QStringLiteral("newText"), QStringLiteral("新词条"), QStringLiteral("词条（如 Torvek）"), addRow);
    m_newHint =
        field(QStringLiteral("newHint"), QStringLiteral("备注"), QStringLiteral("备注（如 人名，可选）"), addRow);
    m_newAlias =
        field(QStringLiteral("newAlias"), QStringLiteral("误识别写法"), QStringLiteral("误识别写法（可选）"), addRow);
    m_add = new QPushButton(QStringLiteral("添加"), addRow);
    m_add->setObjectName(kDictionaryName + QStringLiteral("add"));
    row->addWidget(m_newText, 1, Qt::AlignVCenter);
    row->addWidget(m_newHint, 0, Qt::AlignVCenter);
    row->addWidget(m_newAlias, 0, Qt::AlignVCenter);
    row->addWidget(m_add, 0, Qt::AlignVCenter);

    connect(m_newText, &QLineEdit::textChanged, this, &DictionaryPage::updateAddButton);
    connect(m_add, &QPushButton::clicked, this, &DictionaryPage::addEntry);
    // Return in a field adds like the button; addEntry itself ignores a blank term, as the disabled button does.
    for (QLineEdit *edit : {m_newText, m_newHint, m_newAlias})
        connect(edit, &QLineEdit::returnPressed, this, &DictionaryPage::addEntry);
    updateAddButton();
    return addRow;
}

QList<DictEntry> DictionaryPage::filteredEntries(const QList<DictEntry> &entries, const QString &search)
{
    const QString query = Text::lowercased(Text::trimmedSpaces(search));
    if (query.isEmpty())
        return entries;
    QList<DictEntry> out;
    for (const DictEntry &entry : entries)
        if (Text::lowercased(entry.text).contains(query) || Text::lowercased(entry.hint).contains(query))
            out.append(entry);
    return out;
}

qsizetype DictionaryPage::enabledCount(const QList<DictEntry> &entries)
{
    return std::count_if(entries.cbegin(), entries.cend(), [](const DictEntry &e) { return e.enabled; });
}

void DictionaryPage::addEntry()
{
    const QString term = Text::trimmedSpaces(m_newText->text());
    if (term.isEmpty())
        return;
    const QString hint = Text::trimmedSpaces(m_newHint->text());
    const QString alias = Text::trimmedSpaces(m_newAlias->text());
    // One misrecognition as typed: the add row never splits it (the edit sheet does).
    const QStringList aliases = alias.isEmpty() ? QStringList{} : QStringList{alias};
    m_dict.add(term, hint, aliases, DictEntry::Source::manual);
    for (QLineEdit *edit : {m_newText, m_newHint, m_newAlias})
        edit->clear();
}

void DictionaryPage::deleteEntry(const DictEntry &entry)
{
    m_dict.removeEntries({entry.id});
}

void DictionaryPage::clearAll()
{
    m_dict.dismissLearning(m_dict.entries());
    m_dict.setEntries({});
    m_dict.save();
}

void DictionaryPage::editEntry(const DictEntry &entry)
{
    if (m_sheet)
        m_sheet->close();
    m_editingEntry = entry;
    auto *sheet = new DictionaryEntryEditSheet(m_dict, entry, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet)
            m_editingEntry.reset();
    });
    m_sheet = sheet;
    sheet->open();
}

QMessageBox *DictionaryPage::clearConfirmation() const
{
    return m_confirmation;
}

DictionaryEntryEditSheet *DictionaryPage::editSheet() const
{
    return m_sheet;
}

void DictionaryPage::askToClear()
{
    if (m_confirmation)
        delete m_confirmation.data();
    auto *box = new QMessageBox(this);
    box->setObjectName(kDictionaryName + QStringLiteral("clearConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("清空个人词典？"));
    box->setText(QStringLiteral("将删除全部个人词条，不可恢复。"));
    QPushButton *clear = box->addButton(clearTitle(m_dict.entries().size()), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("clear"));
    QPushButton *cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Return must not empty the dictionary.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    MessageBoxSizing::fitTitle(box);
    connect(box, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton *button) {
        if (button == clear)
            clearAll();
    });
    m_confirmation = box;
    m_confirmClear = clear;
    box->open();
}

void DictionaryPage::refresh()
{
    const QList<DictEntry> &entries = m_dict.entries();
    const qsizetype enabled = enabledCount(entries);
    const qsizetype disabled = entries.size() - enabled;
    m_counts->setText(QStringLiteral("%1 条 · 启用 %2").arg(entries.size()).arg(enabled));
    m_removeDisabled->setText(removeDisabledTitle(disabled));
    m_removeDisabled->setEnabled(disabled > 0);
    m_clear->setEnabled(!entries.isEmpty());
    // The open confirmation names the number its button would remove now.
    if (m_confirmClear)
        m_confirmClear->setText(clearTitle(entries.size()));
    rebuildEntries();
}

void DictionaryPage::rebuildEntries()
{
    const QString search = m_search->text();
    if (search != m_shownSearch) {
        m_shownSearch = search;
        m_limit = kChipBatch;
    }
    m_shown = filteredEntries(m_dict.entries(), search);
    if (m_shown.isEmpty()) {
        putChipsAside({});
        if (m_flow)
            m_flow->hide();
        if (m_label)
            delete m_label.data();
        const bool empty = m_dict.entries().isEmpty();
        // The search as typed, spaces included, so the user sees exactly what matched nothing.
        QLabel *label = secondaryText(
            empty ? QStringLiteral("暂无词条。可在输入后正常改字让词典学习，也可手动添加，或主动使用「历史记录 → "
                                   "归纳关键字」。")
                  : QStringLiteral("没有匹配「") + search + QStringLiteral("」的词条"),
            m_card);
        label->setObjectName(kDictionaryName + (empty ? QStringLiteral("empty") : QStringLiteral("noMatch")));
        label->setContentsMargins(0, 12, 0, 12);
        m_label = label;
        m_entriesLayout->addWidget(label);
        label->show();
        return;
    }
    if (m_label)
        delete m_label.data();
    if (!m_flow) {
        m_flow = new QWidget(m_card);
        m_flow->setObjectName(kDictionaryName + QStringLiteral("chips"));
        m_flowLayout = new FlowLayout(8, m_flow);
        m_flowLayout->setContentsMargins(0, 2, 0, 0);
        m_entriesLayout->addWidget(m_flow);
    }
    placeChips();
    m_flow->show();
    // A search that shows fewer chips may leave the scroll range as it was: look whether more are wanted.
    growIfNearTheEnd();
}

void DictionaryPage::placeChips()
{
    while (QLayoutItem *item = m_flowLayout->takeAt(0))
        delete item;
    const qsizetype count = std::min(m_shown.size(), m_limit);
    QSet<QUuid> placed;
    placed.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const DictEntry &entry = m_shown[i];
        WordChip *chip = m_chips.value(entry.id);
        if (chip && !(chip->entry() == entry)) {
            // Its entry changed (enabled, note, counts): a chip shows one entry as it was made.
            m_chips.remove(entry.id);
            chip->hide();
            chip->setParent(nullptr);
            chip->deleteLater();
            chip = nullptr;
        }
        if (!chip) {
            const QUuid id = entry.id;
            chip = new WordChip(
                entry, [this, id] { m_dict.toggle(id); }, [this, entry] { editEntry(entry); },
                [this, entry] { deleteEntry(entry); }, m_clipboard, m_flow);
            chip->setObjectName(kDictionaryName + QStringLiteral("chip"));
            m_chips.insert(id, chip);
        } else if (chip->parentWidget() != m_flow) {
            chip->setParent(m_flow);
        }
        m_flowLayout->addWidget(chip);
        chip->show();
        placed.insert(entry.id);
    }
    putChipsAside(placed);
}

void DictionaryPage::putChipsAside(const QSet<QUuid> &placed)
{
    // Out of the page's tree, so the page holds exactly the chips it shows; deleted beyond the few kept, and at once
    // when their entry is gone.
    QSet<QUuid> existing;
    existing.reserve(m_dict.entries().size());
    for (const DictEntry &entry : m_dict.entries())
        existing.insert(entry.id);
    qsizetype aside = 0;
    for (auto it = m_chips.begin(); it != m_chips.end();) {
        WordChip *chip = it.value();
        if (placed.contains(it.key())) {
            ++it;
            continue;
        }
        if (chip->parent()) {
            chip->hide();
            chip->setParent(nullptr);
        }
        if (!existing.contains(it.key()) || ++aside > kChipsKeptAside) {
            // Deleted later: the chip may be the one whose button is reporting now.
            chip->deleteLater();
            it = m_chips.erase(it);
            continue;
        }
        ++it;
    }
}

bool DictionaryPage::chipsEndNearTheBottom() const
{
    // From the flow's own layout: chips just placed are laid out only on a later turn of the event loop.
    const int top = m_flow->mapTo(m_scroll->viewport(), QPoint(0, 0)).y();
    const int end = top + m_flowLayout->heightForWidth(m_flow->width());
    return end < m_scroll->viewport()->height() * 3 / 2;
}

void DictionaryPage::growIfNearTheEnd()
{
    // Later: not inside the scroll bar's own signal, and once the page has its size.
    if (m_growQueued)
        return;
    m_growQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_growQueued = false;
            if (!isVisible() || !m_flow || m_flow->isHidden())
                return;
            // Batch after batch in this one turn, so that the page is laid out and painted once.
            while (m_shown.size() > m_limit && chipsEndNearTheBottom()) {
                m_limit += kChipBatch;
                placeChips();
            }
        },
        Qt::QueuedConnection);
}

void DictionaryPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    growIfNearTheEnd();
}

void DictionaryPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    growIfNearTheEnd();
}

void DictionaryPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The fields' fonts have changed by now (a larger desktop font while the page shows).
    if (event->type() == QEvent::FontChange)
        fitFields();
}

void DictionaryPage::fitFields()
{
    // The narrow fields keep their widths, or what their hint needs in a larger font: a cut hint no longer says what
    // the field is for. Beside the text: the field's frame and padding, and Qt's margin of 2 pixels on either side.
    const auto besideText = [](QLineEdit *edit) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = QRect(0, 0, 1000, edit->sizeHint().height());
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        return option.rect.width() - edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() +
               4;
    };
    const auto fit = [&](QLineEdit *edit, int least) {
        const QFontMetrics metrics(edit->font());
        edit->setFixedWidth(std::max(least, metrics.horizontalAdvance(edit->placeholderText()) +
                                                std::max(metrics.height(), besideText(edit))));
    };
    fit(m_search, kSearchWidth);
    fit(m_newHint, kHintFieldWidth);
    fit(m_newAlias, kAliasFieldWidth);
    // The term's field takes the rest of the row, never less than its hint.
    m_newText->setMinimumWidth(QFontMetrics(m_newText->font()).horizontalAdvance(m_newText->placeholderText()) +
                               besideText(m_newText));
}

void DictionaryPage::updateAddButton()
{
    m_add->setEnabled(!Text::trimmedSpaces(m_newText->text()).isEmpty());
}

#include "moc_DictionaryPage.cpp"
