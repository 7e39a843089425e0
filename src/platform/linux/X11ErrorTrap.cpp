#include "platform/linux/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace {

struct Trap {
    std::mutex mutex;
    std::map<Display *, unsigned long> counts;
    XErrorHandler previous = nullptr;
    bool installed = false;
};

Trap &trap()
{
    static Trap instance;
    return instance;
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
    t.counts.emplace(display, 0);
}

void unwatch(Display *display)
{
    Trap &t = trap();
    std::lock_guard lock(t.mutex);
    t.counts.erase(display);
}

unsigned long errorCount(Display *display)
{
    Trap &t = trap();
    std::lock_guard lock(t.mutex);
    const auto it = t.counts.find(display);
    return it == t.counts.end() ? 0 : it->second;
}

} // namespace X11ErrorTrap
