#pragma once

#include "platform/Clipboard.h"
#include "platform/linux/X11SelectionTransfer.h"
#include "support/CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

// Reads every data target a selection's owner offers, on an X connection of its own, for a worker thread: the owner
// is another program that may answer slowly, hand over tens of megabytes, never answer or exit in the middle, and
// nothing of that may hold up the main thread. The wait ends at once when the owner goes away or another client
// takes the selection (XFixes notices), when the token is cancelled, and after a long silence of the owner.
class X11SelectionReader {
public:
    // One target as the owner handed it over; atoms are the server's, the same on every connection.
    using Target = SelectionTarget;
    struct Result {
        ClipboardRead::Status status = ClipboardRead::Status::complete;
        // The targets handed over, in the owner's order; only when the read is complete.
        QList<Target> targets;
    };

    // How long the owner may stay silent before the read is given up.
    static constexpr int idleTimeoutMs = 5000;

    // Blocks the calling thread; never call it on the main thread. selection: "CLIPBOARD" or "PRIMARY". Only the
    // types named in `only` are read (as Clipboard::isNamedIn tells), every data target without it.
    static Result read(const QByteArray &selection, const CancelToken &token, qsizetype maxBytes,
                       const std::optional<QStringList> &only);
};
