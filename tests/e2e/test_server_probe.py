"""Probe mode of the running server: without a settings file it uses the
installation's copy and the generic board description (driver "vga.ddx"),
identifies the simulated PCI board as PCI5654,0001 and takes the module
that the first matching line of Xdevices names.

Usage: test_server_probe.py VANTOR DISPLAY
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import ServerFailed, VantorServer, make_home, run_cases  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])
HOME = os.environ["VANTOR_TEST_HOME"]


def home_with_devices(text):
    home = make_home(HOME)
    path = os.path.join(home, "etc", "Xdevices")
    if os.path.lexists(path):
        os.unlink(path)
    if text is not None:
        with open(path, "w") as f:
            f.write(text)
    return home


def start(home):
    return VantorServer(VANTOR, DISPLAY, home=home, settings=None)


def probe_output(home):
    """The server's output once the drivers have been probed (or it ended)."""
    server = start(home)
    try:
        try:
            server.start()
        except ServerFailed:
            return server.output()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and server.alive() and "ScreenInit" not in server.output():
            time.sleep(0.05)
        return server.output()
    finally:
        server.cleanup()


def case_the_first_matching_line_names_the_driver():
    home = home_with_devices("PCI1234 nosuch.ddx\nPCI5654 simfb.ddx\nPCI5654,0001 later.ddx\nPNP09 vga.ddx\n")
    try:
        out = probe_output(home)
        # The test board's driver probes the board under the generic description.
        assert "SIMFB,1: VGA (4096k" in out and "simfb: ScreenInit 0 " in out, out
        assert "Failed to load" not in out, out
    finally:
        shutil.rmtree(home, ignore_errors=True)


def case_without_a_match_the_generic_driver_is_asked_for():
    for text in ("PCI1234 nosuch.ddx\n", None):
        home = home_with_devices(text)
        try:
            server = start(home)
            try:
                # The listeners (and so the readiness signal) come before the
                # drivers are probed; the server then ends.
                try:
                    server.start()
                    status = server.wait_exit()
                except ServerFailed:
                    status = server.proc.returncode
                assert status == 1, (status, server.output())
                assert 'Failed to load "vga.ddx"' in server.output(), server.output()
            finally:
                server.cleanup()
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    run_cases([
        ("the first matching line names the driver", case_the_first_matching_line_names_the_driver),
        ("without a match the generic driver is asked for", case_without_a_match_the_generic_driver_is_asked_for),
    ])
