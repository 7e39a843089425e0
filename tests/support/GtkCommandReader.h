#pragma once

// The stdin command reader of the GTK 3 test windows run by python3, put in front of a script: on_input hands each
// line (without its newline) to the script's handle(line) and ends the main loop when stdin closes; the script watches
// stdin with GLib.io_add_watch(sys.stdin, GLib.IO_IN, on_input). Names are looked up when the reader runs, so the
// script's imports and its handle may come after it.
inline constexpr const char *kGtkCommandReader = R"PY(
# Commands are read from the descriptor itself: a buffered readline would keep a second command that came in the
# same read, and the watch would not wake for it.
pending = [b""]
def on_input(source, condition):
    data = os.read(sys.stdin.fileno(), 65536)
    if not data:
        Gtk.main_quit()
        return False
    pending[0] += data
    *lines, pending[0] = pending[0].split(b"\n")
    for line in lines:
        handle(line.decode())
    return True
)PY";
