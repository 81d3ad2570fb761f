"""Windows over the wire on the test board: the root window and its tile,
create, map, unmap, configure, restack, reparent and destroy with their
events, Expose rectangles against a model of what is visible, a window
manager redirecting a second client, and request errors in both byte
orders.

Usage: test_windows.py VANTOR DISPLAY
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import ServerFailed, VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])
FBSNAP = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(VANTOR))), "tools", "fbsnap", "fbsnap")

(X_CreateWindow, X_ChangeWindowAttributes, X_GetWindowAttributes, X_DestroyWindow, X_DestroySubwindows,
 X_ChangeSaveSet, X_ReparentWindow, X_MapWindow, X_MapSubwindows, X_UnmapWindow, X_UnmapSubwindows,
 X_ConfigureWindow, X_CirculateWindow, X_GetGeometry, X_QueryTree) = range(1, 16)
X_TranslateCoords = 40

CWBackPixel, CWBorderPixel, CWOverrideRedirect, CWEventMask = 0x2, 0x8, 0x200, 0x800
CWX, CWY, CWWidth, CWHeight, CWBorderWidth, CWSibling, CWStackMode = 1, 2, 4, 8, 16, 32, 64
ExposureMask, StructureNotifyMask = 1 << 15, 1 << 17
SubstructureNotifyMask, SubstructureRedirectMask = 1 << 19, 1 << 20
Above, Below, TopIf, BottomIf, Opposite = range(5)

CreateNotify, DestroyNotify, UnmapNotify, MapNotify, MapRequest = 16, 17, 18, 19, 20
ReparentNotify, ConfigureNotify, ConfigureRequest, Expose = 21, 22, 23, 12
BadValue, BadWindow, BadMatch, BadAccess, BadLength = 2, 3, 8, 10, 16


FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")
TRUECOLOR = os.path.join(FIXTURES, "ddx", "Vantor-truecolor.ini")


class server:
    """The server on DISPLAY; when another test holds that display (runs of
    the suite in other build trees), the next free one of 80-89."""

    def __init__(self, settings=None):
        self.kw = {"settings": settings} if settings else {}
        self.srv = None

    def __enter__(self):
        global DISPLAY
        failure = None
        for d in [DISPLAY] + [n for n in range(80, 90) if n != DISPLAY]:
            srv = VantorServer(VANTOR, d, **self.kw)
            try:
                srv.start()
            except ServerFailed as e:
                srv.cleanup()
                if "listening sockets" not in str(e):
                    raise
                failure = e
                continue
            DISPLAY = d
            self.srv = srv
            return srv
        raise failure

    def __exit__(self, *exc):
        return self.srv.__exit__(*exc)


class Client:
    """A connection with the window requests and an event log."""

    def __init__(self, order="l"):
        self.c = XConnection.connect(DISPLAY, order)
        block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        self.base = block["resource_id_base"]
        self.screen = block["screen_list"][0]
        self.root = self.screen["root"]
        self.events = []
        self.errors = []
        self.next_id = 1

    def close(self):
        self.c.close()

    def new_id(self):
        self.next_id += 1
        return self.base | self.next_id

    def values(self, items):
        mask, data = 0, b""
        for bit, value in sorted(items.items()):
            mask |= bit
            data += self.c.card32(value & 0xFFFFFFFF)
        return mask, data

    def create(self, parent, x, y, w, h, bw=0, cls=1, attrs=None, wid=None):
        wid = wid or self.new_id()
        mask, data = self.values(attrs or {CWBackPixel: self.screen["white_pixel"]})
        o = self.c.order
        body = struct.pack(o + "IIhhHHHHII", wid, parent, x, y, w, h, bw, cls, 0, mask) + data
        self.c.send_request(X_CreateWindow, body, minor=0)
        return wid

    def window_request(self, opcode, window, minor=0):
        self.c.send_request(opcode, self.c.card32(window), minor=minor)

    def select(self, window, mask):
        m, data = self.values({CWEventMask: mask})
        self.c.send_request(X_ChangeWindowAttributes, self.c.card32(window) + self.c.card32(m) + data)

    def configure(self, window, items):
        mask, data = self.values(items)
        self.c.send_request(X_ConfigureWindow, struct.pack(self.c.order + "IHxx", window, mask) + data)

    def reparent(self, window, parent, x, y):
        self.c.send_request(X_ReparentWindow, struct.pack(self.c.order + "IIhh", window, parent, x, y))

    def sync(self):
        """Collects everything the server sent before a round trip."""
        seq = self.c.send_request(X_GetGeometry, self.c.card32(self.root))
        while True:
            p = self.c.read_packet()
            if p.kind == "reply" and p.sequence == seq:
                return p
            (self.errors if p.kind == "error" else self.events).append(p)

    def take(self, kind=None):
        self.sync()
        got = [e for e in self.events if kind is None or (e.head[0] & 0x7F) == kind]
        self.events = [e for e in self.events if not (kind is None or (e.head[0] & 0x7F) == kind)]
        return got

    def reply(self, opcode, window):
        self.window_request(opcode, window)
        while True:
            p = self.c.read_packet()
            if p.kind == "reply":
                return p
            (self.errors if p.kind == "error" else self.events).append(p)

    def children(self, window):
        r = self.reply(X_QueryTree, window)
        return r.extra_words()

    def map_state(self, window):
        return self.reply(X_GetWindowAttributes, window).head[26]

    def u16(self, p, at):
        return struct.unpack(self.c.order + "H", p.head[at:at + 2])[0]

    def i16(self, p, at):
        return struct.unpack(self.c.order + "h", p.head[at:at + 2])[0]

    def u32(self, p, at):
        return struct.unpack(self.c.order + "I", p.head[at:at + 4])[0]

    def exposed(self, window):
        """The window-relative pixels the Expose events for the window cover
        (the window's Expose events are taken from the log)."""
        self.sync()
        pixels, rest = set(), []
        for e in self.events:
            if (e.head[0] & 0x7F) == Expose and self.u32(e, 4) == window:
                x, y, w, h = (self.u16(e, at) for at in (8, 10, 12, 14))
                pixels |= box(x, y, w, h)
            else:
                rest.append(e)
        self.events = rest
        return pixels


def box(x, y, w, h):
    return {(i, j) for i in range(x, x + w) for j in range(y, y + h)}


def shifted(pixels, dx, dy):
    return {(x + dx, y + dy) for x, y in pixels}


def read_png(path):
    """RGB rows of an 8-bit RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", chunk[:10])
            assert (depth, color) == (8, 2), (depth, color)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 0xFF
            elif kind == 2:
                cur[i] = (cur[i] + b) & 0xFF
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(cur))
        prev = cur
    return width, height, rows


def snapshot(srv):
    out = tempfile.mktemp(suffix=".png")
    env = dict(os.environ, VANTOR_SIM_ROOT=srv.sim_root)
    subprocess.run([FBSNAP, "tb0", out], env=env, check=True, timeout=30)
    try:
        return read_png(out)
    finally:
        os.unlink(out)


def pixel(rows, x, y):
    return rows[y][3 * x:3 * x + 3]


def test_root_window_and_its_tile():
    with server() as srv:
        a = Client()
        assert a.children(a.root) == []
        r = a.reply(X_QueryTree, a.root)
        assert (r.card32(8), r.card32(12)) == (a.root, 0)
        g = a.reply(X_GetGeometry, a.root)
        assert (a.u16(g, 16), a.u16(g, 18)) == (a.screen["width"], a.screen["height"])
        attrs = a.reply(X_GetWindowAttributes, a.root)
        assert attrs.head[26] == 2 and a.u16(attrs, 12) == 1, attrs.head.hex()  # Viewable, InputOutput
        width, height, rows = snapshot(srv)
        assert (width, height) == (a.screen["width"], a.screen["height"])
        # The 4 x 4 tile: one pixel a row in the foreground, at x = 3, 1, 2, 0 (mod 4).
        lit = {0: 3, 1: 1, 2: 2, 3: 0}
        fg, bg = pixel(rows, 3, 0), pixel(rows, 0, 0)
        assert fg != bg, (fg, bg)
        for y in range(0, height, 37):
            for x in range(0, width, 13):
                want = fg if x % 4 == lit[y % 4] else bg
                assert pixel(rows, x, y) == want, (x, y, pixel(rows, x, y), want)
        a.close()


def root_visual(client):
    s = client.screen
    for d in s["depths"]:
        for v in d["visuals"]:
            if v["id"] == s["root_visual"]:
                return d["depth"], v
    raise AssertionError("no root visual")


def test_pseudocolor_and_truecolor_screens():
    with server():
        a = Client()
        depth, visual = root_visual(a)
        assert (depth, visual["class"], visual["colormap_entries"]) == (8, 3, 256), (depth, visual)
        a.close()
    with server(TRUECOLOR) as srv:
        a = Client()
        depth, visual = root_visual(a)
        assert (depth, visual["class"]) == (24, 4), (depth, visual)
        assert visual["masks"] == (0xFF0000, 0x00FF00, 0x0000FF), visual
        assert (a.screen["white_pixel"], a.screen["black_pixel"]) == (0xFFFFFF, 0), a.screen
        w = a.create(a.root, 50, 60, 30, 20, bw=2, attrs={CWBackPixel: 0x00FF00, CWBorderPixel: 0x0000FF})
        a.window_request(X_MapWindow, w)
        a.sync()
        _, _, rows = snapshot(srv)
        assert pixel(rows, 52, 62) == b"\x00\xff\x00" and pixel(rows, 52 + 29, 62 + 19) == b"\x00\xff\x00"
        assert pixel(rows, 50, 60) == b"\x00\x00\xff" and pixel(rows, 83, 83) == b"\x00\x00\xff"
        # ParentRelative shows the parent's background, a top-level one the
        # root tile from the root's origin.
        child = a.create(w, 5, 5, 10, 10, attrs={1: 1})
        top = a.create(a.root, 200, 201, 8, 8, attrs={1: 1})
        a.window_request(X_MapWindow, child)
        a.window_request(X_MapWindow, top)
        a.sync()
        _, _, rows = snapshot(srv)
        assert {pixel(rows, x, y) for x in range(57, 67) for y in range(67, 77)} == {b"\x00\xff\x00"}
        assert [pixel(rows, 200 + i, 201) for i in range(4)] == [pixel(rows, i, 1) for i in range(4)]
        # The root tile around it, white on black.
        assert {pixel(rows, x, 0) for x in range(8)} == {b"\xff\xff\xff", b"\x00\x00\x00"}
        assert pixel(rows, 3, 0) == b"\xff\xff\xff" and pixel(rows, 0, 3) == b"\xff\xff\xff"
        a.close()


def test_map_configure_and_exposures():
    with server() as srv:
        a = Client()
        w = a.create(a.root, 10, 20, 100, 80, bw=1, attrs={CWBackPixel: a.screen["black_pixel"],
                                                          CWBorderPixel: a.screen["white_pixel"],
                                                          CWEventMask: ExposureMask | StructureNotifyMask})
        a.window_request(X_MapWindow, w)
        maps = a.take(MapNotify)
        assert [(a.u32(e, 4), a.u32(e, 8)) for e in maps] == [(w, w)]
        assert a.exposed(w) == box(0, 0, 100, 80)

        # A window on top, then away again: what it covered is exposed.
        v = a.create(a.root, 60, 50, 100, 100, bw=2)
        a.window_request(X_MapWindow, v)
        assert a.exposed(w) == set()
        a.window_request(X_UnmapWindow, v)
        covered = box(0, 0, 100, 80) & shifted(box(0, 0, 104, 104), 60 - 11, 50 - 21)
        assert a.exposed(w) == covered

        # A move keeps the contents: nothing to expose when all was visible.
        a.configure(w, {CWX: 30, CWY: 25})
        notes = a.take(ConfigureNotify)
        assert len(notes) == 1
        n = notes[0]
        assert (a.u32(n, 8), a.u32(n, 12)) == (w, 0), hex(a.u32(n, 12))  # at the bottom
        assert [a.i16(n, 16), a.i16(n, 18), a.u16(n, 20), a.u16(n, 22), a.u16(n, 24)] == [30, 25, 100, 80, 1]
        assert a.exposed(w) == set()
        # Repeating the geometry changes nothing.
        a.configure(w, {CWX: 30, CWY: 25, CWWidth: 100, CWHeight: 80})
        assert a.take(ConfigureNotify) == []
        # A resize exposes the whole window.
        a.configure(w, {CWWidth: 120, CWHeight: 60})
        assert len(a.take(ConfigureNotify)) == 1
        assert a.exposed(w) == box(0, 0, 120, 60)
        g = a.reply(X_GetGeometry, w)
        assert [a.i16(g, 12), a.i16(g, 14), a.u16(g, 16), a.u16(g, 18), a.u16(g, 20)] == [30, 25, 120, 60, 1]

        # The window's pixels on the board: the border and the interior.
        _, _, rows = snapshot(srv)
        interior, border = pixel(rows, 31 + 10, 26 + 10), pixel(rows, 30, 25)
        assert interior != border, (interior, border)
        assert pixel(rows, 31 + 119, 26 + 59) == interior and pixel(rows, 31 + 120, 26 + 59) == border
        a.close()


class VisibleModel:
    """Which pixels of each window's interior show, from the boxes and the
    stacking order alone (windows not mapped hide nothing)."""

    def __init__(self, width, height):
        self.screen = box(0, 0, width, height)
        self.win = {}       # id: [parent, x, y, w, h, bw, mapped] (x, y: outer corner in the parent)
        self.children = {}  # parent: ids from the top

    def add(self, wid, parent, x, y, w, h, bw=0):
        self.win[wid] = [parent, x, y, w, h, bw, False]
        self.children.setdefault(parent, []).insert(0, wid)

    def origin(self, wid):
        """Screen position of the interior."""
        if wid not in self.win:
            return 0, 0
        parent, x, y, _, _, bw, _ = self.win[wid]
        px, py = self.origin(parent)
        return px + x + bw, py + y + bw

    def interior(self, wid):
        if wid not in self.win:
            return self.screen
        ox, oy = self.origin(wid)
        return box(ox, oy, self.win[wid][3], self.win[wid][4])

    def outer(self, wid):
        ox, oy = self.origin(wid)
        _, _, _, w, h, bw, _ = self.win[wid]
        return box(ox - bw, oy - bw, w + 2 * bw, h + 2 * bw)

    def available(self, wid):
        """Where the window may show, border included."""
        if wid not in self.win:
            return self.screen
        parent = self.win[wid][0]
        room = self.interior(parent) & self.available(parent)
        for sib in self.children[parent]:
            if sib == wid:
                break
            if self.win[sib][6]:
                room -= self.outer(sib)
        return room

    def viewable(self, wid):
        while wid in self.win:
            if not self.win[wid][6]:
                return False
            wid = self.win[wid][0]
        return True

    def visible(self, wid):
        if not self.viewable(wid):
            return set()
        shown = self.interior(wid) & self.available(wid)
        for child in self.children.get(wid, []):
            if self.win[child][6]:
                shown -= self.outer(child)
        return shown

    def step(self, change):
        """Applies change() and returns, per window, the window-relative
        pixels that must be exposed: what shows now and did not show before,
        moved along with a window that moved."""
        before = {w: (self.visible(w), self.origin(w)) for w in self.win}
        change(self)
        expected = {}
        for w in self.win:
            old, (ox, oy) = before[w]
            nx, ny = self.origin(w)
            new = self.visible(w)
            expected[w] = shifted(new - shifted(old, nx - ox, ny - oy), -nx, -ny)
        return expected


def test_exposures_follow_the_visible_region_model():
    with server():
        a = Client("B")
        # Every window stays inside the top-left 400 x 300 of the screen.
        model = VisibleModel(400, 300)
        layout = [("A", None, 10, 10, 120, 100, 0), ("A1", "A", 20, 20, 40, 30, 1),
                  ("B", None, 60, 40, 100, 80, 3), ("C", None, 40, 100, 60, 60, 2)]
        ids = {}
        for name, parent, x, y, w, h, bw in layout:
            p = ids[parent] if parent else a.root
            ids[name] = a.create(p, x, y, w, h, bw=bw, attrs={CWBackPixel: 1, CWEventMask: ExposureMask})
            model.add(ids[name], p, x, y, w, h, bw)
        names = {v: k for k, v in ids.items()}

        def check(label, expected):
            a.sync()
            for wid, pixels in expected.items():
                got = a.exposed(wid)
                assert got == pixels, (label, names[wid], len(got), len(pixels), sorted(got ^ pixels)[:5])

        def mapping(name):
            def change(m):
                m.win[ids[name]][6] = True
            return change

        for name in ("A1", "A", "B", "C"):
            a.window_request(X_MapWindow, ids[name])
            check("map " + name, model.step(mapping(name)))

        def move_b(m):
            m.win[ids["B"]][1:3] = [150, 40]
        a.configure(ids["B"], {CWX: 150, CWY: 40})
        check("move B", model.step(move_b))

        def raise_a(m):
            m.children[a.root].remove(ids["A"])
            m.children[a.root].insert(0, ids["A"])
        a.configure(ids["A"], {CWStackMode: Above})
        check("raise A", model.step(raise_a))

        def move_a(m):
            m.win[ids["A"]][1:3] = [30, 60]
        a.configure(ids["A"], {CWX: 30, CWY: 60})
        check("move A with its child", model.step(move_a))

        def unmap_a(m):
            m.win[ids["A"]][6] = False
        a.window_request(X_UnmapWindow, ids["A"])
        check("unmap A", model.step(unmap_a))
        a.close()


def test_stack_modes():
    # Windows 1 and 2 overlap, 3 overlaps neither; stacked 3 (top), 2, 1.
    cases = [
        ("Above", 1, 0, Above, [1, 3, 2]), ("AboveSibling", 1, 2, Above, [3, 1, 2]),
        ("Below", 3, 0, Below, [2, 1, 3]), ("BelowSibling", 3, 2, Below, [2, 3, 1]),
        ("TopIf", 1, 0, TopIf, [1, 3, 2]), ("TopIfClear", 3, 0, TopIf, [3, 2, 1]),
        ("BottomIf", 2, 0, BottomIf, [3, 1, 2]), ("BottomIfAbove", 1, 2, BottomIf, [3, 2, 1]),
        ("OppositeAbove", 1, 2, Opposite, [1, 3, 2]), ("OppositeBelow", 2, 1, Opposite, [3, 1, 2]),
        ("OppositeClear", 3, 1, Opposite, [3, 2, 1]),
    ]
    with server():
        a = Client()
        for name, which, sibling, mode, after in cases:
            parent = a.create(a.root, 0, 0, 300, 300)
            w = {1: a.create(parent, 0, 0, 20, 20), 2: a.create(parent, 10, 10, 20, 20),
                 3: a.create(parent, 100, 50, 10, 10)}
            a.window_request(X_MapSubwindows, parent)
            a.window_request(X_MapWindow, parent)
            items = {CWStackMode: mode}
            if sibling:
                items[CWSibling] = w[sibling]
            a.configure(w[which], items)
            names = {v: k for k, v in w.items()}
            order = [names[c] for c in a.children(parent)]  # bottom to top
            assert order[::-1] == after, (name, order[::-1], after)
            assert a.errors == [], (name, a.errors[0].head.hex())
            a.window_request(X_DestroyWindow, parent)
        a.close()


def test_reparent_and_destroy_order():
    with server():
        a = Client()
        top = a.create(a.root, 0, 0, 200, 200)
        mid = a.create(top, 10, 10, 100, 100)
        leaf = a.create(mid, 5, 5, 20, 20)
        other = a.create(a.root, 300, 0, 100, 100)
        for win in (top, mid, leaf, other):
            a.select(win, StructureNotifyMask)
        a.window_request(X_MapSubwindows, mid)
        a.window_request(X_MapSubwindows, top)
        a.window_request(X_MapWindow, top)
        a.take()
        # Into one of its own inferiors: BadMatch.
        a.reparent(top, leaf, 0, 0)
        a.sync()
        assert [e.head[1] for e in a.errors] == [BadMatch]
        a.errors = []
        # A mapped window is unmapped, moved and mapped again.
        a.reparent(mid, other, 7, 8)
        kinds = [(e.head[0] & 0x7F, a.u32(e, 8)) for e in a.take() if a.u32(e, 4) == mid]
        assert kinds == [(UnmapNotify, mid), (ReparentNotify, mid), (MapNotify, mid)], kinds
        r = a.reply(X_QueryTree, mid)
        assert r.card32(12) == other
        g = a.reply(X_GetGeometry, mid)
        assert (a.i16(g, 12), a.i16(g, 14)) == (7, 8)
        # DestroyNotify comes bottom-up: every child before its parent.
        second = a.create(mid, 50, 50, 10, 10)
        a.select(second, StructureNotifyMask)
        a.window_request(X_DestroyWindow, other)
        order = [a.u32(e, 8) for e in a.take(DestroyNotify) if a.u32(e, 4) == a.u32(e, 8)]
        assert order == [second, leaf, mid, other], [hex(x) for x in order]
        assert a.children(a.root) == [top]
        a.close()


def test_window_manager_redirection():
    with server():
        wm, app = Client(), Client()
        wm.select(wm.root, SubstructureRedirectMask | SubstructureNotifyMask)
        wm.sync()
        assert wm.errors == []
        # Only one client may redirect.
        app.select(app.root, SubstructureRedirectMask)
        app.sync()
        assert [e.head[1] for e in app.errors] == [BadAccess]
        app.errors = []

        # Each client's requests are in order only on its own connection:
        # a round trip on one before looking at the other.
        w = app.create(app.root, 10, 10, 50, 50, attrs={CWEventMask: StructureNotifyMask})
        app.sync()
        created = wm.take(CreateNotify)
        assert [wm.u32(e, 8) for e in created] == [w]
        app.window_request(X_MapWindow, w)
        app.sync()
        requests = wm.take(MapRequest)
        assert [(wm.u32(e, 4), wm.u32(e, 8)) for e in requests] == [(wm.root, w)]
        assert app.take(MapNotify) == [] and app.map_state(w) == 0
        attrs = app.reply(X_GetWindowAttributes, app.root)
        all_masks, your_mask = struct.unpack(app.c.order + "II", attrs.extra[:8])  # bytes 32-39 of the reply
        assert (all_masks, your_mask) == (SubstructureRedirectMask | SubstructureNotifyMask, 0), attrs.head.hex()
        app.configure(w, {CWWidth: 80, CWStackMode: Below})
        app.sync()
        requests = wm.take(ConfigureRequest)
        assert len(requests) == 1
        r = requests[0]
        assert (r.head[1], wm.u32(r, 8), wm.u16(r, 20), wm.u16(r, 26)) == (Below, w, 80, CWWidth | CWStackMode)
        assert app.reply(X_GetGeometry, w).head[16:18] == struct.pack(app.c.order + "H", 50)

        # The window manager's own requests act.
        wm.window_request(X_MapWindow, w)
        wm.configure(w, {CWWidth: 80})
        wm.sync()
        assert [app.u32(e, 8) for e in app.take(MapNotify)] == [w]
        assert len(app.take(ConfigureNotify)) == 1
        assert app.map_state(w) == 2
        # A resize that another client redirects keeps the size; the rest of
        # the change is still made.
        ResizeRedirectMask, ResizeRequest = 1 << 18, 25
        app.select(w, StructureNotifyMask | ResizeRedirectMask)
        app.sync()
        wm.configure(w, {CWX: 3, CWWidth: 90, CWHeight: 70})
        wm.sync()
        asks = app.take(ResizeRequest)
        assert [(app.u32(e, 4), app.u16(e, 8), app.u16(e, 10)) for e in asks] == [(w, 90, 70)]
        g = app.reply(X_GetGeometry, w)
        assert [app.i16(g, 12), app.u16(g, 16), app.u16(g, 18)] == [3, 80, 50]
        # An override-redirect window maps directly.
        menu = app.create(app.root, 0, 0, 5, 5, attrs={CWOverrideRedirect: 1})
        app.window_request(X_MapWindow, menu)
        assert app.map_state(menu) == 2 and wm.take(MapRequest) == []
        wm.close()
        app.close()


def test_subwindows_and_circulation():
    CirculateNotify, CirculateRequest = 26, 27
    with server():
        a, wm = Client(), Client("B")
        parent = a.create(a.root, 0, 0, 200, 200)
        a.select(parent, SubstructureNotifyMask)
        kids = [a.create(parent, 10 * i, 10 * i, 50, 50) for i in range(3)]  # each overlaps the next
        notes = a.take(CreateNotify)
        assert [(a.u32(e, 4), a.u32(e, 8), a.i16(e, 12)) for e in notes] == [(parent, k, 10 * i) for i, k in
                                                                             enumerate(kids)]
        a.window_request(X_MapWindow, parent)
        a.window_request(X_MapSubwindows, parent)
        # MapNotify at the parent for every child, from the top of the stack.
        assert [(a.u32(e, 4), a.u32(e, 8)) for e in a.take(MapNotify)] == [(parent, k) for k in kids[::-1]]
        a.window_request(X_CirculateWindow, parent, minor=0)  # RaiseLowest
        notes = a.take(CirculateNotify)
        assert [(a.u32(e, 4), a.u32(e, 8), e.head[16]) for e in notes] == [(parent, kids[0], 0)]
        assert a.children(parent) == [kids[1], kids[2], kids[0]]
        a.window_request(X_CirculateWindow, parent, minor=1)  # LowerHighest
        assert [a.u32(e, 8) for e in a.take(CirculateNotify)] == [kids[0]]
        assert a.children(parent) == kids
        # With a redirecting client the request goes to it instead.
        wm.select(parent, SubstructureRedirectMask)
        wm.sync()
        a.window_request(X_CirculateWindow, parent, minor=0)
        a.sync()
        asks = wm.take(CirculateRequest)
        assert [(wm.u32(e, 4), wm.u32(e, 8), e.head[16]) for e in asks] == [(parent, kids[0], 0)]
        assert a.take(CirculateNotify) == [] and a.children(parent) == kids
        wm.close()
        a.sync()
        a.window_request(X_UnmapSubwindows, parent)
        # UnmapNotify from the bottom of the stack up.
        assert [a.u32(e, 8) for e in a.take(UnmapNotify)] == kids
        assert all(a.map_state(k) == 0 for k in kids)
        a.window_request(X_DestroySubwindows, parent)
        assert sorted(a.u32(e, 8) for e in a.take(DestroyNotify)) == sorted(kids)
        assert a.children(parent) == [] and a.errors == []
        a.close()


def test_save_set_survives_its_window_manager():
    with server():
        wm, app = Client(), Client()
        frame = wm.create(wm.root, 100, 50, 200, 200, bw=4)
        wm.window_request(X_MapWindow, frame)
        w = app.create(app.root, 0, 0, 40, 30)
        app.sync()
        wm.window_request(X_ChangeSaveSet, frame, minor=0)  # its own window: BadMatch
        wm.window_request(X_ChangeSaveSet, w, minor=0)
        wm.reparent(w, frame, 5, 6)
        wm.window_request(X_MapWindow, w)
        wm.sync()
        assert [e.head[1] for e in wm.errors] == [BadMatch]
        wm.close()
        # The window goes back to the root where it showed, and stays mapped.
        for _ in range(50):
            if w in app.children(app.root):
                break
        assert app.children(app.root) == [w], [hex(c) for c in app.children(app.root)]
        g = app.reply(X_GetGeometry, w)
        assert (app.i16(g, 12), app.i16(g, 14)) == (100 + 4 + 5, 50 + 4 + 6)
        assert app.map_state(w) == 2
        app.close()


def test_root_background_and_tile_again():
    with server() as srv:
        a = Client()
        w = a.create(a.root, 100, 100, 40, 40)

        def flash():
            a.window_request(X_MapWindow, w)
            a.window_request(X_UnmapWindow, w)
            a.sync()
            _, _, rows = snapshot(srv)
            return {pixel(rows, x, y) for x in range(100, 140) for y in range(100, 140)}, rows

        m, data = a.values({CWBackPixel: a.screen["black_pixel"]})
        a.c.send_request(X_ChangeWindowAttributes, a.c.card32(a.root) + a.c.card32(m) + data)
        shown, rows = flash()
        assert shown == {pixel(rows, 0, 0)} and pixel(rows, 3, 0) != pixel(rows, 0, 0)  # the rest is still tiled
        m, data = a.values({1: 0})  # background pixmap None: the root tile again
        a.c.send_request(X_ChangeWindowAttributes, a.c.card32(a.root) + a.c.card32(m) + data)
        shown, rows = flash()
        assert len(shown) == 2, shown
        assert pixel(rows, 103, 100) == pixel(rows, 3, 0) and pixel(rows, 100, 100) == pixel(rows, 0, 0)
        assert a.errors == []
        a.close()


def test_xwininfo_sees_the_tree():
    with server():
        a = Client()
        w = a.create(a.root, 10, 20, 100, 80, bw=1)
        child = a.create(w, 5, 5, 10, 10)
        a.window_request(X_MapSubwindows, w)
        a.window_request(X_MapWindow, w)
        a.sync()
        display = ":%d" % DISPLAY
        tree = subprocess.run(["timeout", "10", "xwininfo", "-root", "-tree", "-display", display],
                              capture_output=True, text=True, check=True).stdout
        assert "1 child:" in tree and "0x%x (has no name): ()  100x80+10+20  +10+20" % w in tree, tree
        assert "0x%x (has no name): ()  10x10+5+5  +16+26" % child in tree, tree
        info = subprocess.run(["timeout", "10", "xwininfo", "-id", hex(w), "-display", display],
                              capture_output=True, text=True, check=True).stdout
        for line in ("Absolute upper-left X:  10", "Absolute upper-left Y:  20", "Width: 100", "Height: 80",
                     "Border width: 1", "Class: InputOutput", "Map State: IsViewable", "Visual Class: PseudoColor"):
            assert line in info, (line, info)
        a.close()


def error_cases(a):
    """(request bytes, error code, error value or None, major opcode)."""
    o = a.c.order
    bad = 0x0BAD0BAD
    return [
        (a.c.request(X_MapWindow, a.c.card32(bad)), BadWindow, bad, X_MapWindow),
        (a.c.request(X_GetGeometry, a.c.card32(bad)), 9, bad, X_GetGeometry),
        (a.c.request(X_CirculateWindow, a.c.card32(bad), minor=2), BadValue, 2, X_CirculateWindow),
        (a.c.request(X_CreateWindow, struct.pack(o + "IIhhHHHHII", a.base | 99, a.root, 0, 0, 10, 10, 0, 7, 0, 0)),
         BadValue, 7, X_CreateWindow),
        (a.c.request(X_CreateWindow, struct.pack(o + "IIhhHHHHII", a.base | 99, a.root, 0, 0, 0, 10, 0, 1, 0, 0)),
         BadValue, 0, X_CreateWindow),
        (a.c.request(X_CreateWindow, struct.pack(o + "IIhhHHHHII", 0x12345, a.root, 0, 0, 10, 10, 0, 1, 0, 0)),
         14, 0x12345, X_CreateWindow),
        # InputOnly with a border, and InputOutput in a depth the screen does not have.
        (a.c.request(X_CreateWindow, struct.pack(o + "IIhhHHHHII", a.base | 99, a.root, 0, 0, 10, 10, 1, 2, 0, 0)),
         BadMatch, None, X_CreateWindow),
        (a.c.request(X_CreateWindow, struct.pack(o + "IIhhHHHHII", a.base | 99, a.root, 0, 0, 10, 10, 0, 1, 0, 8) +
                     a.c.card32(0), minor=24), BadMatch, None, X_CreateWindow),
        (a.c.request(X_MapWindow, a.c.card32(a.root) + a.c.card32(0)), BadLength, None, X_MapWindow),
        (a.c.request(X_ConfigureWindow, struct.pack(o + "IHxx", a.root, CWX | CWY) + a.c.card32(1)),
         BadLength, None, X_ConfigureWindow),
        (a.c.request(X_ConfigureWindow, struct.pack(o + "IHxx", a.root, CWStackMode) + a.c.card32(9)),
         BadValue, 9, X_ConfigureWindow),
        (a.c.request(X_ChangeWindowAttributes, struct.pack(o + "II", a.root, 0x10) + a.c.card32(11)),
         BadValue, 11, X_ChangeWindowAttributes),
        (a.c.request(X_ChangeSaveSet, a.c.card32(a.root), minor=2), BadValue, 2, X_ChangeSaveSet),
    ]


def test_errors_in_both_byte_orders():
    with server():
        for order in ("l", "B"):
            a = Client(order)
            for raw, code, value, major in error_cases(a):
                a.c.send(raw)
                a.c.sequence = (a.c.sequence + 1) & 0xFFFF
                seq = a.c.sequence
                a.sync()
                assert len(a.errors) == 1, (order, major, code, a.errors)
                e = a.errors.pop()
                assert (e.head[1], e.head[10], e.sequence) == (code, major, seq), (order, e.head.hex())
                if value is not None:
                    assert e.card32(4) == value, (order, major, hex(e.card32(4)))
            # InputOnly with depth 0, no border and the parent's visual is fine.
            only = a.create(a.root, 0, 0, 10, 10, cls=2, attrs={CWEventMask: StructureNotifyMask})
            g = a.reply(X_GetGeometry, only)
            assert a.errors == [] and g.head[1] == 0, (a.errors, g.head[1])
            a.window_request(X_DestroyWindow, only)
            a.take()
            # Still serving: a window is made and mapped afterwards.
            w = a.create(a.root, 1, 1, 5, 5, attrs={CWEventMask: StructureNotifyMask})
            a.window_request(X_MapWindow, w)
            assert [a.u32(e, 8) for e in a.take(MapNotify)] == [w]
            a.window_request(X_DestroyWindow, a.root)  # a root window stays
            assert a.children(a.root)[-1] == w and a.errors == []
            a.close()


def test_translate_coordinates():
    with server():
        a = Client("B")
        w = a.create(a.root, 40, 30, 50, 50, bw=3)
        a.window_request(X_MapWindow, w)
        a.c.send_request(X_TranslateCoords, struct.pack(">IIhh", a.root, a.root, 41, 31))
        r = a.c.read_reply()
        assert (r.head[1], r.card32(8), a.i16(r, 12), a.i16(r, 14)) == (1, w, 41, 31)
        a.c.send_request(X_TranslateCoords, struct.pack(">IIhh", a.root, w, 50, 40))
        r = a.c.read_reply()
        assert (r.card32(8), a.i16(r, 12), a.i16(r, 14)) == (0, 50 - 43, 40 - 33)
        a.close()


if __name__ == "__main__":
    run_cases([
        ("root window and its tile", test_root_window_and_its_tile),
        ("PseudoColor and TrueColor screens", test_pseudocolor_and_truecolor_screens),
        ("map, configure and exposures", test_map_configure_and_exposures),
        ("exposures follow the visible-region model", test_exposures_follow_the_visible_region_model),
        ("stack modes", test_stack_modes),
        ("reparent and destroy order", test_reparent_and_destroy_order),
        ("window manager redirection", test_window_manager_redirection),
        ("subwindows and circulation", test_subwindows_and_circulation),
        ("save set survives its window manager", test_save_set_survives_its_window_manager),
        ("root background and the tile again", test_root_background_and_tile_again),
        ("xwininfo sees the tree", test_xwininfo_sees_the_tree),
        ("errors in both byte orders", test_errors_in_both_byte_orders),
        ("translate coordinates", test_translate_coordinates),
    ])
