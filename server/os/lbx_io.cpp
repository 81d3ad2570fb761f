// The operating-system side of LBX proxy clients: their input arrives
// through the LBX extension and is appended to their input buffers; their
// output is queued on the proxy with a switch event before each change of
// client and written through the proxy's connection (through its
// compressing stream when it has one); large requests that the proxy
// delivers in pieces are assembled in a buffer of their own.
#include "os/lbx_io.h"

#include <errno.h>
#include <string.h>
#include <sys/uio.h>

#include "dix/globals.h"
#include "os/ext_hooks.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/os.h"
#include "vantor/xdefs.h"

namespace {

// Owns a finished large-request buffer as its input, so that the next read
// recycles it like any idle buffer.
OsConnectionRecord largeRequestOwner = {};

// One type byte, three zero bytes and a four-byte client id, as LbxQueueProxyOutput lays them out.
constexpr int kSwitchEventSize = 8;

// The proxy record declares its queue ends with another type. The result is a reference because
// callers assign through it as well as read it. An empty queue has both ends null, and code that
// takes the last record off must restore that.
OutputBufferPtr &queueFirst(LbxProxyRecord *proxy)
{
    return *reinterpret_cast<OutputBufferPtr *>(&proxy->outputQueueFirst);
}

OutputBufferPtr &queueLast(LbxProxyRecord *proxy)
{
    return *reinterpret_cast<OutputBufferPtr *>(&proxy->outputQueueLast);
}

// Slot 0 of the proxy's table stands for the proxy's own connection. The result is null when that
// slot is empty, and callers must check it.
ClientPtr proxyOwnClient(LbxProxyRecord *proxy)
{
    LbxProxyClientEntry *entry = proxy->lbxClients[0];
    return entry ? entry->client : nullptr;
}

void freeOutput(OutputBufferPtr out)
{
    Xfree(out->buf);
    Xfree(out);
}

// A record that is done with: freed when big, else kept for reuse.
void recycleOutput(OutputBufferPtr out)
{
    // The test is on capacity, not on the bytes held, so one oversized output does not keep its
    // storage on the free list.
    if (out->size > connBufWaterMark) {
        freeOutput(out);
        return;
    }
    out->count = 0;
    out->noCompress = 0;
    out->next = freeOutputBuffers;
    freeOutputBuffers = out;
}

void recycleInput(InputBufferPtr in)
{
    // A pushed record does not own its storage: only the record is freed, and it never joins the
    // free list.
    if (in->size > connBufWaterMark || in->pushed) {
        if (!in->pushed)
            Xfree(in->buffer);
        Xfree(in);
        return;
    }
    // The position fields keep their old values here. LbxAppendInput and LbxPrepareLargeRequest
    // set them when they take a record off the list.
    in->next = freeInputBuffers;
    freeInputBuffers = in;
}

// Takes the head of the free list whatever its capacity, so a caller must not assume more room
// than it has checked. The result is tested for null by the caller.
OutputBufferPtr takeOutputBuffer()
{
    OutputBufferPtr out = freeOutputBuffers;
    if (out) {
        freeOutputBuffers = out->next;
        out->next = nullptr;
        out->count = 0;
        out->noCompress = 0;
        return out;
    }
    return NewOutputBuffer();
}

void appendToQueue(LbxProxyRecord *proxy, OutputBufferPtr out)
{
    out->next = nullptr;
    if (queueLast(proxy))
        queueLast(proxy)->next = out;
    else
        queueFirst(proxy) = out;
    queueLast(proxy) = out;
}

// Reads the length field in bytes 2 and 3 in the client's byte order. Bytes 00 05 give 5 for a
// swapped client and 1280 for the others. The unit is four bytes, and at least four bytes must be
// readable at p.
uint32_t requestLength16(ClientPtr client, const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return client->swapped ? (uint32_t(b[2]) << 8) | b[3] : (uint32_t(b[3]) << 8) | b[2];
}

void closeProxy(LbxProxyRecord *proxy, ClientPtr own)
{
    OsCommPtr ownOc = ClientConnection(own);
    if (ownOc && ownOc->transport) {
        _XSERVTransDisconnect(ownOc->transport);
        _XSERVTransClose(ownOc->transport);
        // With the pointer cleared, a second call skips the closing, and writeBuffer fails at once
        // on the uncompressed path instead of using a closed transport.
        ownOc->transport = nullptr;
    }
    MarkClientException(own);
    (void)proxy;
}

// Writes one buffer; the bytes written, or -1 when the connection failed.
long long writeBuffer(LbxProxyRecord *proxy, ClientPtr own, OutputBufferPtr out, bool &blocked)
{
    long long written = 0;
    // The most to offer in one write. It is halved when the transport finds the message too long
    // and goes back to the whole rest after a success: 8000 refused, 4000 accepted, then the
    // remaining 4000 is tried.
    long long attempt = out->count;
    OsCommPtr ownOc = ClientConnection(own);
    while (written < out->count) {
        long long left = out->count - written;
        struct iovec piece = {out->buf + written, static_cast<size_t>(attempt < left ? attempt : left)};
        int n;
        if (proxy->compHandle) {
            if (out->noCompress)
                proxy->streamCompressOff(proxy->fd);
            n = proxy->streamWritev(proxy->fd, &piece, 1);
            // Switching compression back on may change errno, and the tests below need the value
            // left by the write.
            int err = errno;
            if (out->noCompress)
                proxy->streamCompressOn(proxy->fd);
            errno = err;
        } else if (ownOc && ownOc->transport) {
            n = _XSERVTransWritev(ownOc->transport, &piece, 1);
        } else {
            return -1;
        }
        if (n >= 0) {
            written += n;
            attempt = out->count - written;
            continue;
        }
        // A single byte cannot be halved any further, so a refusal for size at that point is
        // treated like a full connection and retried later.
        if (errno == EAGAIN || errno == EWOULDBLOCK || (errno == EMSGSIZE && piece.iov_len <= 1)) {
            blocked = true;
            return written;
        }
        if (errno == EMSGSIZE) {
            attempt = static_cast<long long>(piece.iov_len) / 2;
            continue;
        }
        return -1;
    }
    return written;
}

} // namespace

