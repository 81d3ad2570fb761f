"""Atoms, selections between two clients and the server grab over the
wire, in both byte orders.

Usage: test_selections.py VANTOR DISPLAY [SERVER OPTION...]
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

# Further arguments are server options.
VANTOR, DISPLAY, SERVER_ARGS = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

X_InternAtom, X_GetAtomName = 16, 17
X_SetSelectionOwner, X_GetSelectionOwner, X_ConvertSelection = 22, 23, 24
X_GrabServer, X_UngrabServer = 36, 37
SelectionClear, SelectionRequest, SelectionNotify = 29, 30, 31
XA_PRIMARY, XA_STRING = 1, 31
BadValue, BadWindow, BadAtom = 2, 3, 5


def connect(order):
    c = XConnection.connect(DISPLAY, order)
    c.root = parse_connection_block(c.setup_reply.data, c.order)["screen_list"][0]["root"]
    return c


def pack(c, fmt, *values):
    return struct.pack(c.order + fmt, *values)


def intern(c, name, only_if_exists=False):
    name = name.encode()
    c.send_request(X_InternAtom, pack(c, "HH", len(name), 0) + name, minor=int(only_if_exists))
    return c.read_reply().card32(8)


def expect_error(c, code, value=None):
    p = c.read_packet()
    assert p.kind == "error", p.head[:4]
    assert p.head[1] == code, (p.head[1], code)
    if value is not None:
        assert p.card32(4) == value, (hex(p.card32(4)), hex(value))


def expect_event(c, kind, fmt):
    p = c.read_packet()
    assert p.kind == "event" and p.head[0] & 0x7F == kind, (p.head[:4], kind)
    return struct.unpack(c.order + fmt, p.head[4:4 + struct.calcsize(fmt)])


def set_owner(c, window, selection, time=0):
    """Sets the owner; returns once the server has executed it."""
    c.send_request(X_SetSelectionOwner, pack(c, "III", window, selection, time))
    intern(c, "PRIMARY", True)


def owner(c, selection):
    c.send_request(X_GetSelectionOwner, pack(c, "I", selection))
    return c.read_reply().card32(8)


def server_time(c):
    """The server's time now, from the PropertyNotify of a change on the root."""
    c.send_request(2, pack(c, "III", c.root, 1 << 11, 1 << 22))  # ChangeWindowAttributes: PropertyChange
    prop = intern(c, "VANTOR_CLOCK")
    c.send_request(18, pack(c, "IIIB3xI", c.root, prop, XA_STRING, 8, 0))  # ChangeProperty
    return expect_event(c, 28, "III")[2]


def server():
    return VantorServer(VANTOR, DISPLAY, SERVER_ARGS)


def test_atoms():
    with server(), connect("l") as a, connect("B") as b:
        name = "VANTOR_TEST_ATOM"
        assert intern(a, name, True) == 0
        atom = intern(a, name)
        assert atom > 68 and intern(b, name) == atom
        for c in (a, b):
            c.send_request(X_GetAtomName, pack(c, "I", atom))
            r = c.read_reply()
            n = struct.unpack(c.order + "H", r.head[8:10])[0]
            assert r.extra[:n] == name.encode(), r.extra
            c.send_request(X_GetAtomName, pack(c, "I", 0x6FFF))
            expect_error(c, BadAtom, 0x6FFF)
            c.send_request(X_InternAtom, pack(c, "HH", 1, 0) + b"x", minor=2)
            expect_error(c, BadValue, 2)


