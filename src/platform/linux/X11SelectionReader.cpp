#include "platform/linux/X11SelectionReader.h"

#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Connection.h"

#include <QDeadlineTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// Xlib names a type Status, as the clipboard names its read outcomes.
#undef Status

#include <poll.h>

#include <climits>
#include <functional>
#include <optional>

namespace {

using Status = ClipboardRead::Status;
using Target = X11SelectionReader::Target;

// How often a wait looks at the cancellation.
constexpr int kSliceMs = 20;

class Reading {
public:
    Reading(const QByteArray &selection, const CancelToken &token, qsizetype maxBytes)
        : m_selectionName(selection)
        , m_token(token)
        , m_maxBytes(maxBytes)
    {}

    X11SelectionReader::Result run()
    {
        X11SelectionReader::Result result;
        m_d = m_x.display();
        if (!m_d)
            return result;
        m_selection = m_x.atom(m_selectionName.constData());
        m_window = XCreateSimpleWindow(m_d, m_x.rootWindow(), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(m_d, m_window, PropertyChangeMask);
        // Selected before the owner is looked up: an owner that goes away after that is always noticed.
        int errorBase = 0;
        if (XFixesQueryExtension(m_d, &m_xfixesEvent, &errorBase))
            XFixesSelectSelectionInput(m_d, m_window, m_selection,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        else
            m_xfixesEvent = -1;
        XSync(m_d, False);
        if (XGetSelectionOwner(m_d, m_selection) == None)
            return result;

        const QList<std::optional<Target>> list = convertAll({m_x.atom("TARGETS")});
        if (m_status != Status::complete)
            return {m_status, {}};
        QList<unsigned long> wanted;
        if (list.constFirst() && list.constFirst()->format == 32) {
            const QByteArray &bytes = list.constFirst()->bytes;
            const auto *atoms = reinterpret_cast<const long *>(bytes.constData());
            for (qsizetype i = 0; i < bytes.size() / qsizetype(sizeof(long)); ++i) {
                const auto atom = (unsigned long)atoms[i];
                if (atom && !wanted.contains(atom) && !X11Clipboard::isMetaTarget(atomName(atom)) &&
                    !atomName(atom).isEmpty())
                    wanted.append(atom);
            }
        }
        if (wanted.isEmpty())
            return result;
        const QList<std::optional<Target>> read = convertAll(wanted);
        if (m_status != Status::complete)
            return {m_status, {}};
        for (const std::optional<Target> &target : read)
            if (target)
                result.targets.append(*target);
        return result;
    }

private:
    QString atomName(unsigned long atom) const
    {
        char *name = atom ? XGetAtomName(m_d, atom) : nullptr;
        if (!name)
            return {};
        const QString text = QString::fromLatin1(name);
        XFree(name);
        return text;
    }

    // Waits for an event the predicate accepts; false, with the reason in m_status, when the owner went away or
    // lost the selection, the token was cancelled, or the owner stayed silent too long.
    bool waitFor(const std::function<bool(const XEvent &)> &accept, XEvent &out)
    {
        QDeadlineTimer idle(X11SelectionReader::idleTimeoutMs);
        XFlush(m_d);
        for (;;) {
            while (XPending(m_d)) {
                XNextEvent(m_d, &out);
                if (m_xfixesEvent >= 0 && out.type == m_xfixesEvent + XFixesSelectionNotify) {
                    const auto &notify = reinterpret_cast<const XFixesSelectionNotifyEvent &>(out);
                    if (notify.selection != m_selection)
                        continue;
                    m_status = notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner != None
                                   ? Status::changed
                                   : Status::ownerGone;
                    return false;
                }
                if (accept(out))
                    return true;
            }
            if (m_token.isCancelled() || idle.hasExpired()) {
                m_status = Status::unanswered;
                return false;
            }
            pollfd fd{ConnectionNumber(m_d), POLLIN, 0};
            poll(&fd, 1, kSliceMs);
        }
    }

    static qsizetype itemSize(int format) { return format == 32 ? qsizetype(sizeof(long)) : format / 8; }

    std::optional<QByteArray> readProperty(unsigned long property, unsigned long &type, int &format)
    {
        Atom actualType = None;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_d, m_window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &actualType, &format,
                               &items, &remaining, &data) != Success) {
            return std::nullopt;
        }
        type = actualType;
        QByteArray bytes;
        if (data) {
            bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(items) * itemSize(format));
            XFree(data);
        }
        if (actualType == None)
            return std::nullopt;
        return bytes;
    }