extern "C" {

// Appends bytes behind the client's unread input, creating, growing or compacting the buffer as
// needed, then decides whether a whole request is waiting. FALSE means a negative count or no
// memory, and nothing has been appended then.
int LbxAppendInput(ClientPtr client, const char *bytes, int count)
{
    OsCommPtr oc = ClientConnection(client);
    if (count < 0)
        return FALSE;
    if (!oc->input) {
        InputBufferPtr in = freeInputBuffers;
        if (in) {
            freeInputBuffers = in->next;
            in->next = nullptr;
            in->current = in->buffer;
            in->filled = 0;
            in->lastRequestLength = 0;
        } else {
            in = NewInputBuffer();
        }
        if (!in)
            return FALSE;
        oc->input = in;
    } else if (idleInputOwner == oc) {
        // The buffer stays with its connection.
        idleInputOwner = nullptr;
    }
    InputBufferPtr in = oc->input;
    // Steps over the request handed out last. Clearing its length keeps the next append from
    // skipping the same bytes twice.
    in->current += in->lastRequestLength;
    in->lastRequestLength = 0;
    long long unread = (in->buffer + in->filled) - in->current;
    if (unread + count > in->size) {
        long long offset = in->current - in->buffer;
        // The consumed front counts towards the new size, so nothing has to move after growing.
        // With size 4096, offset 1000, 3000 unread and 2000 arriving, the buffer grows to 6000 and
        // the new bytes end exactly at its end.
        long long size = unread + count + offset;
        if (size > 0x7FFFFFFF)
            return FALSE;
        char *grown = static_cast<char *>(Xrealloc(in->buffer, static_cast<long>(size)));
        if (!grown)
            return FALSE;
        in->buffer = grown;
        // The storage may have moved, so the read position is rebuilt from its offset.
        in->current = grown + offset;
        in->size = static_cast<int>(size);
    }
    // The total room suffices but the tail is too short, so the unread bytes slide to the front.
    // With size 4096, offset 3000, filled 4000 and 500 arriving, 1000 bytes move down and filled
    // ends at 1500.
    if (static_cast<long long>(in->filled) + count > in->size) {
        memmove(in->buffer, in->current, static_cast<size_t>(unread));
        in->filled = static_cast<int>(unread);
        in->current = in->buffer;
    }
    memcpy(in->buffer + in->filled, bytes, static_cast<size_t>(count));
    in->filled += count;
    unread += count;
    // The first test guards the read of the length field. A length of 3 needs 12 unread bytes
    // before the client counts as ready.
    if (unread >= 4 && unread >= 4LL * requestLength16(client, in->current)) {
        FdSetAdd(&ClientsWithInput, oc->fd);
    } else {
        isItTimeToYield = 1;
        requestsThisTurn = 0;
        FdSetRemove(&ClientsWithInput, oc->fd);
    }
    return TRUE;
}

void LbxAttachClientFd(ClientPtr client, int pending)
{
    OsCommPtr oc = ClientConnection(client);
    // The table has MAXCLIENTS entries in use here; a descriptor outside that range is not
    // entered.
    if (oc->fd >= 0 && oc->fd < MAXCLIENTS)
        ConnectionTranslation[oc->fd] = client->index;
    if (pending) {
        FdSetAdd(&ClientsWithInput, oc->fd);
    } else {
        isItTimeToYield = 1;
        requestsThisTurn = 0;
    }
}

void LbxMarkClientReady(ClientPtr client)
{
    OsCommPtr oc = ClientConnection(client);
    // A descriptor no longer among the open sockets is not marked.
    if (FdSetHas(&AllSockets, oc->fd))
        FdSetAdd(&ClientsWithInput, oc->fd);
}

// Moves the bytes behind the current request into the proxy's decompressing stream, where later
// reads will find them. Without a stream there is nowhere to put them, and the buffer stays as it
// is.
void LbxHandInputToProxy(ClientPtr client, struct _LbxProxy *proxy)
{
    OsCommPtr oc = ClientConnection(client);
    InputBufferPtr in = oc->input;
    if (!in || !proxy->compHandle)
        return;
    char *after = in->current + in->lastRequestLength;
    long long unread = (in->buffer + in->filled) - after;
    if (unread <= 0)
        return;
    proxy->streamStuffInput(oc->fd, reinterpret_cast<unsigned char *>(after), static_cast<int>(unread));
    // Only the current request remains. With current at 100, a request of 40 and filled at 300,
    // bytes 140 to 299 are handed over and filled becomes 140.
    in->filled -= static_cast<int>(unread);
    idleInputOwner = oc;
}

// Takes ownership of out on every path: it is freed, recycled or linked into the queue, so the
// caller must not touch it afterwards. FALSE means there was no memory for the switch event, and
// the client is then marked for closing.
int LbxQueueProxyOutput(struct _LbxProxy *proxy, ClientPtr client, OutputBufferPtr out)
{
    LbxClientRecord *lbx = LbxClientTable[client->index];
    if (!lbx) {
        freeOutput(out);
        return TRUE;
    }
    OutputBufferPtr last = queueLast(proxy);
    // The counts go by address because encoding can change them. The tail of the queue is passed
    // along with the new output, so this has to run before anything else is appended.
    LbxDeltaEncodeOutput(client, last ? last->buf : nullptr, last ? &last->count : nullptr, out->buf, &out->count);
    if (out->count == 0) {
        recycleOutput(out);
        return TRUE;
    }
    ClientPtr own = proxyOwnClient(proxy);
    if (lbx->id != proxy->currentSendId && own) {
        last = queueLast(proxy);
        // The event goes into the tail buffer when 8 bytes are left there; a tail of size 4096
        // holding 4090 needs a fresh buffer. Either way it precedes out in the queue.
        if (!last || last->size - last->count < kSwitchEventSize) {
            OutputBufferPtr room = takeOutputBuffer();
            if (!room) {
                // The record is the caller's no more: it is not left behind.
                freeOutput(out);
                MarkClientException(client);
                return FALSE;
            }
            appendToQueue(proxy, room);
            last = room;
        }
        unsigned char *e = last->buf + last->count;
        uint32_t id = static_cast<uint32_t>(lbx->id);
        e[0] = static_cast<unsigned char>(LbxEventBase);
        e[1] = 0;
        e[2] = 0;
        e[3] = 0;
        // The proxy reads this event, so its own byte order counts, not that of the client whose
        // output follows. Id 0x00200001 is sent as 00 20 00 01 when swapped, else as 01 00 20 00.
        if (own->swapped) {
            e[4] = uint8_t(id >> 24), e[5] = uint8_t(id >> 16), e[6] = uint8_t(id >> 8), e[7] = uint8_t(id);
        } else {
            e[7] = uint8_t(id >> 24), e[6] = uint8_t(id >> 16), e[5] = uint8_t(id >> 8), e[4] = uint8_t(id);
        }
        last->count += kSwitchEventSize;
        // Further output of the same client then needs no event until another client's output is
        // queued.
        proxy->currentSendId = lbx->id;
    }
    appendToQueue(proxy, out);
    return TRUE;
}

// Keeps at most one output buffer per client outside the proxy's queue. The one held from the
// previous call is queued first, which preserves the client's order; a call with count 0 does only
// that.
int LbxBufferClientOutput(ClientPtr client, OsCommPtr oc, const char *bytes, int count, int noCompress)
{
    if (OutputBufferPtr held = oc->output) {
        oc->output = nullptr;
        if (!LbxQueueProxyOutput(oc->proxy, client, held))
            return -1;
    }
    if (count <= 0)
        return 0;
    NewOutputPending = TRUE;
    FdSetAdd(&OutputPending, oc->fd);
    long long padded = count + PaddingOf(count);
    OutputBufferPtr out = freeOutputBuffers;
    // Only the head of the free list is considered. If it is too small it stays there and new
    // storage of at least connBufSize is allocated.
    if (out && out->size >= padded) {
        freeOutputBuffers = out->next;
        out->next = nullptr;
    } else {
        out = static_cast<OutputBufferPtr>(Xalloc(sizeof(OutputBufferRecord)));
        long long size = padded > connBufSize ? padded : connBufSize;
        unsigned char *storage = out ? static_cast<unsigned char *>(Xalloc(static_cast<long>(size))) : nullptr;
        if (!storage) {
            Xfree(out);
            MarkClientException(client);
            return -1;
        }
        out->buf = storage;
        out->size = static_cast<int>(size);
        out->next = nullptr;
    }
    // The stored count includes the padding, while the caller gets back its own count.
    out->count = static_cast<int>(padded);
    out->noCompress = noCompress ? 1 : 0;
    memcpy(out->buf, bytes, static_cast<size_t>(count));
    // Recycled storage holds old bytes: the padding goes out as zeros.
    memset(out->buf + count, 0, static_cast<size_t>(padded - count));
    // A partly filled, compressible buffer is held until the next call or LbxFlushProxyClients. A
    // full one, or one that must bypass compression, is queued at once.
    if (!noCompress && padded < out->size) {
        oc->output = out;
    } else if (!LbxQueueProxyOutput(oc->proxy, client, out)) {
        return -1;
    }
    return count;
}

int LbxWriteUncompressed(ClientPtr client, int count, const char *bytes)
{
    return LbxBufferClientOutput(client, ClientConnection(client), bytes, count, TRUE);
}

void LbxFlushProxyClients(struct _LbxProxy *proxy)
{
    // Runs downwards, so the proxy's own connection in slot 0 is queued last.
    for (int i = proxy->maxIndex; i >= 0; i--) {
        LbxProxyClientEntry *entry = proxy->lbxClients[i];
        ClientPtr client = entry ? entry->client : nullptr;
        OsCommPtr oc = client ? ClientConnection(client) : nullptr;
        if (oc && oc->output) {
            OutputBufferPtr held = oc->output;
            // Cleared first, because the queue takes over the record and may free it.
            oc->output = nullptr;
            LbxQueueProxyOutput(proxy, client, held);
        }
    }
}

// Works in two ways: with extra bytes it only buffers them for the client; without, it gathers all
// held output of the proxy's clients and writes the queue until it is empty or the connection
// blocks.
int LbxFlushProxyOutput(ClientPtr client, struct _OsConnection *oc, const char *extra, int extraCount)
{
    if (extra)
        return LbxBufferClientOutput(client, oc, extra, extraCount, FALSE);
    LbxProxyRecord *proxy = oc->proxy;
    ClientPtr own = proxy ? proxyOwnClient(proxy) : nullptr;
    if (!own)
        return 0;
    LbxFlushProxyClients(proxy);
    while (OutputBufferPtr out = queueFirst(proxy)) {
        bool blocked = false;
        long long written = writeBuffer(proxy, own, out, blocked);
        if (written < 0) {
            closeProxy(proxy, own);
            return 0;
        }
        if (written < out->count) {
            // The unwritten rest moves to the front and the record stays at the head, so the next
            // flush resumes there. With 300 of 1000 bytes written, 700 remain.
            memmove(out->buf, out->buf + written, static_cast<size_t>(out->count - written));
            out->count -= static_cast<int>(written);
            break;
        }
        queueFirst(proxy) = out->next;
        if (!queueFirst(proxy))
            queueLast(proxy) = nullptr;
        recycleOutput(out);
        if (blocked)
            break;
    }
    // The stream is flushed first, even when records are left in the queue; with the tests
    // exchanged, a leftover record would skip the flush. Either reason marks the proxy's
    // descriptor as waiting to write.
    if ((proxy->compHandle && proxy->streamFlush(proxy->fd)) || queueFirst(proxy)) {
        FdSetAdd(&ClientsWriteBlocked, proxy->fd);
        AnyClientsWriteBlocked = TRUE;
    }
    return 0;
}

void LbxFreeProxyQueue(struct _LbxProxy *proxy)
{
    while (OutputBufferPtr out = queueFirst(proxy)) {
        queueFirst(proxy) = out->next;
        freeOutput(out);
    }
    queueLast(proxy) = nullptr;
}

// Starts assembling a request of total bytes. During assembly lastRequestLength holds the expected
// total and filled the bytes received so far. A repeated call reuses the record and drops what had
// been collected.
int LbxPrepareLargeRequest(ClientPtr client, int total)
{
    OsCommPtr oc = ClientConnection(client);
    if (total < 0)
        return FALSE;
    InputBufferPtr rec = oc->largeRequest;
    if (!rec) {
        rec = freeInputBuffers;
        if (rec) {
            freeInputBuffers = rec->next;
        } else {
            rec = static_cast<InputBufferPtr>(Xcalloc(sizeof(InputBufferRecord)));
            if (!rec)
                return FALSE;
        }
        rec->next = nullptr;
    }
    if (rec->size < total) {
        int size = total > connBufSize ? total : connBufSize;
        char *storage = static_cast<char *>(Xrealloc(rec->buffer, size));
        if (!storage) {
            // A failed Xrealloc leaves the old storage allocated. The record may already be the
            // connection's, so its pointer is cleared too.
            Xfree(rec->buffer);
            Xfree(rec);
            oc->largeRequest = nullptr;
            return FALSE;
        }
        rec->buffer = storage;
        rec->size = size;
    }
    rec->current = rec->buffer;
    rec->filled = 0;
    rec->lastRequestLength = total;
    oc->largeRequest = rec;
    return TRUE;
}

int LbxAppendLargeRequest(ClientPtr client, const char *bytes, int count)
{
    InputBufferPtr rec = ClientConnection(client)->largeRequest;
    // The sum is taken in 64 bits so that it cannot overflow. A piece that would pass the
    // announced total is refused whole: with 80 of 100 bytes present, 30 more copy nothing.
    if (!rec || count < 0 || static_cast<long long>(rec->filled) + count > rec->lastRequestLength)
        return FALSE;
    memcpy(rec->buffer + rec->filled, bytes, static_cast<size_t>(count));
    rec->filled += count;
    return TRUE;
}

int LbxFinishLargeRequest(ClientPtr client)
{
    OsCommPtr oc = ClientConnection(client);
    InputBufferPtr rec = oc->largeRequest;
    if (!rec)
        return static_cast<int>(client->requestLength * 4);
    oc->largeRequest = nullptr;
    // An incomplete assembly is discarded, and the client's current request stays as it was.
    if (rec->filled != rec->lastRequestLength) {
        Xfree(rec->buffer);
        Xfree(rec);
        return static_cast<int>(client->requestLength * 4);
    }
    int total = rec->lastRequestLength;
    client->requestBuffer = rec->buffer;
    // The length is kept in four-byte units: 4096 bytes give 1024.
    client->requestLength = static_cast<uint32_t>(total / 4);
    rec->filled = 0;
    rec->lastRequestLength = 0;
    if (idleInputOwner && idleInputOwner->input) {
        recycleInput(idleInputOwner->input);
        // The idle owner can be largeRequestOwner itself. Without this, the test below would
        // recycle the same buffer a second time.
        idleInputOwner->input = nullptr;
    }
    // A buffer the owner still holds from an earlier request goes first.
    if (largeRequestOwner.input)
        recycleInput(largeRequestOwner.input);
    largeRequestOwner.input = rec;
    // The request is still to be read from this storage, so it is parked as idle input rather than
    // released here.
    idleInputOwner = &largeRequestOwner;
    return total;
}

} // extern "C"
