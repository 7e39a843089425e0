// A focused window of its own process that prints every key it receives: "press <keycode>" / "release <keycode>",
// and with --state the modifier state the server gave the key after it ("press <keycode> <state>"); with --focus also
// every change of its keyboard focus as GTK 3 hears it, from the XInput 2 events ("focus-in <mode> <detail>" /
// "focus-out <mode> <detail>", the protocol's numbers). With --second-window it opens a second window after the first,
// whose keys it prints as "second press <keycode>" / "second release <keycode>", and says both windows' ids as
// "windows <first> <second>" before it is ready. With --waits it prints each press as "press <keycode> waited <ms>":
// how long after the key's own time (the server's clock, which is the system's monotonic clock) the window got it, and
// each change of focus (with --focus) with the server's time of it, "focus-out <mode> <detail> at <time>". Prints
// "ready <pid>" once its windows are mapped and the first has asked for the input focus. Ends when its standard input
// closes. The input tests and the dictation's device-key tests both type into it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char **argv)
{
    bool withState = false;
    bool withFocus = false;
    bool withSecond = false;
    bool withWaits = false;
    for (int i = 1; i < argc; ++i) {
        withWaits = withWaits || std::strcmp(argv[i], "--waits") == 0;
        withState = withState || std::strcmp(argv[i], "--state") == 0;
        withFocus = withFocus || std::strcmp(argv[i], "--focus") == 0;
        withSecond = withSecond || std::strcmp(argv[i], "--second-window") == 0;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    const Window second =
        withSecond ? XCreateSimpleWindow(display, DefaultRootWindow(display), 240, 10, 200, 100, 0, 0, 0) : None;
    if (second)
        XSelectInput(display, second, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    int xiOpcode = 0, firstEvent = 0, firstError = 0;
    if (withFocus && XQueryExtension(display, "XInputExtension", &xiOpcode, &firstEvent, &firstError)) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_FocusIn);
        XISetMask(bits, XI_FocusOut);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(display, window, &mask, 1);
    }
    // A window manager's pager requests find the window by its process, and the product names the application in
    // front by it.
    const long pid = getpid();
    for (const Window w : {window, second}) {
        if (!w)
            continue;
        XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&pid), 1);
        XMapWindow(display, w);
        for (;;) {
            XEvent event;
            XWindowEvent(display, w, StructureNotifyMask, &event);
            if (event.type == MapNotify)
                break;
        }
    }
    // Without a window manager nothing else would give the window the focus.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    if (second)
        std::printf("windows %lu %lu\n", window, second);
    std::printf("ready %ld\n", pid);
    std::fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == GenericEvent && event.xcookie.extension == xiOpcode &&
                XGetEventData(display, &event.xcookie)) {
                const auto *focus = static_cast<const XIFocusInEvent *>(event.xcookie.data);
                if (focus->evtype == XI_FocusIn || focus->evtype == XI_FocusOut) {
                    std::printf("%s %d %d", focus->evtype == XI_FocusIn ? "focus-in" : "focus-out", focus->mode,
                                focus->detail);
                    if (withWaits)
                        std::printf(" at %lu", focus->time);
                    std::printf("\n");
                    std::fflush(stdout);
                }
                XFreeEventData(display, &event.xcookie);
                continue;
            }
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;
            const char *kind = event.type == KeyPress ? "press" : "release";
            if (second && event.xkey.window == second)
                std::printf("second ");
            if (withWaits && event.type == KeyPress) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                // The server's clock is 32 bits wide and wraps: the difference is taken in its width.
                const auto nowMs = static_cast<unsigned int>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
                std::printf("%s %u waited %d\n", kind, event.xkey.keycode,
                            static_cast<int>(nowMs - static_cast<unsigned int>(event.xkey.time)));
            } else if (withState)
                std::printf("%s %u %u\n", kind, event.xkey.keycode, event.xkey.state);
            else
                std::printf("%s %u\n", kind, event.xkey.keycode);
            std::fflush(stdout);
        }
        if (poll(fds, 2, -1) < 0)
            break;
        if (fds[1].revents) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
