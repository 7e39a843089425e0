#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// Symbol names (the product's names, such as "mic" or "exclamationmark.triangle") → icons: the desktop theme's icon
// where the theme has one, else a small drawing of our own; every symbol the product names has a drawing, so a desktop
// without an icon theme shows them all.
namespace IconRegistry {

// Every symbol the registry draws itself, so that none depends on the desktop's icon theme.
QStringList knownSymbols();
// The freedesktop icon names tried for a symbol, in order; empty for an unknown symbol.
QStringList themeNames(const QString &symbol);
// Whether the symbol resolves to an icon of the theme list or a drawing of our own.
bool hasSymbol(const QString &symbol);
// Our own drawing of the symbol in the colour, size × size pixels; a plain dot for unknown symbols.
QPixmap drawSymbol(const QString &symbol, const QColor &color, int size);
// The theme's icon, else our drawing.
QIcon icon(const QString &symbol, const QColor &color);

} // namespace IconRegistry
