// LBX proxy client I/O against a fake proxy whose stream procedures record
// what the server writes.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/uio.h>

#include <string>

#include "dix/client.h"
#include "os/ext_hooks.h"
#include "os/lbx_io.h"
#include "os/memory_seam.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/os.h"

// Drives the LBX output and input paths with a proxy record whose stream procedures are replaced
// by fakes. Client output is collected per client, moves to the proxy's queue, and leaves through
// fakeWritev when the proxy's own client is flushed, with a switch event wherever the sending
// client changes. Input takes the other way: appended bytes become requests, and unread ones go
// back to the stream. The fakes are plain functions without a context argument, so they share
// file-level variables that SetUp resets for each test.
ClientRequestProc harnessInitialVector[256];
void harnessForgetClient(ClientPtr) {}

namespace {

std::string written;
std::string trail;       // stream calls in order: "off", "on", "w<n>"
int writeLimit = -1;     // bytes the stream still takes; -1 any number
int writeErrno = 0;      // set: every write fails with it
std::string stuffed;

// Takes bytes until writeLimit is used up and returns the count, as writev does. With a limit of
// 10 and pieces of 8 and 8 bytes it takes 8 and 2, returns 10 and leaves a limit of 0.
int fakeWritev(int, struct iovec *pieces, int count)
{
    if (writeErrno) {
        errno = writeErrno;
        return -1;
    }
    int total = 0;
    for (int i = 0; i < count; i++) {
        size_t n = pieces[i].iov_len;
        if (writeLimit >= 0 && int(n) > writeLimit)
            n = size_t(writeLimit);
        if (writeLimit >= 0)
            writeLimit -= int(n);
        written.append(static_cast<const char *>(pieces[i].iov_base), n);
        total += int(n);
    }
    // Only a call that could take nothing fails with EAGAIN; a partly taken one has already
    // reported its count. Failed calls leave no mark in the trail.
    if (total == 0 && writeLimit == 0) {
        errno = EAGAIN;
        return -1;
    }
    trail += "w" + std::to_string(total) + " ";
    return total;
}
int fakeFlush(int) { return 0; }
int fakeStuff(int, unsigned char *bytes, int count)
{
    stuffed.append(reinterpret_cast<char *>(bytes), size_t(count));
    return count;
}
void fakeOff(int) { trail += "off "; }
void fakeOn(int) { trail += "on "; }

constexpr int kProxyFd = 60;

// The records that make up one client. SetUp links them by address, so an entry must stay in place
// while the proxy and the client table refer to it.
struct ProxyClient {
    ClientRec client = {};
    OsConnectionRecord oc = {};
    LbxClientRecord lbx = {};
    LbxProxyClientEntry entry = {};
};

class LbxIo : public ::testing::Test {
protected:
    LbxProxyRecord proxy = {};
    ProxyClient pc[3]; // 0 is the proxy's own client

    void SetUp() override
    {
        written.clear();
        trail.clear();
        stuffed.clear();
        writeLimit = -1;
        writeErrno = 0;
        LbxEventBase = 0x55;
        proxy.fd = kProxyFd;
        proxy.maxIndex = 2;
        proxy.compHandle = &proxy;
        // Equal to the id of pc[0], so the first output of any other client needs a switch event.
        proxy.currentSendId = 0;
        proxy.streamWritev = fakeWritev;
        proxy.streamFlush = fakeFlush;
        proxy.streamStuffInput = fakeStuff;
        proxy.streamCompressOff = fakeOff;
        proxy.streamCompressOn = fakeOn;
        for (int i = 0; i < 3; i++) {
            ProxyClient &p = pc[i];
            p.client.index = 10 + i;
            p.client.osPrivate = &p.oc;
            // The three clients share the proxy's descriptor, so the bits checked in the fd sets
            // belong to the proxy connection and not to a single client.
            p.oc.fd = kProxyFd;
            p.oc.proxy = &proxy;
            p.oc.flush = LbxFlushProxyOutput;
            // Ids are 0, 101 and 102 while client indexes are 10, 11 and 12, so mixing up the two
            // numberings would show in the output.
            p.lbx.id = i == 0 ? 0 : 100 + i;
            p.entry = {p.lbx.id, &p.client};
            proxy.lbxClients[i] = &p.entry;
            LbxClientTable[p.client.index] = &p.lbx;
        }
        FdSetClear(&ClientsWithInput);
        FdSetClear(&ClientsWriteBlocked);
        AnyClientsWriteBlocked = 0;
    }
    void TearDown() override
    {
        // Queue, buffers and client table are reachable from outside the fixture. Entries left in
        // the table would point into a fixture that no longer exists.
        LbxFreeProxyQueue(&proxy);
        for (ProxyClient &p : pc) {
            FreeOsBuffers(&p.oc);
            LbxClientTable[p.client.index] = nullptr;
        }
        ResetOsBuffers();
    }

