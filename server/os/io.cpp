// Client I/O buffers: whole requests out of each connection's byte stream,
// buffered replies written without ever blocking on a slow client.
#include <errno.h>
#include <string.h>
#include <sys/uio.h>

#include "dix/dix_os.h"
#include "dix/globals.h"
#include "os/ext_hooks.h"
#include "os/os_stubs.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/os.h"

extern "C" {

// The size a new input or output buffer starts with. It is also the size an oversized input buffer
// shrinks back to, and the spare room added when a blocked output buffer grows.
int connBufSize = 4096;
// Buffers larger than this are freed rather than put on a free list, so one huge request or reply
// does not keep its memory tied up.
int connBufWaterMark = 8192;
// Set by SetCriticalOutputPending. While it is 0, FlushIfCriticalOutputPending does nothing.
int criticalOutput = 0;

// Shared with the LBX proxy I/O (lbx_io.cpp).
InputBufferPtr freeInputBuffers = nullptr;
// Recycled output buffers, linked through next. A taker must reset next and count, because the
// bytes in the storage are left over from earlier use.
OutputBufferPtr freeOutputBuffers = nullptr;
// The connection whose input buffer ran empty with its latest request. The buffer cannot be given
// away at once, because that client's requestBuffer still points into it, so it is reclaimed when
// input is next read or inserted.
OsCommPtr idleInputOwner = nullptr;
int requestsThisTurn = 0;

} // extern "C"

