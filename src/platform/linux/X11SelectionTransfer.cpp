/*
 * Fetches the contents of an X11 selection into a requestor's window through Xlib. A caller
 * usually turns a list answer into atoms with selectionTargetAtoms, then hands such atoms to
 * convertSelectionTargets, which sends the requests and matches the events waitFor delivers to
 * them. Values come through readSelectionProperty, whose delete-on-read also paces incremental
 * transfers. The requestor's window must therefore hear property changes, as one from
 * createSelectionWindow does. A SelectionBound passed to several conversions carries its running
 * total from one to the next.
 */
#include "platform/linux/X11SelectionTransfer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <climits>

unsigned long createSelectionWindow(Display *display, unsigned long root, unsigned long selection, int &xfixesEvent)
{
    const Window window = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    // Without this mask the window gets no PropertyNotify, and the pieces of an incremental
    // transfer would never be noticed.
    XSelectInput(display, window, PropertyChangeMask);
    int errorBase = 0;
    if (XFixesQueryExtension(display, &xfixesEvent, &errorBase))
        XFixesSelectSelectionInput(display, window, selection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    else
        xfixesEvent = -1;
    // Waits until the server has handled the requests above, so owner changes are already being
    // reported when the window is returned.
    XSync(display, False);
    return window;
}

qsizetype selectionItemSize(int format)
{
    // Format 8 gives 1 and 16 gives 2, but 32 gives 8 where a long has 64 bits. Format 0, reported
    // for an absent property, gives 0.
    return format == 32 ? qsizetype(sizeof(long)) : format / 8;
}

QString selectionAtomName(Display *display, unsigned long atom)
{
    // Atom 0 is never sent: the server would answer it with a BadAtom error.
    char *name = atom && display ? XGetAtomName(display, atom) : nullptr;
    if (!name)
        return {};
    const QString text = QString::fromLatin1(name);
    XFree(name);
    return text;
}

std::optional<QByteArray> readSelectionProperty(const SelectionRequestor &requestor, unsigned long property,
                                                unsigned long &type, int &format)
{
    Atom actualType = None;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    // The length counts 32-bit units, so this asks for the whole value at once. True deletes the
    // property once it is read to its end.
    if (XGetWindowProperty(requestor.display, requestor.window, property, 0, LONG_MAX / 4, True, AnyPropertyType,
                           &actualType, &format, &items, &remaining, &data) != Success) {
        return std::nullopt;
    }
    type = actualType;
    QByteArray bytes;
    if (data) {
        bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(items) * selectionItemSize(format));
        XFree(data);
    }
    // An absent property is still a successful call, told apart only by its type. One that exists
    // but is empty returns empty bytes instead, which is how the end of an incremental transfer is
    // recognised.
    if (actualType == None)
        return std::nullopt;
    return bytes;
}

QList<unsigned long> selectionTargetAtoms(const std::optional<SelectionTarget> &answer)
{
    QList<unsigned long> atoms;
    if (!answer || answer->format != 32)
        return atoms;
    const auto *items = reinterpret_cast<const long *>(answer->bytes.constData());
    // Steps by whole longs: 24 bytes hold three atoms where a long has 8, and a trailing fragment
    // is ignored.
    for (qsizetype i = 0; i < answer->bytes.size() / qsizetype(sizeof(long)); ++i)
        if (items[i] && !atoms.contains((unsigned long)items[i]))
            atoms.append((unsigned long)items[i]);
    return atoms;
}

namespace {

// Counts bytes kept; false (and the bound marked exceeded) beyond it. Without a bound everything is kept.
bool keepWithin(SelectionBound *bound, qsizetype bytes)
{
    if (!bound)
        return true;
    // The total grows even when the bytes are refused: with maxBytes 100 and total 80, 30 more
    // make 110, and later calls fail too. Reaching exactly 100 is allowed.
    bound->total += bytes;
    if (bound->total <= bound->maxBytes)
        return true;
    bound->exceeded = true;
    return false;
}

// Whether a target of this many bytes is larger than a target may be on its own.
bool tooLargeAlone(const SelectionBound *bound, qsizetype bytes)
{
    return bound && bytes > bound->maxTargetBytes;
}

} // namespace

