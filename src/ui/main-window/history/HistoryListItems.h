#pragma once

#include "stores/AgentHistoryRow.h"
#include "stores/DictationRecord.h"

#include <QListWidgetItem>

// The items of the history page's two lists. Each carries its row's text in the list's model, whether or not the
// row's widget exists (it is made only in sight): the text the row shows first, which the list's type-ahead searches
// and its delegate paints until the widget is made, and the whole row as a screen reader reads it. The id is under
// Qt::UserRole. The readers' text is composed when it is asked for, so that a long history opens at the cost of its
// items alone.
class DictationListItem final : public QListWidgetItem {
public:
    explicit DictationListItem(const DictationRecord &record);

    const DictationRecord &record() const { return m_record; }
    // Takes in the record as stored now; true when its row shows something else, so the row is made again.
    bool follow(const DictationRecord &record);

    QVariant data(int role) const override;

    // The row's first text: the delivered text, or "（空）" when it has no character.
    static QString shownText(const DictationRecord &record);
    // The whole row for readers: the delivered text, its time, application, characters and seconds.
    static QString accessibleText(const DictationRecord &record);

private:
    DictationRecord m_record;
};

class AgentRunListItem final : public QListWidgetItem {
public:
    explicit AgentRunListItem(const AgentHistoryRow &row);

    const AgentHistoryRow &row() const { return m_row; }

    QVariant data(int role) const override;

    // The whole row for readers: the goal, how the run ended, its summary and its start.
    static QString accessibleText(const AgentHistoryRow &row, const QDateTime &now);

private:
    AgentHistoryRow m_row;
};
