"""Server grab, ignored clients and priorities in the wait loop."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import os_harness_ops as op  # noqa: E402
from vantor_e2e import Server, run_cases  # noqa: E402
from xproto_client import XConnection  # noqa: E402

HARNESS = sys.argv[1]
DISPLAY = int(sys.argv[2])


def connect(order="l"):
    c = XConnection.connect(DISPLAY, order)
    assert c.setup_reply.status == 1, c.setup_reply
    return c


def own_index(c):
    c.send(c.request(op.QUERY, c.card32(0)))
    return c.read_reply().words()[4]


def case_during_a_grab_only_the_grabbing_client_is_read():
    with connect() as grabber, connect("B") as other:
        grabber.send(grabber.request(op.GRAB))
        grabber.read_reply()
        other.send(other.request(op.ECHO))
        assert other.nothing_arrives(0.5), "other client served during the grab"
        late = XConnection.open(DISPLAY)
        late.setup()
        assert late.nothing_arrives(0.3), "new connection served during the grab"
        for _ in range(3):
            grabber.send(grabber.request(op.ECHO))
            grabber.read_reply()
        grabber.send(grabber.request(op.UNGRAB))
        grabber.read_reply()
        assert other.read_reply().sequence == 1
        assert late.read_setup_reply().status == 1
        late.close()


def case_impervious_client_is_read_during_a_grab_until_pervious():
    with connect() as grabber, connect() as free:
        free.send(free.request(op.IMPERVIOUS, free.card32(1)))
        free.read_reply()
        grabber.send(grabber.request(op.GRAB))
        grabber.read_reply()
        free.send(free.request(op.ECHO))
        free.read_reply(timeout=2)
        free.send(free.request(op.IMPERVIOUS, free.card32(0)) + free.request(op.ECHO))
        free.read_reply(timeout=2)
        assert free.nothing_arrives(0.5), "pervious client still read during the grab"
        grabber.send(grabber.request(op.UNGRAB))
        grabber.read_reply()
        assert free.read_reply().sequence == 4


def case_ignored_client_with_buffered_input_is_ready_when_attended():
    with connect() as ignored, connect() as helper:
        index = own_index(ignored)
        ignored.send(ignored.request(op.IGNORE, ignored.card32(0)) + ignored.request(op.ECHO) +
                     ignored.request(op.ECHO))
        ignored.read_reply()
        assert ignored.nothing_arrives(0.5), "ignored client served"
        helper.send(helper.request(op.QUERY, helper.card32(index)))
        flags = helper.read_reply().words()[0]
        assert flags & op.IGNORED_WITH_INPUT and not flags & op.ALL_CLIENTS, flags
        helper.send(helper.request(op.ATTEND, helper.card32(index)))
        helper.read_reply()
        replies = [ignored.read_reply(timeout=2) for _ in range(2)]
        assert [r.sequence for r in replies] == [3, 4]


def case_ready_list_holds_only_the_highest_priority():
    with connect() as pauser, connect() as a, connect() as b, connect() as c:
        ia, ib, ic = own_index(a), own_index(b), own_index(c)
        for conn, priority in ((a, 2), (b, 2), (c, 0)):
            conn.send(conn.request(op.SET_PRIORITY, conn.card32(priority)))
            conn.read_reply()
        pauser.send(pauser.request(op.PAUSE, pauser.card32(400)))
        time.sleep(0.1)
        for conn in (c, a, b):
            conn.send(conn.request(op.ECHO))
        pauser.read_reply(timeout=5)
        for conn in (a, b, c):
            conn.read_reply()
        pauser.send(pauser.request(op.READY_HISTORY))
        words = pauser.read_reply().extra_words()
        lists = []
        while words:
            n = words[0]
            lists.append(words[1:1 + n])
            words = words[1 + n:]
        assert lists[0] == sorted([ia, ib]), lists
        assert [ic] in lists[1:], lists


def main():
    with Server([HARNESS, ":%d" % DISPLAY]):
        run_cases([
            ("during_a_grab_only_the_grabbing_client_is_read", case_during_a_grab_only_the_grabbing_client_is_read),
            ("impervious_client_is_read_during_a_grab_until_pervious",
             case_impervious_client_is_read_during_a_grab_until_pervious),
            ("ignored_client_with_buffered_input_is_ready_when_attended",
             case_ignored_client_with_buffered_input_is_ready_when_attended),
            ("ready_list_holds_only_the_highest_priority", case_ready_list_holds_only_the_highest_priority),
        ])


if __name__ == "__main__":
    main()
