#pragma once

#include "platform/FrontmostApplication.h"
#include "platform/KeySynthesizer.h"

#include <QString>
#include <QStringList>

#include <optional>

class WindowSystem;

// The one table from Linux applications (desktop-file id, WM_CLASS) to the identifiers the product's application
// tables use, so those tables stay as designed. Linux terminals that have no identifier of their own there count as
// the generic system terminal ("com.apple.Terminal"), so every one of them is treated as a terminal.
namespace ApplicationAliases {

// How text on the clipboard is pasted into an application.
struct PasteChord {
    KeySynthesizer::KeyStroke stroke;
    // The chord pastes the primary selection, not the clipboard (xterm, urxvt): the text goes there too.
    bool usesPrimarySelection = false;
    // The program switches its paste key on only once it has read the type list of the clipboard's new content
    // (GTK 3's GNOME Terminal): the key waits until it has asked.
    bool awaitsTypeList = false;

    bool operator==(const PasteChord &) const = default;
};

struct Alias {
    QString bundleID;
    QString name;
    PasteChord paste;
    // The application's own key for undo where Command+Z would do something else (Emacs: C-z suspends the frame).
    std::optional<KeySynthesizer::KeyStroke> undo;
};

// Command+V, which the key synthesiser sends as Ctrl+V.
PasteChord defaultPasteChord();
// Command+Z, which the key synthesiser sends as Ctrl+Z.
KeySynthesizer::KeyStroke defaultUndoStroke();

// The alias of an application by its desktop-file id (with or without ".desktop") or WM_CLASS instance or class,
// compared without regard to letter case; none for an application the table does not know.
std::optional<Alias> find(const std::optional<QString> &desktopFileID, const QString &wmInstance,
                          const QString &wmClass);

// A FrontApplication with bundleID and name filled from the alias, or from the platform identity when there is none.
FrontApplication identify(qint32 pid, const QString &wmInstance, const QString &wmClass,
                          const std::optional<QString> &desktopFileID);

// The identity of a process from its frontmost ordinary window in the list, named as identify names the front
// application; none when the process shows no such window.
std::optional<FrontApplication> identifyProcess(WindowSystem &windows, qint32 pid);

// The lower-case desktop-file ids and WM_CLASS names that the table gives this identifier, in table order.
QStringList keysFor(const QString &bundleID);

// The paste chord of an application (the default one when it is unknown or absent).
PasteChord pasteChordFor(const std::optional<FrontApplication> &app);
// The stroke that undoes the last edit in an application that is not a terminal (the default one when it is unknown,
// absent or has no key of its own).
KeySynthesizer::KeyStroke undoStrokeFor(const std::optional<FrontApplication> &app);

} // namespace ApplicationAliases