    // Expects the caller's byte count back, not the padded one: five bytes return 5 although they
    // take up 8 in the buffer.
    void write(int i, const std::string &bytes)
    {
        ASSERT_EQ(LbxBufferClientOutput(&pc[i].client, &pc[i].oc, bytes.data(), int(bytes.size()), 0),
                  int(bytes.size()));
    }
    // Flushes through the proxy's own client whichever client wrote. The result is 0 even when the
    // stream is blocked or fails, so tests look at the queue and the flags instead.
    void flush()
    {
        EXPECT_EQ(LbxFlushProxyOutput(&pc[0].client, &pc[0].oc, nullptr, 0), 0);
    }
    // The 8-byte switch event: event base, three zeros, then the id with its lowest byte first. Id
    // 101 is 0x65 and gives 55 00 00 00 65 00 00 00.
    static std::string switchTo(uint32_t id)
    {
        std::string e = {'\x55', 0, 0, 0};
        for (int i = 0; i < 4; i++)
            e += char(id >> (8 * i));
        return e;
    }
};

TEST_F(LbxIo, SwitchEventsGoBeforeEachChangeOfClient)
{
    write(1, "aaaa");
    write(2, "bbbb");
    write(1, "AAAA");
    flush();
    EXPECT_EQ(written, switchTo(101) + "aaaa" + switchTo(102) + "bbbb" + switchTo(101) + "AAAA");
    // The next output of the same client needs no switch.
    written.clear();
    write(1, "cccc");
    write(1, "CCCC");
    flush();
    EXPECT_EQ(written, "ccccCCCC");
}

TEST_F(LbxIo, SwitchEventsOfASwappedProxyAreBigEndian)
{
    // The byte order follows the proxy's client, not the one that writes. Id 102 is 0x66 and now
    // ends up in the last byte.
    pc[0].client.swapped = 1;
    write(2, "bbbb");
    flush();
    EXPECT_EQ(written, std::string("\x55\0\0\0\0\0\0\x66", 8) + "bbbb");
}

TEST_F(LbxIo, ShortOutputIsPaddedWithZerosAndHeldUntilTheNextWrite)
{
    // Storage on the free list that still holds old bytes.
    OutputBufferPtr old = NewOutputBuffer();
    ASSERT_NE(old, nullptr);
    memset(old->buf, 0xEE, size_t(old->size));
    old->next = freeOutputBuffers;
    // At the head of the free list, this buffer is ready for reuse, and its 0xEE bytes would show
    // through if the padding were not cleared.
    freeOutputBuffers = old;

    write(1, "12345");
    ASSERT_NE(pc[1].oc.output, nullptr);
    // Five bytes round up to the next multiple of four, which is 8.
    EXPECT_EQ(pc[1].oc.output->count, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(pc[1].oc.output->buf), 8), std::string("12345\0\0\0", 8));
    EXPECT_EQ(proxy.outputQueueFirst, nullptr);
    write(1, "678");
    // The held buffer went to the queue first.
    ASSERT_NE(proxy.outputQueueFirst, nullptr);
    flush();
    // The 3 new bytes are padded to 4 on their own, and one switch event covers both buffers
    // because the client stays the same.
    EXPECT_EQ(written, switchTo(101) + std::string("12345\0\0\0", 8) + std::string("678\0", 4));
}

TEST_F(LbxIo, UncompressedOutputIsWrittenBetweenCompressionOffAndOn)
{
    ASSERT_EQ(LbxWriteUncompressed(&pc[1].client, 4, "raw!"), 4);
    EXPECT_EQ(pc[1].oc.output, nullptr);
    flush();
    EXPECT_EQ(written, switchTo(101) + "raw!");
    // The 8-byte switch event still goes out compressed; only the 4 raw bytes fall between off and
    // on.
    EXPECT_EQ(trail, "w8 off w4 on ");
}

TEST_F(LbxIo, OutputTheProxyCannotTakeStaysQueuedAndWaitsForWriting)
{
    write(1, "aaaabbbb");
    writeLimit = 10;
    flush();
    // The 10 bytes taken are the 8-byte switch event and the first two of the output.
    EXPECT_EQ(written, switchTo(101) + "aa");
    EXPECT_TRUE(FdSetHas(&ClientsWriteBlocked, kProxyFd));
    EXPECT_TRUE(AnyClientsWriteBlocked);
    writeLimit = -1;
    flush();
    // The second flush goes on with the remaining 6 bytes and repeats neither the event nor the
    // start of the output.
    EXPECT_EQ(written, switchTo(101) + "aaaabbbb");
    EXPECT_EQ(proxy.outputQueueFirst, nullptr);
}

TEST_F(LbxIo, AWriteErrorMarksTheProxyForClosing)
{
    write(1, "aaaa");
    writeErrno = EPIPE;
    flush();
    // The mark lands on the proxy's client, although the bytes came from another one.
    EXPECT_EQ(pc[0].client.noClientException, -1);
    EXPECT_NE(proxy.outputQueueFirst, nullptr);
}

