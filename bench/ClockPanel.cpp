// A panel for the benchmark of the idle application beside a clock: a dock window along the top of the screen that
// hosts the X tray (it takes the tray's selection and docks the icons sent to it at its right end) and shows a clock
// with seconds just left of them, redrawn every second as a panel's clock applet redraws it. Plain Xlib; runs until
// it is stopped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr int kHeight = 28;
constexpr int kIcon = 24;
constexpr int kClockWidth = 64;
constexpr unsigned long kGround = 0x353535;
constexpr unsigned long kInk = 0xeeeeee;

Atom atom(Display *display, const char *name)
{
    return XInternAtom(display, name, False);
}

} // namespace

int main()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const Window panel = XCreateSimpleWindow(display, root, 0, 0, unsigned(width), kHeight, 0, 0, kGround);
    const Atom dock = atom(display, "_NET_WM_WINDOW_TYPE_DOCK");
    XChangeProperty(display, panel, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&dock), 1);
    const long pid = getpid();
    XChangeProperty(display, panel, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    const long strut[4] = {0, 0, kHeight, 0};
    XChangeProperty(display, panel, atom(display, "_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(strut), 4);
    XSelectInput(display, panel, ExposureMask | SubstructureNotifyMask);
    XMapWindow(display, panel);

    char name[32];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
    const Atom selection = atom(display, name);
    XSetSelectionOwner(display, selection, panel, CurrentTime);
    if (XGetSelectionOwner(display, selection) != panel) {
        std::fprintf(stderr, "another program holds the tray\n");
        return 1;
    }
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = atom(display, "MANAGER");
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = long(selection);
    announce.xclient.data.l[2] = long(panel);
    XSendEvent(display, root, False, StructureNotifyMask, &announce);
    const Atom opcode = atom(display, "_NET_SYSTEM_TRAY_OPCODE");

    const GC gc = XCreateGC(display, panel, 0, nullptr);
    int icons = 0;
    const auto clockX = [&] { return width - 8 - icons * (kIcon + 4) - kClockWidth; };
    const auto drawClock = [&] {
        char text[16];
        const std::time_t now = std::time(nullptr);
        std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
        XSetForeground(display, gc, kGround);
        XFillRectangle(display, panel, gc, clockX(), 0, kClockWidth, kHeight);
        XSetForeground(display, gc, kInk);
        XDrawString(display, panel, gc, clockX() + 6, 18, text, 8);
        XFlush(display);
    };
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0) {
                // SYSTEM_TRAY_REQUEST_DOCK: the icon goes in at the right end, left of those before it.
                const Window icon = Window(event.xclient.data.l[2]);
                ++icons;
                XReparentWindow(display, icon, panel, width - 8 - icons * (kIcon + 4) + 4, (kHeight - kIcon) / 2);
                XResizeWindow(display, icon, kIcon, kIcon);
                XMapWindow(display, icon);
                XClearWindow(display, panel);
                drawClock();
            } else if (event.type == Expose && event.xexpose.count == 0) {
                drawClock();
            }
        }
        // Until the next second, or an event.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (poll(&connection, 1, int(1000 - now.tv_nsec / 1000000)) == 0)
            drawClock();
    }
}
