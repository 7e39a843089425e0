#pragma once

#include "stores/DictEntry.h"

#include <QDialog>
#include <QStringList>

#include <optional>

class DictionaryStore;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QGridLayout;

// The window-modal sheet that edits one dictionary term: its text, note, misrecognitions and whether it is enabled.
// Nothing changes until "保存", which hands all four to the store and closes on success; a term that another entry
// already has is flagged as the user types (and when the store changes) and cannot be saved. Main thread.
class DictionaryEntryEditSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 430;
    static constexpr int kLabelWidth = 54;

    DictionaryEntryEditSheet(DictionaryStore &dict, const DictEntry &entry, QWidget *parent = nullptr);

    // The misrecognitions of the field: split at , ， ; ； and line feeds, trimmed, without blanks, without the term
    // itself and without later repeats (letter case ignored; the first form wins).
    static QStringList parseAliases(const QString &aliasesText, const QString &term);
    // The aliases as the field shows them when the sheet opens.
    static QString joinedAliases(const DictEntry &entry);

    QStringList parsedAliases() const;
    // Another entry (enabled or not) already has the term, letter case ignored.
    bool isDuplicateName() const;
    bool canSave() const;
    void save();
    const std::optional<QString> &errorText() const { return m_errorText; }

private:
    QLineEdit *addField(const QString &label, const QString &name, const QString &placeholder, const QString &text,
                        QGridLayout *rows);
    void refresh();

    DictionaryStore &m_dict;
    DictEntry m_entry;
    std::optional<QString> m_errorText;
    QLineEdit *m_text = nullptr;
    QLineEdit *m_hint = nullptr;
    QLineEdit *m_aliases = nullptr;
    QAbstractButton *m_enabled = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_save = nullptr;
};
