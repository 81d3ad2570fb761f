"""CopyArea on the base module's own screen (board sim/simfb-base.xqa, depth
8): overlapping copies in four directions compared with a reference copy of
the frame buffer, GraphicsExpose for the part of a copy whose source pixmap
is too small, and NoExpose for a copy that is whole.

Usage: test_base_copy.py VANTOR DISPLAY (DISPLAY to DISPLAY + 9 are tried)
"""

import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import ServerFailed, VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])
X_CreateWindow, X_MapWindow, X_InternAtom, X_CreatePixmap, X_CreateGC = 1, 8, 16, 53, 55
X_CopyArea, X_PolyFillRectangle = 62, 70
GraphicsExpose, NoExpose = 13, 14
WIDTH = 800

SETTINGS = """// One screen of the base module on the simulated test board.
[SETTINGS]
    TerminateAtReset = FALSE;
    LockMouse        = FALSE;

[SCREEN]
    Board   = "sim/simfb-base.xqa";
    Monitor = "sim/simfb.vda";
    Visual  = DEFAULT;
    Depth   = 8;
    DesktopWidth  = 800;
    DesktopHeight = 600;
    [RESOLUTIONS] 800x600 ;
"""


class server:
    """The server on the first free display of DISPLAY .. DISPLAY + 9."""

    def __enter__(self):
        global DISPLAY
        fd, self.path = tempfile.mkstemp(suffix=".ini")
        with os.fdopen(fd, "w") as f:
            f.write(SETTINGS)
        failure = None
        first = DISPLAY
        for d in range(first, first + 10):
            srv = VantorServer(VANTOR, d, settings=self.path)
            try:
                srv.start()
            except ServerFailed as e:
                srv.cleanup()
                if "listening sockets" not in str(e):
                    raise
                failure = e
                continue
            DISPLAY, self.srv = d, srv
            return srv
        raise failure

    def __exit__(self, *exc):
        self.srv.stop()
        self.srv.cleanup()
        os.unlink(self.path)


def vram(srv, size):
    with open(os.path.join(srv.sim_root, "dev", "shm", "vantor-sim", "tb0.vram"), "rb") as f:
        return bytearray(f.read(size))


class Client:
    def __init__(self):
        self.c = XConnection.connect(DISPLAY, "l")
        block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        self.root = block["screen_list"][0]["root"]
        self.base = block["resource_id_base"]
        self.next_id = 1

    def new_id(self):
        self.next_id += 1
        return self.base + self.next_id

    def send(self, opcode, fmt, *values, minor=0):
        self.c.send_request(opcode, struct.pack("<" + fmt, *values), minor=minor)

    def sync(self):
        self.send(X_InternAtom, "HH7s", 7, 0, b"PRIMARY", minor=1)
        self.c.read_reply()

    def events(self):
        """The events that arrive before the reply of a round trip."""
        self.send(X_InternAtom, "HH7s", 7, 0, b"PRIMARY", minor=1)
        out = []
        while True:
            p = self.c.read_packet()
            if p.kind == "reply":
                return out
            assert p.kind == "event", p.head[:4]
            out.append(p)


def pattern(c, drawable, gc_for, w, h):
    """Rectangles of many colours over the drawable."""
    for i in range(40):
        x, y = (i * 37) % (w - 8), (i * 23) % (h - 6)
        gc = gc_for(1 + (i * 41) % 250)
        c.send(X_PolyFillRectangle, "IIhhHH", drawable, gc, x, y, 8 + i % 9, 6 + i % 7)


def test_overlapping_copies():
    with server() as srv:
        c = Client()
        win = c.new_id()
        c.send(X_CreateWindow, "IIhhHHHHIII", win, c.root, 0, 0, 200, 120, 0, 1, 0, 2, 0)
        c.send(X_MapWindow, "I", win)
        gcs = {}

        def gc_for(pixel):
            if pixel not in gcs:
                gcs[pixel] = c.new_id()
                c.send(X_CreateGC, "IIII", gcs[pixel], win, 4, pixel)  # GCForeground
            return gcs[pixel]

        copy_gc = c.new_id()
        c.send(X_CreateGC, "IIII", copy_gc, win, 0x10000, 0)  # no graphics exposures
        for dx, dy in ((9, 5), (-9, 5), (9, -5), (-9, -5)):
            pattern(c, win, gc_for, 200, 120)
            c.sync()
            before = vram(srv, WIDTH * 120)
            want = bytearray(before)
            sx, sy, w, h = 30, 20, 120, 70
            for y in range(h):
                row = before[(sy + y) * WIDTH + sx:(sy + y) * WIDTH + sx + w]
                want[(sy + dy + y) * WIDTH + sx + dx:(sy + dy + y) * WIDTH + sx + dx + w] = row
            c.send(X_CopyArea, "IIIhhhhHH", win, win, copy_gc, sx, sy, sx + dx, sy + dy, w, h)
            c.sync()
            got = vram(srv, WIDTH * 120)
            for y in range(120):
                assert got[y * WIDTH:y * WIDTH + 200] == want[y * WIDTH:y * WIDTH + 200], (dx, dy, y)
        c.c.close()


def test_graphics_expose_and_no_expose():
    with server():
        c = Client()
        win = c.new_id()
        c.send(X_CreateWindow, "IIhhHHHHIII", win, c.root, 0, 0, 100, 60, 0, 1, 0, 2, 0)
        c.send(X_MapWindow, "I", win)
        pix = c.new_id()
        c.send(X_CreatePixmap, "IIHH", pix, c.root, 10, 8, minor=8)
        gc = c.new_id()
        c.send(X_CreateGC, "III", gc, win, 0)
        c.sync()
        c.send(X_CopyArea, "IIIhhhhHH", pix, win, gc, -2, 4, 20, 10, 16, 6)
        got = []
        for p in c.events():
            assert p.head[0] & 0x7F == GraphicsExpose, p.head[:4]
            x, y, w, h, minor, count, major = struct.unpack("<HHHHHHB", p.head[8:21])
            assert p.card32(4) == win and major == X_CopyArea and minor == 0
            got.append((x, y, w, h, count))
        assert got == [(20, 10, 2, 4, 2), (32, 10, 4, 4, 1), (20, 14, 16, 2, 0)], got
        c.send(X_CopyArea, "IIIhhhhHH", pix, win, gc, 1, 1, 0, 0, 5, 5)
        ev = c.events()
        assert len(ev) == 1 and ev[0].head[0] & 0x7F == NoExpose, [p.head[:4] for p in ev]
        c.c.close()


if __name__ == "__main__":
    run_cases([
        ("overlapping_copies", test_overlapping_copies),
        ("graphics_expose_and_no_expose", test_graphics_expose_and_no_expose),
    ])
