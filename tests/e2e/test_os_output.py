"""Output: a client that stops reading is write-blocked while others are
served, its output resumes when it reads again, padding goes out as zeros."""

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


def query(c, index):
    c.send(c.request(op.QUERY, c.card32(index)))
    return c.read_reply().words()


def own_index(c):
    return query(c, 0)[4]


def case_stalled_reader_is_write_blocked_and_resumes():
    for order in ("l", "B"):
        with connect(order) as slow, connect() as other:
            slow_index = own_index(slow)
            count = 8 * 1024 * 1024 + 3
            slow.send(slow.request(op.WRITE_BULK, op.u32(slow, count, 0x5A)))
            time.sleep(0.5)
            # The server keeps serving others meanwhile.
            start = time.monotonic()
            flags, grab, any_blocked, buffered, _, _ = query(other, slow_index)
            assert time.monotonic() - start < 2.0
            assert flags & op.WRITE_BLOCKED, flags
            assert any_blocked == 1
            assert buffered > 0
            head = slow.read_reply(timeout=30)
            assert head.words()[0] == count
            assert len(head.extra) == count + 1
            assert head.extra[:count] == b"\x5a" * count, "output corrupted"
            assert head.extra[count:] == b"\0", "padding not zero"
            flags, _, any_blocked, _, _, _ = query(other, slow_index)
            assert not flags & op.WRITE_BLOCKED, flags
            assert any_blocked == 0
            # The connection goes on normally.
            slow.send(slow.request(op.ECHO))
            assert slow.read_reply().sequence == 3


def case_padding_of_recycled_buffers_is_zero():
    with connect() as c:
        c.send(c.request(op.WRITE_BULK, op.u32(c, 1000, 0xAB)))
        first = c.read_reply()
        assert first.extra == b"\xab" * 1000
        c.send(c.request(op.WRITE_BULK, op.u32(c, 5, 0xCD)))
        second = c.read_reply()
        assert second.extra == b"\xcd" * 5 + b"\0\0\0", second.extra.hex()


def case_output_for_others_is_flushed_after_a_large_write():
    with connect() as watcher, connect("B") as writer:
        watcher_index = own_index(watcher)
        writer.send(writer.request(op.NOTIFY_THEN_BULK, op.u32(writer, watcher_index, 200000)))
        assert len(writer.read_reply().extra) == 200000
        event = watcher.read_packet(timeout=1.5)
        assert event.head[0] == 3, event.head[:4]


def main():
    with Server([HARNESS, ":%d" % DISPLAY]):
        run_cases([
            ("stalled_reader_is_write_blocked_and_resumes", case_stalled_reader_is_write_blocked_and_resumes),
            ("padding_of_recycled_buffers_is_zero", case_padding_of_recycled_buffers_is_zero),
            ("output_for_others_is_flushed_after_a_large_write",
             case_output_for_others_is_flushed_after_a_large_write),
        ])


if __name__ == "__main__":
    main()
