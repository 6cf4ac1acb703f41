#!/usr/bin/python3
"""A small GTK window for the caret and paste tests.

Entries "a", "b", "c", a password entry "secret" and a button "button".
Commands on stdin, one a line: "focus NAME", "disable NAME", "text NAME"
(prints the entry's text; only test fields are read), "quit".
Prints "ready" once the window is shown and "a" has the focus.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="vorn caret test")
window.set_default_size(420, 260)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
window.add(box)
widgets = {}
for name in ("a", "b", "c"):
    widgets[name] = Gtk.Entry()
    box.pack_start(widgets[name], False, False, 0)
widgets["secret"] = Gtk.Entry()
widgets["secret"].set_visibility(False)
box.pack_start(widgets["secret"], False, False, 0)
widgets["button"] = Gtk.Button(label="press")
box.pack_start(widgets["button"], False, False, 0)
window.connect("destroy", Gtk.main_quit)


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def on_line(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    parts = line.split()
    if not parts:
        return True
    command, name = parts[0], parts[1] if len(parts) > 1 else ""
    if command == "focus":
        # Presenting an active window would move the focus out and back in.
        if not window.is_active():
            window.present()
        widgets[name].grab_focus()
        answer("ok")
    elif command == "disable":
        widgets[name].set_sensitive(False)
        answer("ok")
    elif command == "text":
        answer(widgets[name].get_text())
    elif command == "quit":
        Gtk.main_quit()
    return True


def on_shown(*_):
    window.present()
    widgets["a"].grab_focus()
    GLib.timeout_add(200, lambda: answer("ready") and False)
    return False


window.connect("map-event", on_shown)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
window.show_all()
Gtk.main()
