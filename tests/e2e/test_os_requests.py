"""Requests through the wait loop and the reader: turns of ten, big
requests folded and restored, the size limit, in both byte orders."""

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


def wait_for_unread(watcher, index, count, timeout=10.0):
    """Waits until the server has read count bytes of the client's input."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        watcher.send(watcher.request(op.QUERY, watcher.card32(index)))
        if watcher.read_reply().extra_words()[0] == count:
            return
        time.sleep(0.02)
    raise AssertionError("server did not read the partial request")


def turns_of(replies):
    """The sizes of the turns the replies were served in."""
    sizes = []
    last = None
    for r in replies:
        turn, position = r.words()[:2]
        if turn != last:
            sizes.append(0)
            last = turn
        sizes[-1] += 1
        assert position == sizes[-1], (turn, position, sizes)
    return sizes


def case_twelve_pipelined_requests_are_a_turn_of_ten_then_two():
    for order in ("l", "B"):
        with connect(order) as c, connect() as watcher:
            c.send(c.request(op.QUERY, c.card32(0)))
            index = c.read_reply().words()[4]
            for attempt in range(3):
                echoes = b"".join(c.request(op.ECHO, c.card32(i)) for i in range(12))
                # A partial header is read first: the reader finds no request
                # and starts the next turn with a count of zero.
                c.send(echoes[:2])
                wait_for_unread(watcher, index, 2)
                # The watcher's own turn counted one request: a second
                # partial read by this client brings the count back to zero.
                c.send(echoes[2:3])
                time.sleep(0.3 * (attempt + 1))
                c.send(echoes[3:])
                replies = [c.read_reply() for _ in range(12)]
                sizes = turns_of(replies)
                if sizes != [9, 3]:
                    break
            assert sizes == [10, 2], sizes
            assert [r.sequence for r in replies][-1] == replies[0].sequence + 11


def case_turn_after_draining_a_buffer_ends_after_nine():
    with connect() as c:
        c.send(c.request(op.ECHO))
        c.read_reply()
        # The drained buffer left the turn count at one.
        c.send(b"".join(c.request(op.ECHO) for _ in range(12)))
        replies = [c.read_reply() for _ in range(12)]
        assert turns_of(replies) == [9, 3], turns_of(replies)


def case_zero_length_request_is_handed_out_as_its_header():
    with connect() as c:
        c.send(c.request(op.ECHO, length_units=0) + c.request(op.ECHO))
        first = c.read_reply()
        assert first.words()[2] == 0, first.words()
        c.read_reply()


def case_big_request_is_folded_and_restored_by_a_reset():
    for order in ("l", "B"):
        with connect(order) as c:
            c.send(c.request(op.ENABLE_BIG_REQUESTS))
            c.read_reply()
            data = bytes((i * 7) & 0xFF for i in range(70000))
            c.send(c.request(op.RESET_ONCE, data, big=True) + c.request(op.ECHO, c.card32(5)))
            r = c.read_reply()
            turn, pos, length, checksum, index, extra = r.words()
            assert extra == 1, r.words()
            assert length == (4 + len(data)) // 4, length
            assert checksum == op.checksum(data), "data after the folded header differs"
            follow = c.read_reply()
            assert follow.words()[3] == op.checksum(c.card32(5))
            assert r.sequence == 2 and follow.sequence == 3


def case_request_of_4194304_bytes_is_accepted():
    with connect() as c:
        c.send(c.request(op.ENABLE_BIG_REQUESTS))
        c.read_reply()
        data = bytes((i * 13) & 0xFF for i in range(4194304 - 8))
        c.send(c.request(op.ECHO, data, big=True))
        r = c.read_reply(timeout=30)
        assert r.words()[2] == 4194304 // 4 - 1, r.words()
        assert r.words()[3] == op.checksum(data)


def case_request_of_4194308_bytes_closes_the_client():
    with connect() as c:
        c.send(c.request(op.ENABLE_BIG_REQUESTS))
        c.read_reply()
        c.send_ignoring_close(c.request(op.ECHO, b"\0" * (4194308 - 8), big=True))
        assert c.is_closed(), "client not closed"
    with connect() as other:
        other.send(other.request(op.ECHO))
        other.read_reply()


def case_huge_big_length_does_not_wrap():
    # 0x40000001 units is 2^32 + 4 bytes; in 32 bits it would look like a
    # complete 4-byte request.
    with connect() as c:
        c.send(c.request(op.ENABLE_BIG_REQUESTS))
        c.read_reply()
        c.send_ignoring_close(c.request(op.ECHO, b"\0" * 8, big=True, length_units=0x40000001))
        assert c.is_closed(), "client not closed"
    # Behind another request, where only the look-ahead sees it first.
    with connect() as c:
        c.send(c.request(op.ENABLE_BIG_REQUESTS))
        c.read_reply()
        c.send_ignoring_close(c.request(op.ECHO) +
                              c.request(op.ECHO, b"\0" * 8, big=True, length_units=0x40000001))
        assert c.read_reply().sequence == 2
        assert c.is_closed(), "client not closed"


def case_pushed_requests_are_read_before_the_rest():
    with connect() as c:
        batch = b"".join(c.request(op.ECHO, c.card32(i)) for i in (1, 2, 3))
        c.send(c.request(op.PUSH_REQUESTS, batch) + c.request(op.ECHO, c.card32(4)))
        sums = [c.read_reply().words()[3] for _ in range(4)]
        assert sums == [op.checksum(c.card32(i)) for i in (1, 2, 3, 4)], sums
        c.send(c.request(op.ECHO, c.card32(5)))
        assert c.read_reply().words()[3] == op.checksum(c.card32(5))


def main():
    with Server([HARNESS, ":%d" % DISPLAY]) as server:
        run_cases([
            ("twelve_pipelined_requests_are_a_turn_of_ten_then_two",
             case_twelve_pipelined_requests_are_a_turn_of_ten_then_two),
            ("turn_after_draining_a_buffer_ends_after_nine", case_turn_after_draining_a_buffer_ends_after_nine),
            ("zero_length_request_is_handed_out_as_its_header", case_zero_length_request_is_handed_out_as_its_header),
            ("big_request_is_folded_and_restored_by_a_reset", case_big_request_is_folded_and_restored_by_a_reset),
            ("request_of_4194304_bytes_is_accepted", case_request_of_4194304_bytes_is_accepted),
            ("request_of_4194308_bytes_closes_the_client", case_request_of_4194308_bytes_closes_the_client),
            ("huge_big_length_does_not_wrap", case_huge_big_length_does_not_wrap),
            ("pushed_requests_are_read_before_the_rest", case_pushed_requests_are_read_before_the_rest),
        ])


if __name__ == "__main__":
    main()
