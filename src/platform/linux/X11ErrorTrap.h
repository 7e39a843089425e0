#pragma once

typedef struct _XDisplay Display;

// Xlib reports protocol errors to one process-wide handler, whose default ends the process. Every Xlib connection of
// ours is watched here: its errors (a grab another client holds, a window that went away) are counted, never fatal.
// Errors of other connections go on to the handler that was there before.
namespace X11ErrorTrap {

void watch(Display *display);
void unwatch(Display *display);
// Errors seen on the connection since it was watched.
unsigned long errorCount(Display *display);

} // namespace X11ErrorTrap
