"""Cursors, QueryBestSize, the screen saver, host access and client control
against the server program on the test board, with the raw protocol client
in both byte orders: glyph cursors from the cursor font and cursors from
bitmaps with their errors, RecolorCursor and FreeCursor, QueryBestSize,
Get/Set/ForceScreenSaver, ChangeHosts and ListHosts, ChangeAccessControl,
SetCloseDownMode with KillClient AllTemporary, KillClient of another client
and of the requester.

Usage: test_cursors.py VANTOR DISPLAY
"""

import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])

X_CreateWindow, X_ChangeWindowAttributes, X_MapWindow, X_GetGeometry = 1, 2, 8, 14
X_GetInputFocus, X_OpenFont, X_CreatePixmap = 43, 45, 53
(X_CreateCursor, X_CreateGlyphCursor, X_FreeCursor, X_RecolorCursor, X_QueryBestSize) = range(93, 98)
X_SetScreenSaver, X_GetScreenSaver, X_ChangeHosts, X_ListHosts = 107, 108, 109, 110
X_SetAccessControl, X_SetCloseDownMode, X_KillClient, X_ForceScreenSaver = 111, 112, 113, 115
BadValue, BadPixmap, BadCursor, BadFont, BadMatch = 2, 4, 6, 7, 8
BadDrawable, BadIDChoice, BadLength = 9, 14, 16
CWEventMask, CWCursor = 1 << 11, 1 << 14
VisibilityChangeMask = 1 << 16
VisibilityNotify = 15
RetainTemporary = 2


class Client:
    """A connection with the first screen's facts and a resource-ID counter."""

    def __init__(self, order="l"):
        self.c = XConnection.connect(DISPLAY, order)
        block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        self.screen = block["screen_list"][0]
        self.root = self.screen["root"]
        self.base = block["resource_id_base"]
        self.mask = block["resource_id_mask"]
        self.next_id = 1
        self.events = []

    def close(self):
        self.c.close()

    def new_id(self):
        self.next_id += 1
        return self.base | self.next_id

    def pack(self, fmt, *values):
        return struct.pack(self.c.order + fmt, *values)

    def request(self, op, data=b"", minor=0, **kw):
        return self.c.send_request(op, data, minor=minor, **kw)

    def reply(self, op, data=b"", minor=0):
        seq = self.request(op, data, minor)
        p = self.next_packet()
        assert p.kind == "reply" and p.sequence == seq, (op, p.kind, p.head[:12])
        return p

    def error(self, op, data=b"", minor=0, **kw):
        """Sends the request and returns (error code, bad value) of the error it must get."""
        seq = self.request(op, data, minor, **kw)
        p = self.next_packet()
        assert p.kind == "error" and p.sequence == seq, (op, p.kind, p.head[:12])
        assert p.head[10] == op, p.head[:12]
        return p.head[1], p.card32(4)

    def next_packet(self):
        while True:
            p = self.c.read_packet()
            if p.kind != "event":
                return p
            self.events.append(p)

    def ok(self, op, data=b"", minor=0):
        """Sends a request that must succeed: a round trip shows no error came."""
        self.request(op, data, minor)
        self.reply(X_GetInputFocus)

    def open_font(self, name=b"cursor"):
        fid = self.new_id()
        self.ok(X_OpenFont, self.pack("IHxx", fid, len(name)) + name)
        return fid

    def glyph_cursor_data(self, cid, font, char, mask_font, mask_char):
        return self.pack("IIIHH6H", cid, font, mask_font, char, mask_char, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF)

    def pixmap(self, depth, width, height):
        pid = self.new_id()
        self.ok(X_CreatePixmap, self.pack("IIHH", pid, self.root, width, height), minor=depth)
        return pid

    def cursor_data(self, cid, source, mask, x, y):
        return self.pack("III6HHH", cid, source, mask, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, x, y)

    def window(self, mask=0, values=(), cls=1, w=20, h=20):
        wid = self.new_id()
        data = self.pack("IIhhHHHHII", wid, self.root, 10, 10, w, h, 0, cls, 0, mask)
        data += b"".join(self.pack("I", v) for v in values)
        self.ok(X_CreateWindow, data, minor=0)
        return wid

    def screen_saver(self):
        r = self.reply(X_GetScreenSaver)
        timeout, interval = struct.unpack(self.c.order + "HH", r.head[8:12])
        return timeout, interval, r.head[12], r.head[13]

    def hosts(self):
        r = self.reply(X_ListHosts)
        count = struct.unpack(self.c.order + "H", r.head[8:10])[0]
        out, p = [], 0
        for _ in range(count):
            family, length = r.extra[p], struct.unpack(self.c.order + "H", r.extra[p + 2:p + 4])[0]
            out.append((family, bytes(r.extra[p + 4:p + 4 + length])))
            p += 4 + ((length + 3) & ~3)
        return r.head[1], out


