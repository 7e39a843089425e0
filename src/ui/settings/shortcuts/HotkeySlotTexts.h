#pragma once

#include "input/HotkeySlot.h"

#include <QString>

// How a keyboard-shortcut slot is named to the user: its title (rows, menu, conflict message and the capture
// control's accessibility texts), its symbol and its one-line hint.
namespace HotkeySlotTexts {

QString title(HotkeySlot slot);
QString symbolName(HotkeySlot slot);
QString hint(HotkeySlot slot);

} // namespace HotkeySlotTexts
