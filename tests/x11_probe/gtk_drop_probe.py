#!/usr/bin/python3
# A drop target built on GTK 3, in a process of its own, that takes a drag as GTK file managers
# do: on the first move over its window it asks for "text/uri-list" (GTK waits up to 30 seconds
# for the answer without stopping its own events), keeps that first answer, empty or not, and
# refuses the drag when it names no file. At the drop it asks again, as they do, but uses the
# list it kept. The same answer at the drop is what a user sees land in the folder.
#
# It prints "ready" once its window is shown, "offered" with the formats the drag offers, "asked"
# when it asks, "read-motion N" with the number of paths of the first answer, then at the drop
# "action N" (Qt's numbering: 1 copy, 2 move, 4 link) and the list between "list-begin" and
# "list-end", and ends. A drag that leaves without a drop ends it with "left".
#
#   gtk_drop_probe.py X Y WIDTH HEIGHT
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

GIVE_UP_MS = 120000
# GTK sends a leave just before the drop: a leave with no drop this soon after it is one.
LEFT_AFTER_MS = 1000
URI_LIST = "text/uri-list"


def say(text):
    print(text, flush=True)


def path_count(data):
    return sum(1 for line in data.splitlines() if line.strip() and not line.startswith(b"#"))


class Probe:
    def __init__(self, x, y, width, height):
        self.kept = None  # the first answer, once it came
        self.asked = False
        self.dropped = False
        self.finished = False
        self.ready = False
        window = Gtk.Window(title="gtk drop probe")
        window.set_accept_focus(False)
        window.set_default_size(width, height)
        window.move(x, y)
        area = Gtk.EventBox()
        area.add(Gtk.Label(label="gtk drop probe"))
        window.add(area)
        window.connect("map-event", self.on_mapped)
        area.drag_dest_set(0, [Gtk.TargetEntry.new(URI_LIST, 0, 0)],
                           Gdk.DragAction.COPY | Gdk.DragAction.MOVE | Gdk.DragAction.LINK)
        area.connect("drag-motion", self.on_motion)
        area.connect("drag-leave", self.on_leave)
        area.connect("drag-drop", self.on_drop)
        area.connect("drag-data-received", self.on_data)
        window.connect("destroy", Gtk.main_quit)
        window.show_all()
        window.move(x, y)
        GLib.timeout_add(GIVE_UP_MS, self.give_up)

    def on_mapped(self, window, event):
        if not self.ready:
            self.ready = True
            say("ready")
        return False

    def status(self, context, time):
        action = context.get_suggested_action() if self.kept else 0
        Gdk.drag_status(context, action, time)

    def on_motion(self, area, context, x, y, time):
        if self.kept is not None:
            self.status(context, time)
            return True
        if not self.asked:
            self.asked = True
            say("offered " + " ".join(t.name() for t in context.list_targets()))
            target = area.drag_dest_find_target(context, None)
            if target is None:
                Gdk.drag_status(context, 0, time)
                return False
            say("asked")
            area.drag_get_data(context, target, time)
        return True

    def on_data(self, area, context, x, y, data, info, time):
        if self.kept is None:
            raw = data.get_data() if data.get_length() > 0 else b""
            self.kept = bytes(raw)
            say("read-motion %d" % path_count(self.kept))
            if not self.dropped:
                self.status(context, time)
        if self.dropped:
            self.finish(context, time)

    def on_leave(self, area, context, time):
        GLib.timeout_add(LEFT_AFTER_MS, self.left_without_drop)

    def left_without_drop(self):
        if not self.dropped:
            say("left")
            Gtk.main_quit()
        return False

    def on_drop(self, area, context, x, y, time):
        self.dropped = True
        target = area.drag_dest_find_target(context, None)
        if target is not None:
            # Asked again as file managers do; the answer kept from the move is what is used.
            area.drag_get_data(context, target, time)
        if self.kept is not None:
            self.finish(context, time)
        return True

    def finish(self, context, time):
        if self.kept is None or self.finished:
            return
        self.finished = True
        names = path_count(self.kept) > 0
        action = context.get_selected_action() if names else 0
        say("action %d" % (int(action) >> 1))
        say("list-begin")
        say(self.kept.decode("utf-8", "replace"))
        say("list-end")
        Gtk.drag_finish(context, names, False, time)
        GLib.idle_add(Gtk.main_quit)

    def give_up(self):
        say("no drop")
        sys.exit(3)


def main():
    if len(sys.argv) != 5:
        print("usage: gtk_drop_probe.py X Y WIDTH HEIGHT", file=sys.stderr)
        return 2
    Probe(*(int(a) for a in sys.argv[1:5]))
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
