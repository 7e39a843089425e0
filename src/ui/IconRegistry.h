#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// Symbol names (the product's names, such as "mic" or "exclamationmark.triangle") → small monochrome drawings of our
// own, whatever the desktop's icon theme: every symbol the product names has one.
namespace IconRegistry {

// Every symbol the registry draws itself, so that none depends on the desktop's icon theme.
QStringList knownSymbols();
// Whether the symbol has a drawing of our own.
bool hasSymbol(const QString &symbol);
// Our own drawing of the symbol in the colour, size × size pixels; a plain dot for unknown symbols.
QPixmap drawSymbol(const QString &symbol, const QColor &color, int size);
// Our drawing of the symbol in the colour at size × size, drawn at the first call and kept.
QPixmap pixmap(const QString &symbol, const QColor &color, int size);
// An icon of our drawings at the usual sizes, made once per symbol and colour.
QIcon icon(const QString &symbol, const QColor &color);

} // namespace IconRegistry