    // Counts bytes kept; false (too large) beyond the bound.
    bool keep(qsizetype bytes)
    {
        m_total += bytes;
        if (m_total <= m_maxBytes)
            return true;
        m_status = Status::tooLarge;
        return false;
    }

    // Every target is asked for at once, each into a property of its own, and the answers are taken as they come:
    // reading an owner's formats costs one round trip to it, not one per format. A target the owner refuses is
    // none; when the read must end, m_status says why.
    QList<std::optional<Target>> convertAll(const QList<unsigned long> &targets)
    {
        QList<unsigned long> properties;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            const Atom property = m_x.atom(QByteArray("QUILLON_READ_" + QByteArray::number(i)).constData());
            properties.append(property);
            XDeleteProperty(m_d, m_window, property);
            XConvertSelection(m_d, m_selection, targets[i], property, m_window, CurrentTime);
        }
        QList<std::optional<Target>> results(targets.size());
        QList<bool> answered(targets.size(), false);
        qsizetype open = targets.size();
        const auto answerIndex = [&](const XEvent &e) -> qsizetype {
            if (e.type != SelectionNotify || e.xselection.requestor != m_window ||
                e.xselection.selection != m_selection)
                return -1;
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
            if (i < 0)
                continue;
            answered[i] = true;
            --open;
            if (event.xselection.property == None)
                continue;
            Target result{targets[i], 0, 8, {}};
            const auto bytes = readProperty(properties[i], result.type, result.format);
            if (!bytes)
                continue;
            if (result.type != m_x.atom("INCR")) {
                if (!keep(bytes->size()))
                    return results;
                result.bytes = *bytes;
                results[i] = result;
                continue;
            }
            // Incremental transfer: the announced size is a lower bound; each piece arrives as a new value of the
            // property, which deleting asks for the next; an empty piece ends it.
            if (bytes->size() >= qsizetype(sizeof(long)) &&
                *reinterpret_cast<const long *>(bytes->constData()) > long(m_maxBytes - m_total)) {
                m_status = Status::tooLarge;
                return results;
            }
            QByteArray whole;
            for (;;) {
                const bool more = waitFor(
                    [&](const XEvent &e) {
                        if (answerIndex(e) >= 0) {
                            early.append(e);
                            return false;
                        }
                        return e.type == PropertyNotify && e.xproperty.window == m_window &&
                               e.xproperty.atom == properties[i] && e.xproperty.state == PropertyNewValue;
                    },
                    event);
                if (!more)
                    return results;
                const auto piece = readProperty(properties[i], result.type, result.format);
                // A piece that cannot be read ends this target only: the owner may still hand over the others.
                if (!piece)
                    break;
                if (piece->isEmpty()) {
                    result.bytes = whole;
                    results[i] = result;
                    break;
                }
                if (!keep(piece->size()))
                    return results;
                whole += *piece;
            }
        }
        return results;
    }

    const QByteArray m_selectionName;
    const CancelToken m_token;
    const qsizetype m_maxBytes;
    X11Connection m_x;
    Display *m_d = nullptr;
    Window m_window = 0;
    Atom m_selection = 0;
    int m_xfixesEvent = -1;
    Status m_status = Status::complete;
    qsizetype m_total = 0;
};

} // namespace

X11SelectionReader::Result X11SelectionReader::read(const QByteArray &selection, const CancelToken &token,
                                                    qsizetype maxBytes)
{
    Reading reading(selection, token, maxBytes);
    return reading.run();
}
