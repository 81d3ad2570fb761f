"""Drawing over the wire on the test board: fills, PutImage and GetImage
round trips at depth 1 and the root depth in every format, copies with
their GraphicsExpose and NoExpose events, text through the board's glyph
blits with a font change, and the errors of bad requests, in both byte
orders, on the 8-bit and the true-colour screen.

Usage: test_draw.py VANTOR DISPLAY
"""

import os
import random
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
FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")
TRUECOLOR = os.path.join(FIXTURES, "ddx", "Vantor-truecolor.ini")

X_CreateWindow, X_MapWindow, X_InternAtom, X_OpenFont = 1, 8, 16, 45
X_QueryTextExtents, X_CreatePixmap, X_CreateGC, X_ChangeGC = 48, 53, 55, 56
(X_ClearArea, X_CopyArea, X_CopyPlane, X_PolyPoint, X_PolyLine, X_PolySegment, X_PolyRectangle, X_PolyArc,
 X_FillPoly, X_PolyFillRectangle, X_PolyFillArc, X_PutImage, X_GetImage, X_PolyText8, X_PolyText16,
 X_ImageText8, X_ImageText16) = range(61, 78)
XYBitmap, XYPixmap, ZPixmap = 0, 1, 2
GCFunction, GCForeground, GCBackground, GCGraphicsExposures = 1, 4, 8, 1 << 16
GXxor = 6
GraphicsExpose, NoExpose = 13, 14
BadValue, BadFont, BadMatch, BadDrawable, BadAlloc, BadGC, BadLength = 2, 7, 8, 9, 11, 13, 16


