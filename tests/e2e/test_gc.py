"""Pixmaps and GCs over the wire: create, change, copy, dashes, clip
rectangles and free with every component but the font, and the error each
bad request gets, with its error value, in both byte orders.

Usage: test_gc.py VANTOR DISPLAY [SERVER OPTION...]
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

# Further arguments are server options.
VANTOR, DISPLAY, SERVER_ARGS = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

X_InternAtom = 16
X_CreatePixmap, X_FreePixmap, X_CreateGC, X_ChangeGC, X_CopyGC = 53, 54, 55, 56, 57
X_SetDashes, X_SetClipRectangles, X_FreeGC = 58, 59, 60
BadValue, BadPixmap, BadMatch, BadDrawable, BadGC, BadIDChoice, BadLength = 2, 4, 8, 9, 13, 14, 16
GCLineStyle, GCTile, GCFont, GCClipMask = 1 << 5, 1 << 10, 1 << 14, 1 << 19
ALL_BUT_FONT = 0x7FFFFF & ~GCFont


class Client:
    def __init__(self, order):
        self.c = XConnection.connect(DISPLAY, order)
        block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        screen = block["screen_list"][0]
        self.root, self.depth = screen["root"], screen["root_depth"]
        self.base = block["resource_id_base"]
        self.next_id = 1

    def new_id(self):
        self.next_id += 1
        return self.base + self.next_id

    def pack(self, fmt, *values):
        return struct.pack(self.c.order + fmt, *values)

    def send(self, opcode, data=b"", minor=0):
        return self.c.send_request(opcode, data, minor=minor)

    def sync(self):
        """A round trip; an error that arrives first fails the test."""
        self.send(X_InternAtom, self.pack("HH", 7, 0) + b"PRIMARY", minor=1)
        self.c.read_reply()

    def error(self, code, value=None):
        p = self.c.read_packet()
        assert p.kind == "error", ("no error", p.head[:4])
        assert p.head[1] == code, (p.head[1], code)
        if value is not None:
            assert p.card32(4) == value, (hex(p.card32(4)), hex(value))

    def pixmap(self, depth, width=8, height=8):
        pid = self.new_id()
        self.send(X_CreatePixmap, self.pack("IIHH", pid, self.root, width, height), minor=depth)
        return pid

    def gc(self, drawable, mask=0, values=()):
        gid = self.new_id()
        self.send(X_CreateGC, self.pack("III%dI" % len(values), gid, drawable, mask, *values))
        return gid

    def close(self):
        self.c.close()


def every_component(tile, stipple, clip):
    """Values for ALL_BUT_FONT in bit order."""
    return (6, 0xFF, 5, 7, 2, 1, 2, 1, 1, 1, tile, stipple, 3, 4,  # function .. tile-stipple origin
            1, 0, 1, 2, clip, 3, 5, 0)                             # subwindow mode .. arc mode


def server():
    return VantorServer(VANTOR, DISPLAY, SERVER_ARGS)


def test_every_component_but_the_font():
    with server():
        for order in ("l", "B"):
            x = Client(order)
            tile, stipple, clip = x.pixmap(x.depth), x.pixmap(1), x.pixmap(1, 16, 4)
            a = x.gc(x.root, ALL_BUT_FONT, every_component(tile, stipple, clip))
            b = x.gc(tile)
            x.send(X_ChangeGC, x.pack("II22I", b, ALL_BUT_FONT, *every_component(tile, stipple, clip)))
            x.send(X_CopyGC, x.pack("III", a, b, ALL_BUT_FONT))
            x.send(X_SetDashes, x.pack("IHH", a, 2, 3) + bytes([1, 2, 3]))
            x.send(X_SetClipRectangles, x.pack("IhhhhHHhhHH", a, 1, 1, 0, 0, 4, 4, 6, 0, 2, 4), minor=3)
            x.send(X_SetClipRectangles, x.pack("Ihh", b, 0, 0), minor=0)
            # Pixmaps in use by a GC may be freed; the GC keeps them.
            for pid in (tile, stipple, clip):
                x.send(X_FreePixmap, x.pack("I", pid))
            x.send(X_ChangeGC, x.pack("III", b, GCClipMask, 0))
            x.send(X_FreeGC, x.pack("I", a))
            x.send(X_FreeGC, x.pack("I", b))
            # A pixmap of depth 1 is always allowed.
            p1 = x.pixmap(1)
            g1 = x.gc(p1, 1 << 2, (1,))
            x.send(X_FreeGC, x.pack("I", g1))
            x.send(X_FreePixmap, x.pack("I", p1))
            x.sync()
            x.close()


def test_bad_requests_and_their_values():
    with server():
        for order in ("l", "B"):
            x = Client(order)
            g = x.gc(x.root)
            bitmap = x.pixmap(1)
            x.sync()
            cases = [
                (X_ChangeGC, x.pack("III", g, GCLineStyle, 3), 0, BadValue, 3),
                (X_ChangeGC, x.pack("III", g, 1, 16), 0, BadValue, 16),
                (X_ChangeGC, x.pack("III", g, 1 << 23, 0), 0, BadValue, 1 << 23),
                (X_ChangeGC, x.pack("IIII", g, 1 << 21, 0, 0)[:-4], 0, BadValue, 0),
                (X_ChangeGC, x.pack("IIII", g, GCLineStyle, 1, 1), 0, BadLength, None),
                (X_ChangeGC, x.pack("III", g, GCTile, 0x1DEAD), 0, BadPixmap, 0x1DEAD),
                (X_ChangeGC, x.pack("III", g, GCClipMask, 0x1DEAD), 0, BadPixmap, 0x1DEAD),
                (X_ChangeGC, x.pack("III", 0x1BEEF, 0, 0)[:-4], 0, BadGC, 0x1BEEF),
                (X_CreateGC, x.pack("IIII", x.new_id(), x.root, 1, 17), 0, BadValue, 17),
                (X_CreateGC, x.pack("III", x.new_id(), 0x1DEAD, 0), 0, BadDrawable, 0x1DEAD),
                (X_CreateGC, x.pack("III", 0x7, x.root, 0), 0, BadIDChoice, 0x7),
                (X_SetClipRectangles, x.pack("Ihh", g, 0, 0), 4, BadValue, 4),
                (X_SetClipRectangles, x.pack("IhhhhHHhhHH", g, 0, 0, 0, 0, 4, 4, 8, 0, 4, 5), 3, BadMatch, None),
                (X_SetClipRectangles, x.pack("IhhI", g, 0, 0, 0), 0, BadLength, None),
                (X_SetDashes, x.pack("IHH", g, 0, 0), 0, BadValue, 0),
                (X_SetDashes, x.pack("IHH", g, 0, 2) + b"\1\0", 0, BadValue, 0),
                (X_CreatePixmap, x.pack("IIHH", x.new_id(), x.root, 8, 8), 7, BadValue, 7),
                (X_CreatePixmap, x.pack("IIHH", x.new_id(), x.root, 0, 8), 1, BadValue, 0),
                (X_CreatePixmap, x.pack("IIHH", x.new_id(), 0x1DEAD, 8, 8), 1, BadDrawable, 0x1DEAD),
                (X_FreePixmap, x.pack("I", 0x1DEAD), 0, BadPixmap, 0x1DEAD),
                (X_FreeGC, x.pack("I", 0x1DEAD), 0, BadGC, 0x1DEAD),
            ]
            if x.depth != 1:
                # A tile must have the GC's depth; GCs of other depths do not copy.
                g1 = x.gc(bitmap)
                cases += [
                    (X_ChangeGC, x.pack("III", g, GCTile, bitmap), 0, BadMatch, None),
                    (X_CopyGC, x.pack("III", g, g1, 1), 0, BadMatch, None),
                ]
            for opcode, data, minor, code, value in cases:
                x.send(opcode, data, minor=minor)
                try:
                    x.error(code, value)
                except AssertionError as e:
                    raise AssertionError("opcode %d %s: %s" % (opcode, order, e))
            x.sync()
            x.close()


if __name__ == "__main__":
    run_cases([
        ("every_component_but_the_font", test_every_component_but_the_font),
        ("bad_requests_and_their_values", test_bad_requests_and_their_values),
    ])
