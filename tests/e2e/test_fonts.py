"""Fonts over the wire: OpenFont and QueryFont of "fixed" and "cursor" with
the metrics of their files, QueryTextExtents, ListFonts, ListFontsWithInfo,
SetFontPath and GetFontPath, the errors of bad requests in both byte
orders, and Debian's xlsfonts.

Usage: test_fonts.py VANTOR DISPLAY
"""

import gzip
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])
HERE = os.path.dirname(os.path.abspath(__file__))
BITMAP_DIR = os.path.join(HERE, "..", "fixtures", "fonts", "bitmap")

X_OpenFont, X_CloseFont, X_QueryFont, X_QueryTextExtents = 45, 46, 47, 48
X_ListFonts, X_ListFontsWithInfo, X_SetFontPath, X_GetFontPath = 49, 50, 51, 52
BadValue, BadName, BadFont, BadAlloc, BadIDChoice, BadLength = 2, 15, 7, 11, 14, 16
FIXED = b"-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"


def misc_dir():
    return os.path.join(os.environ["VANTOR_TEST_HOME"], "fonts", "misc")


def pcf_metrics(path):
    """The (lsb, rsb, width, ascent, descent) of each encoded character of
    a PCF file, by character code, and the first and last column."""
    data = gzip.open(path).read()
    count = struct.unpack("<I", data[4:8])[0]
    tables = {}
    for i in range(count):
        kind, fmt, size, offset = struct.unpack("<IIII", data[8 + 16 * i:24 + 16 * i])
        tables[kind] = (fmt, offset)
    fmt, off = tables[1 << 2]
    order = ">" if fmt & 4 else "<"
    metrics = []
    if fmt & 0x100:
        n = struct.unpack(order + "H", data[off + 4:off + 6])[0]
        for i in range(n):
            metrics.append(tuple(b - 0x80 for b in data[off + 6 + 5 * i:off + 11 + 5 * i]))
    else:
        n = struct.unpack(order + "I", data[off + 4:off + 8])[0]
        for i in range(n):
            metrics.append(struct.unpack(order + "hhhhhH", data[off + 8 + 12 * i:off + 20 + 12 * i])[:5])
    fmt, off = tables[1 << 5]
    order = ">" if fmt & 4 else "<"
    first, last, frow, lrow, _ = struct.unpack(order + "hhhhh", data[off + 4:off + 14])
    chars = {}
    for i in range(last - first + 1):
        idx = struct.unpack(order + "H", data[off + 14 + 2 * i:off + 16 + 2 * i])[0]
        if idx != 0xFFFF:
            chars[first + i] = metrics[idx]
    return chars, first, last


class Client:
    def __init__(self, order="l"):
        self.c = XConnection.connect(DISPLAY, order)
        block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        self.base = block["resource_id_base"]
        self.next_id = 1

    def new_id(self):
        self.next_id += 1
        return self.base + self.next_id

    def pack(self, fmt, *values):
        return struct.pack(self.c.order + fmt, *values)

    def unpack(self, fmt, data):
        return struct.unpack(self.c.order + fmt, data)

    def send(self, opcode, data=b"", minor=0):
        return self.c.send_request(opcode, data, minor=minor)

    def error(self, code, value=None):
        p = self.c.read_packet()
        assert p.kind == "error", ("no error", p.head[:4])
        assert p.head[1] == code, (p.head[1], code)
        if value is not None:
            assert p.card32(4) == value, (hex(p.card32(4)), hex(value))

    def open_font(self, name):
        fid = self.new_id()
        self.send(X_OpenFont, self.pack("IHH", fid, len(name), 0) + name)
        return fid

    def query_font(self, fid):
        self.send(X_QueryFont, self.pack("I", fid))
        p = self.c.read_reply()
        body = p.head + p.extra
        info = {}
        info["min"] = self.unpack("hhhhhH", body[8:20])
        info["max"] = self.unpack("hhhhhH", body[24:36])
        (info["first_col"], info["last_col"], info["default"], info["nprops"], info["direction"],
         info["min_byte1"], info["max_byte1"], info["all_exist"], info["ascent"], info["descent"],
         info["nchars"]) = self.unpack("HHHHBBBBhhI", body[40:60])
        at = 60 + 8 * info["nprops"]
        info["props"] = dict(self.unpack("II", body[60 + 8 * i:68 + 8 * i]) for i in range(info["nprops"]))
        info["chars"] = [self.unpack("hhhhhH", body[at + 12 * i:at + 12 * i + 12])[:5]
                         for i in range(info["nchars"])]
        return info

    def list_fonts(self, pattern, maximum=1000):
        self.send(X_ListFonts, self.pack("HH", maximum, len(pattern)) + pattern)
        p = self.c.read_reply()
        n = self.unpack("H", p.head[8:10])[0]
        names, at = [], 0
        for _ in range(n):
            length = p.extra[at]
            names.append(p.extra[at + 1:at + 1 + length])
            at += 1 + length
        return names

    def list_with_info(self, pattern, maximum=1000):
        """[(name, ascent, descent, hint)] and the count of replies."""
        self.send(X_ListFontsWithInfo, self.pack("HH", maximum, len(pattern)) + pattern)
        out = []
        while True:
            p = self.c.read_reply()
            namelen = p.head[1]
            if namelen == 0:
                assert self.unpack("I", p.head[4:8])[0] == 7
                return out
            body = p.head + p.extra
            nprops = self.unpack("H", body[46:48])[0]
            ascent, descent, hint = self.unpack("hhI", body[52:60])
            name = body[60 + 8 * nprops:60 + 8 * nprops + namelen]
            out.append((name, ascent, descent, hint))

    def get_path(self):
        self.send(X_GetFontPath)
        p = self.c.read_reply()
        n = self.unpack("H", p.head[8:10])[0]
        names, at = [], 0
        for _ in range(n):
            length = p.extra[at]
            names.append(p.extra[at + 1:at + 1 + length].decode())
            at += 1 + length
        return names

    def set_path(self, elements):
        data = b"".join(bytes([len(e)]) + e for e in elements)
        data += b"\0" * (-len(data) % 4)
        self.send(X_SetFontPath, self.pack("HH", len(elements), 0) + data)

    def sync(self):
        self.get_path()


