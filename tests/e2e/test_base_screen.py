"""The base module's own screen (dfbScreenInit) on the test board, chosen
by the board description sim/simfb-base.xqa: xdpyinfo's visuals and depths
at 8, 16 and 32 bits per pixel, the default colormap's black and white in
the board's lookup table, the cleared frame buffer, QueryBestSize, the
root window's colour characterization properties, and
`xset s activate` / `xset s reset` blanking and restoring the colours.

Usage: test_base_screen.py VANTOR DISPLAY (DISPLAY to DISPLAY + 3 are used)
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])
X_QueryBestSize = 97

SETTINGS = """// One screen of the base module on the simulated test board.
[SETTINGS]
    TerminateAtReset = FALSE;
    LockMouse        = FALSE;

[SCREEN]
    Board   = "sim/simfb-base.xqa";
    Monitor = "sim/simfb.vda";
    Visual  = DEFAULT;
    Depth   = %d;
    DesktopWidth  = 800;
    DesktopHeight = 600;
    [RESOLUTIONS] 800x600 ;
"""


class server:
    """The server on the base module's screen at a depth."""

    def __init__(self, depth, display):
        self.depth, self.display = depth, display
        fd, self.path = tempfile.mkstemp(suffix=".ini")
        with os.fdopen(fd, "w") as f:
            f.write(SETTINGS % depth)
        self.srv = VantorServer(VANTOR, display, settings=self.path)

    def __enter__(self):
        self.srv.start()
        return self.srv

    def __exit__(self, *exc):
        self.srv.stop()
        self.srv.cleanup()
        os.unlink(self.path)


def lut(srv, pixel):
    """An entry of the board's lookup table (0x00RRGGBB): the shared
    register file holds ten words, then the table."""
    with open(os.path.join(srv.sim_root, "dev", "shm", "vantor-sim", "tb0.regs"), "rb") as f:
        f.seek(40 + 4 * pixel)
        return struct.unpack("<I", f.read(4))[0]


def vram(srv, size):
    with open(os.path.join(srv.sim_root, "dev", "shm", "vantor-sim", "tb0.vram"), "rb") as f:
        return f.read(size)


def xdpyinfo(display):
    out = subprocess.run(["xdpyinfo", "-display", ":%d" % display], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return out.stdout


def visuals(text):
    """(class, depth) of every visual xdpyinfo lists, in order."""
    return re.findall(r"class:\s+(\w+)\s+depth:\s+(\d+) planes", text)


def check_screen(depth, display, root_depth, want, black, white, bpp):
    with server(depth, display) as srv:
        text = xdpyinfo(display)
        assert "depth of root window:    %d planes" % root_depth in text, text
        got = visuals(text)
        assert got == want, (got, text)
        assert re.search(r"number of colormaps:\s+minimum 1, maximum 1", text), text
        c = XConnection.connect(display, "l")
        block = parse_connection_block(c.setup_reply.data, c.order)
        s = block["screen_list"][0]
        assert (s["black_pixel"], s["white_pixel"]) == (black, white), s
        # The root visual is the first one listed.
        assert "default visual id:  %s" % re.search(r"visual id:\s+(0x[0-9a-f]+)", text).group(1) in text, text
        # QueryBestSize: cursors at most 64; tiles and stipples the
        # renderers' natural size.
        for cls, w, h, want_wh in ((0, 100, 20, (64, 20)), (0, 10, 200, (10, 64)), (1, 20, 30, None),
                                   (2, 40, 10, None)):
            c.send_request(X_QueryBestSize, struct.pack(c.order + "IHH", s["root"], w, h), minor=cls)
            got_wh = struct.unpack(c.order + "HH", c.read_reply().head[8:12])
            if want_wh:
                assert got_wh == want_wh, (cls, got_wh)
            else:
                assert got_wh[0] == got_wh[1] and got_wh[0] in (8, 16, 32), (cls, got_wh)
        c.close()
        if bpp == 8:
            assert (lut(srv, white), lut(srv, black)) == (0xFFFFFF, 0)
        else:
            # The TrueColor ramps at the DAC width: entry 0 black, each
            # channel's last entry full.
            last = 31 if bpp == 16 else 255
            assert lut(srv, 0) == 0, hex(lut(srv, 0))
            assert lut(srv, last) & 0xFC00FC == 0xFC00FC, hex(lut(srv, last))
        # The monitor description's colour characterization on the root.
        props = subprocess.run(["xprop", "-root", "-display", ":%d" % display], capture_output=True, text=True,
                               timeout=30).stdout
        assert "XDCCC_LINEAR_RGB_MATRICES(INTEGER)" in props, props
        correction = re.search(r"XDCCC_LINEAR_RGB_CORRECTION\(INTEGER\) = (.*)", props).group(1).split(", ")
        assert len(correction) == 4 + 3 * 257 and correction[:5] == ["0", "0", "1", "3", "255"], correction[:8]
        # The visible frame buffer shows the root weave: only the black and
        # white pixels, both of them (the in-process test shows the set-up
        # clearing earlier contents).
        c = XConnection.connect(display, "l")
        size = 800 * 600 * bpp // 8
        data = vram(srv, size)
        step = bpp // 8
        pixels = {int.from_bytes(data[i:i + step], "little") for i in range(0, size, step)}
        assert pixels == {white, black}, (sorted(pixels)[:8], white, black)
        c.close()


def test_eight_bits_pseudocolor():
    check_screen(8, DISPLAY, 8,
                 [("PseudoColor", "8"), ("GrayScale", "8"), ("StaticColor", "8"), ("StaticGray", "8"),
                  ("TrueColor", "8"), ("DirectColor", "8")], 0, 1, 8)


def test_sixteen_bits():
    check_screen(16, DISPLAY + 1, 16, [("TrueColor", "16"), ("DirectColor", "16")], 0, 0xFFFF, 16)


def test_thirty_two_bits_depth_24_root():
    check_screen(24, DISPLAY + 2, 24, [("TrueColor", "24"), ("DirectColor", "24")], 0, 0xFFFFFF, 32)


def test_saver_blanks_and_restores():
    with server(8, DISPLAY + 3) as srv:
        env = dict(os.environ, DISPLAY=":%d" % (DISPLAY + 3))
        # A client stays connected, so the server keeps its generation.
        c = XConnection.connect(DISPLAY + 3, "l")
        white = parse_connection_block(c.setup_reply.data, c.order)["screen_list"][0]["white_pixel"]
        assert lut(srv, white) == 0xFFFFFF
        subprocess.run(["xset", "s", "activate"], env=env, check=True, timeout=30)
        subprocess.run(["xset", "q"], env=env, check=True, timeout=30, capture_output=True)
        assert lut(srv, white) == 0, hex(lut(srv, white))
        subprocess.run(["xset", "s", "reset"], env=env, check=True, timeout=30)
        subprocess.run(["xset", "q"], env=env, check=True, timeout=30, capture_output=True)
        assert lut(srv, white) == 0xFFFFFF, hex(lut(srv, white))
        c.close()


if __name__ == "__main__":
    run_cases([
        ("eight_bits_pseudocolor", test_eight_bits_pseudocolor),
        ("sixteen_bits", test_sixteen_bits),
        ("thirty_two_bits_depth_24_root", test_thirty_two_bits_depth_24_root),
        ("saver_blanks_and_restores", test_saver_blanks_and_restores),
    ])
