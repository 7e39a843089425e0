#pragma once

#include "platform/Clipboard.h"
#include "platform/linux/X11SelectionTransfer.h"
#include "support/CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

// Reads the data targets a selection's owner offers, on an X connection of its own, for a worker thread: the owner
// is another program that may answer slowly, hand over tens of megabytes, never answer or exit in the middle, and
// nothing of that may hold up the main thread. The wait ends at once when the owner goes away or another client
// takes the selection (XFixes notices), when the token is cancelled, and after a long silence of the owner. The type
// list comes first; then the targets chosen from it are asked for at once, each within a bound of its own.
class X11SelectionReader {
public:
    // One target as the owner handed it over; atoms are the server's, the same on every connection.
    using Target = SelectionTarget;
    struct Result {
        ClipboardRead::Status status = ClipboardRead::Status::complete;
        // The targets handed over, in the owner's order; only when the read is complete.
        QList<Target> targets;
        // The targets each larger than the bound of one: left out, the others kept.
        QStringList leftOut;
    };
    // The most one target may hold, and the most all of them together.
    struct Bounds {
        qsizetype perTarget = Clipboard::maxTypeBytes;
        qsizetype whole = Clipboard::maxReadBytes;
    };

    // How long the owner may stay silent before the read is given up.
    static constexpr int idleTimeoutMs = 5000;

    // Blocks the calling thread; never call it on the main thread. selection: "CLIPBOARD" or "PRIMARY". Only the
    // types named in `only` are read (as Clipboard::isNamedIn tells), the chosen targets without it.
    static Result read(const QByteArray &selection, const CancelToken &token, Bounds bounds,
                       const std::optional<QStringList> &only);

    // Of the data targets an owner offers, in its order, those a whole read asks for: every one but a picture's
    // encodings, of which one is kept: image/png, else another lossless one, else the owner's first. An image owner
    // makes each encoding on request (GTK offers eight or so, each as large as the picture), and the user pastes
    // back one picture. A drawing's SVG is the drawing itself, not an encoding of its pixels, and is kept.
    static QStringList chosenTargets(const QStringList &offered);
};
