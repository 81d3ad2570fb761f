"""Opcodes of the operating-system test harness (tests/e2e/os_harness)."""

ECHO = 200              # reply words: turn, position in turn, requestLength, data checksum, index, extra
ENABLE_BIG_REQUESTS = 201
RESET_ONCE = 202        # first time: put back and read again; then an echo reply with extra 1
WRITE_BULK = 203        # data: count, pattern: a reply with count pattern bytes
QUERY = 204             # data: client index (0 self): flags, grab, any write-blocked, buffered, own index, clients;
                        # extra word: the client's unread input bytes
GRAB = 205
UNGRAB = 206
IGNORE = 207            # data: client index (0 self)
ATTEND = 208            # data: client index
SET_PRIORITY = 209
PAUSE = 210             # data: milliseconds the harness sleeps; clears the ready-list history
READY_HISTORY = 211     # extra words: count, indices, count, indices ...
ADVANCE_CLOCK = 212     # data: milliseconds added to the harness's clock
SET_TIMER = 213         # data: milliseconds; an event (type 2) arrives when it fires; extra = harness clock
PUSH_REQUESTS = 214     # data: requests pushed in front of the connection's own input
IMPERVIOUS = 215        # data: 1 impervious to server grabs, 0 pervious again
NOTIFY_THEN_BULK = 216  # data: client index, count: an event (type 3) to that client, then a count-byte reply

WRITE_BLOCKED, WITH_INPUT, ALL_CLIENTS, IGNORED_WITH_INPUT, OUTPUT_PENDING, EXISTS = 1, 2, 4, 8, 16, 32


def checksum(data):
    s = 0
    for b in data:
        s = (s * 31 + b) & 0xFFFFFFFF
    return s


def u32(conn, *values):
    return b"".join(conn.card32(v) for v in values)
