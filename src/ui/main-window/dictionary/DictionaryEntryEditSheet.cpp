/*
 * Builds the form for one dictionary entry, checks it against the store as it is edited, and
 * writes it back on save. The sheet works on a copy of the entry taken when it opens; the id in
 * that copy tells the store what to update and keeps the entry from counting as its own duplicate.
 * Changes to the term field or the store run refresh(), which sets the message and the save button
 * from isDuplicateName() and canSave(). save() checks again, then either accepts the dialog or
 * leaves it open with an error.
 */
#include "ui/main-window/dictionary/DictionaryEntryEditSheet.h"

#include "stores/DictionaryStore.h"
#include "support/Text.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/SheetLayout.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

using HistoryFormat::setInk;

namespace {

// Prefix of the child object names, as in "quillon.dictEdit.text".
const QString kEditName = QStringLiteral("quillon.dictEdit.");

} // namespace

// The store is held by reference and must outlive the sheet. The fields are filled only here: a
// later change of the entry in the store does not overwrite what the user has typed.
DictionaryEntryEditSheet::DictionaryEntryEditSheet(DictionaryStore &dict, const DictEntry &entry, QWidget *parent)
    : QDialog(parent)
    , m_dict(dict)
    , m_entry(entry)
{
    setObjectName(QStringLiteral("quillon.dictEdit"));
    setWindowTitle(QStringLiteral("编辑词条"));
    setFixedWidth(kWidth);

    QVBoxLayout *column = SheetLayout::column(this, 14);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(SheetLayout::headline(QStringLiteral("编辑词条"), this), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    auto *enabledLabel = new QLabel(QStringLiteral("启用"), this);
    titleRow->addWidget(enabledLabel, 0, Qt::AlignVCenter);
    auto *enabled = new ToggleSwitch(this);
    enabled->setObjectName(kEditName + QStringLiteral("enabled"));
    // Not drawn; it names the switch for assistive tools, as the visible label is a separate
    // widget.
    enabled->setText(QStringLiteral("启用"));
    enabled->setChecked(entry.enabled);
    enabledLabel->setBuddy(enabled);
    titleRow->addWidget(enabled, 0, Qt::AlignVCenter);
    m_enabled = enabled;
    column->addLayout(titleRow);

    // One grid, so that the captions line up at the width of the longest, which a larger font widens.
    auto *rows = new QGridLayout;
    rows->setHorizontalSpacing(8);
    rows->setVerticalSpacing(10);
    rows->setColumnStretch(1, 1);
    m_text =
        addField(QStringLiteral("词条"), QStringLiteral("text"), QStringLiteral("词条（如 Torvek）"), entry.text, rows);
    m_hint = addField(QStringLiteral("备注"), QStringLiteral("hint"), QStringLiteral("备注（如 人名，可选）"),
                      entry.hint, rows);
    m_aliases = addField(QStringLiteral("误识别"), QStringLiteral("aliases"), QStringLiteral("误识别写法（可选）"),
                         joinedAliases(entry), rows);
    column->addLayout(rows);

    m_message = new QLabel(this);
    m_message->setObjectName(kEditName + QStringLiteral("message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(textFont(TextStyle::caption));
    setInk(m_message, errorColor());
    column->addWidget(m_message);

    m_save = SheetLayout::addButtons(this, column, kEditName, QStringLiteral("保存"), QStringLiteral("save"));
    connect(m_save, &QPushButton::clicked, this, &DictionaryEntryEditSheet::save);

    // Only the term decides whether saving is possible, so the note and aliases fields need no
    // connection. These connections and the first refresh() come last because refresh() uses
    // m_message and m_save unchecked.
    connect(m_text, &QLineEdit::textChanged, this, &DictionaryEntryEditSheet::refresh);
    connect(&m_dict, &DictionaryStore::entriesChanged, this, &DictionaryEntryEditSheet::refresh);
    refresh();
}

QLineEdit *DictionaryEntryEditSheet::addField(const QString &label, const QString &name, const QString &placeholder,
                                              const QString &text, QGridLayout *rows)
{
    // The grid's item count is 0, 2, 4 as fields are added, giving rows 0, 1, 2. This holds only
    // while nothing but addField() puts items into the grid.
    const int row = rows->count() / 2; // a caption and its field per row
    auto *caption = new QLabel(label, this);
    caption->setMinimumWidth(kLabelWidth);
    setInk(caption, secondaryColor(this));
    rows->addWidget(caption, row, 0, Qt::AlignVCenter);
    auto *edit = new QLineEdit(text, this);
    edit->setObjectName(kEditName + name);
    edit->setPlaceholderText(placeholder);
    caption->setBuddy(edit);
    rows->addWidget(edit, row, 1, Qt::AlignVCenter);
    return edit;
}

// Joins with a separator that parseAliases() splits at, so an untouched field yields the list
// again. An alias that itself contains a separator comes back as several. An entry without aliases
// gives an empty field.
QString DictionaryEntryEditSheet::joinedAliases(const DictEntry &entry)
{
    return entry.aliases.value_or(QStringList{}).join(QStringLiteral("，"));
}

// With the term "Torvek", the text "torvik， Torvek;;Torvik" splits into "torvik", " Torvek" and
// "Torvik"; the second is the term itself and the third repeats the first, so only "torvik" is
// kept.
QStringList DictionaryEntryEditSheet::parseAliases(const QString &aliasesText, const QString &term)
{
    static const QRegularExpression separators(QStringLiteral("[,，;；\\n]"));
    const QString trimmedTerm = Text::trimmed(term);
    QStringList kept;
    for (const QString &piece : aliasesText.split(separators, Qt::SkipEmptyParts)) {
        const QString alias = Text::trimmed(piece);
        // SkipEmptyParts drops only pieces of no length; one made of spaces becomes empty by
        // trimming and is dropped here.
        if (alias.isEmpty() || DictionaryStore::sameTerm(alias, trimmedTerm))
            continue;
        if (std::any_of(kept.cbegin(), kept.cend(),
                        [&](const QString &earlier) { return DictionaryStore::sameTerm(earlier, alias); }))
            continue;
        kept.append(alias);
    }
    return kept;
}

// Compares with the term as it stands in the field, not as it was on opening: renaming the entry
// to one of its aliases drops that alias.
QStringList DictionaryEntryEditSheet::parsedAliases() const
{
    return parseAliases(m_aliases->text(), m_text->text());
}

// A blank term is no duplicate, so no message appears for it; canSave() rejects it separately. The
// entry's own id is skipped, which lets the user change just the letter case of its term.
bool DictionaryEntryEditSheet::isDuplicateName() const
{
    const QString term = Text::trimmed(m_text->text());
    if (term.isEmpty())
        return false;
    const QList<DictEntry> &entries = m_dict.entries();
    return std::any_of(entries.cbegin(), entries.cend(), [&](const DictEntry &other) {
        return other.id != m_entry.id && DictionaryStore::sameTerm(other.text, term);
    });
}

bool DictionaryEntryEditSheet::canSave() const
{
    return !Text::trimmed(m_text->text()).isEmpty() && !isDuplicateName();
}

void DictionaryEntryEditSheet::save()
{
    // save() is public and can be called without the button, so its disabled state is not enough.
    if (!canSave())
        return;
    // The term is trimmed as it was for the duplicate check; the note is handed over as typed.
    if (m_dict.update(m_entry.id, Text::trimmed(m_text->text()), m_hint->text(), parsedAliases(),
                      m_enabled->isChecked())) {
        accept();
        return;
    }
    // Only ever set while the sheet is open: the user keeps seeing why the save did not happen.
    m_errorText = QStringLiteral("保存失败，请检查词条是否重复。");
    refresh();
}

// The duplicate message takes precedence over a failed save's error, which shows again once the
// term is unique. With neither, the label is hidden so that it takes no space in the column.
void DictionaryEntryEditSheet::refresh()
{
    const bool duplicate = isDuplicateName();
    const QString message = duplicate ? QStringLiteral("已存在同名词条。") : m_errorText.value_or(QString());
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    m_save->setEnabled(canSave());
}

#include "moc_DictionaryEntryEditSheet.cpp"
