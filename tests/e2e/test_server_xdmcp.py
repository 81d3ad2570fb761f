"""The running server under a fake XDMCP display manager on 127.0.0.1:
Query, Willing, Request, Accept with an MIT cookie, Manage; a client with
that cookie (xlsatoms, through an authority file) is admitted as the
session's client while one without it is refused, and the session
client's end resets the server (which queries again) or, with -once, ends
it.

Usage: test_server_xdmcp.py VANTOR DISPLAY
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdmcp_manager import COOKIE, MANAGE, MIT, NOT_AUTHORIZED, QUERY, REQUEST, Manager  # noqa: E402
from vantor_e2e import VantorServer, run_cases  # noqa: E402
from xproto_client import XConnection  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])


def session_client():
    """xlsatoms with the manager's cookie in an authority file of its own."""
    work = tempfile.mkdtemp(prefix="vantor-e2e-xdmcp-")
    try:
        auth = os.path.join(work, "Xauthority")
        subprocess.run(["timeout", "10", "xauth", "-q", "-f", auth, "add", ":%d" % DISPLAY, MIT.decode(),
                        COOKIE.hex()], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return subprocess.run(["timeout", "20", "xlsatoms", "-display", ":%d" % DISPLAY, "-range", "1-3"],
                              env=dict(os.environ, XAUTHORITY=auth), capture_output=True, text=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def managed_server(manager, *extra):
    return VantorServer(VANTOR, DISPLAY, ["-port", str(manager.port), "-query", "127.0.0.1"] + list(extra))


def admit(manager, session):
    manager.expect(QUERY)
    manager.willing()
    manager.expect(REQUEST)
    manager.accept(session)
    manage = manager.expect(MANAGE)
    assert manage.card32() == session


def case_the_session_client_is_admitted_and_its_end_resets():
    m = Manager()
    try:
        with managed_server(m) as server:
            admit(m, 0x5005)
            with XConnection.connect(DISPLAY) as c:
                r = c.setup_reply
                assert r.status == 0 and r.reason == NOT_AUTHORIZED, r.reason
            atoms = session_client()
            assert atoms.returncode == 0 and "PRIMARY" in atoms.stdout, atoms.stderr + server.output()
            # The session's client has gone: a new generation queries again.
            m.expect(QUERY, timeout=10)
            assert server.alive(), server.output()
    finally:
        m.close()


def case_once_ends_the_server_with_the_session():
    m = Manager()
    try:
        with managed_server(m, "-once") as server:
            admit(m, 0x6006)
            atoms = session_client()
            assert atoms.returncode == 0, atoms.stderr
            assert server.wait_exit() == 0, server.output()
    finally:
        m.close()


if __name__ == "__main__":
    run_cases([
        ("the session client is admitted and its end resets", case_the_session_client_is_admitted_and_its_end_resets),
        ("-once ends the server with the session", case_once_ends_the_server_with_the_session),
    ])
