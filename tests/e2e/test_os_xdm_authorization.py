"""XDM-AUTHORIZATION-1: tokens encrypted with libXdmcp's DES wrap are
accepted once; replays, stale times, wrong keys and wrong addresses are
refused with their reasons."""

import ctypes
import ctypes.util
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vantor_e2e import Server, run_cases  # noqa: E402
from xproto_client import XConnection  # noqa: E402

HARNESS = sys.argv[1]
DISPLAY = int(sys.argv[2])
NAME = b"XDM-AUTHORIZATION-1"
RHO = bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88])
KEY = bytes([0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07])
WRONG_KEY = bytes([0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07])

work = tempfile.mkdtemp(prefix="vantor-e2e-xdm-")
AUTH_FILE = os.path.join(work, "Xauthority")

_xdmcp = ctypes.CDLL(ctypes.util.find_library("Xdmcp") or "libXdmcp.so.6")


def wrap(plain, key):
    out = ctypes.create_string_buffer(len(plain))
    _xdmcp.XdmcpWrap(ctypes.c_char_p(plain), ctypes.c_char_p(key), out, len(plain))
    return out.raw


def token(when, address=b"\0" * 6, key=KEY, rho=RHO):
    plain = rho + address + struct.pack(">I", when & 0xFFFFFFFF) + b"\0" * 6
    return wrap(plain, key)


def attempt(data, transport="unix", order="l"):
    c = XConnection.connect(DISPLAY, order, transport, NAME, data)
    r = c.setup_reply
    c.close()
    return r


def expect_refused(data, reason, transport="unix"):
    r = attempt(data, transport)
    assert r.status == 0, r
    assert r.reason == reason, (r.reason, reason)


def case_token_is_accepted_once():
    t = token(int(time.time()))
    assert attempt(t).status == 1
    expect_refused(t, "XDM authorization key matches an existing client!")
    # Another time stamp is another token.
    assert attempt(token(int(time.time()) + 1), order="B").status == 1


def case_stale_token_is_refused():
    expect_refused(token(int(time.time()) - 3000), "Excessive XDM-AUTHORIZATION-1 time offset")


def case_wrong_key_fails_the_key_comparison():
    expect_refused(token(int(time.time()) + 2, key=WRONG_KEY),
                   "Invalid XDM-AUTHORIZATION-1 key (failed key comparison)")


def case_bad_zero_bytes_fail_the_null_check():
    plain = RHO + b"\0" * 6 + struct.pack(">I", int(time.time()) + 3) + b"\0\0\0\0\0\1"
    expect_refused(wrap(plain, KEY), "Invalid XDM-AUTHORIZATION-1 key (failed NULL check)")


def case_internet_client_address_must_match():
    now = int(time.time()) + 4
    loopback = socket.inet_aton("127.0.0.1") + b"\0\0"
    assert attempt(token(now, loopback), "tcp").status == 1
    expect_refused(token(now + 1, socket.inet_aton("10.1.2.3") + b"\0\0"),
                   "Invalid XDM-AUTHORIZATION-1 key (failed address comparison)", "tcp")


def case_wrong_lengths_are_refused():
    r = attempt(token(int(time.time()))[:20])
    assert r.status == 0
    expect_refused(b"", "Bad XDM authorization key length")
    expect_refused(token(int(time.time()))[:16], "Bad XDM authorization key length")


def main():
    subprocess.run(["timeout", "10", "xauth", "-q", "-f", AUTH_FILE, "add", ":%d" % DISPLAY, NAME.decode(),
                    (RHO + KEY).hex()], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    root = tempfile.mkdtemp(prefix="vantor-e2e-root-", dir=work)
    with Server([HARNESS, ":%d" % DISPLAY, "-auth", AUTH_FILE], sim_root=root):
        run_cases([
            ("token_is_accepted_once", case_token_is_accepted_once),
            ("stale_token_is_refused", case_stale_token_is_refused),
            ("wrong_key_fails_the_key_comparison", case_wrong_key_fails_the_key_comparison),
            ("bad_zero_bytes_fail_the_null_check", case_bad_zero_bytes_fail_the_null_check),
            ("internet_client_address_must_match", case_internet_client_address_must_match),
            ("wrong_lengths_are_refused", case_wrong_lengths_are_refused),
        ])


if __name__ == "__main__":
    try:
        main()
    finally:
        import shutil
        shutil.rmtree(work, ignore_errors=True)
