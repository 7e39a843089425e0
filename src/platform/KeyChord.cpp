/*
 * Converts chords between stored text and their modifier set with an optional key code, and builds
 * the labels shown to the user. Parsing accepts modifiers in any order, while writing sorts them
 * by rank, so equal chords yield the same text. Key labels come from a fixed table first and from
 * the current layout second.
 */
#include "platform/KeyChord.h"

#include "platform/KeyboardMapping.h"

namespace {

// Keys that type no character, by the names PC keyboards print on them (the Mac "Delete" is Backspace here).
const std::pair<quint16, const char *> kKeyNames[] = {
    {122, "F1"},   {120, "F2"},  {99, "F3"},        {118, "F4"},  {96, "F5"},      {97, "F6"},       {98, "F7"},
    {100, "F8"},   {101, "F9"},  {109, "F10"},      {103, "F11"}, {111, "F12"},    {105, "F13"},     {107, "F14"},
    {113, "F15"},  {106, "F16"}, {64, "F17"},       {79, "F18"},  {80, "F19"},     {36, "回车"},     {76, "小键盘回车"},
    {48, "Tab"},   {49, "空格"}, {51, "Backspace"}, {53, "Esc"},  {117, "Delete"}, {116, "Page Up"}, {121, "Page Down"},
    {115, "Home"}, {119, "End"}, {123, "←"},        {124, "→"},   {125, "↓"},      {126, "↑"},
};

const QLatin1String kKeyPrefix("key");

} // namespace

std::optional<KeyChord> KeyChord::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    KeyChord chord;
    for (const QString &part : parts) {
        if (part.startsWith(kKeyPrefix)) {
            const QStringView digits = QStringView(part).mid(kKeyPrefix.size());
            // toUInt() alone would also accept surrounding whitespace, so each character is
            // checked; a bare "key" has no digits and fails here.
            bool allDigits = !digits.isEmpty();
            for (QChar c : digits)
                allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            bool ok = false;
            const uint code = digits.toUInt(&ok);
            // A code out of range, such as "key70000", falls through to the modifier lookup, which
            // knows no such name, and the whole text is rejected. If several keys are given, the
            // last one wins.
            if (allDigits && ok && code <= 65535) {
                chord.key = quint16(code);
                continue;
            }
        }
        const auto mod = hotkeyFromString(part);
        if (!mod)
            return std::nullopt;
        chord.mods.insert(*mod);
    }
    if (chord.mods.isEmpty())
        return std::nullopt;
    return chord;
}

QString KeyChord::storageString(const KeyChord &chord)
{
    QStringList parts;
    for (Hotkey k : chord.mods.inRankOrder())
        parts.append(toString(k));
    // Tests presence, not value: key code 0 is a real key and is written as "key0".
    if (chord.key)
        parts.append(kKeyPrefix + QString::number(*chord.key));
    return parts.join(QLatin1Char('+'));
}

QStringList KeyChord::displayParts(const KeyChord &chord, const KeyboardMapping &keys)
{
    QStringList parts;
    for (Hotkey k : chord.mods.inRankOrder())
        parts.append(HotkeyInfo::displayLabel(k));
    if (chord.key)
        parts.append(keyName(*chord.key, keys));
    return parts;
}

QString KeyChord::keyName(quint16 code, const KeyboardMapping &keys)
{
    for (const auto &[c, name] : kKeyNames)
        if (c == code)
            return QString::fromUtf8(name);
    if (const std::optional<QString> typed = keys.typedText(code); typed && !typed->isEmpty()) {
        const QString upper = typed->toUpper();
        // Upper-casing can lengthen text: "ß" becomes "SS", which is no longer one character, so
        // the typed form is kept.
        return upper.size() == typed->size() ? upper : *typed;
    }
    return QStringLiteral("键码 ") + QString::number(code);
}