namespace {

// Bare records left over from pushed buffers. Their buffer field points at storage the pusher
// supplied, so they must not be mixed with freeInputBuffers, whose records own their storage.
InputBufferPtr freePushedRecords = nullptr;

// After this many requests in a turn the client must yield, even if more of its input is already
// buffered.
constexpr int kRequestsPerTurn = 10;
const unsigned char kZeroPad[3] = {0, 0, 0};

// Reads a 16-bit field byte by byte, so neither alignment nor host byte order matters. Bytes 01 02
// give 513 for an unswapped client and 258 for a swapped one.
inline uint32_t card16At(ClientPtr client, const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return client->swapped ? (uint32_t(b[0]) << 8) | b[1] : (uint32_t(b[1]) << 8) | b[0];
}

inline uint32_t card32At(ClientPtr client, const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    if (client->swapped)
        return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
}

inline void putCard32(ClientPtr client, char *p, uint32_t v)
{
    auto *b = reinterpret_cast<unsigned char *>(p);
    if (client->swapped) {
        b[0] = uint8_t(v >> 24), b[1] = uint8_t(v >> 16), b[2] = uint8_t(v >> 8), b[3] = uint8_t(v);
    } else {
        b[3] = uint8_t(v >> 24), b[2] = uint8_t(v >> 16), b[1] = uint8_t(v >> 8), b[0] = uint8_t(v);
    }
}

// The count of bytes from current to the end of the filled part. filled is measured from the start
// of buffer, not from current, so every move of the data must adjust both.
inline long long unreadOf(const InputBufferRecord *in)
{
    return (in->buffer + in->filled) - in->current;
}

// The request at p (unread bytes from p on). Sizes are in 64 bits so that
// no length wraps; a length of 0 without big requests is handed out as its
// 4-byte header, and a big request counts at least its 8-byte header.
struct RequestSize {
    long long bytes;        // bytes to hand out
    uint32_t units;         // the length as the client wrote it
    bool headerComplete;
    bool complete;
    bool big;
};

// Measures a request without consuming it. A 16-bit length of 3 means 12 bytes. With big requests
// enabled, a 16-bit length of 0 sends the reader to the next 4 bytes, where 65536 units mean
// 262144 bytes. Until the header is complete, bytes holds only what is needed to learn more: first
// 4, then 8.
RequestSize requestSizeAt(ClientPtr client, const char *p, long long unread)
{
    RequestSize r = {4, 0, false, false, false};
    if (unread < 4)
        return r;
    uint32_t len16 = card16At(client, p + 2);
    if (len16 != 0 || !client->bigRequests) {
        r.units = len16;
        r.bytes = len16 ? 4LL * len16 : 4;
        r.headerComplete = true;
        r.complete = unread >= r.bytes;
        return r;
    }
    r.big = true;
    r.bytes = 8;
    if (unread < 8)
        return r;
    r.units = card32At(client, p + 4);
    r.bytes = 4LL * r.units;
    if (r.bytes < 8)
        r.bytes = 8;
    r.headerComplete = true;
    r.complete = unread >= r.bytes;
    return r;
}

// Ends the client's turn and clears both ready bits, so it is not taken to have a whole request
// buffered. Used when only part of a request is there.
void noInput(OsCommPtr oc)
{
    isItTimeToYield = 1;
    requestsThisTurn = 0;
    FdSetRemove(&ClientsWithInput, oc->fd);
    FdSetRemove(&PushedInputClients, oc->fd);
}

// Ends the turn but leaves the ready bits alone, so a client with more whole requests buffered
// still counts as ready.
void yieldTurn()
{
    isItTimeToYield = 1;
    requestsThisTurn = 0;
}

// Frees the record, and its storage only if the record owns it. The storage of a pushed record
// belongs to whoever pushed it.
void freeInputRecord(InputBufferPtr in)
{
    if (!in->pushed)
        Xfree(in->buffer);
    Xfree(in);
}

void freeOutputRecord(OutputBufferPtr out)
{
    Xfree(out->buf);
    Xfree(out);
}

// Detaches the idle owner's buffer so that another connection can use it. It must run before oc
// looks for a buffer of its own, since the one released here may be the one it then takes.
void giveBackIdleBuffer(OsCommPtr oc)
{
    OsCommPtr owner = idleInputOwner;
    idleInputOwner = nullptr;
    // The owner reading again keeps its buffer: it is no longer idle.
    if (!owner || owner == oc)
        return;
    InputBufferPtr in = owner->input;
    if (!in)
        return;
    owner->input = nullptr;
    if (in->size > connBufWaterMark) {
        freeInputRecord(in);
    } else {
        in->next = freeInputBuffers;
        freeInputBuffers = in;
    }
}

// Takes a recycled buffer if there is one, otherwise allocates. Resetting lastRequestLength
// matters: the next read adds it to current and would otherwise skip bytes of the new stream.
// Returns null when memory runs out.
InputBufferPtr takeInputBuffer()
{
    InputBufferPtr in = freeInputBuffers;
    if (in) {
        freeInputBuffers = in->next;
        in->current = in->buffer;
        in->filled = 0;
        in->lastRequestLength = 0;
    } else {
        in = NewInputBuffer();
    }
    if (in)
        in->next = nullptr;
    return in;
}

// Grows or shrinks the storage. Xrealloc may move the block, so current is saved as an offset and
// rebuilt. On failure the record is left as it was. Pointers into the old storage, such as
// requestBuffer, do not survive a move.
bool resizeInput(InputBufferPtr in, long long size)
{
    long long offset = in->current - in->buffer;
    char *grown = static_cast<char *>(Xrealloc(in->buffer, static_cast<long>(size)));
    if (!grown)
        return false;
    in->buffer = grown;
    in->current = grown + offset;
    in->size = static_cast<int>(size);
    return true;
}

// Clearing the pointer makes a second call harmless and is how the read and flush paths recognise
// a closed connection.
void closeTransport(OsCommPtr oc)
{
    if (oc->transport) {
        _XSERVTransDisconnect(oc->transport);
        _XSERVTransClose(oc->transport);
        oc->transport = nullptr;
    }
}

// A proxy with compression on reads through its own stream procedure; other connections read the
// transport directly.
int readInto(OsCommPtr oc, char *where, int room)
{
    if (oc->proxy && oc->proxy->compHandle)
        return oc->proxy->streamRead(oc->fd, reinterpret_cast<unsigned char *>(where), room);
    return _XSERVTransRead(oc->transport, where, room);
}

} // namespace

