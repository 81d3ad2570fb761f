"""The input module's devices on the simulated machine: scan codes written
to the console keyboard arrive as KeyPress and KeyRelease with their key
codes, keysyms and modifier state; a Microsoft serial mouse and a PS/2
mouse move the pointer (MotionNotify, clamped at the screen's edge) and
press buttons; a client's passive button grab activates on a real press.

Usage: test_input_devices.py VANTOR DISPLAY
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import FIXTURES, ServerFailed, VantorServer, make_home, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])
SETTINGS = os.path.join(FIXTURES, "ddx", "Vantor-input.ini")

X_CreateWindow, X_MapWindow, X_QueryTree, X_GrabButton, X_WarpPointer = 1, 8, 15, 28, 41
X_SetInputFocus, X_GetInputFocus, X_GetKeyboardMapping = 42, 43, 101
CWEventMask = 0x800
KeyPressMask, KeyReleaseMask, ButtonPressMask, ButtonReleaseMask = 1, 2, 4, 8
PointerMotionMask = 1 << 6
KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify = 2, 3, 4, 5, 6
ShiftMask, Button1Mask = 1, 1 << 8
GrabModeAsync, AnyModifier = 1, 0x8000
WIDTH, HEIGHT = 800, 600


class Server(VantorServer):
    """The server with the input settings: a keyboard, a serial mouse that
    answers "M3" and a PS/2 mouse on simulated lines."""

    def __init__(self, display, settings=SETTINGS, home=None, devices=("keyboard", "ttyS0", "psaux")):
        super().__init__(VANTOR, display, settings=settings, home=home)
        self.devices = devices
        dev = os.path.join(self.sim_root, "dev")
        os.makedirs(dev, exist_ok=True)
        with open(os.path.join(dev, "ttyS0.line"), "w") as f:
            f.write("dsr 0\nreply M3\n")
        with open(os.path.join(dev, "psaux.line"), "w") as f:
            f.write("dsr 0\n")

    def start(self):
        super().start()
        # The devices open as input starts, after the server is ready.
        deadline = time.monotonic() + 10
        for device in self.devices:
            while not os.path.lexists(os.path.join(self.sim_root, "dev", "sim-input", device)):
                if time.monotonic() > deadline:
                    output = self.output()
                    self.stop()
                    raise AssertionError("no simulated %s\n%s" % (device, output))
                time.sleep(0.05)
        return self

    def send(self, device, data):
        """Writes bytes as the device behind its simulated line."""
        fd = os.open(os.path.join(self.sim_root, "dev", "sim-input", device), os.O_WRONLY | os.O_NOCTTY)
        try:
            os.write(fd, bytes(data))
        finally:
            os.close(fd)


class running:
    """A started Server on DISPLAY; when another build tree's run holds
    that display, the next free one of 160-169."""

    def __init__(self, *args):
        self.args = args

    def __enter__(self):
        global DISPLAY
        failure = None
        for d in [DISPLAY] + [n for n in range(160, 170) if n != DISPLAY]:
            srv = Server(d, *self.args)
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


class Client:
    def __init__(self):
        self.c = XConnection.connect(DISPLAY)
        block = parse_connection_block(self.c.setup_reply.data, self.c.order)
        self.base = block["resource_id_base"]
        self.root = block["screen_list"][0]["root"]
        self.next_id = 0

    def pack(self, fmt, *values):
        return struct.pack(self.c.order + fmt, *values)

    def window(self, x, y, w, h, mask):
        self.next_id += 1
        wid = self.base | self.next_id
        self.c.send_request(X_CreateWindow, self.pack("IIhhHHHHIII", wid, self.root, x, y, w, h, 0, 1, 0,
                                                      CWEventMask, mask))
        self.c.send_request(X_MapWindow, self.pack("I", wid))
        return wid

    def warp(self, x, y):
        self.c.send_request(X_WarpPointer, self.pack("IIhhHHhh", 0, self.root, 0, 0, 0, 0, x, y))

    def round_trip(self):
        """The events that arrived before the reply of a round trip."""
        seq = self.c.send_request(X_GetInputFocus)
        events = []
        while True:
            p = self.c.read_packet()
            if p.kind == "reply" and p.sequence == seq:
                return events
            if p.kind == "error":
                raise AssertionError("X error %d" % p.head[1])
            events.append(p)

    def events(self, count, timeout=3.0):
        """count events, waiting at most timeout seconds."""
        got = []
        deadline = time.monotonic() + timeout
        while len(got) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("wanted %d events, got %r" % (count, [describe(self, p) for p in got]))
            p = self.c.read_packet(left)
            if p.kind == "event":
                got.append(p)
        return [describe(self, p) for p in got]

    def keysyms(self, keycode):
        self.c.send_request(X_GetKeyboardMapping, self.pack("BBxx", keycode, 1))
        r = self.c.read_reply()
        per = r.head[1]
        return list(struct.unpack(self.c.order + "%dI" % per, r.extra[:4 * per]))


def describe(client, p):
    """(type, detail, root x, root y, state) of a key, button or motion event."""
    kind = p.head[0] & 0x7F
    root_x, root_y, _, _, state = struct.unpack(client.c.order + "hhhhH", p.head[20:30])
    return (kind, p.head[1], root_x, root_y, state)


def test_scan_codes_become_key_events():
    with running() as s:
        c = Client()
        w = c.window(0, 0, 300, 300, KeyPressMask | KeyReleaseMask)
        c.c.send_request(X_SetInputFocus, c.pack("II", w, 0), minor=1)
        c.round_trip()
        # Shift, a, release a, release Shift; then the Up arrow (0xE0 prefix).
        s.send("keyboard", [0x2A, 0x1E, 0x9E, 0xAA, 0xE0, 0x48, 0xE0, 0xC8])
        got = [(k, d, st) for (k, d, _, _, st) in c.events(6)]
        assert got == [(KeyPress, 50, 0), (KeyPress, 38, ShiftMask), (KeyRelease, 38, ShiftMask),
                       (KeyRelease, 50, ShiftMask), (KeyPress, 98, 0), (KeyRelease, 98, 0)], got
        assert c.keysyms(38)[:2] == [ord("a"), ord("A")], c.keysyms(38)
        assert c.keysyms(98)[0] == 0xFF52
        # A key the keyboard repeats gives a release and a press each time.
        s.send("keyboard", [0x1F, 0x1F, 0x9F])
        got = [(k, d) for (k, d, _, _, _) in c.events(4)]
        assert got == [(KeyPress, 39), (KeyRelease, 39), (KeyPress, 39), (KeyRelease, 39)], got


def test_switch_keys_stay_with_the_server():
    with running() as s:
        c = Client()
        w = c.window(0, 0, 300, 300, KeyPressMask | KeyReleaseMask)
        c.c.send_request(X_SetInputFocus, c.pack("II", w, 0), minor=1)
        c.round_trip()
        # Control, Alt, F2 (switch to terminal 2), releases; then a plain F2.
        s.send("keyboard", [0x1D, 0x38, 0x3C, 0xBC, 0xB8, 0x9D, 0x3C, 0xBC])
        got = [(k, d) for (k, d, _, _, _) in c.events(6)]
        assert got == [(KeyPress, 37), (KeyPress, 64), (KeyRelease, 64), (KeyRelease, 37),
                       (KeyPress, 68), (KeyRelease, 68)], got


def test_input_stops_while_another_terminal_has_the_display():
    with running() as s:
        c = Client()
        w = c.window(0, 0, 300, 300, KeyPressMask | KeyReleaseMask)
        c.c.send_request(X_SetInputFocus, c.pack("II", w, 0), minor=1)
        c.round_trip()
        s.proc.send_signal(signal.SIGUSR2)  # the kernel's release signal
        deadline = time.monotonic() + 5
        while "qds: input stopped" not in s.output():
            assert time.monotonic() < deadline, s.output()
            c.round_trip()
            time.sleep(0.05)
        s.send("keyboard", [0x10, 0x90])
        time.sleep(0.2)
        c.round_trip()
        s.proc.send_signal(signal.SIGUSR2)  # and the acquire signal
        while "qds: input resumed" not in s.output():
            assert time.monotonic() < deadline, s.output()
            c.round_trip()
            time.sleep(0.05)
        s.send("keyboard", [0x11, 0x91])
        got = [(k, d) for (k, d, _, _, _) in c.events(2)]
        assert got == [(KeyPress, 25), (KeyRelease, 25)], got
        assert c.c.nothing_arrives(0.3)


def test_control_alt_backspace_ends_the_server():
    with running() as s:
        s.send("keyboard", [0x1D, 0x38, 0x0E])
        s.wait_exit()
        assert "Fatal" not in s.output(), s.output()


def test_xev_sees_typed_keys():
    with running() as s:
        c = Client()
        env = dict(os.environ, DISPLAY=":%d" % DISPLAY)
        xev = subprocess.Popen(["timeout", "10", "stdbuf", "-oL", "xev", "-geometry", "200x200+0+0",
                                "-event", "keyboard"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
        try:
            deadline = time.monotonic() + 5
            while True:
                c.c.send_request(X_QueryTree, c.pack("I", c.root))
                if struct.unpack(c.c.order + "H", c.c.read_reply().head[16:18])[0] > 0:
                    break
                assert time.monotonic() < deadline, "xev made no window"
                time.sleep(0.05)
            time.sleep(0.3)
            # The focus follows the pointer into xev's window.
            c.warp(50, 50)
            c.round_trip()
            s.send("keyboard", [0x2A, 0x10, 0x90, 0xAA])
            time.sleep(0.5)
        finally:
            xev.terminate()
            out = xev.communicate(timeout=5)[0]
        events = re.findall(r"(KeyPress|KeyRelease) event.*?state (0x[0-9a-f]+), keycode (\d+) \(keysym (0x[0-9a-f]+)",
                            out, re.S)
        assert events == [("KeyPress", "0x0", "50", "0xffe1"), ("KeyPress", "0x1", "24", "0x51"),
                          ("KeyRelease", "0x1", "24", "0x51"), ("KeyRelease", "0x1", "50", "0xffe1")], out


SPARSE_KEYBOARD = """[DEVICE_INFO] Module = "kbd.lid"; Type = KEYBOARD; Mode = KEYBOARD;
[CHANNEL] Type = KBD;
[FEEDBACK] Type = KEYBOARD; BellVolume = 70;
"""
SPARSE_MOUSE = """[DEVICE_INFO] Module = "mouse.lid"; Type = MOUSE; Mode = POINTER;
[CHANNEL] Type = PS2; Device = "/dev/psaux";
[FEEDBACK] Type = POINTER; AccelNum = 3;
"""


def test_absent_description_keys_keep_the_defaults():
    home = make_home(os.environ["VANTOR_TEST_HOME"])
    xic = os.path.join(home, "xic")
    base = os.readlink(xic)
    os.unlink(xic)
    os.makedirs(xic)
    for name in os.listdir(base):
        os.symlink(os.path.join(base, name), os.path.join(xic, name))
    for name, text in (("sparse-kbd.xic", SPARSE_KEYBOARD), ("sparse-mouse.xic", SPARSE_MOUSE)):
        with open(os.path.join(xic, name), "w") as f:
            f.write(text)
    settings = os.path.join(home, "Vantor-sparse.ini")
    with open(SETTINGS) as f:
        text = f.read()
    text = text.replace('"serialmouse.xic"', '"sparse-mouse.xic"').replace('"keyboard.xic"', '"sparse-kbd.xic"')
    text = text.replace('[INPUT]\n    Device = "ps2mouse.xic";\n    Mode   = POINTER;\n', '')
    assert "ps2mouse" not in text
    with open(settings, "w") as f:
        f.write(text)
    try:
        with running(settings, home, ("keyboard", "psaux")):
            env = dict(os.environ, DISPLAY=":%d" % DISPLAY)
            out = subprocess.run(["timeout", "10", "xset", "q"], env=env, capture_output=True, text=True).stdout
            assert re.search(r"bell percent:\s+70\s+bell pitch:\s+400\s+bell duration:\s+100", out), out
            assert re.search(r"acceleration:\s+3/1\s+threshold:\s+4", out), out
    finally:
        shutil.rmtree(home, ignore_errors=True)


def microsoft(dx, dy, left=False, right=False):
    dx &= 0xFF
    dy &= 0xFF
    return [0x40 | (0x20 if left else 0) | (0x10 if right else 0) | ((dy >> 6) << 2) | (dx >> 6),
            dx & 0x3F, dy & 0x3F]


def ps2(dx, dy_up, buttons=0):
    return [0x08 | buttons | (0x10 if dx < 0 else 0) | (0x20 if dy_up < 0 else 0), dx & 0xFF, dy_up & 0xFF]


def test_mice_move_the_pointer_and_press_buttons():
    with running() as s:
        c = Client()
        c.window(0, 0, WIDTH, HEIGHT, PointerMotionMask | ButtonPressMask | ButtonReleaseMask)
        c.warp(100, 100)
        c.round_trip()
        # Small moves are not accelerated (threshold 4), larger ones doubled.
        s.send("ttyS0", microsoft(2, 1))
        assert c.events(1) == [(MotionNotify, 0, 102, 101, 0)]
        s.send("ttyS0", microsoft(10, -5))
        assert c.events(1) == [(MotionNotify, 0, 122, 91, 0)]
        s.send("ttyS0", microsoft(0, 0, left=True) + microsoft(0, 0))
        assert c.events(2) == [(ButtonPress, 1, 122, 91, 0), (ButtonRelease, 1, 122, 91, Button1Mask)]
        # The "M3" mouse's fourth byte carries the middle button.
        s.send("ttyS0", microsoft(0, 0) + [0x20] + microsoft(0, 0) + [0x00])
        assert [e[:2] for e in c.events(2)] == [(ButtonPress, 2), (ButtonRelease, 2)]
        # The PS/2 mouse: y grows upwards.
        s.send("psaux", ps2(2, 1))
        assert c.events(1) == [(MotionNotify, 0, 124, 90, 0)]
        s.send("psaux", ps2(0, 0, 2) + ps2(0, 0))
        assert [e[:2] for e in c.events(2)] == [(ButtonPress, 3), (ButtonRelease, 3)]
        # Far past the left and bottom edges: clamped to the screen.
        s.send("psaux", ps2(-128, -128) * 8)
        moves = c.events(1, 3.0)
        deadline = time.monotonic() + 3
        while moves[-1][2:4] != (0, HEIGHT - 1) and time.monotonic() < deadline:
            moves += c.events(1)
        assert moves[-1][2:4] == (0, HEIGHT - 1), moves


def test_passive_grab_activates_on_a_real_press():
    with running() as s:
        owner = Client()
        w = owner.window(0, 0, 400, 400, 0)
        owner.c.send_request(X_GrabButton, owner.pack("IHBBIIBxH", w, ButtonPressMask | ButtonReleaseMask |
                                                      PointerMotionMask, GrabModeAsync, GrabModeAsync, 0, 0, 1,
                                                      AnyModifier), minor=0)
        owner.warp(50, 50)
        owner.round_trip()
        s.send("ttyS0", microsoft(0, 0, left=True))
        assert owner.events(1) == [(ButtonPress, 1, 50, 50, 0)]
        # Motion the window never selected reaches the grabbing client.
        s.send("ttyS0", microsoft(1, 1, left=True))
        assert owner.events(1) == [(MotionNotify, 0, 51, 51, Button1Mask)]
        s.send("ttyS0", microsoft(0, 0))
        assert owner.events(1) == [(ButtonRelease, 1, 51, 51, Button1Mask)]


run_cases([
    ("scan codes become key events", test_scan_codes_become_key_events),
    ("switch keys stay with the server", test_switch_keys_stay_with_the_server),
    ("xev sees typed keys", test_xev_sees_typed_keys),
    ("control, alt and backspace end the server", test_control_alt_backspace_ends_the_server),
    ("input stops while another terminal has the display",
     test_input_stops_while_another_terminal_has_the_display),
    ("absent description keys keep the defaults", test_absent_description_keys_keep_the_defaults),
    ("mice move the pointer and press buttons", test_mice_move_the_pointer_and_press_buttons),
    ("a passive grab activates on a real press", test_passive_grab_activates_on_a_real_press),
])
