#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <limits>
#include <optional>

typedef struct _XDisplay Display;
union _XEvent;

// What reading a selection from its owner takes, whichever connection it runs on: the clipboard's own on the main
// thread and the reader's on a worker. Every function speaks only to the Display it is handed, so each thread keeps
// its own connection.

// One target as the owner handed it over: the bytes as Xlib gives them (a C long per item of format 32), with the
// type and format of the reply. Atoms are the server's, the same on every connection.
struct SelectionTarget {
    unsigned long name = 0;
    unsigned long type = 0;
    int format = 8;
    QByteArray bytes;
};

// The window that asks for a selection's targets, and which selection.
struct SelectionRequestor {
    Display *display = nullptr;
    unsigned long window = 0;
    unsigned long selection = 0;
};

// A limit on the bytes kept over one or more conversions; exceeded tells that a read stopped at it. A target larger
// than maxTargetBytes alone is left out (its index noted in leftOut, of the last conversion) and the others go on.
struct SelectionBound {
    qsizetype maxBytes = 0;
    qsizetype total = 0;
    bool exceeded = false;
    qsizetype maxTargetBytes = std::numeric_limits<qsizetype>::max();
    QList<qsizetype> leftOut;
};

// Waits for an event the predicate accepts; false when the wait is given up.
using SelectionWait = std::function<bool(const std::function<bool(const _XEvent &)> &accept, _XEvent &out)>;

// Creates a window that hears changes of its own properties and asks XFixes to report the selection's changes of
// owner, before anything else asks about the owner: an owner that goes away after that is always noticed.
// xfixesEvent is XFixes' first event number, or -1 without XFixes.
unsigned long createSelectionWindow(Display *display, unsigned long root, unsigned long selection, int &xfixesEvent);

// Bytes per item as Xlib keeps them: 32-bit items are C longs.
qsizetype selectionItemSize(int format);

QString selectionAtomName(Display *display, unsigned long atom);

// Takes (and deletes) the property from the requestor's window; nullopt when it cannot be read or is not there.
std::optional<QByteArray> readSelectionProperty(const SelectionRequestor &requestor, unsigned long property,
                                                unsigned long &type, int &format);

// The atoms a TARGETS answer lists, each once, in the owner's order; none for an answer that is not a list of atoms.
QList<unsigned long> selectionTargetAtoms(const std::optional<SelectionTarget> &answer);

// Asks for every target at once, each into its own property, and takes the answers as they come: reading an owner's
// formats costs one round trip to it, not one per format. Large answers come in pieces (INCR). A target the owner
// refuses is none, and so is one larger than the bound's maxTargetBytes, which the bound notes. The read stops when
// waitFor gives up, or when the bytes kept would pass the bound's maxBytes (which then says so); the targets not yet
// read are none.
QList<std::optional<SelectionTarget>> convertSelectionTargets(const SelectionRequestor &requestor,
                                                              const QList<unsigned long> &targets,
                                                              const QList<unsigned long> &properties,
                                                              const SelectionWait &waitFor,
                                                              SelectionBound *bound = nullptr);