extern "C" {

// Allocates the record and its storage together; if the second allocation fails the first is
// undone, so the caller gets a usable buffer or null.
InputBufferPtr NewInputBuffer(void)
{
    auto *in = static_cast<InputBufferPtr>(Xalloc(sizeof(InputBufferRecord)));
    if (!in)
        return nullptr;
    in->buffer = static_cast<char *>(Xalloc(connBufSize));
    if (!in->buffer) {
        Xfree(in);
        return nullptr;
    }
    in->next = nullptr;
    in->size = connBufSize;
    in->current = in->buffer;
    in->filled = 0;
    in->lastRequestLength = 0;
    in->pushed = 0;
    in->pushedTag = 0;
    return in;
}

OutputBufferPtr NewOutputBuffer(void)
{
    auto *out = static_cast<OutputBufferPtr>(Xalloc(sizeof(OutputBufferRecord)));
    if (!out)
        return nullptr;
    out->buf = static_cast<unsigned char *>(Xalloc(connBufSize));
    if (!out->buf) {
        Xfree(out);
        return nullptr;
    }
    out->next = nullptr;
    out->size = connBufSize;
    out->count = 0;
    out->noCompress = 0;
    return out;
}

// Hands out the next request in client->requestBuffer, pointing into the input buffer rather than
// at a copy. Returns its size in bytes, 0 when a whole request has not arrived yet, or -1 when the
// connection cannot go on. The request stays in place until the next call, which is what lets
// ResetCurrentRequest replay it.
int ReadRequestFromClient(ClientPtr client)
{
    OsCommPtr oc = ClientConnection(client);
    giveBackIdleBuffer(oc);
    if (!oc->input) {
        oc->input = takeInputBuffer();
        if (!oc->input) {
            requestsThisTurn = 0;
            return -1;
        }
    }
    InputBufferPtr in = oc->input;
    // Only now is the previous request consumed. Its length was kept until here so that it could
    // be put back.
    in->current += in->lastRequestLength;
    long long unread = unreadOf(in);

    // Pushed buffers lie on top of the connection's own buffer as a stack linked through next, and
    // are used up before the socket is read.
    while (in->pushed) {
        if (unread == 0) {
            // The batch is finished only when its last request has been handled, because until
            // this call requestBuffer may point into the pushed storage.
            SmtBatchDone(client, in->pushedTag);
            InputBufferPtr below = in->next;
            in->next = freePushedRecords;
            freePushedRecords = in;
            if (below) {
                // The buffer below was covered while its own last request was being handled, so
                // that request is skipped here. The advance at the top of the function touched
                // only the pushed record.
                below->current += below->lastRequestLength;
                in = below;
            } else {
                in = takeInputBuffer();
                if (!in) {
                    oc->input = nullptr;
                    requestsThisTurn = 0;
                    return -1;
                }
            }
            oc->input = in;
            unread = unreadOf(in);
            continue;
        }
        // Pushed storage cannot be topped up from the socket, so a request that runs past its end
        // is an error rather than something to wait for. A length of 0 is refused too; there is no
        // big-request form here.
        long long needed = unread >= 4 ? 4LL * card16At(client, in->current + 2) : 0;
        client->requestLength = static_cast<uint32_t>(needed / 4);
        if (needed == 0 || needed > unread) {
            requestsThisTurn = 0;
            return -1;
        }
        if (++requestsThisTurn >= kRequestsPerTurn)
            yieldTurn();
        client->requestBuffer = in->current;
        in->lastRequestLength = static_cast<int>(needed);
        if (unread > needed)
            FdSetAdd(&ClientsWithInput, oc->fd);
        return static_cast<int>(needed);
    }

    // From here on the buffer is the connection's own, filled from the transport.
    RequestSize size = requestSizeAt(client, in->current, unread);
    if (unread >= 4)
        client->requestLength = size.headerComplete ? size.units : static_cast<uint32_t>(size.bytes / 4);

    // Not enough is buffered. Clearing lastRequestLength first keeps the next call from skipping
    // the partial request.
    if (unread < size.bytes) {
        in->lastRequestLength = 0;
        if (size.bytes > MAX_REQUEST_BYTES) {
            requestsThisTurn = 0;
            return -1;
        }
        // Slides the partial request to the front when the whole would run past the end. In a
        // 4096-byte buffer with current at 4000, a 200-byte request does not fit until its bytes
        // move to offset 0. An empty buffer is simply rewound.
        if (unread == 0 || (in->current - in->buffer) + size.bytes > in->size) {
            if (unread && in->current != in->buffer)
                memmove(in->buffer, in->current, static_cast<size_t>(unread));
            in->current = in->buffer;
            in->filled = static_cast<int>(unread);
            if (size.bytes > in->size && !resizeInput(in, size.bytes)) {
                requestsThisTurn = 0;
                return -1;
            }
            in->current = in->buffer;
        }
        if (!oc->transport) {
            requestsThisTurn = 0;
            return -1;
        }
        // The steps above leave room for at least the missing bytes, so the room is never 0 and a
        // result of 0 means the peer closed the connection.
        int got = readInto(oc, in->buffer + in->filled, in->size - in->filled);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            noInput(oc);
            return 0;
        }
        if (got <= 0) {
            requestsThisTurn = 0;
            return -1;
        }
        in->filled += got;
        unread += got;
        // Shrinks a buffer that grew for a large request once the contents and the current request
        // are small again. Comparing filled, not unread, ensures no buffered byte is cut off.
        if (in->size > connBufWaterMark && in->filled < connBufSize && size.bytes < connBufSize)
            resizeInput(in, connBufSize);
        // The size was a guess while the header was incomplete, so it is measured again with the
        // new bytes. This may turn 4 or 8 into a much larger size, hence the second limit check
        // below.
        if (!size.headerComplete) {
            size = requestSizeAt(client, in->current, unread);
            if (size.headerComplete)
                client->requestLength = size.units;
            else if (unread >= 4)
                client->requestLength = static_cast<uint32_t>(size.bytes / 4);
        }
        if (size.bytes > MAX_REQUEST_BYTES) {
            requestsThisTurn = 0;
            return -1;
        }
        if (!size.headerComplete || unread < size.bytes) {
            noInput(oc);
            return 0;
        }
    }

    long long needed = size.bytes;
    in->lastRequestLength = static_cast<int>(needed);
    unread -= needed;

    // A following request over the limit also counts, so that the next read
    // refuses it at once instead of waiting for bytes that never come.
    RequestSize next = requestSizeAt(client, in->current + needed, unread);
    if (next.complete || (next.headerComplete && next.bytes > MAX_REQUEST_BYTES)) {
        FdSetAdd(&ClientsWithInput, oc->fd);
    } else {
        // An exactly emptied buffer may go to another connection at that one's next read. One with
        // a partial request must stay, since those bytes exist nowhere else.
        if (unread == 0)
            idleInputOwner = oc;
        yieldTurn();
        FdSetRemove(&ClientsWithInput, oc->fd);
        FdSetRemove(&PushedInputClients, oc->fd);
    }

    if (++requestsThisTurn >= kRequestsPerTurn)
        yieldTurn();

    // A 20-byte big request has a 4-byte header, a 4-byte length and 12 data bytes. Copying the
    // header over the length leaves 16 bytes at current + 4 and a requestLength of 4 instead of 5.
    // lastRequestLength drops to 16 to match the moved current, while the return value stays 20.
    if (size.big) {
        // Handlers see an ordinary 4-byte header right before the data.
        memmove(in->current + 4, in->current, 4);
        in->current += 4;
        in->lastRequestLength -= 4;
        if (client->requestLength)
            client->requestLength -= 1;
    }
    client->requestBuffer = in->current;
    return static_cast<int>(needed);
}

