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
// The same at size × size logical pixels for a screen of the device pixel ratio: drawn at the screen's own pixels
// (size × ratio), so that it stays sharp at 192 dpi.
QPixmap pixmap(const QString &symbol, const QColor &color, int size, qreal ratio);
// An icon of our drawings at the usual sizes, as large again as the application's font makes symbols and at the
// screens' device pixel ratio, made once per symbol, colour and scale.
QIcon icon(const QString &symbol, const QColor &color);

// A symbol's shown size for its designed size, in logical pixels. Symbols stand beside texts, so they grow with the
// application's font as the text styles do (textScale()): the designed size at the platform's default font, larger
// in the same proportion as the texts when the desktop's font is larger.
int scaledSize(int designed);

} // namespace IconRegistry
