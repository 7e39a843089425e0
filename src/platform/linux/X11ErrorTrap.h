#pragma once

typedef struct _XDisplay Display;

// Xlib reports protocol errors to one process-wide handler, whose default ends the process. Every Xlib connection of
// ours is watched here: its errors (a grab another client holds, a window that went away) are counted, never fatal.
// Errors of other connections go on to the handler that was there before.
//
// A broken connection (the X server ended) goes to Xlib's process-wide I/O error handler, which is ours, on whichever
// thread met it; then to the connection's exit handler, exit() unless one is set. A connection still inside
// XOpenDisplay has that default (no exit handler can be set before XOpenDisplay returns), and after a returning
// handler every further request on the connection is a null dereference inside Xlib. So once the application has
// said how it ends (endWith), the process-wide handler never returns: it hands the end to the application. Without
// one (tests of single services), it returns, and the connection's calls fail from then on.
namespace X11ErrorTrap {

// Takes over Xlib's I/O error handler, unless it is ours already: before a connection of ours is opened.
void prepare();
// Also takes over Xlib's I/O error handler, unless it is ours already.
void watch(Display *display);
void unwatch(Display *display);
// Takes Xlib's I/O error handler over again (Qt sets its own when its connection is made, after ours may have been
// set), and keeps the broken connection of the display (Qt's own, or none) from ending the process.
void survive(Display *display);
// From now on a broken connection, any connection, is the X server's end: end is called on the thread that met it
// (the display it met, for the record) and must not return. Process-wide.
using End = void (*)(Display *);
void endWith(End end);
// The connection broke: its calls fail at once from now on, and its user should end its work with it.
bool lost(Display *display);
// The X server's end has begun (a broken connection met, or Qt's notice of its own): no connection of ours makes a
// request any more, and none is opened.
bool ending();
void beginEnding();
// Errors seen on the connection since it was watched.
unsigned long errorCount(Display *display);

} // namespace X11ErrorTrap
