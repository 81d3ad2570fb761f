"""Starting and stopping a server program for end-to-end tests.

The server runs as this process's direct child with SIGUSR1 ignored, so it
announces readiness by sending SIGUSR1 to us; we wait for that with a
deadline of our own and always stop the server we started.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class ServerFailed(Exception):
    pass


# A server sends SIGUSR1 again whenever it resets its listeners; outside
# start() it must do nothing here.
signal.signal(signal.SIGUSR1, lambda *_: None)


def _child_setup():
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR1})
    signal.signal(signal.SIGUSR1, signal.SIG_IGN)


class Server:
    """A server started with argv in a fresh VANTOR_SIM_ROOT."""

    def __init__(self, argv, sim_root=None, env=None, ready_deadline=15.0):
        self.argv = [str(a) for a in argv]
        self.own_root = sim_root is None
        self.sim_root = sim_root or tempfile.mkdtemp(prefix="vantor-e2e-")
        self.env = dict(os.environ)
        self.env["VANTOR_SIM_ROOT"] = self.sim_root
        if env:
            self.env.update(env)
        self.ready_deadline = ready_deadline
        self.proc = None
        self.ready = False
        self.log_path = os.path.join(self.sim_root, "server.log")

    def start(self):
        old = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
        try:
            self.log = open(self.log_path, "wb")
            self.proc = subprocess.Popen(self.argv, env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                         preexec_fn=_child_setup)
            deadline = time.monotonic() + self.ready_deadline
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ServerFailed("no readiness signal within %.0f s\n%s" % (self.ready_deadline, self.output()))
                if signal.sigtimedwait({signal.SIGUSR1}, min(left, 0.2)) is not None:
                    self.ready = True
                    return self
                if self.proc.poll() is not None:
                    raise ServerFailed("server exited with %d before it was ready\n%s"
                                       % (self.proc.returncode, self.output()))
        except BaseException:
            self.stop()
            raise
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, old)

    def output(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if getattr(self, "log", None):
            self.log.close()
            self.log = None
        # The listening socket file of a server we started outlives it.
        for a in self.argv[1:] if self.ready else []:
            if a.startswith(":") and a[1:].isdigit():
                try:
                    os.unlink("/tmp/.X11-unix/X%s" % a[1:])
                except OSError:
                    pass

    def cleanup(self):
        self.stop()
        if self.own_root:
            shutil.rmtree(self.sim_root, ignore_errors=True)

    def __enter__(self):
        return self if self.ready else self.start()

    def __exit__(self, *exc):
        clean_exit = exc[0] is SystemExit and not exc[1].code
        if exc[0] is not None and not clean_exit:
            sys.stderr.write("---- server output ----\n%s\n" % self.output())
        self.cleanup()


HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
TEST_MACHINE = os.path.join(FIXTURES, "platform", "testboard.machine")
TEST_SETTINGS = os.path.join(FIXTURES, "ddx", "Vantor.ini")


def install_fonts(root, home):
    """Gives the simulated machine the installation's fonts as its X11
    library directory's fonts (the built-in default font path)."""
    lib = os.path.join(root, "usr", "X11R6", "lib", "X11")
    os.makedirs(lib, exist_ok=True)
    os.symlink(os.path.join(home, "fonts"), os.path.join(lib, "fonts"))


def make_home(base_home, extensions=None, modules=()):
    """An installation tree of links into base_home, with its own
    etc/Xextensions (text) and extra module files when given."""
    home = tempfile.mkdtemp(prefix="vantor-home-")
    for entry in os.listdir(base_home):
        if entry not in ("etc", "modules"):
            os.symlink(os.path.join(base_home, entry), os.path.join(home, entry))
    for sub in ("etc", "modules"):
        os.makedirs(os.path.join(home, sub))
        src = os.path.join(base_home, sub)
        if os.path.isdir(src):
            for name in os.listdir(src):
                os.symlink(os.path.join(src, name), os.path.join(home, sub, name))
    if extensions is not None:
        path = os.path.join(home, "etc", "Xextensions")
        if os.path.lexists(path):
            os.unlink(path)
        with open(path, "w") as f:
            f.write(extensions)
    for module in modules:
        os.symlink(os.path.abspath(module), os.path.join(home, "modules", os.path.basename(module)))
    return home


class VantorServer(Server):
    """The Vantor program on the simulated test board at display n.

    program: the server binary; home: its installation tree (the build's
    by default, from VANTOR_TEST_HOME); args: further server options.
    """

    def __init__(self, program, display, args=(), home=None, settings=TEST_SETTINGS, machine=TEST_MACHINE,
                 env=None, ready_deadline=20.0):
        root = tempfile.mkdtemp(prefix="vantor-e2e-")
        os.makedirs(os.path.join(root, "etc"))
        if settings:
            shutil.copy(settings, os.path.join(root, "etc", "Vantor.ini"))
        e = {"VANTORHOME": home or os.environ["VANTOR_TEST_HOME"]}
        install_fonts(root, e["VANTORHOME"])
        if machine:
            e["VANTOR_SIM_MACHINE"] = machine
        if env:
            e.update(env)
        self.display = display
        super().__init__([program, ":%d" % display] + list(args), sim_root=root, env=e,
                         ready_deadline=ready_deadline)
        self.own_root = True

    def wait_exit(self, timeout=10.0):
        """The exit status once the server ends by itself."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("server did not end within %.0f s\n%s" % (timeout, self.output()))


def start_on_free_display(make_server, displays):
    """Starts make_server(display) on the first of displays whose listening
    sockets are free (another build tree's run may hold one) and returns
    the started server; other start failures are raised at once."""
    failure = None
    for display in displays:
        server = make_server(display)
        try:
            return server.start()
        except ServerFailed as e:
            server.cleanup()
            if "listening sockets" not in str(e):
                raise
            failure = e
    raise failure


def run_cases(cases):
    """Runs the named test functions in order; exit status 1 when any fails."""
    failed = []
    for name, fn in cases:
        start = time.monotonic()
        try:
            fn()
            print("PASS %s (%.1f s)" % (name, time.monotonic() - start))
        except Exception as e:  # noqa: BLE001 - report every failure
            import traceback
            traceback.print_exc()
            print("FAIL %s: %s" % (name, e))
            failed.append(name)
    sys.stdout.flush()
    sys.exit(1 if failed else 0)
