// A CLIPBOARD owner and reader speaking the selection protocol directly, as programs outside Qt do.
// "own": takes the clipboard with a few targets (one answered with another type than its name, one large enough for an
// incremental transfer, one always refused), prints "owned", "request <target>" for every request and "lost" when
// another client takes the clipboard; the command "counts" on stdin prints "counts <target>=<requests>,...". "own
// together": the same, but requests for data wait unanswered until every offered target has been asked for. "own dies":
// the same, but the owner exits once it has handed over the first piece of an incremental transfer, printing "dying".
// "own hangs": the same, but the owner answers no request, only prints each, as a hung program does (the test stops
// it once the requests it waits for are printed: a stop of its own at the first would leave the next unprinted). "own big": offers only an image/png of 30 MB, its md5 printed as "big <md5>" before
// "owned". "own images <type>,<type>,...": the same as "own", but with these picture types (a few bytes each) in place
// of its image/png, as image owners offer a picture in several encodings. "manage": a clipboard manager, as some
// desktops run: whenever another client takes the clipboard, it reads its UTF8_STRING and takes the clipboard over
// offering that text alone (printing "took <base64>"). "manage saves": a clipboard manager by the desktop's
// clipboard-manager convention, which leaves the clipboard alone until a client that ends asks it to save (SAVE_TARGETS
// on CLIPBOARD_MANAGER, which it owns once it prints "managing"): it reads the targets the request names (every target
// the owner lists when it names none), takes the clipboard over offering each with the owner's type, format and bytes,
// prints "saved <target>=<md5>,..." and only then answers the request. "dump": prints "targets <name>,<name>,..." in
// the owner's order, then "data <name> <type> <format> <md5>" for each target that is not a meta target (only for the
// targets named after "dump", when there are), and "done". "copy <text>": the user's copy of a text in a terminal or an
// entry, offering that text alone; prints "owned", and "lost" when another client takes the clipboard.
#include <QByteArray>
#include <QCryptographicHash>
#include <QMap>
#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

Display *d = nullptr;
Window window = 0;

Atom atom(const char *name)
{
    return XInternAtom(d, name, False);
}

QByteArray atomName(Atom a)
{
    char *name = XGetAtomName(d, a);
    QByteArray text(name ? name : "");
    if (name)
        XFree(name);
    return text;
}

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

struct Offer {
    const char *name;
    const char *type;
    QByteArray bytes;
};

QByteArray bigImage()
{
    QByteArray png(30 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < png.size(); ++i)
        png[i] = char((i * 31) >> 7);
    return png;
}

// The picture types of "own images", kept for the offers' names.
QByteArrayList pictureTypes;

QList<Offer> offers(bool big)
{
    if (big)
        return {{"image/png", "image/png", bigImage()}};
    if (!pictureTypes.isEmpty()) {
        QList<Offer> list{{"UTF8_STRING", "UTF8_STRING", QByteArray("owner text é")},
                          {"text/html", "text/html", QByteArray("<b>owner</b>")}};
        for (const QByteArray &type : std::as_const(pictureTypes))
            list.append({type.constData(), type.constData(), "picture as " + type});
        return list;
    }
    QByteArray png(200, '\0');
    for (int i = 0; i < png.size(); ++i)
        png[i] = char(i * 7);
    QByteArray large(300 * 1024, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i % 251);
    return {
        {"UTF8_STRING", "UTF8_STRING", QByteArray("owner text é")}, {"TEXT", "UTF8_STRING", QByteArray("owner text é")},
        {"text/html", "text/html", QByteArray("<b>owner</b>")},     {"image/png", "image/png", png},
        {"application/x-large", "application/x-large", large},      {"application/x-refused", nullptr, {}}};
}

enum class Mode { normal, together, dies, hangs, big };

// The answer to a request, saying the property holds it (a refusal sets property to None).
XEvent notifyFor(const XSelectionRequestEvent &r)
{
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = r.property;
    return reply;
}