// Puts count bytes in front of the unread input, so they are handed out next. Returns 1, or 0 if
// no memory could be had. The previous request is consumed first, so it can no longer be reset.
int InsertFakeRequest(ClientPtr client, const char *data, int count)
{
    OsCommPtr oc = ClientConnection(client);
    giveBackIdleBuffer(oc);
    if (!oc->input) {
        oc->input = takeInputBuffer();
        if (!oc->input)
            return 0;
    }
    InputBufferPtr in = oc->input;
    in->current += in->lastRequestLength;
    in->lastRequestLength = 0;
    long long unread = unreadOf(in);
    if (unread + count > in->size && !resizeInput(in, unread + count))
        return 0;
    // The space before current holds consumed bytes and can be overwritten. If it is too small,
    // the unread bytes move up: with 4 bytes of room and 12 to insert they shift by 8, and filled
    // grows by 8. The resize above made sure the end still fits.
    long long room = in->current - in->buffer;
    if (count > room) {
        long long shift = count - room;
        memmove(in->current + shift, in->current, static_cast<size_t>(unread));
        in->current += shift;
        in->filled += static_cast<int>(shift);
    }
    in->current -= count;
    memcpy(in->current, data, static_cast<size_t>(count));
    // The client is marked ready only if the buffer now starts with a whole request; otherwise it
    // waits for the socket.
    long long total = unread + count;
    if (total >= 4 && total >= 4LL * card16At(client, in->current + 2))
        FdSetAdd(&ClientsWithInput, oc->fd);
    else
        noInput(oc);
    return 1;
}

