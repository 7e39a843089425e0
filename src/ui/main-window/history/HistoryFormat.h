#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>

class QLabel;
class QWidget;

// Texts and looks shared by the history row, the detail sheet and the page.
namespace HistoryFormat {

// Whole seconds of a recording, truncated toward zero; 0 when negative or not finite, at most the 64-bit range.
qint64 wholeSeconds(double durationSec);
// The date in the user's locale, short date and short time; empty for an invalid date.
QString dateText(const QDateTime &date);
// Whether two stage texts differ once trimmed at both ends, compared canonically.
bool differsTrimmed(const QString &a, const QString &b);
// The dimmest ink of the views (below the secondary one).
QColor tertiaryColor(const QWidget *widget);
// Sets the label's text colour; a palette ink follows the palette's changes.
void setInk(QLabel *label, const QColor &color);
// Shows at most the first lines of the text in the label: later lines are left out and the wrapped height is capped.
void setLimitedText(QLabel *label, const QString &text, int lines);
// A label whose text the user can select and copy.
QLabel *selectableLabel(const QString &text, const QFont &font, QWidget *parent);

} // namespace HistoryFormat