int own(Mode mode)
{
    bool together = mode == Mode::together;
    const QList<Offer> list = offers(mode == Mode::big);
    if (mode == Mode::big)
        say("big " + QCryptographicHash::hash(list.constFirst().bytes, QCryptographicHash::Md5).toHex());
    XSelectInput(d, window, PropertyChangeMask);
    XChangeProperty(d, window, XA_STRING, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do
        XNextEvent(d, &event);
    while (event.type != PropertyNotify);
    const Time since = event.xproperty.time;
    XSetSelectionOwner(d, atom("CLIPBOARD"), window, since);
    if (XGetSelectionOwner(d, atom("CLIPBOARD")) != window)
        return 3;
    say("owned");

    QMap<QByteArray, int> counts;
    // Incremental transfer in progress: requestor, property, offer, offset.
    struct Outgoing {
        Window requestor;
        Atom property;
        QByteArray bytes;
        Atom type;
        qsizetype offset;
    };
    QList<Outgoing> outgoing;
    // Requests for data held back until each offered target is asked for ("own together").
    QList<XEvent> held;
    const qsizetype piece = mode == Mode::big ? 256 * 1024 : 64 * 1024;
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(d)) {
            XNextEvent(d, &event);
            if (event.type == SelectionClear) {
                say("lost");
            } else if (event.type == SelectionRequest) {
                const XSelectionRequestEvent &r = event.xselectionrequest;
                const QByteArray target = atomName(r.target);
                if (together && target != "TARGETS") {
                    held.append(event);
                    if (held.size() < list.size())
                        continue;
                    // Every target is asked for: the requests are answered in the order they came.
                    together = false;
                    for (qsizetype i = held.size() - 1; i >= 0; --i)
                        XPutBackEvent(d, &held[i]);
                    held.clear();
                    continue;
                }
                say("request " + target);
                if (mode == Mode::hangs)
                    continue;
                ++counts[target];
                XEvent reply = notifyFor(r);
                if (target == "TARGETS") {
                    QList<long> atoms{long(atom("TARGETS")), long(atom("TIMESTAMP")), long(atom("MULTIPLE"))};
                    for (const Offer &o : list)
                        atoms.append(long(atom(o.name)));
                    XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(atoms.constData()), int(atoms.size()));
                } else {
                    const Offer *found = nullptr;
                    for (const Offer &o : list)
                        if (target == o.name)
                            found = &o;
                    if (!found || !found->type) {
                        reply.xselection.property = None;
                    } else if (found->bytes.size() > piece) {
                        XSelectInput(d, r.requestor, PropertyChangeMask);
                        const long size = long(found->bytes.size());
                        XChangeProperty(d, r.requestor, r.property, atom("INCR"), 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char *>(&size), 1);
                        outgoing.append({r.requestor, r.property, found->bytes, atom(found->type), 0});
                    } else {
                        XChangeProperty(d, r.requestor, r.property, atom(found->type), 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char *>(found->bytes.constData()),
                                        int(found->bytes.size()));
                    }
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                for (qsizetype i = 0; i < outgoing.size(); ++i) {
                    Outgoing &o = outgoing[i];
                    if (o.requestor != event.xproperty.window || o.property != event.xproperty.atom)
                        continue;
                    const qsizetype n = std::min(piece, o.bytes.size() - o.offset);
                    XChangeProperty(d, o.requestor, o.property, o.type, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(o.bytes.constData() + o.offset), int(n));
                    o.offset += n;
                    if (n == 0)
                        outgoing.removeAt(i);
                    XFlush(d);
                    if (mode == Mode::dies && n > 0) {
                        XSync(d, False);
                        say("dying");
                        _exit(0);
                    }
                    break;
                }
            }
        }
        if (poll(fds, 2, -1) < 0)
            return 4;
        if (fds[1].revents) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer - 1);
            if (n <= 0)
                return 0;
            buffer[n] = 0;
            if (std::strstr(buffer, "counts")) {
                QByteArrayList parts;
                for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                    parts.append(it.key() + '=' + QByteArray::number(it.value()));
                say("counts " + parts.join(','));
            }
        }
    }
}

// Waits for an event of our window that the predicate accepts, up to twenty seconds: a picture's owner makes a large
// encoding when asked for it.
template <typename Pred> bool waitEvent(XEvent &event, Pred accept)
{
    for (int i = 0; i < 2000; ++i) {
        while (XPending(d)) {
            XNextEvent(d, &event);
            if (accept(event))
                return true;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 10);
    }
    return false;
}

