// A password manager's copy, as KeePassXC makes one: "password_manager <text> <clear after ms>" takes the clipboard
// offering the text (UTF8_STRING, text/plain;charset=utf-8) marked secret (x-kde-passwordManagerHint: secret), prints
// "owned", and "lost" when another client takes the clipboard. Once the time is up it clears the clipboard only where
// the clipboard still holds its text (it still owns it, or the owner now hands over the same text), printing
// "cleared"; otherwise it leaves the clipboard alone, printing "spared", as password managers do so as not to clear
// the user's newer copy. It stays, answering for its content while it owns it.
#include <QByteArray>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

Display *d = nullptr;
Window window = 0;

Atom atom(const char *name)
{
    return XInternAtom(d, name, False);
}

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void answer(const XSelectionRequestEvent &r, const QByteArray &text)
{
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = r.property;
    const Atom texts[] = {atom("UTF8_STRING"), atom("text/plain;charset=utf-8")};
    const Atom hint = atom("x-kde-passwordManagerHint");
    if (r.target == atom("TARGETS")) {
        const long atoms[] = {long(atom("TARGETS")), long(texts[0]), long(texts[1]), long(hint)};
        XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(atoms), 4);
    } else if (r.target == texts[0] || r.target == texts[1]) {
        XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(text.constData()), int(text.size()));
    } else if (r.target == hint) {
        XChangeProperty(d, r.requestor, r.property, hint, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>("secret"), 6);
    } else {
        reply.xselection.property = None;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

// The clipboard's text as its owner hands it over now; none when it does not within two seconds.
std::optional<QByteArray> clipboardText()
{
    const Atom property = atom("PASSWORD_MANAGER_CHECK");
    XConvertSelection(d, atom("CLIPBOARD"), atom("UTF8_STRING"), property, window, CurrentTime);
    XFlush(d);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != SelectionNotify)
                continue;
            if (event.xselection.property == None)
                return QByteArray();
            Atom type = None;
            int format = 0;
            unsigned long items = 0, remaining = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(d, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items,
                                   &remaining, &data) != Success)
                return std::nullopt;
            QByteArray text(reinterpret_cast<const char *>(data), int(items));
            if (data)
                XFree(data);
            return text;
        }
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 20);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    d = XOpenDisplay(nullptr);
    if (!d)
        return 2;
    const QByteArray text(argv[1]);
    const int clearAfterMs = std::atoi(argv[2]);
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    XChangeProperty(d, window, XA_STRING, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do
        XNextEvent(d, &event);
    while (event.type != PropertyNotify);
    XSetSelectionOwner(d, atom("CLIPBOARD"), window, event.xproperty.time);
    if (XGetSelectionOwner(d, atom("CLIPBOARD")) != window)
        return 3;
    say("owned");
    const auto clearAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(clearAfterMs);
    bool owning = true;
    bool checked = false;
    for (;;) {
        while (XPending(d)) {
            XNextEvent(d, &event);
            if (event.type == SelectionRequest) {
                answer(event.xselectionrequest, text);
            } else if (event.type == SelectionClear) {
                owning = false;
                say("lost");
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (!checked && now >= clearAt) {
            checked = true;
            if (owning || clipboardText() == text) {
                XSetSelectionOwner(d, atom("CLIPBOARD"), None, CurrentTime);
                XFlush(d);
                owning = false;
                say("cleared");
            } else {
                say("spared");
            }
            continue;
        }
        const int wait =
            checked ? -1 : int(std::chrono::duration_cast<std::chrono::milliseconds>(clearAt - now).count()) + 1;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, wait);
    }
}
