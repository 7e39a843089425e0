#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Text rules shared by the stores and the pipeline. Counts are user-perceived characters (extended grapheme
// clusters); equality is canonical (NFC) equality.
namespace Text {

QStringList graphemes(const QString &text);
qsizetype graphemeCount(const QString &text);
// The first n characters of text (all of it when it has fewer, nothing when n < 1).
QString firstGraphemes(const QString &text, qsizetype n);
// The last n characters of text (all of it when it has fewer, nothing when n < 1).
QString lastGraphemes(const QString &text, qsizetype n);
// The UTF-16 index at which each character begins, ascending.
QList<qsizetype> graphemeStarts(const QString &text);

QString nfc(const QString &text);
bool nfcEquals(const QString &a, const QString &b);

// Removes leading and trailing white space and line breaks (Unicode separators included).
QString trimmed(const QString &text);
// Removes leading and trailing white space other than line breaks: spaces, tabs and the other Unicode spaces (the
// ideographic space included), but no line feed, carriage return, vertical tab, form feed, NEL, LS or PS.
QString trimmedSpaces(const QString &text);

// bytes as UTF-8 text: none where they are not UTF-8 (a sequence cut off at the end included), never a replacement
// character.
std::optional<QString> strictUtf8(const QByteArray &bytes);

// A line-break character: line feed, carriage return, vertical tab, form feed, NEL, line or paragraph separator.
bool isLineBreak(char32_t c);
// The pieces between line-break characters, empty pieces dropped.
QStringList nonEmptyLines(const QString &text);

// The Unicode default full lower-case mapping, independent of any locale.
QString lowercased(const QString &text);
// Equal under full case folding, independent of any locale.
bool caseInsensitiveEquals(const QString &a, const QString &b);
// needle occurs in haystack under full case folding.
bool caseInsensitiveContains(const QString &haystack, const QString &needle);
// needle occurs in haystack ignoring letter case under the user's locale (its lower-case mapping, then folding).
bool localizedCaseInsensitiveContains(const QString &haystack, const QString &needle);

} // namespace Text