bool convert(Atom target, QByteArray &bytes, Atom &type, int &format)
{
    const Atom property = atom("DUMP");
    XConvertSelection(d, atom("CLIPBOARD"), target, property, window, CurrentTime);
    XFlush(d);
    XEvent event;
    if (!waitEvent(event, [&](const XEvent &e) { return e.type == SelectionNotify && e.xselection.target == target; }))
        return false;
    if (event.xselection.property == None)
        return false;
    const auto read = [&](QByteArray &out) {
        unsigned long items = 0, remaining = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items,
                               &remaining, &data) != Success)
            return false;
        out = QByteArray(reinterpret_cast<const char *>(data), int(items * (format == 32 ? sizeof(long) : format / 8)));
        if (data)
            XFree(data);
        return true;
    };
    if (!read(bytes))
        return false;
    if (type != atom("INCR"))
        return true;
    bytes.clear();
    for (;;) {
        if (!waitEvent(event, [&](const XEvent &e) {
                return e.type == PropertyNotify && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            }))
            return false;
        QByteArray piece;
        if (!read(piece))
            return false;
        if (piece.isEmpty())
            return true;
        bytes += piece;
    }
}

int dump(const QByteArrayList &only)
{
    XSelectInput(d, window, PropertyChangeMask);
    QByteArray bytes;
    Atom type = None;
    int format = 0;
    if (!convert(atom("TARGETS"), bytes, type, format))
        return 3;
    const auto *atoms = reinterpret_cast<const long *>(bytes.constData());
    QByteArrayList names;
    for (qsizetype i = 0; i < bytes.size() / qsizetype(sizeof(long)); ++i)
        names.append(atomName(Atom(atoms[i])));
    say("targets " + names.join(','));
    static const QByteArrayList meta{"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"};
    for (const QByteArray &name : names) {
        if (meta.contains(name) || (!only.isEmpty() && !only.contains(name)))
            continue;
        QByteArray data;
        if (!convert(atom(name.constData()), data, type, format)) {
            say("data " + name + " failed");
            continue;
        }
        say("data " + name + ' ' + atomName(type) + ' ' + QByteArray::number(format) + ' ' +
            QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    }
    say("done");
    return 0;
}

// Asks for UTF8_STRING, image/png and application/x-refused in one MULTIPLE request; prints "multiple" and, per
// pair, the md5 of what came or "none".
int multiple()
{
    XSelectInput(d, window, PropertyChangeMask);
    const Atom pairsProperty = atom("PAIRS");
    const Atom props[] = {atom("M1"), atom("M2"), atom("M3")};
    const long pairs[] = {long(atom("UTF8_STRING")),           long(props[0]), long(atom("image/png")), long(props[1]),
                          long(atom("application/x-refused")), long(props[2])};
    XChangeProperty(d, window, pairsProperty, atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(pairs), 6);
    XConvertSelection(d, atom("CLIPBOARD"), atom("MULTIPLE"), pairsProperty, window, CurrentTime);
    XFlush(d);
    XEvent event;
    if (!waitEvent(event, [](const XEvent &e) { return e.type == SelectionNotify; }) ||
        event.xselection.property == None)
        return 3;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char *data = nullptr;
    XGetWindowProperty(d, window, pairsProperty, 0, 64, True, AnyPropertyType, &type, &format, &items, &remaining,
                       &data);
    QByteArray line("multiple");
    for (unsigned long i = 1; data && i < items; i += 2) {
        const Atom property = Atom(reinterpret_cast<const long *>(data)[i]);
        unsigned char *value = nullptr;
        unsigned long n = 0;
        if (property == None ||
            XGetWindowProperty(d, window, property, 0, 65536, True, AnyPropertyType, &type, &format, &n, &remaining,
                               &value) != Success ||
            !value) {
            line += " none";
            continue;
        }
        line += ' ' + QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(value), int(n)),
                                               QCryptographicHash::Md5)
                          .toHex();
        XFree(value);
    }
    if (data)
        XFree(data);
    say(line);
    return 0;
}

