#include "platform/linux/X11SelectionReader.h"

#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11SelectionTransfer.h"

#include <QDeadlineTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// Xlib names a type Status, as the clipboard names its read outcomes.
#undef Status

#include <poll.h>

#include <functional>
#include <optional>

namespace {

using Status = ClipboardRead::Status;
using Target = X11SelectionReader::Target;

// How often a wait looks at the cancellation.
constexpr int kSliceMs = 20;

// The encodings an image owner makes of one picture: the image types, and the other names that GTK's icon writer
// adds to them.
bool isPictureEncoding(const QString &type)
{
    const QString lower = type.toLower();
    if (lower == QLatin1String("application/ico") || lower == QLatin1String("text/ico"))
        return true;
    return lower.startsWith(QLatin1String("image/")) && !lower.contains(QLatin1String("svg"));
}

// GTK's WebP writer (webp-pixbuf-loader, which desktops install) names its encoding after its container as well, as
// a sound: beside a picture it is one more encoding of that picture; alone it is what it says.
bool isPictureEncodingBesideAPicture(const QString &type)
{
    return isPictureEncoding(type) || type.compare(QLatin1String("audio/x-riff"), Qt::CaseInsensitive) == 0;
}

class Reading {
public:
    Reading(const QByteArray &selection, const CancelToken &token, X11SelectionReader::Bounds bounds,
            const std::optional<QStringList> &only)
        : m_selectionName(selection)
        , m_token(token)
        , m_only(only)
    {
        m_bound.maxBytes = bounds.whole;
        m_bound.maxTargetBytes = bounds.perTarget;
    }

    X11SelectionReader::Result run()
    {
        X11SelectionReader::Result result;
        m_d = m_x.display();
        if (!m_d)
            return result;
        m_selection = m_x.atom(m_selectionName.constData());
        m_window = createSelectionWindow(m_d, m_x.rootWindow(), m_selection, m_xfixesEvent);
        if (XGetSelectionOwner(m_d, m_selection) == None)
            return result;

        const QList<std::optional<Target>> list = convertAll({m_x.atom("TARGETS")});
        // A type list too large to keep is no list: nothing of the content could be told apart.
        if (m_status == Status::complete && !m_bound.leftOut.isEmpty())
            m_status = Status::tooLarge;
        if (m_status != Status::complete)
            return {m_status, {}, {}};
        QStringList offered;
        QList<unsigned long> atoms;
        for (unsigned long atom : selectionTargetAtoms(list.constFirst())) {
            const QString name = selectionAtomName(m_d, atom);
            if (!name.isEmpty() && !X11Clipboard::isMetaTarget(name) &&
                (!m_only || Clipboard::isNamedIn(name, *m_only))) {
                offered.append(name);
                atoms.append(atom);
            }
        }
        QList<unsigned long> wanted;
        QStringList names;
        const QStringList chosen = m_only ? offered : X11SelectionReader::chosenTargets(offered);
        for (qsizetype i = 0; i < offered.size(); ++i) {
            if (chosen.contains(offered[i])) {
                wanted.append(atoms[i]);
                names.append(offered[i]);
            }
        }
        if (wanted.isEmpty())
            return result;
        const QList<std::optional<Target>> read = convertAll(wanted);
        if (m_status != Status::complete)
            return {m_status, {}, {}};
        for (const std::optional<Target> &target : read)
            if (target)
                result.targets.append(*target);
        for (qsizetype i : std::as_const(m_bound.leftOut))
            result.leftOut.append(names[i]);
        return result;
    }

private:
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

    // The answers of the targets, each read into a property of its own; when the read must end, m_status says why.
    QList<std::optional<Target>> convertAll(const QList<unsigned long> &targets)
    {
        QList<unsigned long> properties;
        for (qsizetype i = 0; i < targets.size(); ++i)
            properties.append(m_x.atom(QByteArray("QUILLON_READ_" + QByteArray::number(i)).constData()));
        const QList<std::optional<Target>> results = convertSelectionTargets(
            {m_d, m_window, m_selection}, targets, properties,
            [this](const std::function<bool(const XEvent &)> &accept, XEvent &out) { return waitFor(accept, out); },
            &m_bound);
        if (m_bound.exceeded)
            m_status = Status::tooLarge;
        return results;
    }

    const QByteArray m_selectionName;
    const CancelToken m_token;
    const std::optional<QStringList> m_only;
    X11Connection m_x;
    Display *m_d = nullptr;
    Window m_window = 0;
    Atom m_selection = 0;
    int m_xfixesEvent = -1;
    Status m_status = Status::complete;
    // The bytes kept over both reads, and the bound of each target.
    SelectionBound m_bound;
};

} // namespace

X11SelectionReader::Result X11SelectionReader::read(const QByteArray &selection, const CancelToken &token,
                                                    Bounds bounds, const std::optional<QStringList> &only)
{
    Reading reading(selection, token, bounds, only);
    return reading.run();
}

QStringList X11SelectionReader::chosenTargets(const QStringList &offered)
{
    // By preference: PNG, which every program that pastes a picture takes, then the other lossless encodings.
    static const QStringList lossless = {QStringLiteral("image/png"),   QStringLiteral("image/bmp"),
                                         QStringLiteral("image/x-bmp"), QStringLiteral("image/x-ms-bmp"),
                                         QStringLiteral("image/tiff"),  QStringLiteral("image/x-portable-pixmap")};
    std::optional<QString> picture;
    for (const QString &preferred : lossless) {
        for (const QString &type : offered)
            if (type.compare(preferred, Qt::CaseInsensitive) == 0)
                picture = type;
        if (picture)
            break;
    }
    // Without a lossless one, the owner's first image type: the one it prefers.
    for (qsizetype i = 0; !picture && i < offered.size(); ++i)
        if (isPictureEncoding(offered[i]) && offered[i].startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
            picture = offered[i];
    QStringList chosen;
    for (const QString &type : offered)
        if (type == picture || !(picture ? isPictureEncodingBesideAPicture(type) : isPictureEncoding(type)))
            chosen.append(type);
    return chosen;
}