// Puts the request just read back, so that the next read hands it out again. It works because that
// request has not been skipped yet: with lastRequestLength at 0, current stays on it.
void ResetCurrentRequest(ClientPtr client)
{
    OsCommPtr oc = ClientConnection(client);
    if (LbxClientRecord *lbx = LbxClientTable[client->index]) {
        LbxRequeueRequest(lbx);
        if (!oc->input) {
            LbxAppendInput(client, static_cast<const char *>(client->requestBuffer),
                           static_cast<int>(client->requestLength * 4));
            return;
        }
    }
    // The buffer holds a request again, so it must not be given to another connection.
    if (idleInputOwner == oc)
        idleInputOwner = nullptr;
    InputBufferPtr in = oc->input;
    if (!in)
        return;
    in->lastRequestLength = 0;
    long long unread = unreadOf(in);
    if (unread < 4) {
        noInput(oc);
        return;
    }
    uint32_t len16 = card16At(client, in->current + 2);
    if (len16 == 0 && client->bigRequests) {
        // The folded header goes back in front of its length field; the
        // length counts that field again.
        in->current -= 4;
        memmove(in->current, in->current + 4, 4);
        // Continuing the 20-byte case, requestLength 4 becomes 5 again, and the buffer reads as it
        // did when it arrived.
        putCard32(client, in->current + 4, client->requestLength + 1);
        unread += 4;
    }
    if (unread >= 4LL * len16) {
        // A client missing from AllClients is recorded in IgnoredWithInput instead, so its pending
        // request is remembered without marking it ready.
        if (FdSetHas(&AllClients, oc->fd))
            FdSetAdd(&ClientsWithInput, oc->fd);
        else
            FdSetAdd(&IgnoredWithInput, oc->fd);
        yieldTurn();
    } else {
        noInput(oc);
    }
}

// Stacks storage full of ready requests on top of the client's input. The storage is used in place
// and must stay valid until SmtBatchDone is called with the same tag. Returns 0 if no record could
// be allocated, in which case nothing has changed.
int PushClientInputBuffer(ClientPtr client, char *storage, int length, uint32_t tag)
{
    OsCommPtr oc = ClientConnection(client);
    // The idle buffer is about to be covered by the pushed record, and giveBackIdleBuffer would
    // then take the whole stack off the connection.
    if (idleInputOwner == oc)
        idleInputOwner = nullptr;
    InputBufferPtr rec = freePushedRecords;
    if (rec)
        freePushedRecords = rec->next;
    else
        rec = static_cast<InputBufferPtr>(Xalloc(sizeof(InputBufferRecord)));
    if (!rec)
        return 0;
    rec->buffer = rec->current = storage;
    rec->size = rec->filled = length;
    rec->lastRequestLength = 0;
    rec->pushed = 1;
    rec->pushedTag = tag;
    rec->next = oc->input;
    oc->input = rec;
    FdSetAdd(&ClientsWithInput, oc->fd);
    FdSetAdd(&PushedInputClients, oc->fd);
    return 1;
}

