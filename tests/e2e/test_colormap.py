"""Colormaps against the server program on the test board, with the raw
protocol client in both byte orders: the default colormap's black and
white, named colours, read-write cells and planes, StoreColors and
QueryColors round trips, FreeColors errors, CopyColormapAndFree, and
InstallColormap / UninstallColormap / FreeColormap with ColormapNotify.

Usage: test_colormap.py VANTOR DISPLAY
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])

X_CreateWindow, X_ChangeWindowAttributes = 1, 2
(X_CreateColormap, X_FreeColormap, X_CopyColormapAndFree, X_InstallColormap, X_UninstallColormap,
 X_ListInstalledColormaps, X_AllocColor, X_AllocNamedColor, X_AllocColorCells, X_AllocColorPlanes,
 X_FreeColors, X_StoreColors, X_StoreNamedColor, X_QueryColors, X_LookupColor) = range(78, 93)
BadValue, BadName, BadLength, BadAccess, BadColor = 2, 15, 16, 10, 12
ColormapNotify = 32
CWEventMask, CWColormap = 1 << 11, 1 << 13
ColormapChangeMask = 1 << 23
DoAll = 7


class Client:
    """A connection with the first screen's facts and a resource-ID counter."""

    def __init__(self, order):
        self.c = XConnection.connect(DISPLAY, order)
        block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        self.screen = block["screen_list"][0]
        self.root = self.screen["root"]
        self.cmap = self.screen["default_colormap"]
        self.visual = self.screen["root_visual"]
        self.base = block["resource_id_base"]
        self.next_id = 1

    def close(self):
        self.c.close()

    def new_id(self):
        self.next_id += 1
        return self.base | self.next_id

    def pack(self, fmt, *values):
        return struct.pack(self.c.order + fmt, *values)

    def request(self, op, data=b"", minor=0):
        return self.c.send_request(op, data, minor=minor)

    def reply(self, op, data=b"", minor=0):
        self.request(op, data, minor)
        return self.c.read_reply()

    def error(self, op, data=b"", minor=0):
        """Sends the request and returns (error code, bad value) of the error it must get."""
        seq = self.request(op, data, minor)
        p = self.next_packet()
        assert p.kind == "error" and p.sequence == seq, (op, p.head[:12])
        return p.head[1], p.card32(4)

    def next_packet(self):
        while True:
            p = self.c.read_packet()
            if p.kind != "event" or p.head[0] & 0x7F != 11:  # KeymapNotify never expected here
                return p

    def sync(self):
        """A round trip: every event sent before it has arrived after it."""
        self.request(X_ListInstalledColormaps, self.pack("I", self.root))
        events = []
        while True:
            p = self.c.read_packet()
            if p.kind == "reply":
                return events
            assert p.kind == "event", p.head[:12]
            events.append(p)

    def colormap_events(self):
        out = []
        for e in self.sync():
            if e.head[0] & 0x7F == ColormapNotify:
                window, colormap = struct.unpack(self.c.order + "II", e.head[4:12])
                out.append((window, colormap, e.head[12], e.head[13]))
        return out

    # ---- colour requests ----

    def create_colormap(self, alloc=0):
        mid = self.new_id()
        self.request(X_CreateColormap, self.pack("III", mid, self.root, self.visual), minor=alloc)
        return mid

    def alloc_named(self, cmap, name):
        r = self.reply(X_AllocNamedColor, self.pack("IHxx", cmap, len(name)) + name.encode())
        pixel, er, eg, eb, sr, sg, sb = struct.unpack(self.c.order + "I6H", r.head[8:24])
        return pixel, (er, eg, eb), (sr, sg, sb)

    def alloc_cells(self, cmap, colors, planes, contiguous=0):
        r = self.reply(X_AllocColorCells, self.pack("IHH", cmap, colors, planes), minor=contiguous)
        n_pixels, n_masks = struct.unpack(self.c.order + "HH", r.head[8:12])
        words = r.extra_words()
        return words[:n_pixels], words[n_pixels:n_pixels + n_masks]

    def store(self, cmap, items):
        data = self.pack("I", cmap)
        for pixel, red, green, blue, flags in items:
            data += self.pack("IHHHBx", pixel, red, green, blue, flags)
        return self.request(X_StoreColors, data)

    def query(self, cmap, pixels):
        r = self.reply(X_QueryColors, self.pack("I%dI" % len(pixels), cmap, *pixels))
        n = struct.unpack(self.c.order + "H", r.head[8:10])[0]
        return [struct.unpack(self.c.order + "HHH", r.extra[8 * i:8 * i + 6]) for i in range(n)]

    def installed(self):
        r = self.reply(X_ListInstalledColormaps, self.pack("I", self.root))
        n = struct.unpack(self.c.order + "H", r.head[8:10])[0]
        return r.extra_words()[:n]

    def window(self, mask, values):
        wid = self.new_id()
        data = self.pack("IIhhHHHHII", wid, self.root, 0, 0, 10, 10, 0, 1, 0, mask)
        data += b"".join(self.pack("I", v) for v in values)
        self.request(X_CreateWindow, data)
        return wid


