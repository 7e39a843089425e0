#pragma once

#include "stores/CorrectionMemory.h"

#include <QString>

#include <optional>

// Telling a learnable correction from any other edit of pasted text. Characters are user-perceived characters
// compared under canonical equivalence; every function here is pure and safe on any thread.
namespace CorrectionLearning {

constexpr qsizetype kMaxTextCharacters = 2000;
constexpr qsizetype kMinPairCharacters = 2;
constexpr qsizetype kMaxPairCharacters = 12;

// The one short, sound-alike word correction between the pasted and the edited text, or none for anything else
// (rewording, insertions, deletions, long edits, digits or punctuation, a change of case only).
std::optional<Pair> extractPair(const QString &pasted, const QString &edited);

// The text as plain ASCII letters: Chinese as Pinyin, case and accents folded away, everything else dropped.
QString phoneticKey(const QString &text);

// Levenshtein distance over characters.
qint64 editDistance(const QString &a, const QString &b);

// The text holds a code point of the CJK ideograph blocks U+3400...U+9FFF.
bool containsHan(const QString &text);

// The phonetic key without its vowels (a, e, i, o, u and y).
QString consonantSkeleton(const QString &key);

} // namespace CorrectionLearning