// Buffers the bytes, padded with zeros to a multiple of 4, or passes them to oc->flush when they
// do not fit. Returns -1 if there is no connection or no memory for a buffer. The returned count
// leaves out the padding.
int WriteToClient(ClientPtr client, int count, const void *bytes)
{
    if (count <= 0)
        return 0;
    OsCommPtr oc = ClientConnection(client);
    if (!oc)
        return -1;
    // Output buffers are attached on the first write and given up once everything is sent, so
    // quiet clients hold none.
    if (!oc->output) {
        OutputBufferPtr out = freeOutputBuffers;
        if (out) {
            freeOutputBuffers = out->next;
            out->next = nullptr;
            out->count = 0;
        } else {
            out = NewOutputBuffer();
        }
        if (!out) {
            closeTransport(oc);
            MarkClientException(client);
            return -1;
        }
        oc->output = out;
    }
    OutputBufferPtr out = oc->output;
    int pad = PaddingOf(count);
    const auto *data = static_cast<const unsigned char *>(bytes);

    if (ReplyCallback) {
        ReplyInfoRec info = {client, bytes, static_cast<unsigned long>(count + pad), 0, 0};
        bool report = false;
        // A reply may come in several writes, and this tracks how much is still due. For a length
        // field of 2 the reply is 4 * 2 + 32 = 40 bytes: a first write of 32 leaves 8, and the
        // next write of 8 leaves 0. While bytes are due, a write is taken as a continuation and
        // its first byte is not examined.
        if (client->replyBytesRemaining) {
            uint32_t piece = static_cast<uint32_t>(count + pad);
            client->replyBytesRemaining = client->replyBytesRemaining > piece ? client->replyBytesRemaining - piece : 0;
            info.bytesRemaining = client->replyBytesRemaining;
            report = true;
        } else if (client->clientState == ClientStateRunning && data[0] == 1 && count >= 8) {
            uint32_t length = client->swapped
                                  ? (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7]
                                  : (uint32_t(data[7]) << 24) | (uint32_t(data[6]) << 16) | (uint32_t(data[5]) << 8) | data[4];
            long long remaining = 4LL * length + 32 - count - pad;
            if (remaining < 0)
                remaining = 0;
            client->replyBytesRemaining = static_cast<uint32_t>(remaining);
            info.bytesRemaining = client->replyBytesRemaining;
            info.startOfReply = 1;
            report = true;
        }
        if (report)
            CallCallbacks(&ReplyCallback, &info);
    }

    if (static_cast<long long>(out->count) + count + pad > out->size) {
        // The flush takes everything buffered plus these bytes, so the client leaves the pending
        // set first.
        FdSetRemove(&OutputPending, oc->fd);
        criticalOutput = 0;
        // Other clients' buffered output still waits for the next flush.
        NewOutputPending = !FdSetEmpty(&OutputPending);
        return oc->flush(client, oc, static_cast<const char *>(bytes), count);
    }
    NewOutputPending = 1;
    FdSetAdd(&OutputPending, oc->fd);
    memcpy(out->buf + out->count, bytes, static_cast<size_t>(count));
    // Recycled storage holds old bytes: the padding goes out as zeros.
    memset(out->buf + out->count + count, 0, static_cast<size_t>(pad));
    out->count += count + pad;
    return count;
}

