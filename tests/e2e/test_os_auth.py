"""Authorization through the -auth file (MIT-MAGIC-COOKIE-1 made by xauth,
reloaded when the file's time advances) and the hosts file under the
simulated root."""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vantor_e2e import Server, run_cases  # noqa: E402
from xproto_client import XConnection  # noqa: E402

HARNESS = sys.argv[1]
DISPLAY = int(sys.argv[2])
MIT = b"MIT-MAGIC-COOKIE-1"
COOKIE = bytes(range(16))
OTHER_COOKIE = bytes(range(100, 116))
NOT_AUTHORIZED = "Client is not authorized to connect to Server"

work = tempfile.mkdtemp(prefix="vantor-e2e-auth-")
AUTH_FILE = os.path.join(work, "Xauthority")


def xauth(*args):
    subprocess.run(["timeout", "10", "xauth", "-q", "-f", AUTH_FILE] + list(args), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def attempt(order="l", transport="unix", name=b"", data=b"", source=None):
    c = XConnection.connect(DISPLAY, order, transport, name, data, source=source)
    reply = c.setup_reply
    c.close()
    return reply


def server(hosts=None, extra=()):
    xauth("add", ":%d" % DISPLAY, MIT.decode(), COOKIE.hex())
    root = tempfile.mkdtemp(prefix="vantor-e2e-root-", dir=work)
    if hosts is not None:
        os.makedirs(os.path.join(root, "etc"), exist_ok=True)
        with open(os.path.join(root, "etc", "X%d.hosts" % DISPLAY), "w") as f:
            f.write(hosts)
    return Server([HARNESS, ":%d" % DISPLAY, "-auth", AUTH_FILE] + list(extra), sim_root=root)


def case_xauth_cookie_admits_and_wrong_cookie_is_refused():
    xauth("add", ":%d" % DISPLAY, MIT.decode(), COOKIE.hex())
    xauth("remove", ":%d" % (DISPLAY + 1000))
    with server():
        for order in ("l", "B"):
            assert attempt(order, name=MIT, data=COOKIE).status == 1
            r = attempt(order, name=MIT, data=OTHER_COOKIE)
            assert r.status == 0 and r.reason == "Invalid MIT-MAGIC-COOKIE-1 key", (r, r.reason)
            r = attempt(order)
            assert r.status == 0 and r.reason == NOT_AUTHORIZED, r.reason
        r = attempt(transport="tcp", name=MIT, data=COOKIE)
        assert r.status == 1


def case_file_is_reloaded_when_its_time_advances():
    xauth("add", ":%d" % DISPLAY, MIT.decode(), COOKIE.hex())
    with server():
        assert attempt(name=MIT, data=OTHER_COOKIE).status == 0
        xauth("add", ":%d" % (DISPLAY + 1000), MIT.decode(), OTHER_COOKIE.hex())
        future = time.time() + 30
        os.utime(AUTH_FILE, (future, future))
        assert attempt(name=MIT, data=OTHER_COOKIE).status == 1
        assert attempt(name=MIT, data=COOKIE).status == 1


# Loading authorization records takes the server's own addresses off the
# access list, so the hosts that stay are the other ones: loopback
# addresses other than 127.0.0.1 stand for them here.

def case_hosts_file_inet_entry_admits_that_host_only():
    with server("# comment line\nINET:127.0.0.2\n"):
        assert attempt("B", "tcp", source="127.0.0.2").status == 1
        r = attempt("l", "tcp", source="127.0.0.3")
        assert r.status == 0 and r.reason == NOT_AUTHORIZED, r.reason
        assert attempt("l", "tcp", source="127.0.0.1").status == 0
        assert attempt("l", "unix").status == 0


def case_hosts_file_bare_host_name():
    with server("127.0.0.3\ninet:127.0.0.2\n"):
        assert attempt("l", "tcp", source="127.0.0.3").status == 1
        assert attempt("l", "tcp", source="127.0.0.2").status == 1
        assert attempt("l", "tcp", source="127.0.0.4").status == 0


def case_own_addresses_leave_the_list_when_authorization_loads():
    with server("local:\ninet:127.0.0.1\n"):
        r = attempt("l", "unix")
        assert r.status == 0 and r.reason == NOT_AUTHORIZED, r.reason
        assert attempt("l", "tcp").status == 0
        assert attempt("l", "unix", MIT, COOKIE).status == 1


def case_empty_hosts_file_refuses_unauthorized_clients():
    with server(""):
        assert attempt("l", "tcp").status == 0
        assert attempt("l", "unix").status == 0
        assert attempt("l", "unix", MIT, COOKIE).status == 1


def case_access_control_off_admits_everyone():
    with server("", ["-ac"]):
        assert attempt("l", "tcp").status == 1
        assert attempt("l", "unix", MIT, OTHER_COOKIE[:3]).status == 1


def case_audit_lines_name_the_origin_and_the_authorization():
    with server("", ["-audit", "2"]) as srv:
        assert attempt("l", "unix", MIT, COOKIE).status == 1
        assert attempt("l", "tcp").status == 0
        time.sleep(0.3)
        out = srv.output()
        assert "connected from local host\n  Auth name: MIT-MAGIC-COOKIE-1 ID: " in out, out
        assert "rejected from IP 127.0.0.1 port " in out, out
        assert "disconnected\n" in out, out


def case_without_authorization_records_local_clients_are_admitted():
    empty = os.path.join(work, "empty-authority")
    open(empty, "wb").close()
    root = tempfile.mkdtemp(prefix="vantor-e2e-root-", dir=work)
    with Server([HARNESS, ":%d" % DISPLAY, "-auth", empty], sim_root=root):
        assert attempt("l", "unix").status == 1
        assert attempt("l", "tcp").status == 1


def main():
    run_cases([
        ("xauth_cookie_admits_and_wrong_cookie_is_refused", case_xauth_cookie_admits_and_wrong_cookie_is_refused),
        ("file_is_reloaded_when_its_time_advances", case_file_is_reloaded_when_its_time_advances),
        ("hosts_file_inet_entry_admits_that_host_only", case_hosts_file_inet_entry_admits_that_host_only),
        ("hosts_file_bare_host_name", case_hosts_file_bare_host_name),
        ("own_addresses_leave_the_list_when_authorization_loads",
         case_own_addresses_leave_the_list_when_authorization_loads),
        ("empty_hosts_file_refuses_unauthorized_clients", case_empty_hosts_file_refuses_unauthorized_clients),
        ("access_control_off_admits_everyone", case_access_control_off_admits_everyone),
        ("audit_lines_name_the_origin_and_the_authorization",
         case_audit_lines_name_the_origin_and_the_authorization),
        ("without_authorization_records_local_clients_are_admitted",
         case_without_authorization_records_local_clients_are_admitted),
    ])


if __name__ == "__main__":
    try:
        main()
    finally:
        import shutil
        shutil.rmtree(work, ignore_errors=True)
