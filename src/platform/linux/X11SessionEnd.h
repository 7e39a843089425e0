#pragma once

#include <QString>

#include <functional>

// The X server's end (the session's end at logout, a display server that crashed) breaks every connection to it at
// once. Qt's xcb platform, finding its connection broken on the main thread, says "The X11 connection broke" and
// calls exit() from inside its event loop; Xlib's process-wide I/O error handler (Qt's, once its connection is made)
// does the same on whichever thread met a broken connection of ours. Two threads ran exit() at once, and exit()'s
// static destructors ran while the sound thread and the accessibility workers still used what they destroyed.
//
// install() takes both over, once the application object exists: where Qt would call exit(), and wherever a thread
// meets a broken connection (one being opened included), the main thread runs keep (what the quit writes: the
// stores' queue, the settings) and then ends the process with status 0, as a SIGTERM's quit does, without static
// destructors, so that no thread can meet what they would destroy; no connection makes a request after its break.
// Main thread.
namespace X11SessionEnd {

void install(std::function<void()> keep);

// Qt's words when it finds its connection to the X server broken, just before it calls exit().
bool isBrokenConnectionMessage(const QString &message);

} // namespace X11SessionEnd