// Sends the buffer, then extra, then zero padding. What the transport will not take now is kept in
// the buffer, so extra may be reused on return and extraCount is reported in both cases. A failure
// closes the transport, marks the client and returns -1.
int FlushClientOutput(ClientPtr client, OsCommPtr oc, const char *extra, int extraCount)
{
    OutputBufferPtr out = oc->output;
    if (!out)
        return 0;
    if (extraCount < 0 || !extra)
        extraCount = 0;
    long long pad = PaddingOf(extraCount);
    long long unsent = out->count + extraCount + pad;
    // How much to offer in one call. It is halved when the transport says the message is too big
    // and goes back to all that is left after a successful write.
    long long attempt = unsent;
    long long written = 0;

    while (unsent > 0) {
        struct iovec iov[3];
        int pieces = 0;
        // Each round rebuilds the pieces from the total written. With 100 buffered bytes, 50
        // extra, 2 of padding and 120 written, the first piece is skipped, the second starts at
        // its byte 20 with 30 left, and the padding follows.
        long long skip = written;
        long long left = attempt;
        const struct {
            const void *base;
            long long length;
        } parts[3] = {{out->buf, out->count}, {extra, extraCount}, {kZeroPad, pad}};
        for (const auto &part : parts) {
            if (left <= 0)
                break;
            if (skip >= part.length) {
                skip -= part.length;
                continue;
            }
            long long take = part.length - skip;
            if (take > left)
                take = left;
            iov[pieces].iov_base = const_cast<char *>(static_cast<const char *>(part.base) + skip);
            iov[pieces].iov_len = static_cast<size_t>(take);
            pieces++;
            left -= take;
            skip = 0;
        }

        int n = oc->transport ? _XSERVTransWritev(oc->transport, iov, pieces) : -1;
        int err = errno;
        if (oc->transport && n >= 0) {
            written += n;
            unsent -= n;
            attempt = unsent;
            continue;
        }
        // A message still too big at one byte cannot be halved further, so it is handled like a
        // full socket.
        if (oc->transport && (err == EAGAIN || err == EWOULDBLOCK || (err == EMSGSIZE && attempt == 1))) {
            FdSetAdd(&ClientsWriteBlocked, oc->fd);
            AnyClientsWriteBlocked = 1;
            if (written < out->count) {
                if (written > 0)
                    memmove(out->buf, out->buf + written, static_cast<size_t>(out->count - written));
                out->count -= static_cast<int>(written);
                written = 0;
            } else {
                // From here written counts only bytes taken from extra or its padding. In the case
                // above it becomes 20 and the buffer is empty.
                written -= out->count;
                out->count = 0;
            }
            // Grows the buffer to hold all the unsent bytes, so the data is kept without waiting
            // for the client.
            if (unsent > out->size) {
                long long grown = unsent + connBufSize;
                auto *buf = static_cast<unsigned char *>(Xrealloc(out->buf, static_cast<long>(grown)));
                if (!buf) {
                    closeTransport(oc);
                    MarkClientException(client);
                    out->count = 0;
                    return -1;
                }
                out->buf = buf;
                out->size = static_cast<int>(grown);
            }
            // In the same case 30 bytes of extra are copied and the last 2 of the 32 unsent are
            // zeroed. If part of the padding was already sent, extraLeft is negative and is set to
            // 0, leaving just the remaining zeros to store.
            long long extraLeft = extraCount - written;
            if (extraLeft > 0)
                memcpy(out->buf + out->count, extra + written, static_cast<size_t>(extraLeft));
            else
                extraLeft = 0;
            memset(out->buf + out->count + extraLeft, 0, static_cast<size_t>(unsent - out->count - extraLeft));
            out->count = static_cast<int>(unsent);
            return extraCount;
        }
        if (oc->transport && err == EMSGSIZE) {
            attempt /= 2;
            continue;
        }
        closeTransport(oc);
        MarkClientException(client);
        out->count = 0;
        return -1;
    }

    out->count = 0;
    // Everything went out, so the client is no longer blocked; the summary flag falls with the
    // last blocked client.
    if (AnyClientsWriteBlocked) {
        FdSetRemove(&ClientsWriteBlocked, oc->fd);
        if (FdSetEmpty(&ClientsWriteBlocked))
            AnyClientsWriteBlocked = 0;
    }
    if (out->size > connBufWaterMark) {
        freeOutputRecord(out);
    } else {
        out->next = freeOutputBuffers;
        freeOutputBuffers = out;
    }
    oc->output = nullptr;
    return extraCount;
}

