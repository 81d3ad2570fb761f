"""Properties over the wire: the store modes with their PropertyNotify
events, GetProperty's offsets and deletion, rotation, listing, and the
errors of bad requests in both byte orders.

Usage: test_properties.py VANTOR DISPLAY [SERVER OPTION...]
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

# Further arguments are server options.
VANTOR, DISPLAY, SERVER_ARGS = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

X_ChangeWindowAttributes, X_InternAtom = 2, 16
X_ChangeProperty, X_DeleteProperty, X_GetProperty, X_ListProperties = 18, 19, 20, 21
X_RotateProperties = 114
PropertyNotify = 28
CWEventMask, PropertyChangeMask = 1 << 11, 1 << 22
Replace, Prepend, Append = 0, 1, 2
XA_ATOM, XA_STRING, XA_INTEGER = 4, 31, 19
BadValue, BadAtom, BadMatch, BadLength = 2, 5, 8, 16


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


def sync(c):
    """A round trip: every earlier request has been executed."""
    intern(c, "PRIMARY", True)


def expect_error(c, code, value=None):
    p = c.read_packet()
    assert p.kind == "error", p.head[:4]
    assert p.head[1] == code, (p.head[1], code)
    if value is not None:
        assert p.card32(4) == value, (hex(p.card32(4)), hex(value))
    return p


def change(c, window, prop, mode, fmt, units, type_=XA_STRING):
    size = {8: "B", 16: "H", 32: "I"}[fmt]
    data = pack(c, "%d%s" % (len(units), size), *units)
    c.send_request(X_ChangeProperty, pack(c, "IIIB3xI", window, prop, type_, fmt, len(units)) + data, minor=mode)


def get(c, window, prop, offset=0, length=1000, delete=False, type_=0):
    """(type, format, bytes after, units) of a GetProperty reply."""
    c.send_request(X_GetProperty, pack(c, "IIIII", window, prop, type_, offset, length), minor=int(delete))
    r = c.read_reply()
    fmt = r.head[1]
    type_, after, n = struct.unpack(c.order + "III", r.head[8:20])
    units = ()
    if fmt:
        size = {8: "B", 16: "H", 32: "I"}[fmt]
        units = struct.unpack(c.order + "%d%s" % (n, size), r.extra[:n * fmt // 8])
    return type_, fmt, after, units


def select_properties(c):
    c.send_request(X_ChangeWindowAttributes, pack(c, "III", c.root, CWEventMask, PropertyChangeMask))
    sync(c)


def property_events(c, count):
    events = []
    for _ in range(count):
        p = c.read_packet()
        assert p.kind == "event" and p.head[0] & 0x7F == PropertyNotify, p.head[:4]
        window, atom, _time, state = struct.unpack(c.order + "IIIB", p.head[4:17])
        events.append((window, atom, state))
    return events


def server():
    return VantorServer(VANTOR, DISPLAY, SERVER_ARGS)


def test_modes_notify_and_other_byte_order():
    with server(), connect("l") as watcher, connect("B") as writer:
        select_properties(watcher)
        p = intern(writer, "VANTOR_TEST_P")
        change(writer, writer.root, p, Replace, 16, (1, 2, 0x1234))
        change(writer, writer.root, p, Append, 16, (5,))
        change(writer, writer.root, p, Prepend, 16, (0xABCD,))
        change(writer, writer.root, p, Append, 16, ())
        sync(writer)
        assert property_events(watcher, 4) == [(watcher.root, p, 0)] * 4
        # Written big-endian, read little-endian: the same units.
        assert get(watcher, watcher.root, p) == (XA_STRING, 16, 0, (0xABCD, 1, 2, 0x1234, 5))
        assert get(writer, writer.root, p)[3] == (0xABCD, 1, 2, 0x1234, 5)
        change(writer, writer.root, p, Append, 32, (7,))
        expect_error(writer, BadMatch)
        change(writer, writer.root, p, Replace, 32, (7, 8))
        assert get(writer, writer.root, p) == (XA_STRING, 32, 0, (7, 8))


def test_get_property_offsets_and_delete():
    with server(), connect("l") as c:
        select_properties(c)
        p = intern(c, "VANTOR_TEST_P")
        change(c, c.root, p, Replace, 32, (1, 2, 3))
        property_events(c, 1)
        assert get(c, c.root, p, 1, 1) == (XA_STRING, 32, 4, (2,))
        assert get(c, c.root, p, 0, 1 << 30) == (XA_STRING, 32, 0, (1, 2, 3))
        assert get(c, c.root, p, 1, 0xFFFFFFFF) == (XA_STRING, 32, 0, (2, 3))
        assert get(c, c.root, p, 0, 1, type_=XA_INTEGER) == (XA_STRING, 32, 12, ())
        for offset in (4, 0xFFFFFFFF):
            c.send_request(X_GetProperty, pack(c, "IIIII", c.root, p, 0, offset, 1))
            expect_error(c, BadValue, offset)
        # At the end: no value, nothing after, and deleted when asked; the
        # event comes before the reply.
        c.send_request(X_GetProperty, pack(c, "IIIII", c.root, p, 0, 3, 1), minor=1)
        assert property_events(c, 1) == [(c.root, p, 1)]
        r = c.read_reply()
        assert (r.head[1], r.card32(8), r.card32(12), r.card32(16)) == (32, XA_STRING, 0, 0), r.head
        assert get(c, c.root, p) == (0, 0, 0, ())


def test_rotate_list_and_delete():
    with server(), connect("l") as c:
        names = [intern(c, "VANTOR_ROT_%d" % i) for i in range(3)]
        for i, a in enumerate(names):
            change(c, c.root, a, Replace, 8, (ord("a") + i,))
        c.send_request(X_ListProperties, pack(c, "I", c.root))
        listed = c.read_reply().extra_words()
        assert listed.index(names[2]) < listed.index(names[1]) < listed.index(names[0]), listed
        select_properties(c)
        for delta, expected, events in ((1, "cab", 3), (3, "cab", 0), (-4, "abc", 3), (-32768, "cab", 3)):
            c.send_request(X_RotateProperties, pack(c, "IHh3I", c.root, 3, delta, *names))
            if events:
                assert [e[1] for e in property_events(c, events)] == names
            values = "".join(chr(get(c, c.root, a)[3][0]) for a in names)
            assert values == expected, (delta, values)
        c.send_request(X_RotateProperties, pack(c, "IHh2I", c.root, 2, 1, names[0], names[0]))
        expect_error(c, BadMatch)
        c.send_request(X_DeleteProperty, pack(c, "II", c.root, names[0]))
        assert property_events(c, 1) == [(c.root, names[0], 1)]
        assert get(c, c.root, names[0]) == (0, 0, 0, ())


def test_bad_requests_in_both_byte_orders():
    with server():
        for order in ("l", "B"):
            with connect(order) as c:
                p = intern(c, "VANTOR_TEST_P")
                c.send_request(X_ChangeProperty, pack(c, "IIIB3xI", c.root, p, XA_STRING, 8, 1) + b"x", minor=3)
                expect_error(c, BadValue, 3)
                c.send_request(X_ChangeProperty, pack(c, "IIIB3xI", c.root, p, XA_STRING, 12, 1) + b"x")
                expect_error(c, BadValue, 12)
                # Format 16 with three units takes exactly 8 words.
                c.send_request(X_ChangeProperty, pack(c, "IIIB3xI", c.root, p, XA_STRING, 16, 3) + b"\0" * 10)
                expect_error(c, BadLength)
                c.send_request(X_ChangeProperty, pack(c, "IIIB3xI", c.root, 0x7777, XA_STRING, 8, 0))
                expect_error(c, BadAtom, 0x7777)
                c.send_request(X_GetProperty, pack(c, "IIIII", c.root, p, 0x7778, 0, 1))
                expect_error(c, BadAtom, 0x7778)
                c.send_request(X_GetProperty, pack(c, "IIIII", c.root, p, 0, 0, 1), minor=2)
                expect_error(c, BadValue, 2)
                sync(c)


if __name__ == "__main__":
    run_cases([
        ("modes_notify_and_other_byte_order", test_modes_notify_and_other_byte_order),
        ("get_property_offsets_and_delete", test_get_property_offsets_and_delete),
        ("rotate_list_and_delete", test_rotate_list_and_delete),
        ("bad_requests_in_both_byte_orders", test_bad_requests_in_both_byte_orders),
    ])