def server():
    return VantorServer(VANTOR, DISPLAY)


def test_open_and_query_with_file_metrics():
    chars, first, last = pcf_metrics(os.path.join(misc_dir(), "6x13-ISO8859-1.pcf.gz"))
    with server():
        for order in ("l", "B"):
            x = Client(order)
            info = x.query_font(x.open_font(b"fixed"))
            assert (info["first_col"], info["last_col"]) == (first, last), info
            assert (info["ascent"], info["descent"]) == (11, 2), info
            assert info["max"][2] == 6 and info["min"][2] == 6, info
            assert info["nchars"] == last - first + 1, info["nchars"]
            for code, m in chars.items():
                assert tuple(info["chars"][code - first]) == tuple(m), (code, info["chars"][code - first], m)
            # The same font under its own name.
            same = x.query_font(x.open_font(FIXED))
            assert same["chars"] == info["chars"]
            cchars, cfirst, clast = pcf_metrics(os.path.join(misc_dir(), "cursor.pcf.gz"))
            cursor = x.query_font(x.open_font(b"cursor"))
            assert (cursor["first_col"], cursor["last_col"]) == (cfirst, clast), cursor
            for code, m in cchars.items():
                assert tuple(cursor["chars"][code - cfirst]) == tuple(m), code
            x.c.close()


def test_text_extents():
    with server():
        for order in ("l", "B"):
            x = Client(order)
            fid = x.open_font(b"fixed")
            text = "Hi!".encode("utf-16-be")
            x.send(X_QueryTextExtents, x.pack("I", fid) + text + b"\0\0", minor=1)
            p = x.c.read_reply()
            direction = p.head[1]
            asc, desc, oasc, odesc, width, left, right = x.unpack("hhhhiii", p.head[8:28])
            assert (direction, asc, desc, width) == (0, 11, 2, 18), (direction, asc, desc, width)
            assert oasc <= 11 and odesc <= 2 and left >= 0 and right <= 18
            # The odd-length flag with no characters.
            x.send(X_QueryTextExtents, x.pack("I", fid), minor=1)
            x.error(BadLength)
            x.c.close()


def test_listing():
    with server():
        for order in ("l", "B"):
            x = Client(order)
            names = x.list_fonts(b"*")
            assert sorted(names) == sorted([b"6x13", b"cursor", b"fixed", FIXED]), names
            assert x.list_fonts(b"FIX*") == [b"fixed"]
            assert x.list_fonts(b"*", maximum=1) in ([b"6x13"], [b"cursor"], [b"fixed"], [FIXED])
            assert x.list_fonts(b"") == []
            assert x.list_fonts(b"-misc-*-13-*") == [FIXED]
            x.send(X_ListFonts, x.pack("HH", 10, 257) + b"*" * 257 + b"\0" * 3)
            x.error(BadAlloc)
            infos = x.list_with_info(b"fixed")
            assert [(n, a, d) for n, a, d, _ in infos] == [(b"fixed", 11, 2)], infos
            infos = x.list_with_info(b"*")
            assert sorted(n for n, _, _, _ in infos) == sorted([b"6x13", b"cursor", b"fixed", FIXED]), infos
            assert x.list_with_info(b"") == []
            x.send(X_ListFontsWithInfo, x.pack("HH", 10, 257) + b"*" * 257 + b"\0" * 3)
            x.error(BadAlloc)
            x.c.close()


