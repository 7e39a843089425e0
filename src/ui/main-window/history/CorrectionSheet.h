#pragma once

#include "stores/DictationRecord.h"

#include <QDialog>

class DictionaryStore;
class HistoryStore;
class QPlainTextEdit;
class QPushButton;

// The window-modal sheet that corrects one dictation's delivered text: saving learns the smallest changed stretch
// into the dictionary (the wrong piece becomes an alias of the right term) and replaces the record's text, then
// closes, whatever either store made of it. Main thread.
class CorrectionSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kEditorMinHeight = 140;
    // How far the editor's text stands from the field's edges, its outline included.
    static constexpr int kTextInset = 10;

    CorrectionSheet(const DictationRecord &record, DictionaryStore &dict, HistoryStore &history,
                    QWidget *parent = nullptr);

    const QString &sourceText() const { return m_sourceText; }
    QString corrected() const;
    // A text that is not blank and differs from the delivered one as typed (surrounding spaces count as a change).
    bool canSave() const;
    void saveAndLearn();

private:
    DictionaryStore &m_dict;
    HistoryStore &m_history;
    QUuid m_recordId;
    QString m_sourceText;
    QPlainTextEdit *m_editor = nullptr;
    QPushButton *m_save = nullptr;
};
