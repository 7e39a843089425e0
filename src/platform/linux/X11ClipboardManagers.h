#pragma once

#include "platform/linux/X11Connection.h"

// What is known of the programs that hold CLIPBOARD_MANAGER beyond the convention their holding announces.
namespace X11ClipboardManagers {

// Whether the program that holds CLIPBOARD_MANAGER through this window keeps each owner's content without being asked
// and never answers a request to save it (SAVE_TARGETS): Xfce's xfce4-clipman (1.6) reads every target of each new
// clipboard owner as it takes the clipboard, offers that copy again once the owner has gone, and leaves a request to
// save unanswered, so that asking it would only make the quit wait its whole bound. Told by the class of the window's
// program (WM_CLASS of its client leader, else of the window).
bool keepsContentUnasked(const X11Connection &x, XID managerWindow);

} // namespace X11ClipboardManagers
