"""Keyboard and pointer mappings and controls on the test board, seen by
Debian's clients: python3-xlib connects (it reads the keyboard mapping),
xmodmap prints and changes the maps (other clients get MappingNotify),
xset changes auto-repeat, acceleration, bell and LEDs and `xset q` shows
them; over the raw protocol: the errors of the requests, Bell, and
GetMotionEvents answering the history that WarpPointer records.

Usage: test_mapping.py VANTOR DISPLAY
"""

import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import ServerFailed, VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])

X_ChangeWindowAttributes, X_GetMotionEvents, X_WarpPointer, X_GetInputFocus = 2, 39, 41, 43
CWEventMask, PointerMotionMask, MotionNotify = 0x800, 1 << 6, 6
X_ChangeKeyboardMapping, X_GetKeyboardMapping = 100, 101
X_ChangeKeyboardControl, X_GetKeyboardControl, X_Bell = 102, 103, 104
X_SetPointerMapping, X_GetPointerMapping, X_SetModifierMapping, X_GetModifierMapping = 116, 117, 118, 119
BadValue, BadMatch, BadLength = 2, 8, 16
MappingNotify = 34


class server:
    """The server on DISPLAY; when another build tree's run holds that
    display, the next free one of 150-159."""

    def __enter__(self):
        global DISPLAY
        failure = None
        for d in [DISPLAY] + [n for n in range(150, 160) if n != DISPLAY]:
            srv = VantorServer(VANTOR, d)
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
        self.srv.__exit__(*exc)


