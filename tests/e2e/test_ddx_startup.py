"""Device layer in sim mode: start-up, pid file, probing, the virtual terminal
switch and termination, through the device-layer harness.

Usage: test_ddx_startup.py HARNESS DISPLAY HOME
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import Server, install_fonts, run_cases  # noqa: E402

HARNESS, DISPLAY, HOME = sys.argv[1], int(sys.argv[2]), sys.argv[3]
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
MACHINE = os.path.join(FIXTURES, "platform", "testboard.machine")
SETTINGS = os.path.join(FIXTURES, "ddx", "Vantor.ini")
with open(SETTINGS) as _f:
    SETTINGS_TEXT = _f.read()
BANNER = "Vantor 6.0 (build 6000/TUNDRA) Lumenor (tm) Display Server \n"


def sim_root(settings=True):
    root = tempfile.mkdtemp(prefix="vantor-ddx-")
    os.makedirs(os.path.join(root, "etc"))
    if settings:
        shutil.copy(SETTINGS, os.path.join(root, "etc", "Vantor.ini"))
    install_fonts(root, HOME)
    return root


def env(machine=MACHINE, home=HOME):
    e = {"VANTORHOME": home}
    if machine:
        e["VANTOR_SIM_MACHINE"] = machine
    return e


def run_once(args, root, machine=MACHINE, home=HOME, deadline=20, preexec=None):
    e = dict(os.environ)
    e.update(env(machine, home))
    e["VANTOR_SIM_ROOT"] = root
    p = subprocess.run([HARNESS] + args, env=e, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=deadline, preexec_fn=preexec)
    return p.returncode, p.stdout.decode("latin-1")


def pid_file(root, display=DISPLAY):
    return os.path.join(root, "var", "run", "server.%d.pid" % display)


def wait_for(cond, server, what, deadline=10.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.05)
    raise AssertionError("%s did not happen\n%s" % (what, server.output()))


def board_regs(root, name="tb0"):
    """The test board's registers as the board model keeps them: id, control, mode, start, pitch, depth, power."""
    import struct
    with open(os.path.join(root, "dev", "shm", "vantor-sim", name + ".regs"), "rb") as f:
        return struct.unpack("<7I", f.read(28))


def in_order(text, items):
    pos = 0
    for item in items:
        found = text.find(item, pos)
        assert found >= 0, "%r missing after offset %d in\n%s" % (item, pos, text)
        pos = found + len(item)


def test_startup_and_sigterm():
    root = sim_root()
    srv = Server([HARNESS, ":%d" % DISPLAY, "-nobanner"], sim_root=root, env=env())
    with srv:
        out = srv.output()
        assert out.startswith(BANNER), out
        in_order(out, [BANNER, "Orvane", "Configuration file: /etc/Vantor.ini\n",
                       "SIMFB,1: SIMFB (4096k @e0000000)\n", "simfb: ScreenInit 0 800x600"])
        st = os.stat(os.path.join(root, "var", "run"))
        assert st.st_mode & 0o777 == 0o755, oct(st.st_mode)
        with open(pid_file(root)) as f:
            assert int(f.read()) == srv.proc.pid
        srv.proc.send_signal(signal.SIGTERM)
        assert srv.proc.wait(10) == 0, srv.output()
        assert not os.path.exists(pid_file(root)), "pid file left behind"
    shutil.rmtree(root, ignore_errors=True)


def test_second_server_keeps_pid_file():
    root = sim_root()
    with Server([HARNESS, ":%d" % DISPLAY], sim_root=root, env=env()) as srv:
        code, out = run_once([":%d" % DISPLAY], root)
        assert code == 2, out
        assert "X-Server on display %d is already running.\n" % DISPLAY in out, out
        with open(pid_file(root)) as f:
            assert int(f.read()) == srv.proc.pid, "the first server's pid file was lost"
    shutil.rmtree(root, ignore_errors=True)


def test_board_missing():
    root = sim_root()
    code, out = run_once([":%d" % DISPLAY], root, machine=os.devnull)
    assert code == 255, out
    assert "Could not detect graphics board for Screen #0\n" in out, out
    assert not os.path.exists(pid_file(root))
    shutil.rmtree(root, ignore_errors=True)


def fixture_home():
    """A copy of the installation root whose generic descriptions are the test board's."""
    home = tempfile.mkdtemp(prefix="vantor-home-")
    shutil.rmtree(home)
    shutil.copytree(HOME, home)
    shutil.copy(os.path.join(HOME, "boards", "sim", "simfb.xqa"), os.path.join(home, "etc", "generic.xqa"))
    shutil.copy(os.path.join(HOME, "monitors", "sim", "simfb.vda"), os.path.join(home, "etc", "generic.vda"))
    return home


def test_installation_copy_and_probe_mode():
    root = sim_root(settings=False)
    code, out = run_once([":%d" % DISPLAY], root, machine=os.devnull)
    assert code == 1, out
    in_order(out, ["Failed to open /etc/Vantor.ini.\n", "Configuration file: /etc/Vantor.ini\n",
                   'Failed to load "vga.ddx"'])
    shutil.rmtree(root, ignore_errors=True)
    # With generic descriptions of the test board, the probe-mode screen starts.
    root = sim_root(settings=False)
    home = fixture_home()
    with Server([HARNESS, ":%d" % DISPLAY], sim_root=root, env=env(home=home)) as srv:
        in_order(srv.output(), ["Failed to open /etc/Vantor.ini.\n",
                                "SIMFB,1: SIMFB (4096k @e0000000)\n", "simfb: ScreenInit 0 "])
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)


