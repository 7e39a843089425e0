#pragma once

#include "llm/KeywordCandidate.h"
#include "stores/DictationRecord.h"
#include "support/TaskHandle.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

class DictionaryStore;
class HistoryStore;
class LLMClient;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// The window-modal sheet that mines the recent dictations for dictionary terms: as soon as it shows it asks the
// extraction for proposals not yet in the dictionary, lists them with check boxes (all checked) and adds the checked
// ones as automatic terms. Closing it ends the extraction; a result that arrives later is dropped. Main thread.
class MiningSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;
    static constexpr int kRecordLimit = 30;
    static constexpr int kStateMinHeight = 160;
    static constexpr int kListMinHeight = 220;

    // The extraction: the history records (newest first), the lower-cased existing terms, the record limit.
    using Extractor = std::function<QCoro::Task<QList<KeywordCandidate>>(
        QList<DictationRecord> records, QSet<QString> existingLowercased, int limit, CancelToken token)>;
    // The model-backed extraction of the polish slot.
    static Extractor keywordExtractor(LLMClient &client);

    MiningSheet(DictionaryStore &dict, HistoryStore &history, Extractor extract, QWidget *parent = nullptr);
    ~MiningSheet() override;

    bool loading() const { return m_loading; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    const QList<KeywordCandidate> &candidates() const { return m_candidates; }
    const QSet<QUuid> &checked() const { return m_checked; }

    void setChecked(const QUuid &id, bool on);
    // Adds the checked proposals in list order, then closes.
    void addChecked();

Q_SIGNALS:
    // The extraction ended (with proposals, none, or an error) and the sheet shows its outcome.
    void miningFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void runMining();
    void showState();
    void buildList();
    void updateAddButton();

    DictionaryStore &m_dict;
    HistoryStore &m_history;
    Extractor m_extract;
    TaskHandle m_task;
    bool m_loading = true;
    std::optional<QString> m_errorText;
    QList<KeywordCandidate> m_candidates;
    QSet<QUuid> m_checked;

    QWidget *m_loadingRow = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_state = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
};
