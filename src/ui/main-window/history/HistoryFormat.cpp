#include "ui/main-window/history/HistoryFormat.h"

#include "support/ChineseDates.h"
#include "support/Text.h"
#include "ui/Inks.h"
#include "ui/Palette.h"

#include <QLabel>
#include <QLocale>

#include <cmath>
#include <limits>

namespace HistoryFormat {

qint64 wholeSeconds(double durationSec)
{
    // No length is negative: one stored so (the wall clock set back during an older version's dictation) shows 0.
    if (!std::isfinite(durationSec) || durationSec <= 0)
        return 0;
    // 2^63 is exactly representable; anything at or beyond it would not convert.
    constexpr double limit = 9223372036854775808.0;
    if (durationSec >= limit)
        return std::numeric_limits<qint64>::max();
    return qint64(std::trunc(durationSec));
}

QString dateText(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    return ChineseDates::shortDateTime(date);
}

bool differsTrimmed(const QString &a, const QString &b)
{
    return !Text::nfcEquals(Text::trimmed(a), Text::trimmed(b));
}

QColor tertiaryColor(const QWidget *widget)
{
    return textInk(widget, 0.45);
}

void setInk(QLabel *label, const QColor &color)
{
    setLabelInk(label, color);
}

void setLimitedText(QLabel *label, const QString &text, int lines)
{
    const QStringList all = text.split(QLatin1Char('\n'));
    QString shown = all.mid(0, lines).join(QLatin1Char('\n'));
    if (all.size() > lines)
        shown += QStringLiteral("…");
    label->setText(shown);
    // In lines of the label's font, which a larger desktop font makes taller while the label is shown.
    followFont(label, QStringLiteral("text.lines"),
               [label, lines] { label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 2); });
}

QLabel *selectableLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace HistoryFormat