def test_setup_tool_settings_in_tmp():
    bad = SETTINGS_TEXT.replace("sim/simfb.xqa", "sim/missing.xqa")
    for mode, starts in ((0o666, True), (0o644, False)):
        root = sim_root()
        os.makedirs(os.path.join(root, "tmp"))
        path = os.path.join(root, "tmp", "Vantor.ini")
        with open(path, "w") as f:
            f.write(bad)
        os.chmod(path, mode)
        if starts:
            with Server([HARNESS, ":%d" % DISPLAY, "-fromsetup"], sim_root=root, env=env()) as srv:
                assert "writable by others" in srv.output(), srv.output()
        else:
            code, out = run_once([":%d" % DISPLAY, "-fromsetup"], root)
            # The file in /tmp was read: its board is unknown, so the default one is asked for.
            assert code == 1 and 'Failed to load "vga.ddx"' in out, out
            assert "writable by others" not in out, out
        shutil.rmtree(root, ignore_errors=True)


def test_console_owners_given_back():
    root = sim_root()
    dev = os.path.join(root, "dev")
    os.makedirs(dev)
    for name in ("console", "tty0", "tty8"):
        p = os.path.join(dev, name)
        open(p, "w").close()
        os.chown(p, 1234, 1234)
    with Server([HARNESS, ":%d" % DISPLAY, "vt07"], sim_root=root, env=env()) as srv:
        for name in ("console", "tty0", "tty8"):
            assert os.stat(os.path.join(dev, name)).st_uid == 0, name
        srv.proc.send_signal(signal.SIGTERM)
        assert srv.proc.wait(10) == 0, srv.output()
    for name in ("console", "tty0", "tty8"):
        st = os.stat(os.path.join(dev, name))
        assert (st.st_uid, st.st_gid) == (1234, 1234), name
    shutil.rmtree(root, ignore_errors=True)


def test_no_settings_at_all():
    root = sim_root(settings=False)
    home = tempfile.mkdtemp(prefix="vantor-home-")
    shutil.copytree(os.path.join(HOME, "modules"), os.path.join(home, "modules"))
    os.makedirs(os.path.join(home, "etc"))
    shutil.copy(os.path.join(HOME, "etc", "Xmodules"), os.path.join(home, "etc", "Xmodules"))
    code, out = run_once([":%d" % DISPLAY], root, home=home)
    assert code == 1, out
    assert "Failed to configure the X-Server.\n" in out, out
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)


def test_not_root():
    root = sim_root()
    # An ordinary user's VANTORHOME is ignored when the checkout lies in a
    # world-writable tree such as /tmp; the built-in root then names the same
    # installation, so the run gets as far as the user check either way.
    builtin = os.path.join(root, "usr/X11R6/lib/X11")
    os.makedirs(builtin, exist_ok=True)
    os.symlink(HOME, os.path.join(builtin, "Lumenor"))
    os.chmod(root, 0o777)
    for d, _, files in os.walk(root):
        os.chmod(d, 0o777)

    def drop():
        os.setgid(65534)
        os.setuid(65534)
    code, out = run_once([":%d" % DISPLAY], root, preexec=drop)
    assert code == 1, out
    assert "X-Server must be installed suid-root.\n" in out, out
    shutil.rmtree(root, ignore_errors=True)


def test_vt_switch():
    root = sim_root()
    with Server([HARNESS, ":%d" % DISPLAY, "vt07"], sim_root=root, env=env()) as srv:
        assert "using /dev/tty8\n" in srv.output(), srv.output()
        regs = board_regs(root)
        assert regs[1] == 1 and regs[2] == 800 | 600 << 16 and regs[5] == 8, regs
        mark = len(srv.output())
        srv.proc.send_signal(signal.SIGUSR2)
        wait_for(lambda: "console: VT_RELDISP 1" in srv.output()[mark:], srv, "release")
        in_order(srv.output()[mark:], ["qds: input stopped", "simfb: ScreenSave", "simfb: SetText",
                                       "simfb: SetInstance 0", "simfb: SetInstance -1",
                                       "simfb: RestoreVGA", "vga: text screen restored",
                                       "service: notice 0x4702", "console: VT_RELDISP 1"])
        assert board_regs(root)[1] == 0, "the board is back in text mode"
        mark = len(srv.output())
        srv.proc.send_signal(signal.SIGUSR2)
        wait_for(lambda: "qds: input resumed" in srv.output()[mark:], srv, "acquire")
        regs = board_regs(root)
        assert regs[1] == 1 and regs[6] == 0, regs
        in_order(srv.output()[mark:], ["service: notice 0x4701", "console: VT_RELDISP 2",
                                       "simfb: SetGraphics 800x600", "simfb: SetPowerState 0",
                                       "simfb: SetActiveDisplay 1", "simfb: SetOrigin ",
                                       "simfb: ScreenRestore", "qds: input resumed"])
        srv.proc.send_signal(signal.SIGTERM)
        assert srv.proc.wait(10) == 0, srv.output()
        assert "console: VT_ACTIVATE 1" in srv.output()
    shutil.rmtree(root, ignore_errors=True)


run_cases([
    ("startup_and_sigterm", test_startup_and_sigterm),
    ("second_server_keeps_pid_file", test_second_server_keeps_pid_file),
    ("board_missing", test_board_missing),
    ("installation_copy_and_probe_mode", test_installation_copy_and_probe_mode),
    ("setup_tool_settings_in_tmp", test_setup_tool_settings_in_tmp),
    ("console_owners_given_back", test_console_owners_given_back),
    ("no_settings_at_all", test_no_settings_at_all),
    ("not_root", test_not_root),
    ("vt_switch", test_vt_switch),
])