void FlushAllOutput(void)
{
    int wasPending = NewOutputPending;
    if (FlushCallback)
        CallCallbacks(&FlushCallback, nullptr);
    if (!wasPending)
        return;
    criticalOutput = 0;
    NewOutputPending = 0;
    for (int w = 0; w < FD_SET_WORDS; w++) {
        uint32_t bits = OutputPending.bits[w];
        // The word is cleared before its clients are visited, so a client put back during the loop
        // stays pending for the next flush.
        OutputPending.bits[w] = 0;
        while (bits) {
            // Takes the lowest set bit and then clears it. In word 1, bits 1 and 3 give
            // descriptors 33 and 35.
            int fd = w * 32 + __builtin_ctz(bits);
            bits &= bits - 1;
            int index = fd < MAXCLIENTS ? ConnectionTranslation[fd] : 0;
            ClientPtr client = index ? clients[index] : nullptr;
            if (!client || client->clientGone)
                continue;
            OsCommPtr oc = ClientConnection(client);
            if (!oc)
                continue;
            // A client with a request already waiting will probably produce more output, so its
            // flush is put off to send both together. Proxy connections are not held back.
            if (!oc->proxy && FdSetHas(&ClientsWithInput, fd)) {
                FdSetAdd(&OutputPending, fd);
                NewOutputPending = 1;
            } else {
                oc->flush(client, oc, nullptr, 0);
            }
        }
    }
}

void SetCriticalOutputPending(void)
{
    criticalOutput = 1;
}

void FlushIfCriticalOutputPending(void)
{
    if (criticalOutput)
        FlushAllOutput();
}

// Releases what a connection holds. At most one input and one output buffer go to an empty free
// list, and the rest are freed.
void FreeOsBuffers(OsCommPtr oc)
{
    if (idleInputOwner == oc)
        idleInputOwner = nullptr;
    if (InputBufferPtr in = oc->input) {
        // Frees the stacked records from the top down; the last in the chain is kept only if it
        // owns its storage, since freeInputBuffers must not receive pushed storage.
        while (in->next) {
            InputBufferPtr above = in;
            in = in->next;
            freeInputRecord(above);
        }
        if (freeInputBuffers || in->pushed) {
            freeInputRecord(in);
        } else {
            in->next = nullptr;
            in->current = in->buffer;
            in->filled = 0;
            in->lastRequestLength = 0;
            freeInputBuffers = in;
        }
        oc->input = nullptr;
    }
    if (OutputBufferPtr out = oc->output) {
        if (freeOutputBuffers) {
            freeOutputRecord(out);
        } else {
            out->next = nullptr;
            out->count = 0;
            freeOutputBuffers = out;
        }
        oc->output = nullptr;
    }
    if (InputBufferPtr large = oc->largeRequest) {
        freeInputRecord(large);
        oc->largeRequest = nullptr;
    }
}

// Empties the three free lists. Buffers still attached to connections are not touched.
void ResetOsBuffers(void)
{
    while (InputBufferPtr in = freeInputBuffers) {
        freeInputBuffers = in->next;
        freeInputRecord(in);
    }
    while (OutputBufferPtr out = freeOutputBuffers) {
        freeOutputBuffers = out->next;
        freeOutputRecord(out);
    }
    while (InputBufferPtr rec = freePushedRecords) {
        freePushedRecords = rec->next;
        // Only the record is freed, because its buffer field still points at storage that belonged
        // to the pusher.
        Xfree(rec);
    }
}

} // extern "C"
