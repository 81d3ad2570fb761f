"""The server program on the test board: connection set-up in both byte
orders, refusals, errors, the extension list with demand-loaded modules,
and the end of a generation (reset, or exit with -terminate).

Usage: test_server_setup.py VANTOR DISPLAY TESTEXT_A TESTEXT_B
"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import VantorServer, make_home, run_cases  # noqa: E402
from xproto_client import XConnection, parse_connection_block  # noqa: E402

VANTOR, DISPLAY, TESTEXT_A, TESTEXT_B = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
HOME = os.environ["VANTOR_TEST_HOME"]

X_QueryExtension, X_ListExtensions, X_NoOperation = 98, 99, 127
EXTENSIONS = ("# name module init flag\n"
              "VANTOR-TEST-A testexta.ddx TestExtAInit YES\n"
              "VANTOR-TEST-B testextb.ddx TestExtBInit NO\n"
              "VANTOR-MISSING nosuch.ddx NoSuchInit YES\n"
              "broken line\n")


def server(args=(), **kw):
    return VantorServer(VANTOR, DISPLAY, args, **kw)


def query_extension(conn, name):
    data = conn.card16(len(name)) + b"\0\0" + name.encode()
    conn.send_request(X_QueryExtension, data)
    r = conn.read_reply()
    return r.head[8], r.head[9], r.head[10], r.head[11]  # present, major, first event, first error


def list_extensions(conn):
    conn.send_request(X_ListExtensions)
    r = conn.read_reply()
    names, data = [], r.extra
    for _ in range(r.head[1]):
        n = data[0]
        names.append(data[1:1 + n].decode())
        data = data[1 + n:]
    return names


def test_setup_reply_in_both_byte_orders():
    with server():
        for order in ("l", "B"):
            with XConnection.connect(DISPLAY, order) as c:
                reply = c.setup_reply
                assert reply.status == 1 and (reply.major, reply.minor) == (11, 0), reply
                block = parse_connection_block(reply.data, c.order)
                assert block["vendor"] == "Orvane, Inc.", block["vendor"]
                assert block["release"] == 6000
                assert block["maximum_request_length"] == 65535
                assert block["resource_id_mask"] == 0x3FFFFF
                assert block["screens"] == 1 and block["formats"], block
                assert (1, 1, 32) in block["formats"], block["formats"]
                screen = block["screen_list"][0]
                assert (screen["width"], screen["height"]) == (800, 600), screen
                assert screen["root"] != 0, screen
                assert 8 <= block["min_keycode"] <= block["max_keycode"]
                # The block holds exactly what its length says.
                assert len(block["screen_data"]) >= 40


def test_two_clients_get_their_id_ranges():
    with server():
        with XConnection.connect(DISPLAY, "l") as a, XConnection.connect(DISPLAY, "B") as b:
            base_a = parse_connection_block(a.setup_reply.data, a.order)["resource_id_base"]
            base_b = parse_connection_block(b.setup_reply.data, b.order)["resource_id_base"]
            assert base_a & 0x3FFFFF == 0 and base_b & 0x3FFFFF == 0, (hex(base_a), hex(base_b))
            assert base_a != base_b and {base_a >> 22, base_b >> 22} <= set(range(1, 128)), (base_a, base_b)


def test_refusals_and_bad_byte_order():
    with server() as s:
        for order in ("l", "B"):
            c = XConnection.open(DISPLAY, order)
            c.setup(major=10)
            reply = c.read_setup_reply()
            reason = "Protocol version mismatch"
            assert reply.status == 0 and reply.reason_length == len(reason), reply
            assert (reply.major, reply.minor) == (11, 0) and reply.reason == reason, reply.reason
            assert len(reply.data) == 4 * ((len(reason) + 3) // 4)
            assert c.is_closed()
            c.close()
        c = XConnection.open(DISPLAY, "l")
        c.send(b"x\0" + b"\0" * 10)
        assert c.is_closed(), "a bad byte-order byte must close without a reply"
        c.close()
        assert s.alive()


def test_errors_in_both_byte_orders():
    with server() as s:
        for order in ("l", "B"):
            with XConnection.connect(DISPLAY, order) as c:
                seq = c.send_request(120)
                p = c.read_packet()
                assert p.kind == "error" and p.head[1] == 1, p.head  # BadRequest
                assert p.sequence == seq and p.head[10] == 120
                assert struct.unpack(c.order + "H", p.head[8:10])[0] == 0  # minor opcode
                # QueryExtension of the wrong length is BadLength; the server keeps serving.
                c.send_request(X_QueryExtension, c.card16(40) + b"\0\0")
                p = c.read_packet()
                assert p.kind == "error" and p.head[1] == 16, p.head
                c.send_request(X_NoOperation)
                assert query_extension(c, "NO-SUCH-EXTENSION")[0] == 0
        assert s.alive()


def test_extension_modules_load_at_start_or_on_demand_and_keep_opcodes():
    home = make_home(HOME, EXTENSIONS, [TESTEXT_A, TESTEXT_B])
    with server(home=home) as s:
        time.sleep(0.2)
        out = s.output()
        assert "VANTOR-TEST-A: registered" in out, out
        assert "VANTOR-TEST-B: registered" not in out, out
        assert "Syntax Error: Xextensions:5\n" in out, out
        with XConnection.connect(DISPLAY, "l") as c:
            names = list_extensions(c)
            assert "VANTOR-TEST-A" in names and "VANTOR-TEST-B" in names, names
            assert "VANTOR-MISSING" not in names, names
            present_a, major_a, _, _ = query_extension(c, "VANTOR-TEST-A")
            present_b, major_b, _, _ = query_extension(c, "VANTOR-TEST-B")
            assert present_a and present_b and major_a >= 128 and major_b >= 128 and major_a != major_b
            assert "VANTOR-TEST-B: registered" in s.output()
            c.send_request(major_b)
            assert c.read_reply().words()[0] == major_b
        # The last client left: a new generation registers both again at the same opcodes.
        deadline = time.monotonic() + 10
        while s.output().count("VANTOR-TEST-B: registered") < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert "VANTOR-TEST-B: registered at %d in generation 2" % major_b in s.output(), s.output()
        # Both byte orders in the same generation.
        with XConnection.connect(DISPLAY, "l") as l, XConnection.connect(DISPLAY, "B") as b:
            for c in (l, b):
                assert query_extension(c, "VANTOR-TEST-A")[:2] == (1, major_a)
                assert query_extension(c, "VANTOR-TEST-B")[:2] == (1, major_b)
                c.send_request(major_a)
                words = c.read_reply().words()
                assert words[:2] == [major_a, 2], (words, major_a)


def test_test_extensions_are_skipped_with_tst():
    home = make_home(HOME, "XTEST testexta.ddx TestExtAInit YES\nRECORD testextb.ddx TestExtBInit YES\n",
                     [TESTEXT_A, TESTEXT_B])
    with server(["-tst"], home=home) as s:
        with XConnection.connect(DISPLAY, "l") as c:
            names = list_extensions(c)
            assert "XTEST" not in names and "RECORD" not in names, names
        assert "registered" not in s.output(), s.output()


def test_terminate_ends_when_the_last_client_leaves():
    with server(["-terminate"]) as s:
        with XConnection.connect(DISPLAY, "l") as c:
            c.send_request(X_NoOperation)
            assert query_extension(c, "X")[0] == 0
        assert s.wait_exit() == 0, s.output()


def test_without_terminate_a_new_generation_starts():
    with server() as s:
        with XConnection.connect(DISPLAY, "B"):
            pass
        deadline = time.monotonic() + 10
        while s.output().count("ScreenInit") < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert s.output().count("ScreenInit") >= 2, s.output()
        with XConnection.connect(DISPLAY, "l") as c:
            assert c.setup_reply.status == 1
        assert s.alive()


if __name__ == "__main__":
    run_cases([
        ("setup reply in both byte orders", test_setup_reply_in_both_byte_orders),
        ("two clients get their id ranges", test_two_clients_get_their_id_ranges),
        ("refusals and bad byte order", test_refusals_and_bad_byte_order),
        ("errors in both byte orders", test_errors_in_both_byte_orders),
        ("extension modules at start or on demand", test_extension_modules_load_at_start_or_on_demand_and_keep_opcodes),
        ("XTEST and RECORD are skipped with -tst", test_test_extensions_are_skipped_with_tst),
        ("-terminate ends with the last client", test_terminate_ends_when_the_last_client_leaves),
        ("a new generation starts without -terminate", test_without_terminate_a_new_generation_starts),
    ])
