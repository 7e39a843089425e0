/*
 * Builds the active bindings from the stored chords, visiting the slots in allCases order; a slot
 * without a usable chord adds nothing.
 */
#include "input/HotkeyBinding.h"

#include "input/HotkeySlot.h"
#include "support/Settings.h"

QList<HotkeyBinding> HotkeyBinding::fromSettings(const Settings &settings)
{
    QList<HotkeyBinding> bindings;
    for (HotkeySlot slot : HotkeySlots::allCases()) {
        const auto chord = storedChord(settings, slot);
        if (!chord)
            continue;
        // Chords compare as sets, so texts that differ only in the order of their parts are one chord.
        const bool taken = std::any_of(bindings.cbegin(), bindings.cend(),
                                       [&](const HotkeyBinding &b) { return b.chord == *chord; });
        // The earlier slot keeps a shared chord: if the first and third store the same one, only
        // the first one's action is bound.
        if (!taken)
            bindings.append({*chord, HotkeySlots::action(slot)});
    }
    return bindings;
}

std::optional<KeyChord> HotkeyBinding::storedChord(const Settings &settings, HotkeySlot slot)
{
    // Returns before the settings are read, so a text stored for this slot has no effect.
    if (slot == HotkeySlot::translation)
        return std::nullopt;
    const auto text = settings.stringValue(HotkeySlots::settingsKey(slot));
    if (!text)
        return std::nullopt;
    return KeyChord::parse(*text);
}
