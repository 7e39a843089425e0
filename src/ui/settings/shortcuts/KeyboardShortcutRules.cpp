/*
 * Decides from the stored chord texts which slots get a row, which can still be added, and which
 * conflict or warning to show. Everything goes through chordOf, which parses the setting anew on
 * each call, so nothing is cached and a caller sees a changed setting at its next question.
 */
#include "ui/settings/shortcuts/KeyboardShortcutRules.h"

#include "platform/KeyChord.h"
#include "support/Settings.h"
#include "ui/settings/shortcuts/HotkeySlotTexts.h"

#include <QHash>

namespace KeyboardShortcutRules {

namespace {

// A missing setting reads as empty text, which is no chord, so an unset slot and one with
// unreadable text look the same to the callers.
std::optional<KeyChord> chordOf(const Settings &settings, HotkeySlot slot)
{
    return KeyChord::parse(settings.stringOr(HotkeySlots::settingsKey(slot), QString()));
}

} // namespace

bool hasChord(const Settings &settings, HotkeySlot slot)
{
    return chordOf(settings, slot).has_value();
}

QList<HotkeySlot> visibleSlots(const Settings &settings, const QList<HotkeySlot> &pending)
{
    QList<HotkeySlot> slots;
    for (HotkeySlot slot : HotkeySlots::allCases()) {
        if (hasChord(settings, slot) || pending.contains(slot))
            slots.append(slot);
    }
    return slots;
}

QList<HotkeySlot> addableSlots(const Settings &settings, const QList<HotkeySlot> &pending)
{
    QList<HotkeySlot> slots;
    for (HotkeySlot slot : HotkeySlots::allCases()) {
        // The exact negation of the test in visibleSlots: with the same arguments a bindable slot
        // is in one of the two lists and not in the other.
        if (!hasChord(settings, slot) && !pending.contains(slot))
            slots.append(slot);
    }
    return slots;
}

std::optional<QString> conflictMessage(const Settings &settings)
{
    QHash<QString, QString> holders;
    for (HotkeySlot slot : HotkeySlots::allCases()) {
        const std::optional<KeyChord> chord = chordOf(settings, slot);
        if (!chord)
            continue;
        // Two stored texts can differ and still mean the same chord, so the map is keyed by the
        // canonical text.
        const QString canonical = KeyChord::storageString(*chord);
        const QString title = HotkeySlotTexts::title(slot);
        // The map holds the slots already passed, so the current slot is the later one. If
        // dictation comes first and undo has the same chord, the message names 撤销上次注入, then 听写,
        // and says that the former does not take effect.
        if (const auto held = holders.constFind(canonical); held != holders.cend()) {
            return QStringLiteral("「") + title + QStringLiteral("」和「") + *held +
                   QStringLiteral("」用了同一个组合键，") + title + QStringLiteral("将不生效");
        }
        holders.insert(canonical, title);
    }
    return std::nullopt;
}

std::optional<QString> hotkeyWarning(const Settings &settings, bool secureInputEnabled, bool monitorInstalled)
{
    bool anyChord = false;
    for (HotkeySlot slot : HotkeySlots::allCases())
        anyChord = anyChord || hasChord(settings, slot);
    // Without a chord there is nothing that could fail, so neither condition is worth a warning.
    if (!anyChord)
        return std::nullopt;
    if (secureInputEnabled)
        return QStringLiteral("有 App 开着「安全输入」（如密码框），期间所有全局快捷键都收不到按键");
    if (!monitorInstalled)
        return QStringLiteral("缺少「辅助功能」权限，快捷键未生效");
    return std::nullopt;
}

} // namespace KeyboardShortcutRules
