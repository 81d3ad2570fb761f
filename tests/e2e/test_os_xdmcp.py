"""XDMCP against a fake display manager in Python on 127.0.0.1: Query,
Willing, Request, Accept with an MIT cookie, Manage; a client with the
cookie is admitted and closing it resets the server (with -once, ends it);
stray datagrams change nothing. BroadcastQuery is tried only inside a
network namespace of the test's own (lo up and a veth pair)."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vantor_e2e import Server, run_cases  # noqa: E402
from xdmcp_manager import (ACCEPT, BROADCAST_QUERY, COOKIE, MANAGE, MIT, NOT_AUTHORIZED, QUERY, REFUSE,  # noqa: E402
                           REQUEST, UNWILLING, WILLING, Manager, array8)
from xproto_client import XConnection  # noqa: E402

HARNESS = sys.argv[1]
DISPLAY = int(sys.argv[2])


def harness(manager, *extra, address="127.0.0.1"):
    return Server([HARNESS, ":%d" % DISPLAY, "-port", str(manager.port), "-query", address] + list(extra))


def admit(manager, session):
    """The exchange up to Manage; returns the Request's body."""
    manager.expect(QUERY)
    manager.willing()
    request = manager.expect(REQUEST)
    manager.accept(session)
    manage = manager.expect(MANAGE)
    assert manage.card32() == session
    assert manage.card16() == DISPLAY
    assert manage.array8() == b"MIT-unspecified"
    return request


def attempt(name=b"", data=b""):
    c = XConnection.connect(DISPLAY, "l", "unix", name, data)
    reply = c.setup_reply
    return c, reply


def wait_for(predicate, what, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def case_manager_admits_the_cookie_and_the_session_end_resets():
    m = Manager()
    try:
        with harness(m) as server:
            request = admit(m, 0x1001)
            assert request.card16() == DISPLAY
            c, reply = attempt(MIT, COOKIE)
            assert reply.status == 1, reply
            _, refused = attempt()
            assert refused.status == 0 and refused.reason == NOT_AUTHORIZED, refused.reason
            c.close()
            wait_for(lambda: "harness: reset" in server.output(), "the reset")
            # The new generation queries again; the old cookie is gone.
            m.expect(QUERY)
            assert server.alive()
            _, stale = attempt(MIT, COOKIE)
            assert stale.status == 0, stale
    finally:
        m.close()


def case_once_ends_the_server_with_the_session():
    m = Manager()
    try:
        with harness(m, "-once") as server:
            admit(m, 0x2002)
            c, reply = attempt(MIT, COOKIE)
            assert reply.status == 1
            c.close()
            server.proc.wait(10)
            assert server.proc.returncode == 0, server.proc.returncode
            assert "harness: end" in server.output()
    finally:
        m.close()


def case_stray_datagrams_change_nothing():
    m = Manager()
    forger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        with harness(m) as server:
            m.expect(QUERY)
            # Unwilling and Willing from another port of the manager's host.
            m.send(UNWILLING, array8(b"fakehost") + array8(b"go away"), forger)
            m.willing(forger)
            # Garbage, a wrong version, a Manage-time Refuse.
            forger.sendto(b"\x00\x01", m.display)
            forger.sendto(struct.pack(">HHH", 2, WILLING, 0), m.display)
            m.send(REFUSE, struct.pack(">I", 0))
            time.sleep(0.3)
            assert server.alive()
            # The Query is sent again after 2 s: nothing was taken.
            m.expect(QUERY, timeout=5)
            m.willing()
            m.expect(REQUEST)
            m.accept(0x3003)
            m.expect(MANAGE)
            c, reply = attempt(MIT, COOKIE)
            assert reply.status == 1
            c.close()
    finally:
        forger.close()
        m.close()


def case_an_authorization_that_cannot_be_added_lets_the_local_host_in():
    m = Manager()
    try:
        with harness(m):
            m.expect(QUERY)
            m.willing()
            m.expect(REQUEST)
            m.send(ACCEPT, struct.pack(">I", 0x5005) + array8(b"") + array8(b"") + array8(b"NO-SUCH-AUTH") +
                   array8(b"xx"))
            m.expect(MANAGE)
            c, reply = attempt()
            assert reply.status == 1, reply.reason
            c.close()
    finally:
        m.close()


NO_NAMESPACE = 77
NETNS_SETUP = (
    "ip link set lo up && ip link add vx0 type veth peer name vx1 && "
    "ip addr add 10.77.0.1/24 broadcast 10.77.0.255 dev vx0 && ip link set vx0 up && ip link set vx1 up")


def broadcast_inside_namespace():
    """Runs in the namespace: the manager on every address of it."""
    if subprocess.run(NETNS_SETUP, shell=True).returncode != 0:
        sys.exit(NO_NAMESPACE)
    m = Manager(address="0.0.0.0")
    try:
        with Server([HARNESS, ":%d" % DISPLAY, "-port", str(m.port), "-broadcast"]):
            query = m.expect(BROADCAST_QUERY)
            assert query.array_of_array8() == []
            assert m.display[0] == "10.77.0.1", m.display
            m.willing()
            request = m.expect(REQUEST)
            assert request.card16() == DISPLAY
            types = request.data[request.at]
            request.at += 1 + 2 * types
            addresses = request.array_of_array8()
            assert socket.inet_aton("10.77.0.1") in addresses, addresses
            m.accept(0x4004)
            m.expect(MANAGE)
            c, reply = attempt(MIT, COOKIE)
            assert reply.status == 1
            c.close()
    finally:
        m.close()


def case_broadcast_query_in_a_network_namespace():
    unshare = shutil.which("unshare")
    ip = shutil.which("ip")
    probe = subprocess.run([unshare, "-n", "true"], capture_output=True) if unshare and ip else None
    if not probe or probe.returncode != 0:
        print("SKIP broadcast: no network namespace can be made here (unshare -n and ip are needed)")
        return
    # A display of its own: the local socket directory is shared.
    result = subprocess.run(
        ["timeout", "60", unshare, "-n", sys.executable, os.path.abspath(__file__), HARNESS, str(DISPLAY + 1),
         "--broadcast-inside"], capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    if result.returncode == NO_NAMESPACE:
        print("SKIP broadcast: lo and a veth pair cannot be set up in the namespace")
        return
    assert result.returncode == 0, result.returncode


if __name__ == "__main__":
    if len(sys.argv) > 3 and sys.argv[3] == "--broadcast-inside":
        broadcast_inside_namespace()
        sys.exit(0)
    run_cases([
        ("manager admits the cookie and the session end resets",
         case_manager_admits_the_cookie_and_the_session_end_resets),
        ("-once ends the server with the session", case_once_ends_the_server_with_the_session),
        ("stray datagrams change nothing", case_stray_datagrams_change_nothing),
        ("an authorization that cannot be added lets the local host in",
         case_an_authorization_that_cannot_be_added_lets_the_local_host_in),
        ("BroadcastQuery in a network namespace", case_broadcast_query_in_a_network_namespace),
    ])
