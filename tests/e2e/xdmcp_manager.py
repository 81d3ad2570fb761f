"""A fake XDMCP display manager for end-to-end tests: a UDP socket that
receives the display's packets and sends the answers a test asks for."""

import socket
import struct

MIT = b"MIT-MAGIC-COOKIE-1"
COOKIE = bytes(range(0x40, 0x50))
NOT_AUTHORIZED = "Client is not authorized to connect to Server"

QUERY, BROADCAST_QUERY, WILLING, UNWILLING, REQUEST, ACCEPT, MANAGE, REFUSE = 2, 1, 5, 6, 7, 8, 10, 11


def array8(b):
    return struct.pack(">H", len(b)) + b


class Body:
    def __init__(self, data):
        self.data, self.at = data, 0

    def card16(self):
        v, = struct.unpack_from(">H", self.data, self.at)
        self.at += 2
        return v

    def card32(self):
        v, = struct.unpack_from(">I", self.data, self.at)
        self.at += 4
        return v

    def array8(self):
        n = self.card16()
        v = self.data[self.at:self.at + n]
        self.at += n
        return v

    def array_of_array8(self):
        n = self.data[self.at]
        self.at += 1
        return [self.array8() for _ in range(n)]


class Manager:
    """A display manager that answers what the test tells it to."""

    def __init__(self, address="127.0.0.1", port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))
        self.port = self.sock.getsockname()[1]
        self.display = None

    def receive(self, timeout=5.0):
        self.sock.settimeout(timeout)
        data, self.display = self.sock.recvfrom(8192)
        version, opcode, length = struct.unpack_from(">HHH", data)
        assert version == 1 and length == len(data) - 6, (version, length, len(data))
        return opcode, Body(data[6:])

    def expect(self, opcode, timeout=5.0):
        got, body = self.receive(timeout)
        assert got == opcode, "expected opcode %d, got %d" % (opcode, got)
        return body

    def send(self, opcode, body, sock=None):
        (sock or self.sock).sendto(struct.pack(">HHH", 1, opcode, len(body)) + body, self.display)

    def willing(self, sock=None):
        self.send(WILLING, array8(b"") + array8(b"fakehost") + array8(b"ready"), sock)

    def accept(self, session):
        self.send(ACCEPT, struct.pack(">I", session) + array8(b"") + array8(b"") + array8(MIT) + array8(COOKIE))

    def close(self):
        self.sock.close()
