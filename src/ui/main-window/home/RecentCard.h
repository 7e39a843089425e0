#pragma once

#include "stores/DictationRecord.h"

#include <QList>
#include <QWidget>

#include <functional>

class QBoxLayout;

// One compact line of the home page's recent dictations: the time, the receiving application's badge and the first
// line of the delivered text, cut to the width. It has no action.
class RecentRow final : public QWidget {
    Q_OBJECT
public:
    explicit RecentRow(const DictationRecord &record, QWidget *parent = nullptr);

    // The record's time of day in the Chinese short style, whatever the process locale ("14:05").
    static QString timeText(const QDateTime &date);
};

namespace RecentCard {

// The records shown: all of fewer than five, else the four newest.
QList<DictationRecord> shownRecords(const QList<DictationRecord> &records);
// The empty history's hint: the chord wording when no microphone is connected and a chord is set.
QString emptyHint(bool microphoneConnected, bool hasChord);
// Fills the card: the header with "查看全部" when there are records, then the rows or the hint.
void fill(QBoxLayout *column, const QList<DictationRecord> &records, bool microphoneConnected, bool hasChord,
          std::function<void()> onShowAll);

} // namespace RecentCard
