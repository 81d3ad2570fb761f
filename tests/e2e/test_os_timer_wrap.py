"""The wait loop with the millisecond clock about to wrap: a timer set
across 0xFFFFFFFF fires after its time, and the server keeps running."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import os_harness_ops as op  # noqa: E402
from vantor_e2e import Server, run_cases  # noqa: E402
from xproto_client import XConnection  # noqa: E402

HARNESS = sys.argv[1]
DISPLAY = int(sys.argv[2])


def case_timer_across_the_wrap_fires_on_time():
    with XConnection.connect(DISPLAY) as c:
        assert c.setup_reply.status == 1
        c.send(c.request(op.SET_TIMER, c.card32(2000)))
        set_at = c.read_reply().words()[5]
        start = time.monotonic()
        event = c.read_packet(timeout=5)
        waited = time.monotonic() - start
        assert event.kind == "event" and event.head[0] == 2, event.head[:4]
        fired_at = event.card32(4)
        assert set_at > 0xFFFF0000 and fired_at < 0x10000, (hex(set_at), hex(fired_at))
        assert (fired_at - set_at) & 0xFFFFFFFF >= 2000
        assert 1.8 < waited < 5.0, waited
        c.send(c.request(op.ECHO))
        c.read_reply()


def case_timers_keep_running_for_each_client():
    conns = [XConnection.connect(DISPLAY) for _ in range(3)]
    try:
        for i, c in enumerate(conns):
            c.send(c.request(op.SET_TIMER, c.card32(200 + 100 * i)))
            c.read_reply()
        for c in conns:
            assert c.read_packet(timeout=5).head[0] == 2
    finally:
        for c in conns:
            c.close()


def main():
    # The harness clock starts 1.5 s before the wrap.
    with Server([HARNESS, ":%d" % DISPLAY, "-clockstart", str(0xFFFFFFFF - 1500)]):
        run_cases([
            ("timer_across_the_wrap_fires_on_time", case_timer_across_the_wrap_fires_on_time),
            ("timers_keep_running_for_each_client", case_timers_keep_running_for_each_client),
        ])


if __name__ == "__main__":
    main()
