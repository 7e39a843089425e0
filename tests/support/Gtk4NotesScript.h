#pragma once

// A GTK 4 window whose text view has the focus from its start (as gnome-text-editor's has): no focus event ever tells
// of it, and GTK 4 marks only the window as showing. Run with python3: the text, the window's title and the program
// name (the WM_CLASS instance); it prints "ready <pid>" once shown. Xvfb has no GL: run it with GSK_RENDERER=cairo.
inline constexpr const char *kGtk4NotesScript = R"PY(
import os, sys
import gi
gi.require_version("Gtk", "4.0")
from gi.repository import Gtk, GLib
GLib.set_prgname(sys.argv[3])
win = Gtk.Window(title=sys.argv[2])
win.set_default_size(400, 300)
view = Gtk.TextView()
view.get_buffer().set_text(sys.argv[1])
# Nested as in an editor: GTK 4 marks only the window as showing.
scrolled = Gtk.ScrolledWindow()
scrolled.set_child(view)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
box.append(Gtk.Label(label="Notes"))
box.append(scrolled)
scrolled.set_vexpand(True)
win.set_child(box)
win.present()
view.grab_focus()
loop = GLib.MainLoop()
win.connect("close-request", lambda *_: loop.quit())
sys.stdout.write("ready %d\n" % os.getpid())
sys.stdout.flush()
loop.run()
)PY";
