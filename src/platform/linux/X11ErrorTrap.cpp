#include "platform/linux/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace {

struct Trap {
    std::mutex mutex;
    std::map<Display *, unsigned long> counts;
    std::set<Display *> lost;
    XErrorHandler previous = nullptr;
    X11ErrorTrap::End end = nullptr;
    bool installed = false;
    bool ioInstalled = false;
    std::atomic<bool> ending{false};
};

// Never destroyed: a worker thread may meet a broken connection while the process ends.
Trap &trap()
{
    static Trap *instance = new Trap;
    return *instance;
}

// Xlib calls the process-wide handler on whichever thread met the broken connection, with no lock of Xlib's held
// but the connection's own, and then the connection's exit handler. With the application's end set, the end is
// decided here for every connection, one being opened included; without, both return: the connection stays broken,
// its calls fail at once, and the thread that uses it goes on to its end.
int onIOError(Display *display)
{
    Trap &t = trap();
    X11ErrorTrap::End end = nullptr;
    {
        std::lock_guard lock(t.mutex);
        t.lost.insert(display);
        end = t.end;
    }
    if (end) {
        t.ending = true;
        end(display);
    }
    return 0;
}

void carryOn(Display *, void *) {}

// Under the trap's lock.
void installIOErrorHandler(Trap &t)
{
    if (!t.ioInstalled) {
        XSetIOErrorHandler(onIOError);
        t.ioInstalled = true;
    }
}

int onXError(Display *display, XErrorEvent *error)
{
    Trap &t = trap();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(t.mutex);
        const auto it = t.counts.find(display);
        if (it != t.counts.end()) {
            ++it->second;
            return 0;
        }
        previous = t.previous;
    }
    return previous ? previous(display, error) : 0;
}

} // namespace

namespace X11ErrorTrap {

void prepare()
{
    Trap &t = trap();
    std::lock_guard lock(t.mutex);
    installIOErrorHandler(t);
}

void watch(Display *display)
{
    if (!display)
        return;
    Trap &t = trap();
    std::lock_guard lock(t.mutex);
    if (!t.installed) {
        t.previous = XSetErrorHandler(onXError);
        t.installed = true;
    }
    installIOErrorHandler(t);
    XSetIOErrorExitHandler(display, carryOn, nullptr);
    t.counts.emplace(display, 0);
}

void unwatch(Display *display)
{
    Trap &t = trap();
    std::lock_guard lock(t.mutex);
    t.counts.erase(display);
    t.lost.erase(display);
}

void survive(Display *display)
{
    Trap &t = trap();
    std::lock_guard lock(t.mutex);
    t.ioInstalled = false;
    installIOErrorHandler(t);
    if (display)
        XSetIOErrorExitHandler(display, carryOn, nullptr);
}

void endWith(End end)
{
    Trap &t = trap();
    std::lock_guard lock(t.mutex);
    t.end = end;
}

bool ending()
{
    return trap().ending;
}

void beginEnding()
{
    trap().ending = true;
}

bool lost(Display *display)
{
    Trap &t = trap();
    std::lock_guard lock(t.mutex);
    return t.lost.count(display) > 0;
}

unsigned long errorCount(Display *display)
{
    Trap &t = trap();
    std::lock_guard lock(t.mutex);
    const auto it = t.counts.find(display);
    return it == t.counts.end() ? 0 : it->second;
}

} // namespace X11ErrorTrap