def server():
    return VantorServer(VANTOR, DISPLAY)


def test_glyph_cursors():
    with server() as srv:
        for order in ("l", "B"):
            cl = Client(order)
            font = cl.open_font()
            cur, again = cl.new_id(), cl.new_id()
            # The cursor font's "X_cursor" pair, twice (one shared bitmap), and a
            # glyph with its mask from another font.
            cl.ok(X_CreateGlyphCursor, cl.glyph_cursor_data(cur, font, 0, font, 1))
            cl.ok(X_CreateGlyphCursor, cl.glyph_cursor_data(again, font, 0, font, 1))
            fixed = cl.open_font(b"fixed")
            other = cl.new_id()
            cl.ok(X_CreateGlyphCursor, cl.glyph_cursor_data(other, font, 68, fixed, ord("A")))
            no_mask = cl.new_id()
            cl.ok(X_CreateGlyphCursor, cl.glyph_cursor_data(no_mask, font, 68, 0, 0))
            win = cl.window(CWCursor, [cur])
            cl.ok(X_RecolorCursor, cl.pack("I6H", cur, 0xFFFF, 0, 0, 0, 0, 0xFFFF))
            cl.ok(X_FreeCursor, cl.pack("I", cur))
            # The window keeps its reference; the ID is gone.
            assert cl.error(X_RecolorCursor, cl.pack("I6H", cur, 0, 0, 0, 0, 0, 0)) == (BadCursor, cur)
            assert cl.error(X_FreeCursor, cl.pack("I", cur)) == (BadCursor, cur)
            cl.ok(X_ChangeWindowAttributes, cl.pack("III", win, CWCursor, again))
            bad_font = cl.base | 0x7777
            for data, want in [
                (cl.glyph_cursor_data(cl.new_id(), bad_font, 0, 0, 0), (BadFont, bad_font)),
                (cl.glyph_cursor_data(cl.new_id(), font, 0, bad_font, 1), (BadFont, bad_font)),
                (cl.glyph_cursor_data(cl.new_id(), font, 1000, font, 1), (BadValue, 1000)),
                (cl.glyph_cursor_data(cl.new_id(), font, 0, fixed, 0x1234), (BadValue, 0x1234)),
                (cl.glyph_cursor_data(other, font, 0, font, 1), (BadIDChoice, other)),
                (cl.glyph_cursor_data(1, font, 0, font, 1), (BadIDChoice, 1)),
            ]:
                assert cl.error(X_CreateGlyphCursor, data) == want, (order, want)
            code, _ = cl.error(X_CreateGlyphCursor, cl.glyph_cursor_data(cl.new_id(), font, 0, font, 1)[:24])
            assert code == BadLength
            cl.close()
        assert srv.alive(), srv.output()
        assert "(stub)" not in "".join(l for l in srv.output().splitlines(True) if "ursor" in l), srv.output()


