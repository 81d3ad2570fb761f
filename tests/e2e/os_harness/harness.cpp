// Test harness for the operating-system layer: the real wait loop,
// connections, client I/O, host access and authorization, driven by a
// minimal dispatcher with a few opcodes of its own.
//
// Usage: vantor_os_harness :N [-auth file] [-ac] [-audit n] [-maxclients n]
//                            [-clockstart ms] [-pn] [XDMCP options]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix/dix_os.h"
#include "dix/globals.h"
#include "harness.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "os/xdmcp.h"
#include "vantor/os.h"

namespace {

// The harness's opcodes; see tests/e2e/os_harness_ops.py.
enum Opcode : uint8_t {
    OpEcho = 200,
    OpEnableBigRequests = 201,
    OpResetOnce = 202,
    OpWriteBulk = 203,
    OpQuery = 204,
    OpGrab = 205,
    OpUngrab = 206,
    OpIgnore = 207,
    OpAttend = 208,
    OpSetPriority = 209,
    OpPause = 210,
    OpReadyHistory = 211,
    OpAdvanceClock = 212,
    OpSetTimer = 213,
    OpPushRequests = 214,
    OpImpervious = 215,
    OpNotifyThenBulk = 216,
};

// Query flags about a client.
enum : uint32_t {
    QueryWriteBlocked = 1,
    QueryWithInput = 2,
    QueryAllClients = 4,
    QueryIgnoredWithInput = 8,
    QueryOutputPending = 16,
    QueryExists = 32,
};

uint32_t clockOffset = 0;
// The sum is modulo 2^32, so the harness clock wraps just as a 32-bit millisecond time does.
uint32_t harnessNow()
{
    return static_cast<uint32_t>(GetTimeInMillis()) + clockOffset;
}

// State kept per client index, not per connection. harnessForgetClient must clear an entry before
// its index is used again, or a new client would inherit the old timer, batch and flag.
struct PerClient {
    bool resetDone = false;
    TimerRecord *timer = nullptr;
    // Storage of the pushed batch; it stays valid while the client lives.
    char *pushed = nullptr;
};
PerClient perClient[MAXCLIENTS];

uint32_t turnNumber = 0;
uint32_t positionInTurn = 0;

// Ready lists returned by WaitForSomething since the last mark, as int32
// words: count, then the indices.
constexpr int kHistoryWords = 4096;
uint32_t history[kHistoryWords];
int historyUsed = 0;

// Copies through memcpy because p need not be aligned, and swaps when the client's byte order is
// the opposite of the server's.
uint32_t card32(ClientPtr client, const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return client->swapped ? __builtin_bswap32(v) : v;
}

uint16_t card16(ClientPtr client, const unsigned char *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return client->swapped ? __builtin_bswap16(v) : v;
}

// The counterpart of card32: v is given in server order and stored in the order the client
// expects.
void put32(ClientPtr client, unsigned char *p, uint32_t v)
{
    if (client->swapped)
        v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

void put16(ClientPtr client, unsigned char *p, uint16_t v)
{
    if (client->swapped)
        v = __builtin_bswap16(v);
    memcpy(p, &v, 2);
}

const unsigned char *request(ClientPtr client)
{
    return static_cast<const unsigned char *>(client->requestBuffer);
}

// First data word behind the header, 0 when the request has none.
uint32_t argument(ClientPtr client, int word)
{
    // The request must hold the header unit and word + 1 data units. For word 1 that means a
    // length of at least 3; a shorter request yields 0 instead of bytes of whatever follows it.
    if (client->requestLength < static_cast<uint32_t>(2 + word))
        return 0;
    return card32(client, request(client) + 4 + 4 * word);
}

// A 32-byte reply: words 2 to 7 as given, extra data length in units.
void reply(ClientPtr client, const uint32_t words[6], uint32_t extraUnits = 0)
{
    // A first byte of 1 marks a reply in the X protocol; 0 is an error and higher values are
    // events, as fireTimer and sendError use them.
    unsigned char r[32] = {1};
    put16(client, r + 2, static_cast<uint16_t>(client->sequence));
    put32(client, r + 4, extraUnits);
    for (int i = 0; i < 6; i++)
        put32(client, r + 8 + 4 * i, words[i]);
    WriteToClient(client, sizeof r, r);
}

// Covers the data behind the 4-byte header, taken as plain bytes, so the client's byte order has
// no influence. Data bytes 1, 2, 0, 0 give 1, 33, 1023 and finally 31713.
uint32_t dataChecksum(ClientPtr client)
{
    uint64_t bytes = 4ull * client->requestLength;
    uint32_t sum = 0;
    const unsigned char *p = request(client);
    for (uint64_t i = 4; i < bytes; i++)
        sum = sum * 31 + p[i];
    return sum;
}

// The common answer of most opcodes. The turn number and the position in the turn let a test see
// how its requests were grouped by dispatch, and the checksum shows whether the data arrived
// whole.
void echoReply(ClientPtr client, uint32_t extra = 0)
{
    uint32_t words[6] = {turnNumber, positionInTurn, client->requestLength, dataChecksum(client),
                         static_cast<uint32_t>(client->index), extra};
    reply(client, words);
}

ClientPtr targetOf(ClientPtr client, uint32_t index)
{
    // The client loops in this harness start at index 1, which leaves 0 free to mean the sender.
    // An index out of range or an empty slot gives null, which callers must check.
    if (index == 0)
        return client;
    return index < MAXCLIENTS ? clients[index] : nullptr;
}

uint32_t fireTimer(TimerRecord *, uint32_t now, void *arg)
{
    // The timer carries the client's index rather than a pointer, so a client that has gone is
    // found as an empty slot.
    int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    ClientPtr client = clients[index];
    if (!client)
        return 0;
    unsigned char event[32] = {2};
    put16(client, event + 2, static_cast<uint16_t>(client->sequence));
    put32(client, event + 4, now);
    WriteToClient(client, sizeof event, event);
    // Returning 0 tells the timer code not to run this timer again.
    return 0;
}

int procRunning(ClientPtr client)
{
    const unsigned char *req = request(client);
    switch (req[0]) {
    case OpEcho:
        echoReply(client);
        return Success;
    case OpEnableBigRequests:
        client->bigRequests = 1;
        echoReply(client);
        return Success;
    case OpResetOnce: {
        PerClient &pc = perClient[client->index];
        if (!pc.resetDone) {
            pc.resetDone = true;
            // dispatch counts the request again when it is read a second time, so the count is
            // taken back here. Request 5 goes from 5 to 4 and is 5 again on the second pass.
            // positionInTurn is not taken back, so it counts both passes.
            client->sequence--;
            ResetCurrentRequest(client);
            return Success;
        }
        // The second pass answers with extra set to 1 and clears the flag, so the next request of
        // this kind is put back once again.
        pc.resetDone = false;
        echoReply(client, 1);
        return Success;
    }
    case OpWriteBulk: {
        uint32_t count = argument(client, 0);
        uint8_t pattern = static_cast<uint8_t>(argument(client, 1));
        if (count > 64u * 1024 * 1024) {
            client->errorValue = count;
            return BadValue;
        }
        uint32_t words[6] = {count, pattern, 0, 0, 0, 0};
        // The reply header announces the full length before any data is written. A count of 5 is
        // announced as 2 units.
        reply(client, words, (count + 3) / 4);
        constexpr uint32_t kPiece = 65536;
        static unsigned char piece[kPiece];
        memset(piece, pattern, sizeof piece);
        // A count of 100000 goes out as pieces of 65536 and 34464 bytes. The loop also stops when
        // the client goes away during a write, since the rest could not be delivered.
        for (uint32_t done = 0; done < count && !client->clientGone;) {
            uint32_t n = count - done < kPiece ? count - done : kPiece;
            // Every piece but the last is a multiple of 4, so only the end is padded.
            if (WriteToClient(client, static_cast<int>(n), piece) < 0)
                break;
            done += n;
        }
        return Success;
    }
    case OpQuery: {
        ClientPtr target = targetOf(client, argument(client, 0));
        // Each flag is a bit of its own, so 33 means that the target exists and is write blocked.
        // All bits stay 0 when there is no such client.
        uint32_t flags = 0;
        uint32_t buffered = 0;
        if (target && target->osPrivate) {
            OsCommPtr oc = ClientConnection(target);
            flags |= QueryExists;
            flags |= FdSetHas(&ClientsWriteBlocked, oc->fd) ? QueryWriteBlocked : 0u;
            flags |= FdSetHas(&ClientsWithInput, oc->fd) ? QueryWithInput : 0u;
            flags |= FdSetHas(&AllClients, oc->fd) ? QueryAllClients : 0u;
            flags |= FdSetHas(&IgnoredWithInput, oc->fd) ? QueryIgnoredWithInput : 0u;
            flags |= FdSetHas(&OutputPending, oc->fd) ? QueryOutputPending : 0u;
            buffered = oc->output ? static_cast<uint32_t>(oc->output->count) : 0;
        }
        uint32_t connected = 0;
        for (int i = 1; i < currentMaxClients; i++)
            connected += clients[i] != nullptr;
        uint32_t words[6] = {flags, static_cast<uint32_t>(GrabInProgress), static_cast<uint32_t>(AnyClientsWriteBlocked),
                             buffered, static_cast<uint32_t>(client->index), connected};
        reply(client, words, 1);
        // Extra word: the target's unread input bytes.
        uint32_t unread = 0;
        if (target && target->osPrivate) {
            // Bytes read from the socket but not yet consumed: with 200 bytes filled and current
            // at offset 120, unread is 80.
            if (InputBufferPtr in = ClientConnection(target)->input)
                unread = static_cast<uint32_t>(in->buffer + in->filled - in->current);
        }
        unsigned char extra[4];
        put32(client, extra, unread);
        WriteToClient(client, sizeof extra, extra);
        return Success;
    }
    case OpGrab:
        OnlyListenToOneClient(client);
        echoReply(client);
        return Success;
    case OpUngrab:
        ListenToAllClients();
        echoReply(client);
        return Success;
    case OpIgnore: {
        ClientPtr target = targetOf(client, argument(client, 0));
        if (target)
            IgnoreClient(target);
        echoReply(client);
        return Success;
    }
    case OpAttend: {
        ClientPtr target = targetOf(client, argument(client, 0));
        if (target)
            AttendClient(target);
        echoReply(client);
        return Success;
    }
    case OpSetPriority:
        // The word is converted to a signed int, so a client can send a negative priority in two's
        // complement.
        client->priority = static_cast<int>(argument(client, 0));
        echoReply(client);
        return Success;
    case OpPause:
        // The whole server sleeps, not just this client, so input from several clients can pile up
        // and be found ready together.
        usleep(argument(client, 0) * 1000u);
        // This is the mark from which OpReadyHistory reports. The list that led to this request
        // was recorded before it ran, so it is dropped too.
        historyUsed = 0;
        echoReply(client);
        return Success;
    case OpReadyHistory: {
        // The report includes the ready list of the turn that is serving this very request,
        // because dispatch records a list before acting on it.
        uint32_t words[6] = {static_cast<uint32_t>(historyUsed), 0, 0, 0, 0, 0};
        reply(client, words, static_cast<uint32_t>(historyUsed));
        uint32_t out[kHistoryWords];
        for (int i = 0; i < historyUsed; i++)
            put32(client, reinterpret_cast<unsigned char *>(&out[i]), history[i]);
        WriteToClient(client, historyUsed * 4, out);
        return Success;
    }
    case OpAdvanceClock:
        // Moves the clock forward without waiting, so timers and timeouts can be reached at once.
        // A large value wraps and in effect moves it back.
        clockOffset += argument(client, 0);
        echoReply(client);
        return Success;
    case OpSetTimer: {
        PerClient &pc = perClient[client->index];
        // The previous record is handed back to TimerSet and the result kept, so each client has
        // at most one timer here. Setting it again replaces the earlier time.
        pc.timer = TimerSet(pc.timer, 0, argument(client, 0), fireTimer,
                            reinterpret_cast<void *>(static_cast<intptr_t>(client->index)));
        // The extra word is the harness time just after setting, which the test can compare with
        // the time in the timer event.
        echoReply(client, harnessNow());
        return Success;
    }
    case OpPushRequests: {
        // The request's data is a batch of requests read before the rest.
        PerClient &pc = perClient[client->index];
        // A request of 5 units carries a batch of 16 bytes. A request with no data gets length 0
        // and is answered with BadAlloc below.
        int length = static_cast<int>(4 * client->requestLength) - 4;
        Xfree(pc.pushed);
        pc.pushed = static_cast<char *>(Xalloc(length > 0 ? length : 4));
        if (!pc.pushed || length <= 0)
            return BadAlloc;
        // The batch needs storage of its own, because the request buffer is reused for later
        // input.
        memcpy(pc.pushed, req + 4, static_cast<size_t>(length));
        if (!PushClientInputBuffer(client, pc.pushed, length, 1))
            return BadAlloc;
        // No reply is sent for this opcode; the pushed requests give their own answers.
        return Success;
    }
    case OpNotifyThenBulk: {
        // An event for another client, then a reply too big for the buffer.
        ClientPtr target = targetOf(client, argument(client, 0));
        if (target && target != client) {
            unsigned char event[32] = {3};
            // The event carries the target's sequence number and byte order, not those of the
            // sender.
            put16(target, event + 2, static_cast<uint16_t>(target->sequence));
            WriteToClient(target, sizeof event, event);
        }
        uint32_t count = argument(client, 1);
        // The limit equals the size of the static bulk array, so the write below cannot run past
        // its end. The event has already been written by the time a larger count is refused.
        if (count > 1024u * 1024) {
            client->errorValue = count;
            return BadValue;
        }
        uint32_t words[6] = {count, 0, 0, 0, 0, 0};
        reply(client, words, (count + 3) / 4);
        static unsigned char bulk[1024 * 1024];
        WriteToClient(client, static_cast<int>(count), bulk);
        return Success;
    }
    case OpImpervious:
        if (argument(client, 0))
            MakeClientGrabImpervious(client);
        else
            MakeClientGrabPervious(client);
        echoReply(client);
        return Success;
    default:
        // An error reply carries errorValue, so the unknown opcode is reported back to its sender.
        client->errorValue = req[0];
        return BadRequest;
    }
}

ClientRequestProc runningVector[256];

// Ends the connection handshake. A reason means refusal: it is sent and the client marked for
// closing. Without one, the client moves to the running vector and gets its index and id base.
int sendConnectionSetup(ClientPtr client, const char *reason)
{
    xConnSetupPrefix prefix = {};
    prefix.majorVersion = 11;
    prefix.minorVersion = 0;
    if (reason) {
        size_t length = strlen(reason);
        prefix.success = 0;
        // The protocol holds the reason's length in one byte, so a reason must not exceed 255
        // characters.
        prefix.lengthReason = static_cast<CARD8>(length);
        prefix.length = static_cast<CARD16>((length + 3) / 4);
        if (client->swapped)
            WriteSConnSetupPrefix(client, &prefix);
        else
            WriteToClient(client, sz_xConnSetupPrefix, &prefix);
        WriteToClient(client, static_cast<int>(length), reason);
        MarkClientException(client);
        return -1;
    }
    prefix.success = 1;
    // The length counts 4-byte units: the 8-byte block below with the client index and id base.
    prefix.length = 2;
    client->requestVector = runningVector;
    // The handshake requests were counted by dispatch as well. Starting from 0 makes the client's
    // first real request number 1.
    client->sequence = 0;
    if (client->swapped)
        WriteSConnSetupPrefix(client, &prefix);
    else
        WriteToClient(client, sz_xConnSetupPrefix, &prefix);
    unsigned char block[8];
    put32(client, block, static_cast<uint32_t>(client->index));
    put32(client, block + 4, client->idBase);
    WriteToClient(client, sizeof block, block);
    client->clientState = ClientStateRunning;
    return client->noClientException;
}

// First step of the handshake. It learns the byte order, works out how long the whole setup
// message is, and rewrites the header so that the same bytes are read again as request 2, this
// time complete.
int procInitialConnection(ClientPtr client)
{
    auto *req = static_cast<unsigned char *>(client->requestBuffer);
    unsigned char order = req[4];
    if (order != 'l' && order != 'B') {
        MarkClientException(client);
        return -1;
    }
    // Must come before the first card16, since the lengths are already in the client's order.
    if (order == 'B')
        client->swapped = 1;
    uint32_t nameLength = card16(client, req + 10);
    uint32_t dataLength = card16(client, req + 12);
    // Both strings are padded to 4 bytes on the wire: a name of 18 bytes adds 5 units and 16 bytes
    // of data add 4.
    uint32_t units = client->requestLength + (nameLength + 3) / 4 + (dataLength + 3) / 4;
    req[0] = 2;
    // Written in the client's byte order, because the header is parsed again as if it had come
    // from the client.
    put16(client, req + 2, static_cast<uint16_t>(units));
    ResetCurrentRequest(client);
    return client->noClientException;
}

// Second step of the handshake, run when the name and data have arrived. It checks version and
// authorization and then lets sendConnectionSetup answer, unless the decision is still open.
int procEstablishConnection(ClientPtr client)
{
    const unsigned char *req = request(client);
    uint32_t major = card16(client, req + 6);
    uint32_t minor = card16(client, req + 8);
    uint32_t nameLength = card16(client, req + 10);
    uint32_t dataLength = card16(client, req + 12);
    // 16 bytes of header and fixed part plus both padded strings. A name of 18 and data of 16
    // bytes need 16 + 20 + 16 = 52 bytes, or 13 units. The check keeps the pointers below inside
    // the request.
    uint64_t need = 16 + ((nameLength + 3) & ~3u) + ((dataLength + 3) & ~3u);
    if (4ull * client->requestLength < need) {
        MarkClientException(client);
        return -1;
    }
    const char *name = reinterpret_cast<const char *>(req + 16);
    const char *data = name + ((nameLength + 3) & ~3u);
    const char *reason;
    if (major != 11 || minor != 0)
        reason = "Protocol version mismatch";
    else
        reason = ClientAuthorized(client, nameLength, name, dataLength, data);
    // ClientAuthorized may change the client's state. In this state and in the authenticating one
    // below, no setup answer may go out yet, so reason is not looked at.
    if (client->clientState == ClientStateCheckingSecurity) {
        client->clientState = ClientStateCheckedSecurity;
        return client->noClientException;
    }
    if (client->clientState == ClientStateAuthenticating)
        return client->noClientException;
    return sendConnectionSetup(client, reason);
}

// Fills the unused entries of the initial vector, so an unexpected opcode during the handshake
// ends the connection instead of getting an error reply.
int procBad(ClientPtr client)
{
    MarkClientException(client);
    return -1;
}

void sendError(ClientPtr client, int status)
{
    // A first byte of 0 marks an error in the X protocol and the second holds its code. Byte 10 is
    // the major opcode of the failed request, so this must run before another request is read.
    unsigned char e[32] = {0, static_cast<unsigned char>(status)};
    put16(client, e + 2, static_cast<uint16_t>(client->sequence));
    put32(client, e + 4, client->errorValue);
    e[10] = request(client)[0];
    WriteToClient(client, sizeof e, e);
}

void recordReadyList(const int *ready, int n)
{
    // A list is stored whole or not at all, so a reader can always step from count to count.
    // Clients 2 and 5 take three words: 2, 2, 5. With 4094 words used, a list of two no longer
    // fits.
    if (n <= 0 || historyUsed + n + 1 > kHistoryWords)
        return;
    history[historyUsed++] = static_cast<uint32_t>(n);
    for (int i = 0; i < n; i++)
        history[historyUsed++] = static_cast<uint32_t>(ready[i]);
}

// Serves the clients one turn at a time: waits for a ready list, then runs each client's requests
// until it has none complete, must yield, fails or is closed. It returns once dispatchException is
// set.
void dispatch()
{
    int ready[MAXCLIENTS];
    while (!dispatchException) {
        int n = WaitForSomething(ready);
        recordReadyList(ready, n);
        for (int i = 0; i < n && !dispatchException; i++) {
            ClientPtr client = clients[ready[i]];
            // A client in the list may have been closed during an earlier client's turn, which
            // leaves its slot empty.
            if (!client)
                continue;
            isItTimeToYield = 0;
            turnNumber++;
            positionInTurn = 0;
            while (!isItTimeToYield) {
                int result = client->readRequest(client);
                if (result < 0) {
                    CloseDownClient(client);
                    break;
                }
                // No complete request is available, so the turn ends and the client waits for the
                // next ready list.
                if (result == 0)
                    break;
                // Counted before the handler runs, because replies and errors carry the number of
                // the request they answer.
                client->sequence++;
                positionInTurn++;
                int status = client->requestVector[request(client)[0]](client);
                if (status != Success) {
                    // A failed status alone earns an error reply. If the client was also marked
                    // for closing, it is closed without one.
                    if (client->noClientException != Success)
                        CloseDownClient(client);
                    else
                        sendError(client, status);
                    break;
                }
                // A handler can return Success and still have marked its client. After closing,
                // the client must not be touched, hence the break.
                if (client->noClientException != Success) {
                    CloseDownClient(client);
                    break;
                }
            }
            FlushAllOutput();
        }
    }
}

void usage()
{
    fprintf(stderr, "usage: vantor_os_harness :N [-auth file] [-ac] [-audit n] [-maxclients n] [-clockstart ms] [-pn]"
                    " [XDMCP options]\n");
    exit(1);
}

} // namespace

ClientRequestProc harnessInitialVector[256];

// Releases what a client left in perClient. Freeing the timer also keeps it from firing later for
// another client that got the same index.
void harnessForgetClient(ClientPtr client)
{
    PerClient &pc = perClient[client->index];
    TimerFree(pc.timer);
    Xfree(pc.pushed);
    pc = PerClient{};
}

int main(int argc, char **argv)
{
    argcGlobal = argc;
    argvGlobal = argv;
    static char displayText[16] = "0";
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] == ':') {
            // Going through atoi drops leading zeros and trailing text, so ":05" becomes "5".
            snprintf(displayText, sizeof displayText, "%d", atoi(a + 1));
        } else if (!strcmp(a, "-auth") && i + 1 < argc) {
            InitAuthorization(argv[++i]);
        } else if (!strcmp(a, "-ac")) {
            accessControlDisabled = 1;
        } else if (!strcmp(a, "-audit") && i + 1 < argc) {
            auditLevel = atoi(argv[++i]);
        } else if (!strcmp(a, "-maxclients") && i + 1 < argc) {
            harnessClientLimit = atoi(argv[++i]);
        } else if (!strcmp(a, "-clockstart") && i + 1 < argc) {
            // The offset is chosen so that the harness clock reads the given value now; unsigned
            // wrap-around makes this work for smaller values too. Starting at 0xFFFFF000 makes the
            // clock wrap to 0 after 4096 ms. Base 0 accepts decimal and hexadecimal.
            clockOffset = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0)) -
                          static_cast<uint32_t>(GetTimeInMillis());
        } else if (!strcmp(a, "-pn")) {
            acceptPartialListen = 1;
        } else if (int next = XdmcpProcessOption(argc, argv, i); next > i) {
            // next is the first argument not consumed and the loop adds 1, so i stops one short.
            // An option with one value at index 3 returns 5, and i becomes 4.
            i = next - 1;
        } else {
            usage();
        }
    }
    display = displayText;
    // Must be set before the wait loop first runs, so that clock changes made by clients are seen
    // from the start.
    osWaitSeam.now = harnessNow;
    connBufSize = 16384;
    connBufWaterMark = 32768;

    // Fill first, then replace entries 1 and 2; the other order would wipe out the two handshake
    // steps.
    for (auto &entry : harnessInitialVector)
        entry = procBad;
    harnessInitialVector[1] = procInitialConnection;
    harnessInitialVector[2] = procEstablishConnection;
    for (auto &entry : runningVector)
        entry = procRunning;

    CreateWellKnownSockets();
    for (;;) {
        dispatch();
        for (int i = 1; i < currentMaxClients; i++)
            if (clients[i])
                CloseDownClient(clients[i]);
        // A terminate signal that comes in meanwhile must not be lost.
        sigset_t stop, old;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGINT);
        sigprocmask(SIG_BLOCK, &stop, &old);
        // Terminate wins over reset when both bits are set.
        bool reset = !(dispatchException & DE_TERMINATE) && (dispatchException & DE_RESET);
        // Only the reset bit is cleared. If a terminate signal arrives after it, the next dispatch
        // returns at once and the loop ends here.
        dispatchException = dispatchException & ~DE_RESET;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (!reset)
            break;
        // A reset: a new generation on the same listeners.
        fprintf(stderr, "harness: reset\n");
        // The harness's own clock offset, turn number and ready history carry over into the new
        // generation.
        InitBlockAndWakeupHandlers();
        ResetWellKnownSockets();
    }
    fprintf(stderr, "harness: end\n");
    return 0;
}