TEST_F(LbxIo, OutputOfAClientThatLeftTheProxyIsDropped)
{
    write(1, "aaaa");
    // The client leaves after its output was accepted but before the flush, which then must write
    // neither the bytes nor a switch event for them.
    LbxClientTable[pc[1].client.index] = nullptr;
    flush();
    EXPECT_EQ(written, "");
}

TEST_F(LbxIo, AppendedInputBecomesReadableOnceARequestIsComplete)
{
    ClientPtr c = &pc[1].client;
    // Bytes 2 and 3 hold the length in 4-byte units, lowest byte first: 2 units are 8 bytes, so 6
    // bytes are not yet a request.
    const char request[8] = {9, 0, 2, 0, 'x', 'y', 'z', 'w'};
    ASSERT_TRUE(LbxAppendInput(c, request, 6));
    EXPECT_FALSE(FdSetHas(&ClientsWithInput, kProxyFd));
    ASSERT_TRUE(LbxAppendInput(c, request + 6, 2));
    EXPECT_TRUE(FdSetHas(&ClientsWithInput, kProxyFd));
    ASSERT_EQ(ReadRequestFromClient(c), 8);
    EXPECT_EQ(memcmp(c->requestBuffer, request, 8), 0);
    // More than a buffer's worth at once grows the storage.
    std::string big(8 * 4096, 'q');
    // A length of 32 * 256 = 8192 units, or 32768 bytes, which matches the string.
    big[0] = 9, big[1] = 0, big[2] = 0, big[3] = 32;
    ASSERT_TRUE(LbxAppendInput(c, big.data(), int(big.size())));
    c->bigRequests = 0;
    EXPECT_EQ(ReadRequestFromClient(c), 8 * 4096);
}

TEST_F(LbxIo, UnreadInputIsHandedToTheProxyStream)
{
    ClientPtr c = &pc[1].client;
    // The length of 1 unit covers 4 bytes, so the request ends just before the word that must be
    // handed on.
    ASSERT_TRUE(LbxAppendInput(c, "\x09\0\x01\0rest", 8));
    ASSERT_EQ(ReadRequestFromClient(c), 4);
    LbxHandInputToProxy(c, &proxy);
    EXPECT_EQ(stuffed, "rest");
}

TEST_F(LbxIo, LargeRequestsAreAssembledFromPieces)
{
    ClientPtr c = &pc[1].client;
    c->requestLength = 3;
    std::string whole(100, 0);
    for (int i = 0; i < 100; i++)
        whole[size_t(i)] = char(i);
    ASSERT_TRUE(LbxPrepareLargeRequest(c, 100));
    ASSERT_TRUE(LbxAppendLargeRequest(c, whole.data(), 60));
    // 60 + 41 is 101, one too many. The refused piece must leave no bytes behind, since the next
    // 40 are to complete the request exactly.
    EXPECT_FALSE(LbxAppendLargeRequest(c, whole.data(), 41)) << "beyond the announced size";
    ASSERT_TRUE(LbxAppendLargeRequest(c, whole.data() + 60, 40));
    EXPECT_EQ(LbxFinishLargeRequest(c), 100);
    // The length is kept in 4-byte units, so 100 bytes become 25.
    EXPECT_EQ(c->requestLength, 25u);
    EXPECT_EQ(std::string(static_cast<char *>(c->requestBuffer), 100), whole);

    // Incomplete: dropped, and the previous length stands.
    ASSERT_TRUE(LbxPrepareLargeRequest(c, 100));
    ASSERT_TRUE(LbxAppendLargeRequest(c, whole.data(), 60));
    // The 100 here is the earlier length of 25 units times 4, not the size announced for the
    // dropped request.
    EXPECT_EQ(LbxFinishLargeRequest(c), 100);
    EXPECT_EQ(pc[1].oc.largeRequest, nullptr);
    EXPECT_FALSE(LbxAppendLargeRequest(c, whole.data(), 4)) << "no large request";
    EXPECT_EQ(LbxFinishLargeRequest(c), 100);
}

void *noMemory(size_t)
{
    return nullptr;
}

TEST_F(LbxIo, OutOfMemoryMarksTheClientAndLeavesNothingHalfDone)
{
    // Empties the buffer store first, so the write below has to ask the allocator and meets the
    // failure.
    ResetOsBuffers();
    OsAllocatorFuncs saved = osAllocator;
    osAllocator.alloc = noMemory;
    EXPECT_EQ(LbxBufferClientOutput(&pc[1].client, &pc[1].oc, "abcd", 4, 0), -1);
    EXPECT_EQ(pc[1].client.noClientException, -1);
    EXPECT_EQ(pc[1].oc.output, nullptr);
    // Uses another client, so the mark just set on the first cannot be the cause of this refusal.
    EXPECT_FALSE(LbxPrepareLargeRequest(&pc[2].client, 100));
    EXPECT_EQ(pc[2].oc.largeRequest, nullptr);
    EXPECT_FALSE(LbxAppendInput(&pc[2].client, "abcd", 4));
    osAllocator = saved;
    EXPECT_EQ(proxy.outputQueueFirst, nullptr);
}

} // namespace
