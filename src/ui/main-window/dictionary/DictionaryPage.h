#pragma once

#include "stores/DictEntry.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class Clipboard;
class DeliveryProgress;
class DictionaryEntryEditSheet;
class DictionaryStore;
class FlowLayout;
class QScrollArea;
class WordChip;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The personal-dictionary page of the main window: one card with the counts, a search, the bulk actions, a row to
// add a term and every term as a chip. It keeps no copy of the entries: everything shown follows the store whenever
// the store says its entries changed (after that change once a dictation's text is in its target, or when the page
// is next shown), and each user action is one store operation (which saves by itself). Chips are made a batch at a
// time as the page is scrolled, and a chip is made again only when its entry changed: a search takes chips out of
// the flow and puts them back. Main thread.
class DictionaryPage final : public QWidget {
    Q_OBJECT
public:
    // The narrow fields' widths at the usual font; wider where a larger font needs it for their hints.
    static constexpr int kSearchWidth = 180;
    static constexpr int kHintFieldWidth = 170;
    static constexpr int kAliasFieldWidth = 160;

    DictionaryPage(DictionaryStore &dict, Clipboard &clipboard, const DeliveryProgress &delivery,
                   QWidget *parent = nullptr);
    ~DictionaryPage() override;

    // The entries whose text or note holds the search (spaces trimmed, letter case ignored), in the store's order;
    // all of them for an empty query. Aliases are not searched.
    static QList<DictEntry> filteredEntries(const QList<DictEntry> &entries, const QString &search);
    static qsizetype enabledCount(const QList<DictEntry> &entries);

    // The add row's term, note and misrecognition become a manual term; the row empties unless the term is blank.
    void addEntry();
    void deleteEntry(const DictEntry &entry);
    // Empties the dictionary; the removed terms are not learned again.
    void clearAll();
    // Opens the entry's edit sheet (closing one already open).
    void editEntry(const DictEntry &entry);

    // What is open now, for the window and for tests; null when nothing is.
    QMessageBox *clearConfirmation() const;
    DictionaryEntryEditSheet *editSheet() const;
    const std::optional<DictEntry> &editingEntry() const { return m_editingEntry; }
    QMenu *bulkMenu() const { return m_menu; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The narrow fields as wide as their hints need in the current font, at least their usual widths.
    void fitFields();
    QWidget *buildHeader(QWidget *parent);
    QWidget *buildAddRow(QWidget *parent);
    void askToClear();
    void refresh();
    void rebuildEntries();
    void placeChips();
    void putChipsAside(const QSet<QUuid> &placed);
    void growIfNearTheEnd();
    // Whether the chips placed end less than half a screen below the visible area.
    bool chipsEndNearTheBottom() const;
    void updateAddButton();

    DictionaryStore &m_dict;
    Clipboard &m_clipboard;
    std::optional<DictEntry> m_editingEntry;

    QWidget *m_card = nullptr;
    QLabel *m_counts = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_removeDisabled = nullptr;
    QAction *m_clear = nullptr;
    QLineEdit *m_newText = nullptr;
    QLineEdit *m_newHint = nullptr;
    QLineEdit *m_newAlias = nullptr;
    QPushButton *m_add = nullptr;
    QVBoxLayout *m_entriesLayout = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<QLabel> m_label;
    QWidget *m_flow = nullptr;
    FlowLayout *m_flowLayout = nullptr;
    // Every chip made and not yet deleted: those in the flow, and those a search put aside (without a parent).
    QHash<QUuid, WordChip *> m_chips;
    QList<DictEntry> m_shown;
    QString m_shownSearch;
    qsizetype m_limit = 0;
    bool m_growQueued = false;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QPushButton> m_confirmClear;
    QPointer<DictionaryEntryEditSheet> m_sheet;
};
