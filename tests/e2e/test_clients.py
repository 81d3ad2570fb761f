"""Debian's X clients and python3-xlib against the server on the test board.

A raw connection stays open throughout, so the server does not reset
between two clients and what one sets, the next one sees.

Usage: test_clients.py VANTOR DISPLAY
"""

import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, run_cases, start_on_free_display  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])
HOME = os.environ["VANTOR_TEST_HOME"]
ENV = dict(os.environ)


def run(*argv, timeout=30):
    p = subprocess.run(["timeout", str(timeout)] + list(argv), env=ENV, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    out = p.stdout.decode("latin-1")
    assert p.returncode == 0, "%s ended with %d:\n%s" % (" ".join(argv), p.returncode, out)
    return out


def expect(out, *texts):
    for text in texts:
        assert text in out, "%r missing in:\n%s" % (text, out)


def test_information_clients():
    expect(run("xdpyinfo"), "vendor string:    Orvane, Inc.", "vendor release number:    6000",
           "number of screens:    1", "dimensions:    800x600 pixels")
    expect(run("xwininfo", "-root", "-tree"), "(the root window)")
    run("xprop", "-root")
    run("xprop", "-root", "-f", "T", "8s", "-set", "T", "v")
    expect(run("xprop", "-root", "T"), 'T(STRING) = "v"')
    expect(run("xlsatoms"), "PRIMARY", "WM_NAME")
    run("xlsclients")
    expect(run("xlsfonts"), "fixed", "cursor")
    expect(run("xlsfonts", "-l", "-fn", "fixed"), "fixed")


def test_settings_clients():
    expect(run("xset", "q"), "Keyboard Control:", "Font Path:", "Screen Saver:")
    fonts = os.path.join(HOME, "fonts", "misc")
    run("xset", "fp+", fonts)
    expect(run("xset", "q"), fonts)
    run("xset", "fp", "rehash")
    run("xset", "fp", "default")
    assert fonts not in run("xset", "q")
    run("xset", "s", "activate")
    run("xset", "s", "reset")
    run("xsetroot", "-solid", "red")
    run("xsetroot", "-cursor_name", "watch")
    expect(run("xhost", "+inet:localhost"), "localhost being added to access control list")
    expect(run("xhost"), "INET:localhost")


def test_xkill_closes_the_owner_of_a_window():
    victim = XConnection.connect(DISPLAY, "l")
    block = parse_connection_block(victim.setup_reply.data, victim.order)
    wid = block["resource_id_base"] | 1
    root = block["screen_list"][0]["root"]
    # CreateWindow: depth 0 (copy), id, parent, x, y, width, height, border, class 1, visual 0, no values.
    victim.send_request(1, struct.pack("<IIhhHHHHII", wid, root, 0, 0, 10, 10, 0, 1, 0, 0))
    victim.send_request(127)
    run("xkill", "-id", "0x%x" % wid)
    assert victim.is_closed(), "xkill did not close the window's client"
    victim.close()


def test_x11perf_runs_to_the_end():
    out = run("x11perf", "-repeat", "1", "-time", "1", "-rect1", "-seg10", "-copywinwin10", "-getimage10",
              "-putimage10", "-ftext", "-noop", timeout=120)
    assert "omitted" not in out, out
    expect(out, "1x1 rectangle", "10-pixel line segment", "Copy 10x10 from window to window",
           "GetImage 10x10 square", "PutImage 10x10 square", "Char in 80-char line", "X protocol NoOperation")


XLIB_SCRIPT = r'''
import sys
from Xlib import X, Xatom, display
d = display.Display()
s = d.screen()
w = s.root.create_window(10, 10, 100, 60, 1, s.root_depth, background_pixel=s.white_pixel,
                         event_mask=X.ExposureMask | X.StructureNotifyMask | X.PropertyChangeMask)
w.map()
d.sync()
while True:
    e = d.next_event()
    if e.type == X.MapNotify:
        break
w.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"vantor")
assert w.get_full_property(Xatom.WM_NAME, Xatom.STRING).value == b"vantor"
sel = d.intern_atom("VANTOR_SELECTION")
w.set_selection_owner(sel, X.CurrentTime)
assert d.get_selection_owner(sel) == w
gc = w.create_gc(foreground=s.black_pixel, line_width=2)
gc.change(foreground=s.white_pixel)
w.fill_rectangle(gc, 0, 0, 20, 20)
font = d.open_font("fixed")
info = font.query()
assert info.max_bounds.character_width > 0
w.image_text(gc, 5, 20, b"vantor")
cmap = s.default_colormap
red = cmap.alloc_named_color("red")
assert (red.exact_red, red.exact_green, red.exact_blue) == (65535, 0, 0), red
cursor_font = d.open_font("cursor")
cursor = cursor_font.create_glyph_cursor(cursor_font, 150, 151, (0, 0, 0), (65535, 65535, 65535))
w.change_attributes(cursor=cursor)
cursor.free()
w.destroy()
d.sync()
print("xlib script done")
'''


def test_python_xlib_script():
    expect(run("/usr/bin/python3", "-c", XLIB_SCRIPT), "xlib script done")


if __name__ == "__main__":
    # The display given, or a free one of the nine after it.
    server = start_on_free_display(lambda d: VantorServer(VANTOR, d), range(DISPLAY, DISPLAY + 10))
    DISPLAY = server.display
    ENV["DISPLAY"] = ":%d" % DISPLAY
    with server:
        holder = XConnection.connect(DISPLAY, "l")
        run_cases([
            ("information clients", test_information_clients),
            ("settings clients", test_settings_clients),
            ("xkill closes the owner of a window", test_xkill_closes_the_owner_of_a_window),
            ("python3-xlib script", test_python_xlib_script),
            ("x11perf runs to the end", test_x11perf_runs_to_the_end),
        ])