// A clipboard manager: takes over every text another client puts on the clipboard, offering it alone.
// Answers a request as a program that offers nothing but a text does (a manager's copy, a terminal's selection).
void answerText(const XSelectionRequestEvent &r, const QByteArray &text)
{
    XEvent reply = notifyFor(r);
    const Atom texts[] = {atom("UTF8_STRING"), atom("text/plain;charset=utf-8")};
    if (r.target == atom("TARGETS")) {
        const long atoms[] = {long(atom("TARGETS")), long(texts[0]), long(texts[1])};
        XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(atoms), 3);
    } else if (r.target == texts[0] || r.target == texts[1]) {
        XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(text.constData()), int(text.size()));
    } else {
        reply.xselection.property = None;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

// The user copies a text in a terminal or an entry: the clipboard offering that text alone.
int copyText(const QByteArray &text)
{
    XSelectInput(d, window, PropertyChangeMask);
    XChangeProperty(d, window, atom("QUILLON_TEST_STAMP"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    Time now = CurrentTime;
    for (;;) {
        XNextEvent(d, &event);
        if (event.type == PropertyNotify) {
            now = event.xproperty.time;
            break;
        }
    }
    XSetSelectionOwner(d, atom("CLIPBOARD"), window, now);
    if (XGetSelectionOwner(d, atom("CLIPBOARD")) != window)
        return 4;
    say("owned");
    for (;;) {
        XNextEvent(d, &event);
        if (event.type == SelectionRequest)
            answerText(event.xselectionrequest, text);
        else if (event.type == SelectionClear)
            say("lost");
    }
}

int manage()
{
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(d, &eventBase, &errorBase))
        return 3;
    XSelectInput(d, window, PropertyChangeMask);
    XFixesSelectSelectionInput(d, window, atom("CLIPBOARD"), XFixesSetSelectionOwnerNotifyMask);
    XSync(d, False);
    say("managing");
    QByteArray text;
    XEvent event;
    for (;;) {
        XNextEvent(d, &event);
        if (event.type == eventBase + XFixesSelectionNotify) {
            const auto &notify = reinterpret_cast<const XFixesSelectionNotifyEvent &>(event);
            if (notify.owner == None || notify.owner == window)
                continue;
            QByteArray bytes;
            Atom type = None;
            int format = 0;
            if (!convert(atom("UTF8_STRING"), bytes, type, format))
                continue;
            text = bytes;
            XSetSelectionOwner(d, atom("CLIPBOARD"), window, notify.selection_timestamp);
            if (XGetSelectionOwner(d, atom("CLIPBOARD")) == window)
                say("took " + text.toBase64());
        } else if (event.type == SelectionRequest) {
            answerText(event.xselectionrequest, text);
        }
    }
}

// The targets a request to save names in its property, or, without one, those the clipboard's owner lists; never the
// meta targets.
QList<Atom> targetsToSave(const XSelectionRequestEvent &request)
{
    QList<Atom> named;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char *data = nullptr;
    if (request.property != None &&
        XGetWindowProperty(d, request.requestor, request.property, 0, 65536, False, XA_ATOM, &type, &format, &items,
                           &remaining, &data) == Success &&
        type == XA_ATOM && format == 32) {
        for (unsigned long i = 0; i < items; ++i)
            named.append(Atom(reinterpret_cast<const long *>(data)[i]));
    } else {
        QByteArray list;
        if (convert(atom("TARGETS"), list, type, format) && format == 32)
            for (qsizetype i = 0; i < list.size() / qsizetype(sizeof(long)); ++i)
                named.append(Atom(reinterpret_cast<const long *>(list.constData())[i]));
    }
    if (data)
        XFree(data);
    static const QByteArrayList meta{"TARGETS", "TIMESTAMP",       "MULTIPLE",        "SAVE_TARGETS",
                                     "DELETE",  "INSERT_PROPERTY", "INSERT_SELECTION"};
    QList<Atom> targets;
    for (Atom a : named)
        if (a != None && !meta.contains(atomName(a)) && !targets.contains(a))
            targets.append(a);
    return targets;
}

// A clipboard manager that saves the clipboard when its owner asks, before the owner ends.
int manageSaves()
{
    XSelectInput(d, window, PropertyChangeMask);
    XChangeProperty(d, window, XA_STRING, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do
        XNextEvent(d, &event);
    while (event.type != PropertyNotify);
    XSetSelectionOwner(d, atom("CLIPBOARD_MANAGER"), window, event.xproperty.time);
    if (XGetSelectionOwner(d, atom("CLIPBOARD_MANAGER")) != window)
        return 3;
    say("managing");
    struct Saved {
        Atom name;
        Atom type;
        int format;
        QByteArray bytes;
    };
    QList<Saved> saved;
    for (;;) {
        XNextEvent(d, &event);
        if (event.type == SelectionClear && event.xselectionclear.selection == atom("CLIPBOARD")) {
            saved.clear();
            say("lost");
            continue;
        }
        if (event.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent r = event.xselectionrequest;
        XEvent reply = notifyFor(r);
        if (r.selection == atom("CLIPBOARD_MANAGER")) {
            if (r.target != atom("SAVE_TARGETS")) {
                reply.xselection.property = None;
            } else {
                // Every transfer is over before the answer: the owner may end as soon as it has it.
                QList<Saved> read;
                QByteArrayList lines;
                for (Atom target : targetsToSave(r)) {
                    QByteArray bytes;
                    Atom type = None;
                    int format = 0;
                    if (!convert(target, bytes, type, format))
                        continue;
                    read.append({target, type, format, bytes});
                    lines.append(atomName(target) + '=' +
                                 QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
                }
                if (read.isEmpty()) {
                    reply.xselection.property = None;
                } else {
                    saved = read;
                    XSetSelectionOwner(d, atom("CLIPBOARD"), window, r.time);
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
                if (!read.isEmpty())
                    say("saved " + lines.join(','));
                continue;
            }
        } else if (r.selection != atom("CLIPBOARD") || saved.isEmpty()) {
            reply.xselection.property = None;
        } else if (r.target == atom("TARGETS")) {
            QList<long> atoms{long(atom("TARGETS"))};
            for (const Saved &s : saved)
                atoms.append(long(s.name));
            XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(atoms.constData()), int(atoms.size()));
        } else {
            const auto found =
                std::find_if(saved.cbegin(), saved.cend(), [&](const Saved &s) { return s.name == r.target; });
            if (found == saved.cend()) {
                reply.xselection.property = None;
            } else {
                const int unit = found->format == 32 ? int(sizeof(long)) : found->format / 8;
                XChangeProperty(d, r.requestor, r.property, found->type, found->format, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(found->bytes.constData()),
                                int(found->bytes.size() / unit));
            }
        }
        XSendEvent(d, r.requestor, False, NoEventMask, &reply);
        XFlush(d);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A requestor that gives a transfer up destroys its window while pieces are still owed to it: as GTK and Qt
    // programs do, the error that writing to it brings is passed over rather than ending the owner.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    d = XOpenDisplay(nullptr);
    if (!d || argc < 2)
        return 2;
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const auto variant = [&](const char *name) { return argc > 2 && std::strcmp(argv[2], name) == 0; };
    if (variant("images") && argc > 3)
        pictureTypes = QByteArray(argv[3]).split(',');
    QByteArrayList only;
    for (int i = 2; std::strcmp(argv[1], "dump") == 0 && i < argc; ++i)
        only.append(argv[i]);
    const Mode mode = variant("together") ? Mode::together
                      : variant("dies")   ? Mode::dies
                      : variant("hangs")  ? Mode::hangs
                      : variant("big")    ? Mode::big
                                          : Mode::normal;
    const int result = std::strcmp(argv[1], "own") == 0        ? own(mode)
                       : std::strcmp(argv[1], "manage") == 0   ? (variant("saves") ? manageSaves() : manage())
                       : std::strcmp(argv[1], "copy") == 0     ? copyText(argc > 2 ? QByteArray(argv[2]) : QByteArray())
                       : std::strcmp(argv[1], "multiple") == 0 ? multiple()
                                                               : dump(only);
    XCloseDisplay(d);
    return result;
}
