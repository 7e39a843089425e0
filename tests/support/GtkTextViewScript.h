#pragma once

// A GTK 3 text view in its own process: reports "ready <pid>", "text <base64>" at each change of its text and
// "preedit <base64>" at each change of the composition the input method shows in it. With the argument "busy" it
// stands still for two seconds once its text first changes (as a busy or swapping program does). With the argument
// "reads" it reads the clipboard's text each time the clipboard changes hands, as a program whose paste button follows
// the clipboard does, and reports "clipboard <base64>" with what it got.
inline constexpr const char *kGtkTargetScript = R"PY(
import base64, os, sys, time
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk, GLib

def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()

def encoded(text):
    return base64.b64encode(text.encode()).decode()

win = Gtk.Window(title="input method target (GTK 3)")
win.set_default_size(400, 120)
view = Gtk.TextView()
buffer = view.get_buffer()
busy = ["busy"] if "busy" in sys.argv[1:] else []
def changed(b):
    report("text " + encoded(b.get_text(b.get_start_iter(), b.get_end_iter(), True)))
    if busy:
        busy.clear()
        time.sleep(2)
buffer.connect("changed", changed)
if "reads" in sys.argv[1:]:
    board = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    board.connect("owner-change", lambda c, e: c.request_text(lambda c, text: report("clipboard " + encoded(text or ""))))
view.connect("preedit-changed", lambda v, preedit: report("preedit " + encoded(preedit)))
win.add(view)
win.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, lambda *a: Gtk.main_quit() if not sys.stdin.readline() else True)
win.show_all()
view.grab_focus()
report("ready %d" % os.getpid())
Gtk.main()
)PY";
