"""Input over the wire on the test board: the core devices in the set-up
block, the input focus with its FocusIn and FocusOut events and its
reversion when the focus window is unmapped, QueryPointer, WarpPointer,
pointer and keyboard grabs between clients with their crossing events,
a closing client's synchronous grab, passive key grabs and AllowEvents.

Usage: test_input.py VANTOR DISPLAY
"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])

X_CreateWindow, X_ChangeWindowAttributes, X_MapWindow, X_UnmapWindow = 1, 2, 8, 10
X_GrabPointer, X_UngrabPointer, X_GrabKeyboard, X_GrabKey, X_AllowEvents = 26, 27, 31, 33, 35
X_GrabButton, X_UngrabButton = 28, 29
X_QueryPointer, X_WarpPointer, X_SetInputFocus, X_GetInputFocus = 38, 41, 42, 43
CWEventMask = 0x800
EnterWindowMask, LeaveWindowMask, FocusChangeMask = 1 << 4, 1 << 5, 1 << 21
EnterNotify, LeaveNotify, FocusIn, FocusOut = 7, 8, 9, 10
NotifyNormal, NotifyGrab, NotifyUngrab = 0, 1, 2
NotifyAncestor, NotifyVirtual, NotifyInferior, NotifyNonlinear, NotifyNonlinearVirtual = 0, 1, 2, 3, 4
NotifyPointer, NotifyPointerRoot, NotifyDetailNone = 5, 6, 7
RevertToNone, RevertToPointerRoot, RevertToParent = 0, 1, 2
GrabModeSync, GrabModeAsync = 0, 1
GrabSuccess, AlreadyGrabbed, GrabNotViewable, GrabFrozen = 0, 1, 3, 4
BadValue, BadWindow, BadMatch, BadAccess = 2, 3, 8, 10
PointerRoot = 1


def server():
    return VantorServer(VANTOR, DISPLAY)


class Client:
    """A connection with the input requests; events are logged on sync()."""

    def __init__(self, order="l"):
        self.c = XConnection.connect(DISPLAY, order)
        self.block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        self.base = self.block["resource_id_base"]
        self.root = self.block["screen_list"][0]["root"]
        self.next_id = 0
        self.pending = []

    def reply(self):
        """The next reply; events and errors before it wait for sync()."""
        while True:
            p = self.c.read_packet()
            if p.kind == "reply":
                return p
            self.pending.append(p)

    def close(self):
        self.c.close()

    def pack(self, fmt, *values):
        return struct.pack(self.c.order + fmt, *values)

    def window(self, x, y, w, h, mask=0, parent=None):
        self.next_id += 1
        wid = self.base | self.next_id
        data = self.pack("IIhhHHHHII", wid, parent or self.root, x, y, w, h, 0, 1, 0, CWEventMask) + \
            self.pack("I", mask)
        self.c.send_request(X_CreateWindow, data, minor=0)
        return wid

    def map(self, wid):
        self.c.send_request(X_MapWindow, self.pack("I", wid))

    def unmap(self, wid):
        self.c.send_request(X_UnmapWindow, self.pack("I", wid))

    def select(self, wid, mask):
        self.c.send_request(X_ChangeWindowAttributes, self.pack("III", wid, CWEventMask, mask))

    def sync(self):
        """Events and errors up to the reply of a round trip."""
        seq = self.c.send_request(X_GetInputFocus)
        packets, self.pending = self.pending, []
        while True:
            p = self.c.read_packet()
            if p.kind == "reply" and p.sequence == seq:
                return packets
            packets.append(p)

    def input_focus(self):
        self.c.send_request(X_GetInputFocus)
        r = self.reply()
        return r.card32(8), r.head[1]

    def set_focus(self, focus, revert_to, time=0):
        self.c.send_request(X_SetInputFocus, self.pack("II", focus, time), minor=revert_to)

    def query_pointer(self, wid):
        self.c.send_request(X_QueryPointer, self.pack("I", wid))
        r = self.reply()
        root, child = r.card32(8), r.card32(12)
        root_x, root_y, win_x, win_y, mask = struct.unpack(self.c.order + "hhhhH", r.head[16:26])
        return {"same_screen": r.head[1], "root": root, "child": child, "root_x": root_x, "root_y": root_y,
                "win_x": win_x, "win_y": win_y, "mask": mask}

    def grab_pointer(self, wid, pointer_mode=GrabModeAsync, keyboard_mode=GrabModeAsync, mask=0, time=0):
        self.c.send_request(X_GrabPointer, self.pack("IHBBIII", wid, mask, pointer_mode, keyboard_mode, 0, 0, time))
        return self.reply().head[1]

    def grab_keyboard(self, wid, pointer_mode=GrabModeAsync, keyboard_mode=GrabModeAsync):
        self.c.send_request(X_GrabKeyboard, self.pack("IIBBxx", wid, 0, pointer_mode, keyboard_mode))
        return self.reply().head[1]


def crossing(packets, order):
    """(type, window, detail, mode) of the crossing and focus events."""
    out = []
    for p in packets:
        kind = p.head[0] & 0x7F
        if kind in (EnterNotify, LeaveNotify):
            out.append((kind, p.card32(12), p.head[1], p.head[30]))
        elif kind in (FocusIn, FocusOut):
            out.append((kind, p.card32(4), p.head[1], p.head[8]))
    return out


def errors(packets):
    return [p.head[1] for p in packets if p.kind == "error"]


def test_devices_in_the_setup_block():
    with server():
        for order in ("l", "B"):
            c = Client(order)
            # The US map of the input module's keyboard.
            assert (c.block["min_keycode"], c.block["max_keycode"]) == (8, 127), c.block
            c.close()


def test_focus_events_and_reversion():
    with server():
        a = Client()
        outer = a.window(100, 100, 400, 400, FocusChangeMask)
        inner = a.window(10, 10, 100, 100, FocusChangeMask, parent=outer)
        a.map(outer)
        a.map(inner)
        a.select(a.root, FocusChangeMask)
        assert errors(a.sync()) == []
        assert a.input_focus() == (PointerRoot, RevertToNone)
        # The pointer is at the screen's centre, in outer (not inner).
        a.set_focus(inner, RevertToParent)
        got = crossing(a.sync(), a.c.order)
        assert got == [(FocusOut, outer, NotifyPointer, NotifyNormal),
                       (FocusOut, a.root, NotifyPointer, NotifyNormal),
                       (FocusOut, a.root, NotifyPointerRoot, NotifyNormal),
                       (FocusIn, a.root, NotifyNonlinearVirtual, NotifyNormal),
                       (FocusIn, outer, NotifyNonlinearVirtual, NotifyNormal),
                       (FocusIn, inner, NotifyNonlinear, NotifyNormal)], got
        assert a.input_focus() == (inner, RevertToParent)
        # Unmapping the focus window gives the focus to its parent.
        a.unmap(inner)
        got = crossing(a.sync(), a.c.order)
        assert got == [(FocusOut, inner, NotifyAncestor, NotifyNormal),
                       (FocusIn, outer, NotifyInferior, NotifyNormal)], got
        assert a.input_focus() == (outer, RevertToNone)
        a.close()


def test_focus_request_errors_in_both_byte_orders():
    with server():
        for order in ("l", "B"):
            c = Client(order)
            hidden = c.window(0, 0, 10, 10)
            c.set_focus(hidden, RevertToParent)
            c.set_focus(c.root, 7)
            c.set_focus(0x7654321 | c.base, RevertToParent)
            assert errors(c.sync()) == [BadMatch, BadValue, BadWindow]
            # A time later than the server's is ignored.
            c.map(hidden)
            c.set_focus(hidden, RevertToNone, time=0x7FFFFFFF)
            assert errors(c.sync()) == []
            assert c.input_focus()[0] == PointerRoot
            c.close()


def test_query_and_warp_pointer():
    with server():
        for order in ("l", "B"):
            c = Client(order)
            win = c.window(300, 200, 200, 200)
            c.map(win)
            c.sync()
            q = c.query_pointer(c.root)
            assert (q["root"], q["root_x"], q["root_y"]) == (c.root, 400, 300), q
            assert q["same_screen"] == 1 and q["child"] == win and q["mask"] == 0, q
            q = c.query_pointer(win)
            assert (q["win_x"], q["win_y"], q["child"]) == (100, 100, 0), q
            c.c.send_request(X_WarpPointer, c.pack("IIhhHHhh", 0, 0x7654321 | c.base, 0, 0, 0, 0, 5, 5))
            c.c.send_request(X_WarpPointer, c.pack("IIhhHHhh", 0x7654321 | c.base, 0, 0, 0, 0, 0, 5, 5))
            c.c.send_request(X_QueryPointer, c.pack("I", 0x7654321 | c.base))
            assert errors(c.sync()) == [BadWindow, BadWindow, BadWindow]
            # A source window that does not hold the pointer stops the warp.
            corner = c.window(0, 0, 50, 50)
            c.map(corner)
            c.c.send_request(X_WarpPointer, c.pack("IIhhHHhh", corner, c.root, 0, 0, 0, 0, 10, 10))
            assert errors(c.sync()) == []
            assert c.query_pointer(c.root)["root_x"] == 400
            c.close()


def test_pointer_grabs_between_clients():
    with server():
        a, b = Client(), Client("B")
        target = a.window(300, 200, 200, 200)
        elsewhere = a.window(0, 0, 100, 100)
        a.map(target)
        a.map(elsewhere)
        a.sync()
        b.select(target, EnterWindowMask | LeaveWindowMask)
        b.select(elsewhere, EnterWindowMask | LeaveWindowMask)
        b.sync()
        assert a.grab_pointer(elsewhere) == GrabSuccess
        assert b.grab_pointer(target) == AlreadyGrabbed
        got = crossing(b.sync(), b.c.order)
        assert got == [(LeaveNotify, target, NotifyNonlinear, NotifyGrab),
                       (EnterNotify, elsewhere, NotifyNonlinear, NotifyGrab)], got
        a.c.send_request(X_UngrabPointer, a.pack("I", 0))
        a.sync()
        got = crossing(b.sync(), b.c.order)
        assert got == [(LeaveNotify, elsewhere, NotifyNonlinear, NotifyUngrab),
                       (EnterNotify, target, NotifyNonlinear, NotifyUngrab)], got
        hidden = a.window(0, 0, 10, 10)
        a.sync()
        assert b.grab_pointer(hidden) == GrabNotViewable
        assert b.grab_pointer(target) == GrabSuccess
        a.close()
        b.close()


def test_a_closing_client_releases_its_synchronous_grab():
    with server():
        a, b = Client(), Client()
        win = b.window(300, 200, 200, 200)
        b.map(win)
        b.sync()
        # a's synchronous keyboard grab freezes the pointer for everyone else.
        assert a.grab_keyboard(win, pointer_mode=GrabModeSync, keyboard_mode=GrabModeSync) == GrabSuccess
        assert b.grab_pointer(win) == GrabFrozen
        assert b.grab_keyboard(win) == AlreadyGrabbed
        a.close()
        # The close may be noticed after b's next request; it must come.
        deadline = time.monotonic() + 5
        while b.grab_pointer(win) != GrabSuccess:
            assert time.monotonic() < deadline, "the pointer stayed frozen"
            time.sleep(0.05)
        assert b.grab_keyboard(win) == GrabSuccess
        b.close()


def test_passive_grabs_and_allow_events():
    with server():
        a, b = Client(), Client()
        win = a.window(300, 200, 200, 200)
        a.map(win)
        a.sync()
        grab_key = lambda c, key, mods: c.c.send_request(  # noqa: E731
            X_GrabKey, c.pack("IHBBBxxx", win, mods, key, GrabModeAsync, GrabModeAsync), minor=0)
        grab_key(a, 0, 0x8000)              # AnyKey, AnyModifier
        grab_key(a, 30, 1)                  # the same client may overlap
        assert errors(a.sync()) == []
        grab_key(b, 30, 4)
        grab_key(b, 200, 0)                 # outside the key range
        grab_key(b, 30, 0x100)              # no such modifier bit
        assert errors(b.sync()) == [BadAccess, BadValue, BadValue]
        b.c.send_request(X_AllowEvents, b.pack("I", 0), minor=8)
        b.c.send_request(X_AllowEvents, b.pack("I", 0), minor=1)  # no grab: nothing
        assert errors(b.sync()) == [BadValue]
        # Button grabs: a wildcard of a covers b's button; an ungrab of part
        # of a's wildcard leaves b still refused for the rest.
        grab_button = lambda c, button, mods: c.c.send_request(  # noqa: E731
            X_GrabButton, c.pack("IHBBIIBxH", win, 0, GrabModeAsync, GrabModeAsync, 0, 0, button, mods), minor=0)
        grab_button(a, 0, 0x8000)
        a.c.send_request(X_UngrabButton, a.pack("IHxx", win, 1), minor=1)  # button 1 with Shift
        assert errors(a.sync()) == []
        grab_button(b, 2, 0)
        grab_button(b, 3, 1)
        grab_button(b, 1, 1)                # the part a gave up
        assert errors(b.sync()) == [BadAccess, BadAccess]
        a.close()
        b.close()


def test_allow_events_thaws_the_keyboard():
    with server():
        a, b = Client(), Client("B")
        win = b.window(300, 200, 200, 200)
        b.map(win)
        b.sync()
        # a's pointer grab freezes the keyboard for others until AllowEvents.
        assert a.grab_pointer(win, pointer_mode=GrabModeSync, keyboard_mode=GrabModeSync) == GrabSuccess
        assert b.grab_keyboard(win) == GrabFrozen
        b.c.send_request(X_AllowEvents, b.pack("I", 0), minor=3)  # not b's grab: nothing
        assert b.grab_keyboard(win) == GrabFrozen
        a.c.send_request(X_AllowEvents, a.pack("I", 0), minor=3)  # AsyncKeyboard
        a.sync()
        assert b.grab_keyboard(win) == GrabSuccess
        a.close()
        b.close()


run_cases([(name, fn) for name, fn in list(globals().items()) if name.startswith("test_")])
