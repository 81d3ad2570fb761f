"""XC-QUERY-SECURITY-1: the site-policy query answered with an authenticate
set-up reply, after which the client's next set-up is a new one."""

import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vantor_e2e import Server, run_cases  # noqa: E402
from xproto_client import XConnection  # noqa: E402

HARNESS = sys.argv[1]
DISPLAY = int(sys.argv[2])
QUERY = b"XC-QUERY-SECURITY-1"
MIT = b"MIT-MAGIC-COOKIE-1"
COOKIE = bytes(range(16))

work = tempfile.mkdtemp(prefix="vantor-e2e-secq-")
AUTH_FILE = os.path.join(work, "Xauthority")


def query(data, order="l"):
    c = XConnection.connect(DISPLAY, order, "unix", QUERY, data)
    return c


def refused(data, reason, order="l"):
    with query(data, order) as c:
        r = c.setup_reply
        assert r.status == 0, r
        assert r.reason == reason, (r.reason, reason)


def authenticated(c):
    r = c.setup_reply
    assert (r.status, r.reason_length, r.major, r.minor, r.data) == (2, 0, 11, 0, b""), r


def site_policy(permit, *names):
    body = bytes([permit, len(names)])
    for n in names:
        body += bytes([len(n)]) + n
    return bytes([2]) + body


def case_empty_query_authenticates_and_the_next_setup_is_new():
    for first, second in (("l", "l"), ("B", "B"), ("B", "l")):
        with query(b"", first) as c:
            authenticated(c)
            c2 = XConnection(c.sock, second)
            c2.setup(MIT, COOKIE)
            r = c2.read_setup_reply()
            assert r.status == 1, r


def case_repeated_security_check_is_refused():
    with query(b"") as c:
        authenticated(c)
        c.setup(QUERY, b"")
        r = c.read_setup_reply()
        assert r.status == 0 and r.reason == "repeated security check not permitted", r.reason


def case_policy_refusals():
    refused(bytes([1]), "security policy not implemented")
    refused(bytes([2, 0]), "invalid policy specification")
    refused(bytes([2, 0, 1]), "invalid policy specification")
    refused(bytes([2, 0, 1, 5, 65]), "invalid policy specification")
    refused(bytes([0, 1, 2]), "invalid policy specification")
    refused(site_policy(0, b"some-policy"), "policy violation", "B")
    refused(site_policy(1, b"a") + b"\0", "invalid policy specification")


def case_site_policy_permit_without_match_authenticates():
    with query(site_policy(1, b"some-policy", b"other")) as c:
        authenticated(c)


def case_query_refused_while_access_control_is_off():
    root = tempfile.mkdtemp(prefix="vantor-e2e-root-", dir=work)
    with Server([HARNESS, ":%d" % DISPLAY, "-auth", AUTH_FILE, "-ac"], sim_root=root):
        refused(b"", "server host access control is disabled")


def main():
    subprocess.run(["timeout", "10", "xauth", "-q", "-f", AUTH_FILE, "add", ":%d" % DISPLAY, MIT.decode(),
                    COOKIE.hex()], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    root = tempfile.mkdtemp(prefix="vantor-e2e-root-", dir=work)
    with Server([HARNESS, ":%d" % DISPLAY, "-auth", AUTH_FILE], sim_root=root):
        cases = [
            ("empty_query_authenticates_and_the_next_setup_is_new",
             case_empty_query_authenticates_and_the_next_setup_is_new),
            ("repeated_security_check_is_refused", case_repeated_security_check_is_refused),
            ("policy_refusals", case_policy_refusals),
            ("site_policy_permit_without_match_authenticates", case_site_policy_permit_without_match_authenticates),
        ]
        try:
            run_cases(cases)
        except SystemExit as e:
            status = e.code
    try:
        run_cases([("query_refused_while_access_control_is_off", case_query_refused_while_access_control_is_off)])
    except SystemExit as e:
        sys.exit(status or e.code)


if __name__ == "__main__":
    try:
        main()
    finally:
        import shutil
        shutil.rmtree(work, ignore_errors=True)