class server:
    """The server on DISPLAY, or the next free one of 130-139 when another
    build tree's run holds it."""

    def __init__(self, settings=None):
        self.kw = {"settings": settings} if settings else {}
        self.srv = None

    def __enter__(self):
        global DISPLAY
        failure = None
        for d in [DISPLAY] + [n for n in range(130, 140) if n != DISPLAY]:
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
    def __init__(self, order):
        self.c = XConnection.connect(DISPLAY, order)
        block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        screen = block["screen_list"][0]
        self.root, self.depth = screen["root"], screen["root_depth"]
        self.width, self.height = screen["width"], screen["height"]
        self.base = block["resource_id_base"]
        self.image_order = "<" if block["image_byte_order"] == 0 else ">"
        self.bit_order_lsb = block["bitmap_bit_order"] == 0
        self.bpp = {d: b for d, b, _ in block["formats"]}
        self.next_id = 1

    def new_id(self):
        self.next_id += 1
        return self.base + self.next_id

    def pack(self, fmt, *values):
        return struct.pack(self.c.order + fmt, *values)

    def send(self, opcode, data=b"", minor=0, **kw):
        return self.c.send_request(opcode, data, minor=minor, **kw)

    def sync(self):
        """A round trip; an error or event that arrives first fails the test."""
        self.send(X_InternAtom, self.pack("HH", 7, 0) + b"PRIMARY", minor=1)
        self.c.read_reply()

    def error(self, code, value=None):
        p = self.c.read_packet()
        assert p.kind == "error", ("no error", p.head[:4])
        assert p.head[1] == code, (p.head[1], code)
        if value is not None:
            assert p.card32(4) == value, (hex(p.card32(4)), hex(value))

    def pixmap(self, depth, width, height):
        pid = self.new_id()
        self.send(X_CreatePixmap, self.pack("IIHH", pid, self.root, width, height), minor=depth)
        return pid

    def window(self, x, y, width, height, background=0):
        wid = self.new_id()
        self.send(X_CreateWindow, self.pack("IIhhHHHHIII", wid, self.root, x, y, width, height, 0, 1, 0, 2,
                                            background))
        self.send(X_MapWindow, self.pack("I", wid))
        return wid

    def gc(self, drawable, mask=0, values=()):
        gid = self.new_id()
        self.send(X_CreateGC, self.pack("III%dI" % len(values), gid, drawable, mask, *values))
        return gid

    def fill(self, drawable, gc, *rects):
        self.send(X_PolyFillRectangle, self.pack("II", drawable, gc) +
                  b"".join(self.pack("hhHH", *r) for r in rects))

    def get_image(self, drawable, x, y, width, height, fmt=ZPixmap, mask=0xFFFFFFFF):
        self.send(X_GetImage, self.pack("IhhHHI", drawable, x, y, width, height, mask), minor=fmt)
        p = self.c.read_reply()
        return p.head[1], p.card32(8), p.extra

    # ---- images in the server's formats ----

    def z_line_bytes(self, width, depth):
        return ((width * self.bpp[depth] + 31) // 32) * 4

    def z_pixels(self, data, width, height, depth):
        """Pixel rows of a Z image."""
        stride, bpp = self.z_line_bytes(width, depth), self.bpp[depth]
        rows = []
        for y in range(height):
            line = data[y * stride:(y + 1) * stride]
            if bpp == 1:
                rows.append([self.bit(line, x) for x in range(width)])
            elif bpp == 8:
                rows.append(list(line[:width]))
            else:
                size = bpp // 8
                code = {2: "H", 4: "I"}[size]
                rows.append([struct.unpack(self.image_order + code, line[x * size:(x + 1) * size])[0]
                             for x in range(width)])
        return rows

    def z_image(self, rows, depth):
        width, bpp = len(rows[0]), self.bpp[depth]
        stride = self.z_line_bytes(width, depth)
        out = b""
        for row in rows:
            if bpp == 1:
                line = self.bitmap_line(row)
            elif bpp == 8:
                line = bytes(row)
            else:
                code = {16: "H", 32: "I"}[bpp]
                line = b"".join(struct.pack(self.image_order + code, v) for v in row)
            out += line + b"\0" * (stride - len(line))
        return out

    def bit(self, line, x):
        b = line[x >> 3]
        return (b >> (x & 7)) & 1 if self.bit_order_lsb else (b >> (7 - (x & 7))) & 1

    def bitmap_line(self, bits, pad=0):
        """One line of bits after pad skipped bits, padded to 32 bits."""
        n = ((pad + len(bits) + 31) // 32) * 4
        line = bytearray(n)
        for i, v in enumerate(bits):
            x = pad + i
            if v:
                line[x >> 3] |= (1 << (x & 7)) if self.bit_order_lsb else (0x80 >> (x & 7))
        return bytes(line)

    def close(self):
        self.c.close()


def orders():
    return ("l", "B")


def each_screen(test):
    """Runs test(client) on the 8-bit and the true-colour screen in both byte orders."""
    for settings in (None, TRUECOLOR):
        with server(settings):
            for order in orders():
                x = Client(order)
                try:
                    test(x)
                except AssertionError as e:
                    raise AssertionError("depth %d, order %s: %s" % (x.depth, order, e))
                x.sync()
                x.close()


def test_fills_reach_the_frame_buffer():
    def run(x):
        top = (1 << min(x.depth, 24)) - 1
        w = x.window(10, 20, 64, 48)
        g = x.gc(w, GCForeground, (0x5A & top,))
        x.fill(w, g, (2, 3, 10, 5), (30, 40, 40, 20))
        _, _, data = x.get_image(w, 0, 0, 64, 48)
        rows = x.z_pixels(data, 64, 48, x.depth)
        for yy in range(48):
            for xx in range(64):
                inside = (2 <= xx < 12 and 3 <= yy < 8) or (30 <= xx and 40 <= yy)
                assert rows[yy][xx] == (0x5A if inside else 0), (xx, yy, rows[yy][xx])
        # GXxor over the first rectangle's corner.
        x.send(X_ChangeGC, x.pack("IIII", g, GCFunction | GCForeground, GXxor, 0x0F))
        x.fill(w, g, (0, 0, 4, 4))
        _, _, data = x.get_image(w, 0, 0, 4, 4)
        rows = x.z_pixels(data, 4, 4, x.depth)
        assert rows[3] == [0x0F, 0x0F, 0x5A ^ 0x0F, 0x5A ^ 0x0F], rows[3]
        # Points, the second relative to the first (CoordModePrevious).
        x.send(X_ChangeGC, x.pack("IIII", g, GCFunction | GCForeground, 3, 0x33))
        x.send(X_PolyPoint, x.pack("IIhhhh", w, g, 50, 10, 2, -3), minor=1)
        _, _, data = x.get_image(w, 50, 7, 3, 4)
        rows = x.z_pixels(data, 3, 4, x.depth)
        assert rows == [[0, 0, 0x33], [0, 0, 0], [0, 0, 0], [0x33, 0, 0]], rows
        # The requests whose operations the board leaves out are accepted.
        x.send(X_PolyLine, x.pack("IIhhhh", w, g, 0, 0, 5, 5))
        x.send(X_PolySegment, x.pack("IIhhhh", w, g, 0, 0, 5, 5))
        x.send(X_PolyRectangle, x.pack("IIhhHH", w, g, 0, 0, 5, 5))
        x.send(X_PolyArc, x.pack("IIhhHHhh", w, g, 0, 0, 5, 5, 0, 360 * 64))
        x.send(X_PolyFillArc, x.pack("IIhhHHhh", w, g, 0, 0, 5, 5, 0, 360 * 64))
        x.send(X_FillPoly, x.pack("IIBBxxhhhhhh", w, g, 2, 0, 0, 0, 5, 0, 0, 5))
        x.sync()
        # ClearArea paints the background again (0 here).
        x.send(X_ClearArea, x.pack("IhhHH", w, 0, 0, 0, 0))
        _, _, data = x.get_image(w, 0, 0, 64, 48)
        assert set(data) == {0}
    each_screen(run)


def snapshot(srv):
    out = tempfile.mktemp(suffix=".png")
    env = dict(os.environ, VANTOR_SIM_ROOT=srv.sim_root)
    subprocess.run([FBSNAP, "tb0", out], env=env, check=True, timeout=30)
    try:
        with open(out, "rb") as f:
            data = f.read()
    finally:
        os.unlink(out)
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width = struct.unpack(">I", chunk[:4])[0]
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    return width, zlib.decompress(idat)


def test_a_true_colour_fill_is_seen_on_the_board():
    with server(TRUECOLOR) as srv:
        x = Client("B")
        g = x.gc(x.root, GCForeground, (0xFF2010,))
        x.fill(x.root, g, (100, 50, 3, 2))
        x.sync()
        width, raw = snapshot(srv)
        # fbsnap writes every row unfiltered: a filter byte, then RGB.
        line = raw[50 * (width * 3 + 1) + 1:51 * (width * 3 + 1)]
        assert line[3 * 100:3 * 103] == b"\xff\x20\x10" * 3, line[3 * 100:3 * 103]
        x.close()


def test_images_round_trip():
    def run(x):
        rnd = random.Random(x.depth * 2 + (x.c.order == ">"))
        top = (1 << x.depth) - 1
        p = x.pixmap(x.depth, 13, 7)
        g = x.gc(p, GCForeground | GCBackground, (3, 9))
        rows = [[rnd.randrange(top + 1) for _ in range(13)] for _ in range(7)]
        x.send(X_PutImage, x.pack("IIHHhhBBxx", p, g, 13, 7, 0, 0, 0, x.depth) + x.z_image(rows, x.depth),
               minor=ZPixmap)
        depth, visual, data = x.get_image(p, 0, 0, 13, 7)
        assert (depth, visual) == (x.depth, 0)
        assert x.z_pixels(data, 13, 7, x.depth) == rows
        # Part of it, and as XY planes of a mask.
        _, _, data = x.get_image(p, 2, 1, 5, 3)
        assert x.z_pixels(data, 5, 3, x.depth) == [r[2:7] for r in rows[1:4]]
        mask = 0x81 & top
        _, _, data = x.get_image(p, 0, 0, 13, 7, XYPixmap, mask)
        planes = [b for b in range(x.depth - 1, -1, -1) if mask >> b & 1]
        assert len(data) == 4 * 7 * len(planes)
        for i, b in enumerate(planes):
            for yy in range(7):
                line = data[(i * 7 + yy) * 4:(i * 7 + yy + 1) * 4]
                assert [x.bit(line, xx) for xx in range(13)] == [r[xx] >> b & 1 for xx in range(13)
                                                                 for r in [rows[yy]]]
        # XY pixmap in: each plane's bits after a left pad of 5.
        planes_in = b"".join(x.bitmap_line([r[xx] >> b & 1 for xx in range(13)], 5)
                             for b in range(x.depth - 1, -1, -1) for r in rows)
        q = x.pixmap(x.depth, 13, 7)
        x.send(X_PutImage, x.pack("IIHHhhBBxx", q, g, 13, 7, 0, 0, 5, x.depth) + planes_in, minor=XYPixmap)
        _, _, data = x.get_image(q, 0, 0, 13, 7)
        assert x.z_pixels(data, 13, 7, x.depth) == rows
        # A bitmap onto the root depth: foreground where set, background elsewhere.
        bits = [[(xx + yy) % 3 == 0 for xx in range(13)] for yy in range(7)]
        x.send(X_PutImage, x.pack("IIHHhhBBxx", q, g, 13, 7, 0, 0, 2, 1) +
               b"".join(x.bitmap_line(r, 2) for r in bits), minor=XYBitmap)
        _, _, data = x.get_image(q, 0, 0, 13, 7)
        assert x.z_pixels(data, 13, 7, x.depth) == [[3 if v else 9 for v in r] for r in bits]
        # Depth 1, Z and XY alike.
        b1 = x.pixmap(1, 37, 5)
        g1 = x.gc(b1)
        bitrows = [[rnd.randrange(2) for _ in range(37)] for _ in range(5)]
        x.send(X_PutImage, x.pack("IIHHhhBBxx", b1, g1, 37, 5, 0, 0, 0, 1) + x.z_image(bitrows, 1), minor=ZPixmap)
        for fmt in (ZPixmap, XYPixmap):
            depth, _, data = x.get_image(b1, 0, 0, 37, 5, fmt)
            assert depth == 1 and x.z_pixels(data, 37, 5, 1) == bitrows, fmt
        # A window reports its visual; a large image comes back whole.
        w = x.window(0, 0, 300, 250)
        x.fill(w, g, (0, 0, 300, 250))
        depth, visual, data = x.get_image(w, 0, 0, 300, 250)
        assert visual != 0 and len(data) == x.z_line_bytes(300, x.depth) * 250
        assert x.z_pixels(data, 300, 250, x.depth)[249][299] == 3
    each_screen(run)


def next_event(x):
    p = x.c.read_packet()
    assert p.kind == "event", (p.kind, p.head[:4])
    return p


def test_copies_and_their_exposures():
    def run(x):
        p = x.pixmap(x.depth, 40, 10)
        g = x.gc(p, GCForeground, (7,))
        x.fill(p, g, (0, 0, 4, 4))
        # Within a pixmap everything is there: NoExpose.
        x.send(X_CopyArea, x.pack("IIIhhhhHH", p, p, g, 0, 0, 10, 2, 4, 4))
        e = next_event(x)
        assert e.head[0] & 0x7F == NoExpose and e.card32(4) == p and e.head[10] == X_CopyArea, e.head[:12]
        _, _, data = x.get_image(p, 10, 2, 4, 4)
        assert set(x.z_pixels(data, 4, 4, x.depth)[0]) == {7}
        # From a window partly off the screen's right edge: the 20 columns
        # past the edge come back as one GraphicsExpose on the destination.
        w = x.window(x.width - 20, 0, 40, 10)
        x.send(X_CopyArea, x.pack("IIIhhhhHH", w, p, g, 0, 0, 0, 0, 40, 10))
        e = next_event(x)
        assert e.head[0] & 0x7F == GraphicsExpose, e.head[:4]
        dx, dy, ww, hh, _minor, count, major = struct.unpack(x.c.order + "HHHHHHB", e.head[8:21])
        assert (e.card32(4), dx, dy, ww, hh, count, major) == (p, 20, 0, 20, 10, 0, X_CopyArea)
        # CopyPlane reports like CopyArea; without graphics exposures nothing comes.
        b1 = x.pixmap(1, 8, 8)
        x.send(X_CopyPlane, x.pack("IIIhhhhHHI", b1, p, g, 0, 0, 0, 0, 8, 8, 1))
        e = next_event(x)
        assert e.head[0] & 0x7F == NoExpose and e.head[10] == X_CopyPlane
        x.send(X_ChangeGC, x.pack("III", g, GCGraphicsExposures, 0))
        x.send(X_CopyArea, x.pack("IIIhhhhHH", w, p, g, 0, 0, 0, 0, 40, 10))
        x.sync()
    each_screen(run)


def text_extents(x, fid, text):
    x.send(X_QueryTextExtents, x.pack("I", fid) + b"".join(b"\0" + bytes([ch]) for ch in text),
           minor=len(text) & 1)
    r = x.c.read_reply()
    ascent, descent = struct.unpack(x.c.order + "hh", r.head[8:12])
    width = struct.unpack(x.c.order + "i", r.head[16:20])[0]
    return ascent, descent, width


def open_font(x, name):
    fid = x.new_id()
    x.send(X_OpenFont, x.pack("IHxx", fid, len(name)) + name)
    return fid


def test_text_through_the_glyph_blits():
    def run(x):
        fixed, fixed2 = open_font(x, b"fixed"), open_font(x, b"fixed")
        ascent, descent, width = text_extents(x, fixed, b"Hi")
        assert width > 0 and ascent > 0
        W, H = 40, ascent + descent + 4
        p = x.pixmap(x.depth, W, H)
        clear = x.gc(p, GCForeground, (0,))
        g = x.gc(p, GCForeground | GCBackground | (1 << 14), (1, 2, fixed))

        def image():
            _, _, data = x.get_image(p, 0, 0, W, H)
            return x.z_pixels(data, W, H, x.depth)

        # ImageText8: the background box over the text's width and the
        # font's height, the glyphs in the foreground.
        x.send(X_ImageText8, x.pack("IIhh", p, g, 3, 2 + ascent) + b"Hi", minor=2)
        rows = image()
        for yy in range(H):
            for xx in range(W):
                inside = 3 <= xx < 3 + width and 2 <= yy < 2 + ascent + descent
                assert (rows[yy][xx] in (1, 2)) if inside else rows[yy][xx] == 0, (xx, yy, rows[yy][xx])
        ink = {(xx, yy) for yy in range(H) for xx in range(W) if rows[yy][xx] == 1}
        assert ink
        # PolyText8 draws the same ink, also when a font-change item comes
        # between the two characters.
        for items in (bytes([2, 0]) + b"Hi",
                      bytes([1, 0]) + b"H" + b"\xff" + struct.pack(">I", fixed2) + bytes([1, 0]) + b"i"):
            x.fill(p, clear, (0, 0, W, H))
            x.send(X_PolyText8, x.pack("IIhh", p, g, 3, 2 + ascent) + items)
            rows = image()
            assert {(xx, yy) for yy in range(H) for xx in range(W) if rows[yy][xx] == 1} == ink, items
            assert {v for r in rows for v in r} == {0, 1}
        # ImageText16 and PolyText16 of the same characters.
        x.fill(p, clear, (0, 0, W, H))
        x.send(X_ImageText16, x.pack("IIhh", p, g, 3, 2 + ascent) + b"\0H\0i", minor=2)
        rows = image()
        assert {(xx, yy) for yy in range(H) for xx in range(W) if rows[yy][xx] == 1} == ink
        x.fill(p, clear, (0, 0, W, H))
        x.send(X_PolyText16, x.pack("IIhh", p, g, 3, 2 + ascent) + bytes([2, 0]) + b"\0H\0i")
        rows = image()
        assert {(xx, yy) for yy in range(H) for xx in range(W) if rows[yy][xx] == 1} == ink
        # A font change to a font that does not exist: the items before it
        # are drawn, BadFont with its ID, the rest is not.
        x.fill(p, clear, (0, 0, W, H))
        x.send(X_PolyText8, x.pack("IIhh", p, g, 3, 2 + ascent) + bytes([1, 0]) + b"H" + b"\xff" +
               struct.pack(">I", 0x1DEAD) + bytes([1, 0]) + b"i")
        x.error(BadFont, 0x1DEAD)
        rows = image()
        got = {(xx, yy) for yy in range(H) for xx in range(W) if rows[yy][xx] == 1}
        assert got and got < ink
    each_screen(run)


def test_bad_requests():
    def run(x):
        p1 = x.pixmap(1, 8, 8)
        g1 = x.gc(p1)
        g = x.gc(x.root)
        p = x.pixmap(x.depth, 8, 8)
        io = x.new_id()
        x.send(X_CreateWindow, x.pack("IIhhHHHHII", io, x.root, 0, 0, 4, 4, 0, 2, 0, 0))
        x.sync()
        cases = [
            (X_PolyFillRectangle, x.pack("II", 0x1DEAD, g), 0, BadDrawable, 0x1DEAD),
            (X_PolyFillRectangle, x.pack("II", x.root, 0x1DEAD), 0, BadGC, 0x1DEAD),
            (X_PolyPoint, x.pack("II", x.root, g1), 0, BadMatch, None),
            (X_PolyLine, x.pack("II", io, g), 0, BadMatch, None),
            (X_PolyPoint, x.pack("II", 0x1DEAD, g), 2, BadValue, 2),
            (X_PolySegment, x.pack("IIhh", x.root, g, 0, 0), 0, BadLength, None),
            (X_PolyArc, x.pack("IIhhhh", x.root, g, 0, 0, 0, 0), 0, BadLength, None),
            (X_FillPoly, x.pack("IIBBxx", x.root, g, 3, 0), 0, BadValue, 3),
            (X_ClearArea, x.pack("IhhHH", io, 0, 0, 0, 0), 0, BadMatch, io),
            (X_ClearArea, x.pack("IhhHH", x.root, 0, 0, 0, 0), 2, BadValue, 2),
            (X_CopyArea, x.pack("IIIhhhhHH", io, x.root, g, 0, 0, 0, 0, 1, 1), 0, BadMatch, None),
            (X_CopyArea, x.pack("IIIhhhhHH", p1, x.root, g, 0, 0, 0, 0, 1, 1), 0, BadMatch, x.root),
            (X_CopyPlane, x.pack("IIIhhhhHHI", p, x.root, g, 0, 0, 0, 0, 1, 1, 3), 0, BadValue, 3),
            (X_CopyPlane, x.pack("IIIhhhhHHI", p1, x.root, g, 0, 0, 0, 0, 1, 1, 2), 0, BadValue, 2),
            (X_PutImage, x.pack("IIHHhhBBxxI", p, g, 1, 1, 0, 0, 1, x.depth, 0), ZPixmap, BadMatch, None),
            (X_PutImage, x.pack("IIHHhhBBxxI", p, g, 1, 1, 0, 0, 0, x.depth, 0), 3, BadValue, 3),
            (X_PutImage, x.pack("IIHHhhBBxx", p, g, 2, 2, 0, 0, 0, x.depth), ZPixmap, BadLength, None),
            (X_GetImage, x.pack("IhhHHI", x.root, x.width - 1, 0, 2, 1, 0xFFFFFFFF), ZPixmap, BadMatch, None),
            (X_GetImage, x.pack("IhhHHI", p, 0, 0, 9, 1, 0xFFFFFFFF), ZPixmap, BadMatch, None),
            (X_GetImage, x.pack("IhhHHI", p, 0, 0, 1, 1, 0xFFFFFFFF), XYBitmap, BadValue, 0),
            (X_GetImage, x.pack("IhhHHI", io, 0, 0, 1, 1, 0xFFFFFFFF), ZPixmap, BadMatch, None),
            (X_ImageText8, x.pack("IIhh", x.root, g, 0, 0) + b"abcd", 5, BadLength, None),
            # Sizes past 2^31 bytes are refused, not wrapped.
            (X_CreatePixmap, x.pack("IIHH", x.new_id(), x.root, 65535, 65535), x.depth, BadAlloc, None),
        ]
        for opcode, data, minor, code, value in cases:
            x.send(opcode, data, minor=minor)
            try:
                x.error(code, value)
            except AssertionError as e:
                raise AssertionError("opcode %d: %s" % (opcode, e))
    each_screen(run)


if __name__ == "__main__":
    run_cases([
        ("fills_reach_the_frame_buffer", test_fills_reach_the_frame_buffer),
        ("a_true_colour_fill_is_seen_on_the_board", test_a_true_colour_fill_is_seen_on_the_board),
        ("images_round_trip", test_images_round_trip),
        ("copies_and_their_exposures", test_copies_and_their_exposures),
        ("text_through_the_glyph_blits", test_text_through_the_glyph_blits),
        ("bad_requests", test_bad_requests),
    ])
