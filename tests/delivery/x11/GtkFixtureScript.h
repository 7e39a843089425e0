#pragma once

#include "X11TestDesktop.h"

#include <QFile>
#include <QTemporaryDir>

// A GTK 3 window for accessibility reads, run with python3: an entry with a placeholder, a password entry, a label
// and a text view in a scrolled window that shows only its first lines. Same commands and reports as the Qt fixture
// (offsets in UTF-16 units, converted here, since GTK counts code points); "paragraph notes" makes the text view
// report itself as a word processor's editable paragraph named "Writer paragraph".
inline constexpr const char *gtkFixtureScript = R"PY(
import base64, os, sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, Gtk, GLib

def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()

win = Gtk.Window(title="GTK fixture window")
win.set_default_size(500, 400)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
label = Gtk.Label(label="GTK label text")
field = Gtk.Entry()
field.set_placeholder_text("Type a name")
password = Gtk.Entry()
password.set_visibility(False)
password.set_text("secret123")
scrolled = Gtk.ScrolledWindow()
scrolled.set_min_content_height(100)
scrolled.set_max_content_height(100)
scrolled.set_propagate_natural_height(False)
notes = Gtk.TextView()
notes.get_buffer().set_text("\n".join("row %d of the view" % i for i in range(1, 81)))
scrolled.add(notes)
for w in (label, field, password, scrolled):
    box.pack_start(w, False, False, 0)
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()

widgets = {"field": field, "password": password, "notes": notes}

def code_points(text, units):
    count, used = 0, 0
    for ch in text:
        if used >= units:
            break
        used += 2 if ord(ch) > 0xFFFF else 1
        count += 1
    return count

def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    parts = line.strip().split(" ")
    target = widgets.get(parts[1]) if len(parts) > 1 else None
    if target is None:
        return True
    if parts[0] == "focus":
        win.present()
        target.grab_focus()
    elif parts[0] == "paragraph":
        target.get_accessible().set_role(Atk.Role.PARAGRAPH)
        target.get_accessible().set_name("Writer paragraph")
    elif parts[0] == "set":
        text = base64.b64decode(parts[2]).decode("utf-8") if len(parts) > 2 else ""
        if target is notes:
            notes.get_buffer().set_text(text)
        else:
            target.set_text(text)
    elif parts[0] == "select":
        if target is notes:
            buf = notes.get_buffer()
            text = buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)
        else:
            text = target.get_text()
        start = code_points(text, int(parts[2]))
        end = code_points(text, int(parts[2]) + int(parts[3]))
        if target is notes:
            buf.select_range(buf.get_iter_at_offset(end), buf.get_iter_at_offset(start))
        elif start == end:
            target.set_position(start)
        else:
            target.select_region(start, end)
    report("done " + line.strip())
    return True

GLib.io_add_watch(sys.stdin, GLib.IO_IN, on_input)
report("ready %d" % os.getpid())
Gtk.main()
)PY";

// Writes the script into folder and starts it in child; true once it reported ready.
inline bool startGtkFixture(ChildProcess &child, const QTemporaryDir &folder)
{
    const QString script = folder.filePath(QStringLiteral("gtk_fixture.py"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(gtkFixtureScript) < 0)
        return false;
    file.close();
    child.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script});
    return child.waitLine(QStringLiteral("ready ")).has_value();
}