def client(*argv):
    """A Debian client's output; it must succeed."""
    env = dict(os.environ, DISPLAY=":%d" % DISPLAY)
    p = subprocess.run(["timeout", "20"] + list(argv), env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    out = p.stdout.decode(errors="replace")
    assert p.returncode == 0, "%s: status %d\n%s" % (" ".join(argv), p.returncode, out)
    return out


class Raw:
    def __init__(self, order="l"):
        self.c = XConnection.connect(DISPLAY, order)
        self.block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        self.root = self.block["screen_list"][0]["root"]
        self.events = []

    def pack(self, fmt, *values):
        return struct.pack(self.c.order + fmt, *values)

    def next(self):
        while True:
            p = self.c.read_packet()
            if p.kind == "event":
                self.events.append(p)
                continue
            return p

    def ask(self, opcode, data=b"", minor=0):
        self.c.send_request(opcode, data, minor=minor)
        return self.next()

    def error_of(self, opcode, data=b"", minor=0):
        """The error code of a request without a reply (None when none)."""
        self.c.send_request(opcode, data, minor=minor)
        p = self.ask(X_GetInputFocus)
        if p.kind == "error":
            code = p.head[1]
            self.next()
            return code
        return None

    def close(self):
        self.c.close()


def keyboard_control(raw):
    p = raw.ask(X_GetKeyboardControl)
    assert p.kind == "reply", p
    d = p.head + p.extra
    global_repeat = d[1]
    leds, click, bell, pitch, duration = struct.unpack(raw.c.order + "IBBHH", d[8:18])
    return {"repeat": global_repeat, "leds": leds, "click": click, "bell": bell, "pitch": pitch,
            "duration": duration, "keys": d[20:52]}


def test_python_xlib_connects():
    with server():
        script = (
            "from Xlib import display, XK\n"
            "d = display.Display(':%d')\n"
            "print('keycode', d.keysym_to_keycode(XK.string_to_keysym('a')))\n"
            "print('mods', [len(r) for r in d.get_modifier_mapping()])\n"
            "print('buttons', d.get_pointer_mapping())\n"
            "d.close()\n" % DISPLAY)
        out = client("/usr/bin/python3", "-c", script)
        assert "keycode 38" in out, out
        assert "buttons [1, 2, 3, 4, 5]" in out, out


def test_xmodmap_prints_and_changes_the_maps():
    with server():
        out = client("xmodmap", "-pk", "-pm")
        assert "Shift_L" in out and "shift" in out, out
        line = [l for l in out.splitlines() if l.strip().startswith("38 ")]
        assert line and "0x0061 (a)" in line[0], line
        watcher = Raw()
        client("xmodmap", "-e", "keycode 38 = q")
        notes = []
        p = watcher.ask(X_GetInputFocus)
        assert p.kind == "reply", p
        notes = [e for e in watcher.events if e.head[0] & 0x7f == MappingNotify]
        assert any(n.head[4] == 1 and n.head[5] == 38 and n.head[6] == 1 for n in notes), \
            [n.head[:8] for n in watcher.events]
        out = client("xmodmap", "-pk")
        line = [l for l in out.splitlines() if l.strip().startswith("38 ")]
        assert line and "0x0071 (q)" in line[0], line
        # Modifier changes go through SetModifierMapping.
        client("xmodmap", "-e", "add mod3 = Caps_Lock")
        out = client("xmodmap", "-pm")
        mod3 = [l for l in out.splitlines() if l.startswith("mod3")]
        assert mod3 and "Caps_Lock" in mod3[0], out
        watcher.close()


def test_xset_changes_what_xset_q_shows():
    with server():
        # The server resets when its last client leaves: one stays.
        watcher = Raw()
        before = client("xset", "q")
        assert "auto repeat:  on" in before, before
        client("xset", "r", "off")
        client("xset", "m", "3", "5")
        client("xset", "b", "70", "440", "100")
        client("xset", "led", "3")
        client("xset", "c", "40")
        out = client("xset", "q")
        assert "auto repeat:  off" in out, out
        assert "acceleration:  3/1    threshold:  5" in out, out
        assert "bell percent:  70    bell pitch:  440    bell duration:  100" in out, out
        assert "key click percent:  40" in out, out
        assert "LED mask:  00000004" in out, out
        client("xset", "r", "on", "-led", "3", "m", "default")
        out = client("xset", "q")
        assert "auto repeat:  on" in out and "LED mask:  00000000" in out, out
        assert "acceleration:  2/1    threshold:  4" in out, out
        watcher.close()


def test_request_errors_and_bell():
    with server():
        r = Raw()
        # LED without LED mode; a click percent over 100; a bell over 100.
        assert r.error_of(X_ChangeKeyboardControl, r.pack("II", 0x10, 3)) == BadMatch
        assert r.error_of(X_ChangeKeyboardControl, r.pack("II", 0x01, 101)) == BadValue
        assert r.error_of(X_Bell, minor=101) == BadValue
        assert r.error_of(X_Bell, minor=0xff) is None
        # A bell pitch of 0 is accepted, and a bell then rings nothing.
        assert r.error_of(X_ChangeKeyboardControl, r.pack("II", 0x04, 0)) is None
        assert keyboard_control(r)["pitch"] == 0
        assert r.error_of(X_Bell, minor=50) is None
        # A keyboard mapping past the last key code.
        p = r.ask(X_GetKeyboardMapping, r.pack("BBH", 255, 2, 0))
        assert p.kind == "error" and p.head[1] == BadValue, p
        assert r.error_of(X_ChangeKeyboardMapping, r.pack("BBHI", 38, 2, 0, ord("z")), minor=1) == BadLength
        # A pointer map of the wrong size.
        p = r.ask(X_SetPointerMapping, bytes([1, 2, 3, 0]), minor=3)
        assert p.kind == "error" and p.head[1] == BadValue, p
        p = r.ask(X_GetModifierMapping)
        assert p.kind == "reply" and p.head[1] >= 1, p
        r.close()


def test_other_byte_order():
    with server():
        r = Raw("B")
        p = r.ask(X_GetKeyboardMapping, r.pack("BBH", 38, 1, 0))
        assert p.kind == "reply", p
        per = p.head[1]
        syms = struct.unpack(">%dI" % per, p.extra[:4 * per])
        assert syms[:2] == (ord("a"), ord("A")), syms
        ctl = keyboard_control(r)
        assert (ctl["bell"], ctl["pitch"], ctl["duration"]) == (50, 400, 100), ctl
        r.close()


def test_motion_history_after_warps():
    with server():
        r = Raw()
        p = r.ask(X_GetMotionEvents, r.pack("III", r.root, 0, 0))
        assert p.kind == "reply", p
        # The MotionNotify events of the warps carry the server's times.
        r.c.send_request(X_ChangeWindowAttributes, r.pack("III", r.root, CWEventMask, PointerMotionMask))
        for x, y in ((10, 20), (30, 40), (50, 60)):
            r.c.send_request(X_WarpPointer, r.pack("IIhhHHhh", 0, r.root, 0, 0, 0, 0, x, y))
            r.ask(X_GetInputFocus)
            time.sleep(0.01)
        times = [struct.unpack(r.c.order + "I", e.head[4:8])[0] for e in r.events if e.head[0] & 0x7f == MotionNotify]
        assert len(times) == 3, [e.head[:12] for e in r.events]
        time.sleep(0.02)
        p = r.ask(X_GetMotionEvents, r.pack("III", r.root, times[0], 0))
        assert p.kind == "reply", p
        count = struct.unpack(r.c.order + "I", p.head[8:12])[0]
        history = [struct.unpack(r.c.order + "Ihh", p.extra[8 * i:8 * i + 8]) for i in range(count)]
        assert [(x, y) for _, x, y in history] == [(10, 20), (30, 40), (50, 60)], history
        assert [t for t, _, _ in history] == times, (history, times)
        # From the second warp until before the third.
        p = r.ask(X_GetMotionEvents, r.pack("III", r.root, times[1], times[2]))
        assert struct.unpack(r.c.order + "I", p.head[8:12])[0] == 1, p.head
        # Start after stop: nothing.
        p = r.ask(X_GetMotionEvents, r.pack("III", r.root, times[2], times[0]))
        assert struct.unpack(r.c.order + "I", p.head[8:12])[0] == 0
        r.close()


if __name__ == "__main__":
    run_cases([
        ("python3-xlib connects", test_python_xlib_connects),
        ("xmodmap prints and changes the maps", test_xmodmap_prints_and_changes_the_maps),
        ("xset changes what xset q shows", test_xset_changes_what_xset_q_shows),
        ("request errors and bell", test_request_errors_and_bell),
        ("other byte order", test_other_byte_order),
        ("motion history after warps", test_motion_history_after_warps),
    ])
