/*
 * Ties each shortcut slot to its raw text, its settings key and the action its chord fires. The
 * table of raw texts serves both directions of the conversion, and settingsKey builds on it, so
 * changing a text there also moves the key under which a chord is looked up.
 */
#include "input/HotkeySlot.h"

namespace {
const std::pair<HotkeySlot, const char *> kRaw[] = {
    {HotkeySlot::dictation, "dictation"}, {HotkeySlot::translation, "translation"},
    {HotkeySlot::command, "command"},     {HotkeySlot::switchNext, "switchNext"},
    {HotkeySlot::undo, "undo"},
};
} // namespace

QString toString(HotkeySlot slot)
{
    // A slot without a row in the table gives an empty string, and settingsKey would then return
    // the bare prefix.
    for (const auto &[s, raw] : kRaw)
        if (s == slot)
            return QString::fromLatin1(raw);
    return {};
}

std::optional<HotkeySlot> hotkeySlotFromString(const QString &text)
{
    // The match is exact and case-sensitive: "switchNext" is found, "switchnext" gives none.
    for (const auto &[s, raw] : kRaw)
        if (text == QLatin1String(raw))
            return s;
    return std::nullopt;
}

namespace HotkeySlots {

const QList<HotkeySlot> &allCases()
{
    static const QList<HotkeySlot> slots{HotkeySlot::dictation, HotkeySlot::command, HotkeySlot::switchNext,
                                         HotkeySlot::undo};
    return slots;
}

QString settingsKey(HotkeySlot slot)
{
    return QStringLiteral("hotkey.chord.") + toString(slot);
}

HotkeyAction action(HotkeySlot slot)
{
    switch (slot) {
    case HotkeySlot::dictation:
        return HotkeyAction::mode(DictationMode::dictation);
    case HotkeySlot::translation:
        return HotkeyAction::mode(DictationMode::translation);
    case HotkeySlot::command:
        return HotkeyAction::mode(DictationMode::command);
    case HotkeySlot::switchNext:
        return HotkeyAction::switchRing(SwitchDirection::next);
    case HotkeySlot::undo:
        return HotkeyAction::undoInjection();
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return HotkeyAction::undoInjection();
}

} // namespace HotkeySlots
