/*
 * Maps a hotkey slot to the fixed Chinese title, symbol name and hint shown in the keyboard
 * shortcuts interface. The three functions keep no state and switch over the same enum, so a new
 * slot needs a case in each. The switches have no default, which lets a compiler that warns about
 * unhandled enumerators point at a forgotten case; a value matching no case falls through to an
 * empty string.
 */
#include "ui/settings/shortcuts/HotkeySlotTexts.h"

namespace HotkeySlotTexts {

QString title(HotkeySlot slot)
{
    switch (slot) {
    case HotkeySlot::dictation:
        return QStringLiteral("听写");
    case HotkeySlot::translation:
        // Never bound to the keyboard; named only so that every slot has a title.
        return QStringLiteral("翻译");
    case HotkeySlot::command:
        return QStringLiteral("命令");
    case HotkeySlot::switchNext:
        return QStringLiteral("切换编辑器");
    case HotkeySlot::undo:
        return QStringLiteral("撤销上次注入");
    }
    return {};
}

QString symbolName(HotkeySlot slot)
{
    switch (slot) {
    case HotkeySlot::dictation:
        return QStringLiteral("mic");
    case HotkeySlot::translation:
        return QStringLiteral("globe");
    case HotkeySlot::command:
        return QStringLiteral("command");
    case HotkeySlot::switchNext:
        return QStringLiteral("arrow.left.arrow.right");
    case HotkeySlot::undo:
        return QStringLiteral("arrow.uturn.backward");
    }
    return {};
}

QString hint(HotkeySlot slot)
{
    switch (slot) {
    case HotkeySlot::dictation:
        return QStringLiteral("按一下开始说话，再按一下结束");
    case HotkeySlot::translation:
        // Empty because translation is not a bindable slot, so no keyboard row has to show a hint
        // for it.
        return {};
    case HotkeySlot::command:
        return QStringLiteral("按一下开始说命令，再按一下结束");
    case HotkeySlot::switchNext:
        return QStringLiteral("切到下一个 coding 工具");
    case HotkeySlot::undo:
        return QStringLiteral("收回刚注入的整段文字（30 秒内、仍在同一应用时有效）");
    }
    return {};
}

} // namespace HotkeySlotTexts
