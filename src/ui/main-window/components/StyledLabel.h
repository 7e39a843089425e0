#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A label with the font and text colour given, as the main window's cards set their texts.
QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent);
// A 1-point line across its parent in the primary colour at the opacity given, to divide a card's rows.
QWidget *hairlineDivider(qreal opacity, QWidget *parent);
// A label showing the named symbol size × size in the colour; its accessible name is the symbol.
QLabel *symbolLabel(const QString &symbol, const QColor &color, int size, QWidget *parent);
