"""A raw-socket X11 client for end-to-end tests, in either byte order.

It speaks the wire protocol directly so that tests can send exactly the
bytes they mean (pipelined, partial, malformed or huge requests) and see
exactly what comes back. Byte order 'l' is little-endian, 'B' big-endian.
"""

import errno
import select
import socket
import struct
import time

X_TCP_PORT = 6000
UNIX_SOCKET_DIR = "/tmp/.X11-unix"


class ConnectionClosed(Exception):
    """The server closed the connection."""


class Timeout(Exception):
    """Nothing (or not enough) arrived in time."""


def pad4(n):
    return (4 - n % 4) % 4


class SetupReply:
    """The server's answer to the connection set-up."""

    FAILED, SUCCESS, AUTHENTICATE = 0, 1, 2

    def __init__(self, status, reason_length, major, minor, data):
        self.status = status
        self.reason_length = reason_length
        self.major = major
        self.minor = minor
        self.data = data

    @property
    def reason(self):
        """The refusal (or authenticate) text."""
        if self.status == self.FAILED:
            return self.data[: self.reason_length].decode("latin-1")
        return self.data.rstrip(b"\0").decode("latin-1")

    def __repr__(self):
        return "SetupReply(status=%d, major=%d, minor=%d, %d bytes)" % (
            self.status, self.major, self.minor, len(self.data))


