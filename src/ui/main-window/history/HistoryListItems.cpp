/*
 * Builds the items of the dictation list and the agent-run list, which keep a copy of their row
 * and answer the model's roles from it. The id and the shown text are stored when the item is
 * made, while the accessible text is composed from the copy at each request. A dictation item can
 * also be brought up to date through follow, whose result tells the caller whether the row's
 * widget is out of date.
 */
#include "ui/main-window/history/HistoryListItems.h"

#include "support/Text.h"
#include "ui/main-window/history/AgentRunLog.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QDateTime>
#include <QStringList>

namespace {

const QString kSeparator = QStringLiteral("，");

// What a dictation's row shows that a correction can change: the row is made again when it differs.
bool showsTheSame(const DictationRecord &a, const DictationRecord &b)
{
    return a.renderText == b.renderText && a.textAfterHUDReview == b.textAfterHUDReview &&
           a.polishFailureReason == b.polishFailureReason;
}

QString statusText(const QString &status)
{
    if (status == QLatin1String("done"))
        return QStringLiteral("已完成");
    if (status == QLatin1String("failed"))
        return QStringLiteral("失败");
    if (status == QLatin1String("cancelled"))
        return QStringLiteral("已取消");
    // Whatever is none of the three ends above reads as still in progress, an unknown or empty
    // status too.
    return QStringLiteral("进行中");
}

} // namespace

DictationListItem::DictationListItem(const DictationRecord &record)
    : m_record(record)
{
    setData(Qt::UserRole, record.id);
    setData(Qt::DisplayRole, shownText(record));
}

bool DictationListItem::follow(const DictationRecord &record)
{
    // Compared before m_record is overwritten; afterwards both sides would be the new record and
    // no change would be seen.
    const bool same = showsTheSame(m_record, record);
    m_record = record;
    if (same)
        return false;
    // Tells the list, and through it the readers, that the row's text changed.
    setData(Qt::DisplayRole, shownText(record));
    return true;
}

QVariant DictationListItem::data(int role) const
{
    if (role == Qt::AccessibleTextRole)
        return accessibleText(m_record);
    return QListWidgetItem::data(role);
}

QString DictationListItem::shownText(const DictationRecord &record)
{
    // Only a text without any character gets the placeholder; blanks are shown as they are.
    return record.renderText.isEmpty() ? QStringLiteral("（空）") : record.renderText;
}

QString DictationListItem::accessibleText(const DictationRecord &record)
{
    QStringList parts{shownText(record), HistoryFormat::dateText(record.date)};
    if (record.appName && !record.appName->isEmpty())
        parts.append(*record.appName);
    // Counted on the stored text, not on the placeholder: an empty text reads as "（空）" with 0 字.
    parts.append(QString::number(Text::graphemeCount(record.renderText)) + QStringLiteral(" 字"));
    // Cut, not rounded: 3.9 seconds reads as 3 秒.
    parts.append(QString::number(HistoryFormat::wholeSeconds(record.durationSec)) + QStringLiteral(" 秒"));
    return parts.join(kSeparator);
}

AgentRunListItem::AgentRunListItem(const AgentHistoryRow &row)
    : m_row(row)
{
    setData(Qt::UserRole, row.id);
    setData(Qt::DisplayRole, row.goal);
}

QVariant AgentRunListItem::data(int role) const
{
    if (role == Qt::AccessibleTextRole)
        return accessibleText(m_row, QDateTime::currentDateTime());
    return QListWidgetItem::data(role);
}

QString AgentRunListItem::accessibleText(const AgentHistoryRow &row, const QDateTime &now)
{
    QStringList parts{row.goal, statusText(row.status)};
    if (!row.summary.isEmpty())
        parts.append(row.summary);
    parts.append(AgentRunLog::dateText(row.date, now));
    return parts.join(kSeparator);
}