def server():
    return VantorServer(VANTOR, DISPLAY)


def lut(srv, pixel):
    """An entry of the test board's colour lookup table (0x00RRGGBB); the
    board's shared register file holds ten words, then the table."""
    with open(os.path.join(srv.sim_root, "dev", "shm", "vantor-sim", "tb0.regs"), "rb") as f:
        f.seek(40 + 4 * pixel)
        return struct.unpack("<I", f.read(4))[0]


def test_default_colormap_has_black_and_white():
    with server() as srv:
        for order in ("l", "B"):
            cl = Client(order)
            assert cl.cmap != 0
            white, black = cl.screen["white_pixel"], cl.screen["black_pixel"]
            assert cl.query(cl.cmap, [white, black]) == [(65535, 65535, 65535), (0, 0, 0)]
            assert cl.installed() == [cl.cmap]
            assert (lut(srv, white), lut(srv, black)) == (0xFFFFFF, 0)
            # A colour allocated in the installed map reaches the board.
            pixel = cl.alloc_named(cl.cmap, "navy")[0]
            assert lut(srv, pixel) == 0x000080, hex(lut(srv, pixel))
            cl.close()


def test_named_colours():
    with server():
        for order in ("l", "B"):
            cl = Client(order)
            pixel, exact, visual = cl.alloc_named(cl.cmap, "Red")
            assert exact == (65535, 0, 0) and visual == (65535, 0, 0), (exact, visual)
            assert cl.query(cl.cmap, [pixel]) == [(65535, 0, 0)]
            # The same colour again shares the cell.
            assert cl.alloc_named(cl.cmap, "RED")[0] == pixel
            name = b"no such colour"
            assert cl.error(X_AllocNamedColor, cl.pack("IHxx", cl.cmap, len(name)) + name)[0] == BadName
            # A name as long as a request can carry is refused and the server goes on.
            huge = b"R" * 65535
            assert cl.error(X_LookupColor, cl.pack("IHxx", cl.cmap, len(huge)) + huge)[0] == BadName
            r = cl.reply(X_LookupColor, cl.pack("IHxx", cl.cmap, 10) + b"light blue")
            assert struct.unpack(cl.c.order + "3H", r.head[8:14]) == (173 * 257, 216 * 257, 230 * 257)
            # The name length must match the request length.
            assert cl.error(X_LookupColor, cl.pack("IHxx", cl.cmap, 3) + b"light blue")[0] == BadLength
            assert cl.error(X_AllocNamedColor, cl.pack("IHxx", cl.base | 0x3FF, 3) + b"red") == \
                (BadColor, cl.base | 0x3FF)
            cl.close()


def test_cells_store_and_query():
    with server():
        for order in ("l", "B"):
            cl = Client(order)
            cmap = cl.create_colormap()
            pixels, masks = cl.alloc_cells(cmap, 2, 1)
            assert (pixels, masks) == ([0, 2], [1]), (pixels, masks)
            # The board keeps 8 bits a component: values of k * 257 come back as stored.
            v = [k * 257 for k in range(10)]
            cl.store(cmap, [(0, v[1], v[2], v[3], DoAll), (3, v[4], v[5], v[6], 1), (2, v[7], v[8], v[9], 2 | 4)])
            assert cl.query(cmap, [0, 3, 2]) == [(v[1], v[2], v[3]), (v[4], 0, 0), (0, v[8], v[9])]
            cl.store(cmap, [(1, 0x1234, 0xFFFF, 0x00FF, DoAll)])
            assert cl.query(cmap, [1]) == [(0x1212, 0xFFFF, 0)]
            # A pixel out of range: the error names it, the other items are stored.
            seq = cl.store(cmap, [(1, v[1], v[2], v[3], DoAll), (999, 0, 0, 0, DoAll)])
            p = cl.next_packet()
            assert p.kind == "error" and p.sequence == seq and (p.head[1], p.card32(4)) == (BadValue, 999)
            assert cl.query(cmap, [1]) == [(v[1], v[2], v[3])]
            assert cl.error(X_StoreColors, cl.pack("III", cmap, 0, 0))[0] == BadLength
            assert cl.error(X_QueryColors, cl.pack("II", cmap, 256)) == (BadValue, 256)
            r = cl.reply(X_AllocColorPlanes, cl.pack("IHHHH", cmap, 1, 1, 1, 0))
            n, rm, gm, bm = struct.unpack(cl.c.order + "HxxIII", r.head[8:24])
            assert n == 1 and bin(rm).count("1") == 1 and bin(gm).count("1") == 1 and bm == 0, (rm, gm, bm)
            cl.close()


