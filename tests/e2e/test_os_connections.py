"""Connections: refusal when no client slot is left, in both byte orders,
and the close of a connection that never finishes its set-up."""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import os_harness_ops as op  # noqa: E402
from vantor_e2e import Server, run_cases  # noqa: E402
from xproto_client import XConnection  # noqa: E402

HARNESS = sys.argv[1]
DISPLAY = int(sys.argv[2])
REASON = b"Maximum number of clients reached"


def connect(order="l", transport="unix"):
    c = XConnection.connect(DISPLAY, order, transport)
    assert c.setup_reply.status == 1, c.setup_reply
    return c


def case_connection_over_the_limit_is_refused():
    # The harness admits clients 1 to 3.
    held = [connect() for _ in range(3)]
    try:
        for order, fmt in (("l", "<"), ("B", ">")):
            for transport in ("unix", "tcp"):
                c = XConnection.open(DISPLAY, order, transport)
                c.send(order.encode())
                raw = c.recv_exact(8 + 36)
                assert raw[0] == 0 and raw[1] == 33, raw[:8].hex()
                assert struct.unpack(fmt + "HHH", raw[2:8]) == (11, 0, 9), raw[:8].hex()
                assert raw[8:41] == REASON and raw[41:] == b"\0\0\0", raw[8:].hex()
                assert c.is_closed(), "refused connection stays open"
                c.close()
    finally:
        for c in held:
            c.close()


def case_silent_refused_connection_gets_nothing():
    held = [connect() for _ in range(3)]
    try:
        c = XConnection.open(DISPLAY)
        assert c.is_closed(3), "not closed"
        c.close()
    finally:
        for c in held:
            c.close()


def case_unfinished_setup_is_closed_60_s_later_at_the_next_connection():
    time.sleep(0.2)
    with connect() as control:
        silent = XConnection.open(DISPLAY)
        time.sleep(0.2)
        # Not yet due: a new connection leaves it open.
        control.send(control.request(op.ADVANCE_CLOCK, control.card32(59000)))
        control.read_reply()
        XConnection.open(DISPLAY).close()
        assert silent.nothing_arrives(0.5), "closed before its time"
        control.send(control.request(op.ADVANCE_CLOCK, control.card32(1500)))
        control.read_reply()
        # Due, but nothing happens until some connection arrives.
        assert silent.nothing_arrives(0.5), "closed without a new connection"
        late = XConnection.connect(DISPLAY)
        assert late.setup_reply.status == 1
        assert silent.is_closed(), "unfinished connection not closed"
        # Admitted clients are not timed out.
        control.send(control.request(op.ECHO))
        control.read_reply()
        late.close()
        silent.close()


def main():
    with Server([HARNESS, ":%d" % DISPLAY, "-maxclients", "4"]):
        run_cases([
            ("connection_over_the_limit_is_refused", case_connection_over_the_limit_is_refused),
            ("silent_refused_connection_gets_nothing", case_silent_refused_connection_gets_nothing),
            ("unfinished_setup_is_closed_60_s_later_at_the_next_connection",
             case_unfinished_setup_is_closed_60_s_later_at_the_next_connection),
        ])


if __name__ == "__main__":
    main()
