#pragma once

#include <QString>

#include <optional>

// Cleans visible screen text before it reaches a language model: links, e-mail addresses, box-drawing art and
// separator rules go, whitespace collapses, lines without a letter or digit and repeated lines are dropped, and the
// result is cut to a budget. Counts are user-perceived characters.
namespace ScreenTextScrubber {

// Lines longer than lineLimit are cut to it; a result longer than limit is cut by window(). None when nothing is left.
std::optional<QString> clean(const std::optional<QString> &text, qsizetype limit, qsizetype lineLimit);

// Some code point is alphabetic or has a numeric type.
bool hasLetterOrNumber(const QString &line);

// The first limit characters, trimmed at both ends.
QString window(const QString &text, qsizetype limit);

} // namespace ScreenTextScrubber