def test_free_colors_errors():
    with server():
        for order in ("l", "B"):
            cl = Client(order)
            cmap = cl.create_colormap()
            pixels, _ = cl.alloc_cells(cmap, 1, 0)
            assert cl.error(X_FreeColors, cl.pack("III", cmap, 0, 5))[0] == BadAccess
            assert cl.error(X_FreeColors, cl.pack("III", cmap, 0, 300)) == (BadValue, 300)
            # A plane beyond the visual's: what can be freed is, then BadValue.
            assert cl.error(X_FreeColors, cl.pack("III", cmap, 0x100, pixels[0])) == (BadValue, pixels[0] | 0x100)
            assert cl.error(X_FreeColors, cl.pack("III", cmap, 0, pixels[0]))[0] == BadAccess
            # All cells allocated: FreeColors refuses.
            whole = cl.create_colormap(alloc=1)
            assert cl.error(X_FreeColors, cl.pack("II", whole, 0))[0] == BadAccess
            cl.close()


def test_copy_colormap_and_free():
    with server():
        cl = Client("l")
        cmap = cl.create_colormap()
        pixels, _ = cl.alloc_cells(cmap, 1, 0)
        cl.store(cmap, [(pixels[0], 10 * 257, 20 * 257, 30 * 257, DoAll)])
        copy = cl.new_id()
        cl.request(X_CopyColormapAndFree, cl.pack("II", copy, cmap))
        assert cl.query(copy, pixels) == [(10 * 257, 20 * 257, 30 * 257)]
        # The cell moved: the source no longer holds it for this client.
        assert cl.error(X_FreeColors, cl.pack("II", cmap, 0) + cl.pack("I", pixels[0]))[0] == BadAccess
        cl.request(X_FreeColors, cl.pack("III", copy, 0, pixels[0]))
        cl.sync()
        cl.close()


def test_install_and_free_notify_windows():
    with server() as srv:
        for order in ("l", "B"):
            cl = Client(order)
            cmap = cl.create_colormap()
            cells, _ = cl.alloc_cells(cmap, 1, 0)
            cl.store(cmap, [(cells[0], 0x1111, 0x2222, 0x3333, DoAll)])
            win = cl.window(CWEventMask | CWColormap, [ColormapChangeMask, cmap])
            cl.request(X_ChangeWindowAttributes, cl.pack("III", cl.root, CWEventMask, ColormapChangeMask))
            cl.sync()
            cl.request(X_InstallColormap, cl.pack("I", cmap))
            events = cl.colormap_events()
            assert (cl.root, cl.cmap, 0, 0) in events and (win, cmap, 0, 1) in events, events
            assert cl.installed() == [cmap]
            # The board's table now holds the installed map, and goes back with the default.
            assert lut(srv, cells[0]) == 0x112233, hex(lut(srv, cells[0]))
            cl.request(X_UninstallColormap, cl.pack("I", cmap))
            events = cl.colormap_events()
            assert (win, cmap, 0, 0) in events and (cl.root, cl.cmap, 0, 1) in events, events
            assert lut(srv, cells[0]) == 0, hex(lut(srv, cells[0]))
            # The default colormap cannot be uninstalled or freed.
            cl.request(X_UninstallColormap, cl.pack("I", cl.cmap))
            cl.request(X_FreeColormap, cl.pack("I", cl.cmap))
            assert cl.installed() == [cl.cmap]
            cl.request(X_FreeColormap, cl.pack("I", cmap))
            assert (win, 0, 1, 0) in cl.colormap_events()
            assert cl.error(X_InstallColormap, cl.pack("I", cmap)) == (BadColor, cmap)
            cl.close()


run_cases([
    ("default_colormap_has_black_and_white", test_default_colormap_has_black_and_white),
    ("named_colours", test_named_colours),
    ("cells_store_and_query", test_cells_store_and_query),
    ("free_colors_errors", test_free_colors_errors),
    ("copy_colormap_and_free", test_copy_colormap_and_free),
    ("install_and_free_notify_windows", test_install_and_free_notify_windows),
])