class Packet:
    """A reply, error or event: the 32 bytes and, for a reply, its extra data."""

    def __init__(self, order, head, extra=b""):
        self.order = order
        self.head = head
        self.extra = extra

    @property
    def kind(self):
        return {0: "error", 1: "reply"}.get(self.head[0], "event")

    @property
    def sequence(self):
        return struct.unpack(self.order + "H", self.head[2:4])[0]

    def card32(self, offset):
        return struct.unpack(self.order + "I", self.head[offset:offset + 4])[0]

    def words(self):
        """Bytes 8-31 of a reply as six 32-bit values."""
        return list(struct.unpack(self.order + "6I", self.head[8:32]))

    def extra_words(self):
        return list(struct.unpack(self.order + "%dI" % (len(self.extra) // 4), self.extra))


class XConnection:
    """One client connection.

    order: 'l' or 'B'. The set-up is not sent until setup() is called, so
    tests can also connect and stay silent or send bytes of their own.
    """

    def __init__(self, sock, order="l"):
        if order not in ("l", "B"):
            raise ValueError("byte order must be 'l' or 'B'")
        self.sock = sock
        self.order = "<" if order == "l" else ">"
        self.order_byte = order.encode()
        self.sequence = 0
        self.setup_reply = None

    # ---- opening ----

    @classmethod
    def open(cls, display, order="l", transport="unix", host="127.0.0.1", timeout=5.0, source=None):
        """source: the local IPv4 address to connect from (tcp only)."""
        if transport == "unix":
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            address = "%s/X%d" % (UNIX_SOCKET_DIR, display)
        elif transport == "tcp":
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if source:
                sock.bind((source, 0))
            address = (host, X_TCP_PORT + display)
        else:
            raise ValueError("transport must be 'unix' or 'tcp'")
        sock.settimeout(timeout)
        sock.connect(address)
        sock.settimeout(None)
        return cls(sock, order)

    @classmethod
    def connect(cls, display, order="l", transport="unix", auth_name=b"", auth_data=b"", timeout=5.0, source=None):
        """Opens, sends the set-up and reads the answer (self.setup_reply)."""
        conn = cls.open(display, order, transport, timeout=timeout, source=source)
        conn.setup(auth_name, auth_data)
        conn.read_setup_reply(timeout)
        return conn

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- encoding ----

    def card16(self, v):
        return struct.pack(self.order + "H", v)

    def card32(self, v):
        return struct.pack(self.order + "I", v)

    def setup_bytes(self, auth_name=b"", auth_data=b"", major=11, minor=0):
        """The client's 12-byte set-up prefix with the authorization."""
        if isinstance(auth_name, str):
            auth_name = auth_name.encode()
        head = self.order_byte + b"\0" + struct.pack(
            self.order + "HHHH", major, minor, len(auth_name), len(auth_data)) + b"\0\0"
        return (head + auth_name + b"\0" * pad4(len(auth_name)) +
                auth_data + b"\0" * pad4(len(auth_data)))

    def request(self, opcode, data=b"", minor=0, big=False, length_units=None):
        """The bytes of one request: header and data padded to 4 bytes.

        big: use the BIG-REQUESTS form (16-bit length 0, then 32 bits).
        length_units: write this length instead of the true one.
        """
        data = data + b"\0" * pad4(len(data))
        if big:
            units = (8 + len(data)) // 4 if length_units is None else length_units
            return bytes([opcode, minor]) + self.card16(0) + self.card32(units) + data
        units = (4 + len(data)) // 4 if length_units is None else length_units
        return bytes([opcode, minor]) + self.card16(units) + data

    # ---- sending ----

    def send(self, raw):
        self.sock.sendall(raw)

    def setup(self, auth_name=b"", auth_data=b"", major=11, minor=0):
        self.send(self.setup_bytes(auth_name, auth_data, major, minor))

    def send_request(self, opcode, data=b"", **kw):
        """Sends one request and returns its sequence number."""
        self.send(self.request(opcode, data, **kw))
        self.sequence = (self.sequence + 1) & 0xFFFF
        return self.sequence

    # ---- receiving ----

    def recv_exact(self, n, timeout=5.0):
        chunks = []
        got = 0
        deadline = time.monotonic() + timeout
        while got < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout("wanted %d bytes, got %d" % (n, got))
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                continue
            try:
                chunk = self.sock.recv(min(n - got, 1 << 20))
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                raise ConnectionClosed("closed after %d of %d bytes" % (got, n))
            chunks.append(chunk)
            got += len(chunk)
        return b"".join(chunks)

    def read_setup_reply(self, timeout=5.0):
        head = self.recv_exact(8, timeout)
        status, reason_length = head[0], head[1]
        major, minor, units = struct.unpack(self.order + "HHH", head[2:8])
        data = self.recv_exact(4 * units, timeout) if units else b""
        self.setup_reply = SetupReply(status, reason_length, major, minor, data)
        return self.setup_reply

    def read_packet(self, timeout=5.0):
        head = self.recv_exact(32, timeout)
        extra = b""
        if head[0] == 1:
            units = struct.unpack(self.order + "I", head[4:8])[0]
            if units:
                extra = self.recv_exact(4 * units, timeout)
        return Packet(self.order, head, extra)

    def read_reply(self, timeout=5.0):
        """The next reply; an error or event raises AssertionError."""
        p = self.read_packet(timeout)
        if p.kind != "reply":
            raise AssertionError("expected a reply, got %s %r" % (p.kind, p.head[:4]))
        return p

    def nothing_arrives(self, seconds):
        """True when no byte arrives within the time (and the line is open)."""
        ready, _, _ = select.select([self.sock], [], [], seconds)
        return not ready

    def is_closed(self, timeout=5.0):
        """True when the server closes the connection within the time;
        bytes that arrive first are read and dropped."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                continue
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return True
            if not chunk:
                return True

    def send_ignoring_close(self, raw):
        """Sends what the server takes; a closed line is not an error."""
        try:
            self.sock.sendall(raw)
            return True
        except OSError as e:
            if e.errno in (errno.EPIPE, errno.ECONNRESET):
                return False
            raise


def parse_connection_block(data, order="<"):
    """Decodes the success set-up data of a core-protocol server."""
    (release, id_base, id_mask, motion, vendor_len, max_req, nscreens, nformats,
     image_order, bitmap_order, scan_unit, scan_pad, min_key, max_key) = struct.unpack(
        order + "IIIIHHBBBBBBBB", data[:28])
    offset = 32
    vendor = data[offset:offset + vendor_len].decode("latin-1")
    offset += vendor_len + pad4(vendor_len)
    formats = []
    for _ in range(nformats):
        depth, bpp, pad = struct.unpack("BBB", data[offset:offset + 3])
        formats.append((depth, bpp, pad))
        offset += 8
    screens = []
    pos = offset
    for _ in range(nscreens):
        (root, colormap, white, black, input_mask, width, height, mm_width, mm_height, min_maps, max_maps,
         root_visual, backing, save_unders, root_depth, ndepths) = struct.unpack(
            order + "IIIIIHHHHHHIBBBB", data[pos:pos + 40])
        pos += 40
        depths = []
        for _ in range(ndepths):
            depth, nvisuals = struct.unpack(order + "BxH", data[pos:pos + 4])
            pos += 8
            visuals = []
            for _ in range(nvisuals):
                vid, vclass, bits, entries, red, green, blue = struct.unpack(
                    order + "IBBHIII", data[pos:pos + 20])
                visuals.append({"id": vid, "class": vclass, "bits_per_rgb": bits, "colormap_entries": entries,
                                "masks": (red, green, blue)})
                pos += 24
            depths.append({"depth": depth, "visuals": visuals})
        screens.append({"root": root, "default_colormap": colormap, "white_pixel": white, "black_pixel": black,
                        "input_mask": input_mask, "width": width, "height": height, "mm": (mm_width, mm_height),
                        "installed_maps": (min_maps, max_maps), "root_visual": root_visual,
                        "backing_store": backing, "save_unders": save_unders, "root_depth": root_depth,
                        "depths": depths})
    return {
        "release": release, "resource_id_base": id_base, "resource_id_mask": id_mask,
        "motion_buffer_size": motion, "vendor": vendor, "maximum_request_length": max_req,
        "screens": nscreens, "screen_list": screens, "formats": formats, "image_byte_order": image_order,
        "bitmap_bit_order": bitmap_order, "min_keycode": min_key, "max_keycode": max_key,
        "screen_data": data[offset:],
    }