def test_selection_between_two_clients():
    with server(), connect("l") as a, connect("B") as b:
        sel = intern(a, "VANTOR_SELECTION")
        set_owner(a, a.root, sel)
        assert owner(b, sel) == b.root
        # b asks; the owner a gets the request.
        b.send_request(X_ConvertSelection, pack(b, "IIIII", b.root, sel, XA_STRING, XA_PRIMARY, 1234))
        time, own, requestor, selection, target, prop = expect_event(a, SelectionRequest, "IIIIII")
        assert (time, own, requestor, selection, target, prop) == (1234, a.root, b.root, sel, XA_STRING,
                                                                   XA_PRIMARY)
        # A time in the future changes nothing.
        set_owner(b, b.root, sel, (server_time(b) + 10000000) & 0xFFFFFFFF)
        assert owner(b, sel) == b.root
        assert a.nothing_arrives(0.2)
        # b takes it over: a hears of it.
        set_owner(b, b.root, sel)
        assert expect_event(a, SelectionClear, "III")[1:] == (a.root, sel)
        # Taking it again with a window of its own tells b nothing.
        set_owner(b, b.root, sel)
        assert owner(b, sel) == b.root and b.nothing_arrives(0.2)
        # Without an owner the requester is told at once.
        other = intern(a, "VANTOR_UNOWNED")
        a.send_request(X_ConvertSelection, pack(a, "IIIII", a.root, other, XA_STRING, XA_PRIMARY, 77))
        assert expect_event(a, SelectionNotify, "IIIII") == (77, a.root, other, XA_STRING, 0)
        a.send_request(X_ConvertSelection, pack(a, "IIIII", a.root, sel, 0x6FFF, XA_PRIMARY, 0))
        expect_error(a, BadAtom, XA_PRIMARY)
        a.send_request(X_SetSelectionOwner, pack(a, "III", 0x1234, sel, 0))
        expect_error(a, BadWindow, 0x1234)
    with server(), connect("l") as a:
        sel = intern(a, "VANTOR_SELECTION")
        with connect("l") as b:
            set_owner(b, b.root, sel)
            assert owner(b, sel) == b.root
        # The owner's connection closed.
        for _ in range(50):
            if owner(a, sel) == 0:
                break
        assert owner(a, sel) == 0


def test_destroyed_owner_window_and_window_properties():
    with server(), connect("l") as a, connect("B") as b:
        base = parse_connection_block(a.setup_reply.data, a.order)["resource_id_base"]
        win = base + 5
        # CreateWindow (CopyFromParent everything) and a property on it.
        a.send_request(1, pack(a, "IIhhHHHHII", win, a.root, 0, 0, 10, 10, 0, 1, 0, 0), minor=0)
        sel = intern(a, "VANTOR_SELECTION")
        set_owner(a, win, sel)
        assert owner(b, sel) == win
        prop = intern(a, "VANTOR_TEST_P")
        a.send_request(18, pack(a, "IIIB3xI", win, prop, XA_STRING, 8, 3) + b"abc")
        a.send_request(20, pack(a, "IIIII", win, prop, 0, 0, 1))
        r = a.read_reply()
        assert r.card32(8) == XA_STRING and r.extra[:3] == b"abc", r.head
        a.send_request(4, pack(a, "I", win))  # DestroyWindow
        intern(a, "PRIMARY", True)
        assert owner(b, sel) == 0


def test_grab_server_holds_other_clients():
    with server(), connect("l") as a, connect("B") as b:
        a.send_request(X_GrabServer)
        intern(a, "PRIMARY", True)
        seq = b.send_request(X_InternAtom, pack(b, "HH", 7, 0) + b"PRIMARY", minor=1)
        # b's own grab waits too and is counted once.
        b.send_request(X_GrabServer)
        seq2 = b.send_request(X_InternAtom, pack(b, "HH", 6, 0) + b"STRING", minor=1)
        assert b.nothing_arrives(0.5)
        assert intern(a, "STRING", True) == XA_STRING
        a.send_request(X_UngrabServer)
        r = b.read_reply()
        assert r.sequence == seq and r.card32(8) == XA_PRIMARY, (r.sequence, seq)
        r = b.read_reply()
        assert r.sequence == seq2 and r.card32(8) == XA_STRING, (r.sequence, seq2)
        # Now b holds the grab: a waits until b ungrabs.
        a.send_request(X_InternAtom, pack(a, "HH", 7, 0) + b"PRIMARY", minor=1)
        assert a.nothing_arrives(0.5)
        b.send_request(X_UngrabServer)
        assert a.read_reply().card32(8) == XA_PRIMARY


if __name__ == "__main__":
    run_cases([
        ("atoms", test_atoms),
        ("selection_between_two_clients", test_selection_between_two_clients),
        ("destroyed_owner_window_and_window_properties", test_destroyed_owner_window_and_window_properties),
        ("grab_server_holds_other_clients", test_grab_server_holds_other_clients),
    ])
