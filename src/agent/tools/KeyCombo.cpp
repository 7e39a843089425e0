/*
 * Parses a written shortcut into modifiers plus one key. The text is lower-cased and split at "+",
 * the last piece is taken as the key and the earlier ones are looked up as modifiers. A key of one
 * character is kept as text, and a longer one must be known to the key code table.
 */
#include "agent/tools/KeyCombo.h"

#include "delivery/KeyCodeTable.h"
#include "support/Text.h"

#include <QHash>

namespace {

const QHash<QString, KeyCombo::Modifier> &modifierNames()
{
    using M = KeyCombo::Modifier;
    static const QHash<QString, M> names{
        {QStringLiteral("command"), M::command}, {QStringLiteral("cmd"), M::command},
        {QStringLiteral("shift"), M::shift},     {QStringLiteral("option"), M::option},
        {QStringLiteral("opt"), M::option},      {QStringLiteral("alt"), M::option},
        {QStringLiteral("control"), M::control}, {QStringLiteral("ctrl"), M::control},
    };
    return names;
}

// Spaces and tabs only: a line break inside a piece stays part of it.
QString trimBlanks(const QString &text)
{
    // Text made of blanks alone moves begin up to end and gives an empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

std::optional<KeyCombo> parseCombo(const QString &combo)
{
    // Empty parts go before trimming, so "+" leaves no pieces, while "cmd+ " leaves a blank last
    // piece; both are refused.
    QStringList pieces;
    for (const QString &piece : Text::lowercased(combo).split(QLatin1Char('+'), Qt::SkipEmptyParts))
        pieces.append(trimBlanks(piece));
    if (pieces.isEmpty() || pieces.last().isEmpty())
        return std::nullopt;

    KeyCombo result;
    const QString key = pieces.takeLast();
    for (const QString &name : pieces) {
        // An unknown name is dropped without failing: "ctrl+foo+c" gives control and "c".
        if (const auto found = modifierNames().constFind(name); found != modifierNames().constEnd())
            result.modifiers.append(*found);
    }
    if (Text::graphemeCount(key) == 1) {
        result.character = key;
        return result;
    }
    const quint32 code = KeyCodeTable::lookup(key);
    // Compared at full width, before the code is narrowed to 16 bits.
    if (code == KeyCodeTable::notAKey)
        return std::nullopt;
    result.keyCode = static_cast<quint16>(code);
    return result;
}