def test_cursors_from_bitmaps():
    with server():
        for order in ("l", "B"):
            cl = Client(order)
            src = cl.pixmap(1, 16, 16)
            msk = cl.pixmap(1, 16, 16)
            small = cl.pixmap(1, 8, 8)
            deep = cl.pixmap(cl.screen["root_depth"], 16, 16)
            cur = cl.new_id()
            cl.ok(X_CreateCursor, cl.cursor_data(cur, src, msk, 3, 4))
            # A hot spot on the far edge is allowed; no mask is allowed.
            edge = cl.new_id()
            cl.ok(X_CreateCursor, cl.cursor_data(edge, src, 0, 16, 16))
            no_pixmap = cl.base | 0x6666
            for data, want in [
                (cl.cursor_data(cl.new_id(), src, msk, 17, 0), (BadMatch, None)),
                (cl.cursor_data(cl.new_id(), src, msk, 0, 17), (BadMatch, None)),
                (cl.cursor_data(cl.new_id(), deep, 0, 0, 0), (BadMatch, None)),
                (cl.cursor_data(cl.new_id(), src, small, 0, 0), (BadMatch, None)),
                (cl.cursor_data(cl.new_id(), src, deep, 0, 0), (BadMatch, None)),
                (cl.cursor_data(cl.new_id(), no_pixmap, msk, 0, 0), (BadPixmap, no_pixmap)),
                (cl.cursor_data(cl.new_id(), src, no_pixmap, 0, 0), (BadPixmap, no_pixmap)),
                (cl.cursor_data(cur, src, msk, 0, 0), (BadIDChoice, cur)),
            ]:
                code, value = cl.error(X_CreateCursor, data)
                assert code == want[0] and (want[1] is None or value == want[1]), (order, code, value, want)
            assert cl.error(X_CreateCursor, cl.cursor_data(cl.new_id(), src, msk, 0, 0) + b"\0" * 4)[0] == BadLength
            assert cl.error(X_RecolorCursor, cl.pack("I6H", cur, 0, 0, 0, 0, 0, 0) + b"\0" * 4)[0] == BadLength
            cl.ok(X_FreeCursor, cl.pack("I", cur))
            cl.ok(X_FreeCursor, cl.pack("I", edge))
            assert cl.error(X_FreeCursor, cl.pack("I", src)) == (BadCursor, src)
            cl.close()


def test_query_best_size():
    with server():
        for order in ("l", "B"):
            cl = Client(order)
            input_only = cl.window(cls=2)

            def best(cls, drawable, w, h):
                r = cl.reply(X_QueryBestSize, cl.pack("IHH", drawable, w, h), minor=cls)
                return struct.unpack(cl.c.order + "HH", r.head[8:12])

            # The board's cursor is at most 64 x 64; tiles and stipples take any size.
            assert best(0, cl.root, 100, 30) == (64, 30)
            assert best(0, input_only, 10, 200) == (10, 64)
            assert best(1, cl.root, 0, 0) == (1, 1)
            assert best(2, cl.root, 33, 7) == (33, 7)
            assert cl.error(X_QueryBestSize, cl.pack("IHH", cl.root, 1, 1), minor=3) == (BadValue, 3)
            assert cl.error(X_QueryBestSize, cl.pack("IHH", input_only, 1, 1), minor=1)[0] == BadMatch
            missing = cl.base | 0x5555
            assert cl.error(X_QueryBestSize, cl.pack("IHH", missing, 1, 1), minor=0) == (BadDrawable, missing)
            cl.close()


def test_screen_saver():
    with server():
        for order in ("l", "B"):
            cl = Client(order)
            assert cl.screen_saver() == (600, 600, 1, 1)
            cl.ok(X_SetScreenSaver, cl.pack("hhBBxx", 10, 5, 0, 0))
            assert cl.screen_saver() == (10, 5, 0, 0)
            cl.ok(X_SetScreenSaver, cl.pack("hhBBxx", -1, -1, 2, 2))
            assert cl.screen_saver() == (600, 600, 1, 1)
            for data, value in [
                (cl.pack("hhBBxx", -2, 0, 0, 0), 0xFFFFFFFE),
                (cl.pack("hhBBxx", 0, -3, 0, 0), 0xFFFFFFFD),
                (cl.pack("hhBBxx", 0, 0, 3, 0), 3),
                (cl.pack("hhBBxx", 0, 0, 0, 4), 4),
            ]:
                assert cl.error(X_SetScreenSaver, data) == (BadValue, value), (order, value)
            assert cl.screen_saver() == (600, 600, 1, 1)
            assert cl.error(X_ForceScreenSaver, minor=2) == (BadValue, 2)
            assert cl.error(X_GetScreenSaver, b"\0" * 4)[0] == BadLength
            # Forcing the saver on covers the screen (the board cannot blank,
            # so the saver's window goes on top); resetting uncovers it.
            win = cl.window(CWEventMask, [VisibilityChangeMask])
            cl.ok(X_MapWindow, cl.pack("I", win))
            cl.events.clear()
            cl.ok(X_ForceScreenSaver, minor=1)
            states = [e.head[8] for e in cl.events if e.head[0] & 0x7F == VisibilityNotify]
            assert states == [2], states  # FullyObscured
            cl.events.clear()
            cl.ok(X_ForceScreenSaver, minor=0)
            states = [e.head[8] for e in cl.events if e.head[0] & 0x7F == VisibilityNotify]
            assert states == [0], states  # Unobscured
            cl.close()