def test_font_path():
    misc = misc_dir().rstrip("/") + "/"
    bitmap = os.path.realpath(BITMAP_DIR)
    with server():
        for order in ("l", "B"):
            x = Client(order)
            # The built-in default: the X11 library directory's misc fonts.
            default = x.get_path()
            assert default == ["/usr/X11R6/lib/X11/fonts/misc"], default
            x.set_path([bitmap.encode() + b";unscaled", misc.encode()])
            assert x.get_path() == [bitmap + ";unscaled", misc]
            assert b"tiny" in x.list_fonts(b"*")
            info = x.query_font(x.open_font(b"tiny"))
            assert (info["ascent"], info["descent"], info["default"]) == (7, 1, 65), info
            # A bad element names its index; the path stays.
            for bad in (b"relative/name", b"", b"tcp/127.0.0.1:1", b"/nonexistent-font-dir"):
                x.set_path([misc.encode(), bad])
                x.error(BadValue, 1)
                assert x.get_path() == [bitmap + ";unscaled", misc], bad
            # Four bytes after the last element are a length error.
            x.send(X_SetFontPath, x.pack("HH", 1, 0) + b"\x01/\0\0" + b"\0" * 4)
            x.error(BadLength)
            # No elements: the default path again.
            x.set_path([])
            assert x.get_path() == default
            x.c.close()


def test_bad_requests():
    with server():
        for order in ("l", "B"):
            x = Client(order)
            fid = x.new_id()
            cases = [
                (X_OpenFont, x.pack("IHH", fid, 7, 0) + b"nothere\0", BadName, None),
                (X_OpenFont, x.pack("IHH", fid, 0, 0), BadName, None),
                (X_OpenFont, x.pack("IHH", fid, 257, 0) + b"a" * 257 + b"\0" * 3, BadName, None),
                (X_OpenFont, x.pack("IHH", 7, 5, 0) + b"fixed\0\0\0", BadIDChoice, 7),
                (X_OpenFont, x.pack("IHH", fid, 9, 0) + b"fixed\0\0\0", BadLength, None),
                (X_CloseFont, x.pack("I", 0x1DEAD), BadFont, 0x1DEAD),
                (X_QueryFont, x.pack("I", 0x1DEAD), BadFont, 0x1DEAD),
                (X_QueryTextExtents, x.pack("I", 0x1DEAD), BadFont, 0x1DEAD),
                (X_ListFonts, x.pack("HH", 10, 9) + b"*\0\0\0", BadLength, None),
                (X_GetFontPath, b"\0\0\0\0", BadLength, None),
            ]
            for opcode, data, code, value in cases:
                x.send(opcode, data)
                try:
                    x.error(code, value)
                except AssertionError as e:
                    raise AssertionError("opcode %d %s: %s" % (opcode, order, e))
            # A font closes once; then its ID is free again.
            f = x.open_font(b"fixed")
            x.send(X_CloseFont, x.pack("I", f))
            x.send(X_CloseFont, x.pack("I", f))
            x.error(BadFont, f)
            x.sync()
            x.c.close()


def test_installed_misc_directory():
    misc = "/usr/share/fonts/X11/misc"
    with open(os.path.join(misc, "fonts.dir")) as f:
        count = int(f.readline())
    with server():
        x = Client()
        x.set_path([misc.encode()])
        assert x.get_path() == [misc]
        names = x.list_fonts(b"*", maximum=65535)
        assert len(names) >= count, (len(names), count)
        assert b"fixed" in names and b"cursor" in names and b"6x13" in names
        for name in (b"6x13", b"10x20", b"-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso10646-1"):
            info = x.query_font(x.open_font(name))
            assert info["nchars"] > 0, name
        big = x.query_font(x.open_font(b"-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso10646-1"))
        assert big["max_byte1"] > 0, big["max_byte1"]
        infos = x.list_with_info(b"*-iso10646-1", maximum=5)
        assert 1 <= len(infos) <= 5, len(infos)
        x.c.close()


def input_focus_served():
    """Xlib's round trip is GetInputFocus; xlsfonts needs it served."""
    x = Client()
    x.send(43)
    p = x.c.read_packet()
    x.c.close()
    return p.kind == "reply"


def test_xlsfonts():
    with server():
        if not input_focus_served():
            print("SKIP xlsfonts: the server does not answer GetInputFocus yet")
            return
        env = dict(os.environ, DISPLAY=":%d" % DISPLAY)
        p = subprocess.run(["timeout", "20", "xlsfonts"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        out = p.stdout.decode()
        assert p.returncode == 0, out
        assert sorted(out.split()) == sorted(["6x13", "cursor", "fixed", FIXED.decode()]), out
        p = subprocess.run(["timeout", "20", "xlsfonts", "-ll", "-fn", "fixed"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = p.stdout.decode()
        assert p.returncode == 0, out
        lines = [line.split() for line in out.splitlines()]
        assert ["name:", "fixed"] in lines, out
        assert ["ascent:", "11"] in lines and ["descent:", "2"] in lines, out
        assert ["FAMILY_NAME", "Fixed"] in lines, out
        assert ["columns:", "0x00", "thru", "0xff", "(0", "thru", "255)"] in lines, out


if __name__ == "__main__":
    run_cases([
        ("open_and_query_with_file_metrics", test_open_and_query_with_file_metrics),
        ("text_extents", test_text_extents),
        ("listing", test_listing),
        ("font_path", test_font_path),
        ("bad_requests", test_bad_requests),
        ("installed_misc_directory", test_installed_misc_directory),
        ("xlsfonts", test_xlsfonts),
    ])
