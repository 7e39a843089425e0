/*
 * Small factories for text labels, symbol labels and dividing lines, each returning a widget owned
 * by the parent passed in.
 */
#include "ui/main-window/components/StyledLabel.h"

#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QLabel>

QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    HistoryFormat::setInk(label, color);
    return label;
}

QLabel *symbolLabel(const QString &symbol, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setSymbolPixmap(label, symbol, color, size);
    fitToSymbol(label, size, size);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(symbol);
    return label;
}

QWidget *hairlineDivider(qreal opacity, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    // Auto-fill paints the background with the Window role, so colouring that role colours the
    // whole line; the ink is read from the parent.
    setPaletteInk(line, QPalette::Window, withAlpha(primaryColor(parent), opacity));
    return line;
}
