#pragma once

#include "GtkCommandReader.h"

#include <QByteArray>

// A GTK 3 window for python3 shaped as an office suite's or an IDE's is for a walk of its accessibility tree: a menu
// bar of 12 menus with 90 items each (GTK reports the items of a closed menu as visible), so that more than 1,000
// elements come before the editor, a text view five containers deep named "Many menus editor".
// Commands on stdin: "set <base64 text>" (the caret goes to its end), "select <start> <length>" (code points).
// Reports on stdout: "ready <pid>" once the editor has the focus, "text <base64>" whenever its text changes, and
// "done <command>" after each command.
inline const QByteArray kGtkManyMenusScript = QByteArray(kGtkCommandReader) + R"PY(
import base64, os, sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib

def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()

win = Gtk.Window(title="Many menus window")
win.set_default_size(640, 420)
outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
bar = Gtk.MenuBar()
for m in range(12):
    top = Gtk.MenuItem(label="Menu %d" % m)
    menu = Gtk.Menu()
    for i in range(90):
        menu.append(Gtk.MenuItem(label="Command %d.%d" % (m, i)))
    top.set_submenu(menu)
    bar.append(top)
outer.pack_start(bar, False, False, 0)
holder = outer
for depth in range(4):
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    holder.pack_start(box, True, True, 0)
    holder = box
editor = Gtk.TextView()
editor.get_accessible().set_name("Many menus editor")
holder.pack_start(editor, True, True, 0)
buf = editor.get_buffer()
buf.connect("changed", lambda b: report("text " + base64.b64encode(
    b.get_text(b.get_start_iter(), b.get_end_iter(), True).encode()).decode()))
win.add(outer)
win.connect("destroy", Gtk.main_quit)
win.show_all()

def handle(line):
    parts = line.split(" ")
    if parts[0] == "set":
        buf.set_text(base64.b64decode(parts[1]).decode() if len(parts) > 1 else "")
        buf.place_cursor(buf.get_end_iter())
    elif parts[0] == "select":
        start = int(parts[1])
        buf.select_range(buf.get_iter_at_offset(start + int(parts[2])), buf.get_iter_at_offset(start))
    report("done " + line)

def ready():
    win.present()
    editor.grab_focus()
    report("ready %d" % os.getpid())
    return False

GLib.io_add_watch(sys.stdin, GLib.IO_IN, on_input)
GLib.idle_add(ready)
Gtk.main()
)PY";
