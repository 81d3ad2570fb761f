"""The crash report of the running server: a client asks the test module
crashdrv (extension "VANTOR-CRASH") for its request, the module makes a real
bad memory access, and the server gives the board and the console back,
writes /var/adm/X<n>panic (under the simulated root) and dies of SIGSEGV.

Usage: test_server_crash.py VANTOR DISPLAY CRASHDRV_MODULE
"""

import os
import re
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, make_home, run_cases  # noqa: E402
from xproto_client import XConnection  # noqa: E402

VANTOR, DISPLAY, CRASHDRV = sys.argv[1], int(sys.argv[2]), sys.argv[3]
HOME = os.environ["VANTOR_TEST_HOME"]
X_QueryExtension = 98


def case_a_bad_access_in_a_module_writes_the_panic_report():
    home = make_home(HOME, "VANTOR-CRASH crashdrv.ddx CrashDrvInit YES\n", [CRASHDRV])
    try:
        with VantorServer(VANTOR, DISPLAY, home=home) as server:
            pid_file = os.path.join(server.sim_root, "var", "run", "server.%d.pid" % DISPLAY)
            assert os.path.exists(pid_file)
            with XConnection.connect(DISPLAY) as c:
                name = b"VANTOR-CRASH"
                c.send_request(X_QueryExtension, c.card16(len(name)) + b"\0\0" + name)
                r = c.read_reply()
                present, major = r.head[8], r.head[9]
                assert present == 1, "extension not registered\n" + server.output()
                c.send_request(major)
                status = server.wait_exit()
            assert status == -signal.SIGSEGV, (status, server.output())
            assert not os.path.exists(pid_file), "pid file left behind"

            with open(os.path.join(server.sim_root, "var", "adm", "X%dpanic" % DISPLAY)) as f:
                report = f.read()
            assert report.startswith("*** Error Log ***\n\n"), report[:200]
            log, rest = report.split("\n\n*** Vantor.ini ***\n\n", 1)
            # The board went back to text mode before the report was begun.
            assert "simfb: SetText" in log and "simfb: RestoreVGA" in log, log
            settings, trace = rest.split("\n\n*** Stack Trace ***\n\n", 1)
            with open(os.path.join(server.sim_root, "etc", "Vantor.ini")) as f:
                assert settings == f.read()
            assert re.match(r"%eax     0x[0-9a-f]{8}      %ecx ", trace), trace
            assert "%trapno  0x0e\n\n" in trace, trace
            lines = re.findall(r"^0x[0-9a-f]{8}: .*$", trace, re.M)
            assert len(lines) >= 6, trace
            assert re.match(r"0x[0-9a-f]{8}: crashdrv\.ddx::crashdrvPoke\+[0-9a-f]+$", lines[0]), lines[0]
            assert any("crashdrv.ddx::crashdrvRequest+" in l for l in lines), trace
            assert len(lines) <= 32
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    run_cases([
        ("a bad access in a module writes the panic report", case_a_bad_access_in_a_module_writes_the_panic_report),
    ])
