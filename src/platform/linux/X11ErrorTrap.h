#pragma once

typedef struct _XDisplay Display;

// Xlib reports protocol errors to one process-wide handler, whose default ends the process. Every Xlib connection of
// ours is watched here: its errors (a grab another client holds, a window that went away) are counted, never fatal.
// Errors of other connections go on to the handler that was there before. A broken connection (the X server ended)
// is not fatal either: Xlib's process-wide I/O error handler is ours, and it ends no thread, where Qt's and Xlib's
// own call exit() on the thread that met the broken connection (two threads did at once when the server ended).
namespace X11ErrorTrap {

// Also takes over Xlib's I/O error handler, unless it is ours already.
void watch(Display *display);
void unwatch(Display *display);
// Takes Xlib's I/O error handler over again (Qt sets its own when its connection is made, after ours may have been
// set), and keeps the broken connection of the display (Qt's own, or none) from ending the process.
void survive(Display *display);
// The connection broke: its calls fail at once from now on, and its user should end its work with it.
bool lost(Display *display);
// Errors seen on the connection since it was watched.
unsigned long errorCount(Display *display);

} // namespace X11ErrorTrap