QList<std::optional<SelectionTarget>> convertSelectionTargets(const SelectionRequestor &requestor,
                                                              const QList<unsigned long> &targets,
                                                              const QList<unsigned long> &properties,
                                                              const SelectionWait &waitFor, SelectionBound *bound)
{
    Display *d = requestor.display;
    const Atom incr = XInternAtom(d, "INCR", False);
    if (bound)
        bound->leftOut.clear();
    for (qsizetype i = 0; i < targets.size(); ++i) {
        // Clears any leftover value first, so that it cannot be read as this conversion's answer.
        XDeleteProperty(d, requestor.window, properties[i]);
        XConvertSelection(d, requestor.selection, targets[i], properties[i], requestor.window, CurrentTime);
    }
    QList<std::optional<SelectionTarget>> results(targets.size());
    QList<bool> answered(targets.size(), false);
    qsizetype open = targets.size();
    // The pending target an answer is for, or -1.
    const auto answerIndex = [&](const XEvent &e) -> qsizetype {
        if (e.type != SelectionNotify || e.xselection.requestor != requestor.window ||
            e.xselection.selection != requestor.selection)
            return -1;
        // Matched by target, because a refusal carries no property. A target listed twice takes
        // its answers in list order.
        for (qsizetype i = 0; i < targets.size(); ++i)
            if (!answered[i] && targets[i] == e.xselection.target)
                return i;
        return -1;
    };
    // Answers that arrive while a large one comes in pieces wait here.
    QList<XEvent> early;
    XEvent event;
    while (open > 0) {
        if (!early.isEmpty())
            event = early.takeFirst();
        else if (!waitFor([&](const XEvent &e) { return answerIndex(e) >= 0; }, event))
            return results;
        const qsizetype i = answerIndex(event);
        // A repeated answer queued in early may find its target already answered; it is dropped
        // without lowering open.
        if (i < 0)
            continue;
        answered[i] = true;
        --open;
        if (event.xselection.property == None)
            continue;
        SelectionTarget result{targets[i], 0, 8, {}};
        const auto bytes = readSelectionProperty(requestor, properties[i], result.type, result.format);
        if (!bytes)
            continue;
        if (result.type != incr) {
            // Tested before keepWithin, so a target left out costs the total nothing.
            if (tooLargeAlone(bound, bytes->size())) {
                bound->leftOut.append(i);
                continue;
            }
            if (!keepWithin(bound, bytes->size()))
                return results;
            result.bytes = *bytes;
            results[i] = result;
            continue;
        }
        // Incremental transfer: the announced size is a lower bound; each piece arrives as a new value of the
        // property, which deleting asks for the next; an empty piece ends it. A target left out is not read on: its
        // owner waits for a deletion that never comes, and gives up on its own.
        const long announced =
            bytes->size() >= qsizetype(sizeof(long)) ? *reinterpret_cast<const long *>(bytes->constData()) : 0;
        if (tooLargeAlone(bound, announced)) {
            bound->leftOut.append(i);
            continue;
        }
        // Stops before any piece is read: with maxBytes 1000 and total 400, an announced 700
        // exceeds the 600 left. The announced size itself is not added to the total.
        if (bound && announced > long(bound->maxBytes - bound->total)) {
            bound->exceeded = true;
            return results;
        }
        QByteArray whole;
        for (;;) {
            const bool more = waitFor(
                [&](const XEvent &e) {
                    // Another target's answer is stored for the outer loop and refused here, so
                    // this wait goes on for the next piece.
                    if (answerIndex(e) >= 0) {
                        early.append(e);
                        return false;
                    }
                    // Our own deletions raise PropertyNotify too, with another state; only a new
                    // value is a piece.
                    return e.type == PropertyNotify && e.xproperty.window == requestor.window &&
                           e.xproperty.atom == properties[i] && e.xproperty.state == PropertyNewValue;
                },
                event);
            if (!more)
                return results;
            // Overwrites type and format each time, so the result ends with those of the closing
            // empty piece instead of INCR.
            const auto piece = readSelectionProperty(requestor, properties[i], result.type, result.format);
            // A piece that cannot be read ends this target only: the owner may still hand over the others.
            if (!piece)
                break;
            if (piece->isEmpty()) {
                result.bytes = whole;
                results[i] = result;
                break;
            }
            // Earlier pieces were already counted, so they are given back: with maxTargetBytes
            // 100, 80 held and 30 arriving, the total drops by 80 and the 30 are never added.
            if (tooLargeAlone(bound, whole.size() + piece->size())) {
                bound->total -= whole.size();
                bound->leftOut.append(i);
                break;
            }
            if (!keepWithin(bound, piece->size()))
                return results;
            whole += *piece;
        }
    }
    return results;
}
