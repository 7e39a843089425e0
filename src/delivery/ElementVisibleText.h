#pragma once

#include "delivery/ScreenReadState.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The visible text of one element: its raw text from a fixed chain of attributes, cut to what shows inside the clip
// rectangles (by its visible character range, by its frame, or by bisecting the text and asking for the screen
// bounds of each half). Ranges count UTF-16 units; budgets and tallies count characters.
namespace FocusContext {

// Longest range read as text, in UTF-16 units.
constexpr qint64 maxRangeLength = 16000;
// Characters a bisection keeps per element.
constexpr qsizetype visibleTextBudget = 1200;
constexpr int bisectionDepthLimit = 23;
constexpr int maxBoundsProbes = 64;

// Roles whose description is their last text fallback.
const QStringList &descriptionRoles();
// Roles whose frame never proves that their text is visible (their text scrolls inside them).
const QStringList &editableTextRoles();

// The element's visible text inside clips, or none. Tallies every outcome in the read state.
std::optional<QString> visibleText(ScreenReadState &state, const AxElement &element, const QString &role,
                                   const std::optional<QRectF> &frame, bool isFocused, const QList<QRectF> &clips);

// The range to read as text from the character count and the visible character range.
std::optional<AxRange> textReadRange(std::optional<qint64> count, std::optional<AxRange> visible);

// The text at range, through "AXStringForRange", then "AXAttributedStringForRange"; each failure is counted as
// "rangeError." + its code ("0" when the answer was missing, empty, of another type or longer than asked).
std::optional<QString> stringForRange(ScreenReadState &state, const AxElement &element, const AxRange &range);

// The screen bounds of the characters at (range.location + base, range.length); a failure counts "boundsError.".
std::optional<QRectF> boundsForRange(ScreenReadState &state, const AxElement &element, const AxRange &range,
                                     qint64 base);

// A visible part of the raw text at its UTF-16 offset.
struct TextPiece {
    qint64 location = 0;
    QString text;
};

// What the probes of one bisection share.
struct PieceSearch {
    int probes = 0;
    qsizetype budget = visibleTextBudget;
    QList<TextPiece> pieces;
    // Where each character of the text begins, found at the first split (the text may be long: once per element).
    QList<qsizetype> characterStarts;
};

using BoundsProbe = std::function<std::optional<QRectF>(qint64 location, qint64 length)>;

// Finds the visible parts of text[location, location + length) by halving it, the later half first.
void collectVisiblePieces(qint64 location, qint64 length, int depth, PieceSearch &search,
                          const std::function<bool()> &shouldContinue, const BoundsProbe &boundsFor,
                          const QList<QRectF> &clips, const QString &text);

} // namespace FocusContext