def test_hosts_and_access_control():
    with server():
        for order in ("l", "B"):
            cl = Client(order)
            enabled, before = cl.hosts()
            assert enabled == 1
            addr = bytes([10, 1, 2, 3])
            cl.ok(X_ChangeHosts, cl.pack("BxH", 0, 4) + addr, minor=0)
            enabled, hosts = cl.hosts()
            assert hosts[0] == (0, addr) and hosts[1:] == before, hosts
            cl.ok(X_ChangeHosts, cl.pack("BxH", 0, 4) + addr, minor=1)
            assert cl.hosts() == (1, before)
            for data, minor, value in [
                (cl.pack("BxH", 0, 5) + addr + b"\x04", 0, 5),
                (cl.pack("BxH", 7, 4) + addr, 0, 7),
                (cl.pack("BxH", 0, 4) + addr, 2, 2),
            ]:
                assert cl.error(X_ChangeHosts, data, minor=minor) == (BadValue, value), (order, value)
            # The address must fill the request exactly.
            assert cl.error(X_ChangeHosts, cl.pack("BxH", 0, 4) + addr + b"\0" * 4)[0] == BadLength
            assert cl.error(X_ChangeHosts, cl.pack("BxH", 0, 8) + addr)[0] == BadLength
            cl.ok(X_SetAccessControl, minor=0)
            assert cl.hosts() == (0, before)
            cl.ok(X_SetAccessControl, minor=1)
            assert cl.hosts()[0] == 1
            assert cl.error(X_SetAccessControl, minor=2) == (BadValue, 2)
            assert cl.error(X_ListHosts, b"\0" * 4)[0] == BadLength
            cl.close()


def test_close_down_mode_and_kill_client():
    with server() as srv:
        for order in ("l", "B"):
            keeper = Client(order)
            assert keeper.error(X_SetCloseDownMode, minor=3) == (BadValue, 3)
            keeper.ok(X_SetCloseDownMode, minor=RetainTemporary)
            kept = keeper.pixmap(1, 4, 4)
            keeper.close()
            cl = Client(order)
            # The departed client's pixmap stays until KillClient AllTemporary.
            cl.reply(X_GetGeometry, cl.pack("I", kept))
            cl.ok(X_KillClient, cl.pack("I", 0))
            assert cl.error(X_GetGeometry, cl.pack("I", kept)) == (BadDrawable, kept)
            # KillClient of a live client's resource closes that client.
            victim = Client(order)
            vp = victim.pixmap(1, 4, 4)
            cl.ok(X_KillClient, cl.pack("I", vp))
            assert victim.c.is_closed(), order
            missing = cl.base | 0x4444
            assert cl.error(X_KillClient, cl.pack("I", missing)) == (BadValue, missing)
            # A client that names its own resource closes itself.
            own = cl.pixmap(1, 4, 4)
            cl.request(X_KillClient, cl.pack("I", own))
            assert cl.c.is_closed(), order
        assert srv.alive(), srv.output()


run_cases([
    ("glyph_cursors", test_glyph_cursors),
    ("cursors_from_bitmaps", test_cursors_from_bitmaps),
    ("query_best_size", test_query_best_size),
    ("screen_saver", test_screen_saver),
    ("hosts_and_access_control", test_hosts_and_access_control),
    ("close_down_mode_and_kill_client", test_close_down_mode_and_kill_client),
])
