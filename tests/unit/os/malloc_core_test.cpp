// The allocator core over the fake break and mapping arena.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "malloc_fake_memory.h"
#include "malloc_heap_check.h"
#include "os/malloc_core.h"

namespace {

// Checks the allocator core against a fake program break and fake mappings, so growth, failure and
// interference by others can be staged. Tests call the Alloc functions, then look at chunk
// headers, bins, the top marker and the counters in allocState. Each test starts from reset memory
// and ends with a walk over the heap that must find no problems. Expected sizes follow one rule:
// the request plus 4 bytes, rounded up to 16, and to whole pages once it passes 4096.
class MallocCore : public ::testing::Test {
protected:
    void SetUp() override { FakeMemoryReset(); }
    void TearDown() override { EXPECT_EQ(HeapProblems(), ""); }
};

uint32_t chunkSizeOf(void *p)
{
    return AllocChunkSize(AllocChunkOf(p));
}

bool mapped(void *p)
{
    return (AllocChunkOf(p)->size & kChunkMapped) != 0;
}

// Returns the last chunk of a bin, or null when it is empty. The bins are circular lists whose
// head lies in allocState, so an empty one points back to itself. The small bins tested here hold
// multiples of 16: bin 3 holds 48-byte chunks.
AllocChunk *binTail(uint32_t k)
{
    AllocChunk *head = &allocState.bins[k];
    return head->bk == head ? nullptr : head->bk;
}

// Compares the bin heads, the top and the counters. It does not look into the chunks, so a change
// confined to a block's contents or header goes unnoticed.
bool sameState(const AllocState &a, const AllocState &b)
{
    return memcmp(a.bins, b.bins, sizeof a.bins) == 0 && a.top == b.top && a.heapStart == b.heapStart &&
           a.trimThreshold == b.trimThreshold && a.countdown == b.countdown && a.arena == b.arena &&
           a.mappedBlocks == b.mappedBlocks && a.mappedBytes == b.mappedBytes;
}

bool binEmpty(uint32_t k)
{
    return binTail(k) == nullptr;
}

// Writes a pattern that repeats only after 256 bytes, because 7 and 256 share no factor. Contents
// moved by a shorter distance therefore fail in holds. Seed 9 gives 9, 16, 23 and so on.
void fill(void *p, size_t n, unsigned char seed)
{
    auto *b = static_cast<unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void *p, size_t n, unsigned char seed)
{
    auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++) {
        if (b[i] != static_cast<unsigned char>(seed + i * 7))
            return false;
    }
    return true;
}

// A request with the chunk it must get. For mapped blocks the chunk field is not checked and stays
// 0.
struct SizeCase {
    size_t request;
    uint32_t chunk;
    bool large;   // counted against the consolidation countdown
    bool isMapped;
};

class MallocChunkSize : public MallocCore, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MallocChunkSize, RequestTakesItsChunk)
{
    const SizeCase &c = GetParam();
    // Takes the first-call setup out of the measurement, since that sets the countdown itself.
    void *warm = AllocMalloc(1);
    int32_t before = allocState.countdown;
    void *p = AllocMalloc(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mapped(p), c.isMapped);
    if (!c.isMapped) {
        EXPECT_EQ(chunkSizeOf(p), c.chunk);
    }
    EXPECT_EQ(before - allocState.countdown, c.large ? 1 : 0);
    EXPECT_GE(AllocUsableSize(p), c.request);
    // Writes every requested byte, so a chunk that is too small would damage its neighbour's
    // header and show up in the heap walk.
    memset(p, 0x5A, c.request);
    EXPECT_EQ(HeapProblems(), "");
    AllocFree(p);
    AllocFree(warm);
}

// The rows sit on both sides of each limit. 12 + 4 fills 16 exactly, while 13 + 4 needs 32. The
// mapping limit is compared before page rounding: 131052 + 4 is 131056 and stays below 131072, but
// 131053 + 4 rounds up to 131072 and is mapped.
INSTANTIATE_TEST_SUITE_P(Sizes, MallocChunkSize, ::testing::Values(
    SizeCase{1, 16, false, false},
    SizeCase{12, 16, false, false},
    SizeCase{13, 32, false, false},
    SizeCase{1019, 1024, true, false},  // 1023 + 1 bytes: the first large chunk
    SizeCase{1020, 1024, true, false},
    SizeCase{4092, 4096, true, false},
    SizeCase{4093, 8192, true, false},  // 4112 bytes, rounded up to pages
    SizeCase{131052, 131072, true, false}, // largest chunk below 128 KiB stays in the heap
    SizeCase{131053, 0, false, true}));    // one byte more is mapped

TEST_F(MallocCore, FirstCallInitialises)
{
    // With no memory to be had the request fails, yet the state must be set up all the same, so
    // that a later call can succeed.
    fakeMemory.failBreak = true;
    EXPECT_EQ(AllocMalloc(10), nullptr);
    EXPECT_TRUE(allocState.initialised);
    EXPECT_EQ(__libc_malloc_initialized, 1);
    EXPECT_EQ(allocState.trimThreshold, 0x40000);
    EXPECT_EQ(allocState.countdown, 0x40000);
    EXPECT_EQ(allocState.arena, 0u);
}

TEST_F(MallocCore, MallocZeroGivesADistinctSmallestBlock)
{
    void *a = AllocMalloc(0);
    // Both blocks are live at once, so the second pointer must differ although no bytes were asked
    // for.
    void *b = AllocMalloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(chunkSizeOf(a), 16u);
    void *c = AllocCalloc(0, 8);
    EXPECT_NE(c, nullptr);
    for (void *p : {a, b, c})
        AllocFree(p);
}

TEST_F(MallocCore, ReallocOfNullAllocatesAndToZeroFrees)
{
    void *p = AllocRealloc(nullptr, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(chunkSizeOf(p), 48u);
    EXPECT_EQ(AllocRealloc(p, 0), nullptr);
    // The header can still be read after the free, because a small chunk stays in the heap.
    EXPECT_FALSE(AllocChunkOf(p)->size & kChunkInUse);
}

TEST_F(MallocCore, MappingHasItsOwnLengthAndTrailer)
{
    void *p = AllocMalloc(131053); // chunk 131072: mapping 131072 + 4096
    ASSERT_TRUE(mapped(p));
    struct mallinfo info = AllocMallinfo();
    EXPECT_EQ(info.hblks, 1);
    // 0x20000 for the chunk and 0x1000 on top make 0x21000.
    EXPECT_EQ(info.hblkhd, 0x21000);
    EXPECT_EQ(fakeMemory.lastMapLength, 0x21000u);
    AllocChunk *c = AllocChunkOf(p);
    // The chunk covers the mapping except for its last 32 bytes, which hold the trailer with the
    // chunk's address and the full length.
    EXPECT_EQ(c->size, (0x21000u - 32) | kChunkInUse | kChunkPrevInUse | kChunkMapped);
    auto *trailer = reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(c) + 0x21000 - 32);
    EXPECT_EQ(trailer[0], reinterpret_cast<uintptr_t>(c));
    EXPECT_EQ(trailer[1], 0x21000u);
    EXPECT_TRUE(FakeIsMapped(p, AllocUsableSize(p)));
    AllocFree(p);
    EXPECT_EQ(AllocMallinfo().hblks, 0);
    EXPECT_EQ(fakeMemory.liveMappings, 0u);
}

TEST_F(MallocCore, FailedMappingFallsBackToTheHeap)
{
    // A request of this size is tried as a mapping first. When that fails, the break must supply
    // it, and the chunk is then rounded to pages like other large heap chunks.
    fakeMemory.failMap = true;
    void *p = AllocMalloc(200000);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(mapped(p));
    EXPECT_EQ(chunkSizeOf(p), 200704u); // 200020 rounded up to pages
    AllocFree(p);
}

TEST_F(MallocCore, SmallMissSkipsOddBinsAndSplitsAroundTheBlock)
{
    void *a = AllocMalloc(60);      // leaves a free 64 in front of it
    void *b = AllocMalloc(60);      // takes that free 64
    void *guard1 = AllocMalloc(200);
    void *c = AllocMalloc(44);      // leaves a free 48 in bin 3
    void *guard2 = AllocMalloc(200);
    ASSERT_EQ(AllocChunkAt(AllocChunkOf(b), 64), AllocChunkOf(a));
    AllocChunk *free48 = binTail(3);
    ASSERT_NE(free48, nullptr);
    AllocFree(a);
    // Bins 1 and 2 must be empty, so that the 16-byte request misses its own bin and has to split
    // something larger.
    ASSERT_TRUE(binEmpty(1));
    ASSERT_TRUE(binEmpty(2));
    ASSERT_EQ(binTail(4), AllocChunkOf(a));

    void *p = AllocMalloc(12);
    AllocChunk *at = AllocChunkOf(a);
    // The 64 bytes become a free 16, the block of 16 and a free 32, in that order.
    EXPECT_EQ(AllocChunkOf(p), AllocChunkAt(at, 16));
    EXPECT_EQ(binTail(1), at);
    EXPECT_EQ(AllocChunkSize(at), 16u);
    EXPECT_EQ(binTail(2), AllocChunkAt(at, 32));
    EXPECT_EQ(AllocChunkSize(AllocChunkAt(at, 32)), 32u);
    EXPECT_EQ(binTail(3), free48); // a 48-byte chunk never serves a 16-byte request
    EXPECT_EQ(HeapProblems(), "");
    for (void *q : {p, b, guard1, c, guard2})
        AllocFree(q);
}

TEST_F(MallocCore, LargeBinTakesFirstCloseFitElseSmallest)
{
    // The guards between the three blocks stay allocated, so the freed chunks cannot merge and
    // keep their sizes.
    void *x = AllocMalloc(2200); // chunk 2208
    void *g1 = AllocMalloc(200);
    void *y = AllocMalloc(3000); // chunk 3008
    void *g2 = AllocMalloc(200);
    void *z = AllocMalloc(6000); // chunk 8192
    void *g3 = AllocMalloc(200);
    AllocFree(x);
    AllocFree(y);
    AllocFree(z);
    // Walking from the tail: z is too big by 1024 or more, y is not and is
    // taken at once although x would fit more closely.
    void *p = AllocMalloc(1981); // chunk 2000
    // For 2000 bytes z has 6192 to spare and y only 1008. x would leave just 208 but is not
    // reached.
    EXPECT_EQ(p, y);
    AllocFree(p);
    // Nothing is less than 1024 bytes too big for 1104: the smallest wins.
    void *q = AllocMalloc(1085);
    // For 1104 bytes the excess is 1104 in x, 1904 in y and 7088 in z, so no chunk passes the
    // limit and the smallest is used.
    EXPECT_EQ(q, x);
    AllocFree(q);
    for (void *g : {g1, g2, g3})
        AllocFree(g);
}

TEST_F(MallocCore, AdjacentSmallFreesStaySeparateUntilConsolidation)
{
    void *lead = AllocMalloc(200);
    void *a = AllocMalloc(60); // leaves a free 64 in front of it ...
    void *b = AllocMalloc(60); // ... which b takes
    void *tail = AllocMalloc(200);
    ASSERT_EQ(AllocChunkAt(AllocChunkOf(b), 64), AllocChunkOf(a));
    AllocFree(a);
    AllocFree(b);
    EXPECT_EQ(AllocChunkSize(AllocChunkOf(a)), 64u);
    EXPECT_EQ(AllocChunkSize(AllocChunkOf(b)), 64u);
    // Option 200 runs the consolidation pass on request and returns 0, the same value as an
    // unknown option.
    EXPECT_EQ(AllocMallopt(200, 1), 0);
    // b lies directly before a, so the merged chunk starts at b and measures 64 + 64.
    EXPECT_EQ(AllocChunkSize(AllocChunkOf(b)), 128u);
    EXPECT_EQ(HeapProblems(), "");
    AllocFree(lead);
    AllocFree(tail);
}

TEST_F(MallocCore, CountdownRunsTheConsolidationWhenItReachesZero)
{
    void *lead = AllocMalloc(200);
    void *a = AllocMalloc(60);
    void *b = AllocMalloc(60);
    void *tail = AllocMalloc(200);
    AllocFree(a);
    AllocFree(b);
    // Large requests and large frees both count down, and the counter is tested before it is
    // lowered. From 1, the request brings it to 0 and the following free finds it there.
    allocState.countdown = 1;
    void *big = AllocMalloc(2000);
    EXPECT_EQ(AllocChunkSize(AllocChunkOf(b)), 64u); // 1 before the decrement: no pass yet
    AllocFree(big);                                  // 0 before the decrement: the pass runs
    EXPECT_EQ(AllocChunkSize(AllocChunkOf(b)), 128u);
    EXPECT_EQ(allocState.countdown, 0x40000);
    AllocFree(lead);
    AllocFree(tail);
}

// Options 1 to 3 report success and the others 0, and none of those listed may change anything.
// Option 200 is left out because it does alter the heap.
struct MalloptCase {
    int option;
    int result;
};

class MallocMallopt : public MallocCore, public ::testing::WithParamInterface<MalloptCase> {};

TEST_P(MallocMallopt, ResultAndNoChange)
{
    void *p = AllocMalloc(100);
    void *q = AllocMalloc(3000);
    AllocFree(p);
    // Taken with one block freed and one in use, so that there is a bin entry and a live chunk
    // that a wrong option could disturb.
    AllocState before = allocState;
    EXPECT_EQ(AllocMallopt(GetParam().option, 12345), GetParam().result);
    EXPECT_TRUE(sameState(before, allocState));
    AllocFree(q);
}

INSTANTIATE_TEST_SUITE_P(Options, MallocMallopt, ::testing::Values(
    MalloptCase{1, 1}, MalloptCase{2, 1}, MalloptCase{3, 1},
    MalloptCase{4, 0}, MalloptCase{0, 0}, MalloptCase{-1, 0}, MalloptCase{199, 0}));

TEST_F(MallocCore, MemalignGivesPageAlignedBlocksAtLeast)
{
    // Alignments below a page are raised to 4096, so that is what the first two rows expect. The
    // blocks array below needs one slot for each row.
    struct { size_t alignment, n; uintptr_t expect; } cases[] = {
        {8, 100, 4096}, {8, 0, 4096}, {4096, 5000, 4096}, {16384, 64, 16384}, {8192, 300000, 8192},
    };
    void *blocks[5];
    int i = 0;
    for (auto &c : cases) {
        void *p = AllocMemalign(c.alignment, c.n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expect, 0u) << c.alignment;
        EXPECT_GE(AllocUsableSize(p), c.n);
        memset(p, 0x33, c.n);
        EXPECT_EQ(HeapProblems(), "") << c.alignment << " " << c.n;
        // The blocks stay allocated until the end, so each later row has to work around the
        // earlier ones.
        blocks[i++] = p;
    }
    void *v = AllocValloc(10);
    void *pv = AllocPvalloc(10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 4096, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % 4096, 0u);
    // The size is rounded up to a whole page, so even 10 bytes give 4096 usable ones.
    EXPECT_GE(AllocUsableSize(pv), 4096u);
    for (void *p : blocks)
        AllocFree(p);
    AllocFree(v);
    AllocFree(pv);
}

TEST_F(MallocCore, MemalignNextToFreeChunksKeepsTheHeapSound)
{
    void *a = AllocMalloc(600);
    void *b = AllocMalloc(600);
    AllocFree(a); // a free chunk precedes whatever b's neighbour becomes
    void *p = AllocMemalign(4096, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    // Looked at before the frees, while the pieces left over from cutting out the aligned block
    // are still in the heap.
    EXPECT_EQ(HeapProblems(), "");
    AllocFree(p);
    AllocFree(b);
}

TEST_F(MallocCore, MemalignRefusesAlignmentsThatAreNotMultiplesOfEight)
{
    // 4097 is not a multiple of 8. 5000 is 625 * 8 and is accepted although it is no power of two,
    // so the alignment cannot be done with a bit mask.
    EXPECT_EQ(AllocMemalign(4097, 10), nullptr);
    void *p = AllocMemalign(5000, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 5000, 0u);
    AllocFree(p);
}

TEST_F(MallocCore, CallocClearsAReusedChunk)
{
    void *p = AllocMalloc(100);
    memset(p, 0xAB, 100);
    AllocFree(p);
    auto *q = static_cast<unsigned char *>(AllocCalloc(4, 25));
    // The zeros prove something only if this is the chunk that was just filled with 0xAB, so
    // getting it back is a condition and not merely an expectation.
    ASSERT_EQ(q, p);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(q[i], 0);
    AllocFree(q);
}

// Sizes near 4 GiB give null instead of a tiny chunk.
TEST_F(MallocCore, SizeArithmeticThatWouldOverflowGivesNull)
{
    void *p = AllocMalloc(64);
    fill(p, 60, 9);
    uint32_t arena = allocState.arena;
    // With a 32-bit size_t, adding 4 to SIZE_MAX wraps to 3, and SIZE_MAX - 15 wraps to 0 only in
    // the rounding to 16. Each step of the size calculation needs its own guard.
    EXPECT_EQ(AllocMalloc(SIZE_MAX), nullptr);
    EXPECT_EQ(AllocMalloc(SIZE_MAX - 15), nullptr);
    EXPECT_EQ(AllocMalloc(0xFFFFFFE0u), nullptr);     // the page rounding overflows
    EXPECT_EQ(AllocMemalign(4096, SIZE_MAX - 4096), nullptr);
    // The two values add up to exactly 2 to the 32nd, so a plain sum would be 0.
    EXPECT_EQ(AllocMemalign(0x80000000u, 0x80000000u), nullptr);
    EXPECT_EQ(AllocPvalloc(SIZE_MAX), nullptr);
    // The product is 0x100010000. Cut to 32 bits it would be 0x10000, and the caller would get 64
    // KiB for a 4 GiB request.
    EXPECT_EQ(AllocCalloc(0x10000, 0x10001), nullptr);
    EXPECT_EQ(AllocRealloc(p, SIZE_MAX), nullptr);
    EXPECT_EQ(AllocRealloc(p, SIZE_MAX - 3), nullptr);
    EXPECT_TRUE(holds(p, 60, 9));
    // 64 + 4 rounds up to 80, and the refused reallocs must not have changed it.
    EXPECT_EQ(chunkSizeOf(p), 80u);
    // No mapping was made shorter than what it must hold.
    EXPECT_EQ(fakeMemory.liveMappings, 0u);
    // A heap growth larger than the break can move in one step is refused,
    // never passed on as a negative move.
    fakeMemory.failMap = true;
    char *brk = fakeMemory.brk;
    // With its overhead this rounds up to 0x80000000, one more than the largest positive 32-bit
    // step. The next request rounds to 0xFFFF1000, which as a signed step would lower the break by
    // 61440 bytes.
    EXPECT_EQ(AllocMalloc(0x7FFFF000u), nullptr);
    EXPECT_EQ(AllocMalloc(0xFFFF0000u), nullptr);
    EXPECT_EQ(fakeMemory.brk, brk);
    EXPECT_EQ(allocState.arena, arena);
    AllocFree(p);
}

TEST_F(MallocCore, FailingBreakGivesNullAndLeavesTheHeapSound)
{
    fakeMemory.failBreak = true;
    EXPECT_EQ(AllocMalloc(100), nullptr);
    // A failed first growth must not be counted, or the arena would include memory that was never
    // obtained.
    EXPECT_EQ(allocState.arena, 0u);
    fakeMemory.failBreak = false;
    void *p = AllocMalloc(100);
    ASSERT_NE(p, nullptr);
    fakeMemory.failBreak = true;
    // Both sources of memory now fail, so nothing below can succeed by falling back from one to
    // the other.
    fakeMemory.failMap = true;
    EXPECT_EQ(AllocMalloc(100000), nullptr);
    EXPECT_EQ(AllocMemalign(4096, 50000), nullptr);
    fill(p, 100, 3);
    EXPECT_EQ(AllocRealloc(p, 60000), nullptr);
    // A realloc that returns null leaves the old block to the caller, with its contents intact.
    EXPECT_TRUE(holds(p, 100, 3));
    AllocFree(p);
}

TEST_F(MallocCore, HeapGrowsInPlaceWhileNobodyElseMovesTheBreak)
{
    void *a = AllocMalloc(100);
    void *b = AllocMalloc(20000); // more than the first region holds
    // A marker without a predecessor means that there is one region, so the growth extended it and
    // did not start another.
    EXPECT_EQ(allocState.top->previous, nullptr);
    HeapCensus census;
    EXPECT_EQ(HeapProblems(&census), "");
    EXPECT_EQ(census.regions, 1u);
    AllocFree(b);
    AllocFree(a);
}

TEST_F(MallocCore, SomeoneElseMovingTheBreakStartsANewAlignedRegion)
{
    void *a = AllocMalloc(100);
    AllocMarker *firstMarker = allocState.top;
    uint32_t arena = allocState.arena;
    // Moves the break by 3 bytes, so the next region starts off the 16-byte grid. The 13 bytes of
    // padding expected below bring it back: 3 + 13 = 16.
    FakeOtherBreak(3);
    void *b = AllocMalloc(20000);
    ASSERT_NE(b, nullptr);
    HeapCensus census;
    ASSERT_EQ(HeapProblems(&census), "");
    EXPECT_EQ(census.regions, 2u);
    EXPECT_EQ(allocState.top->previous, firstMarker);
    EXPECT_EQ(allocState.top->pad, 13u);
    // The whole later region is free once b goes: it is given back at once.
    AllocFree(b);
    EXPECT_EQ(allocState.top, firstMarker);
    // The arena returns to its earlier value, so everything counted for the second region is taken
    // off again.
    EXPECT_EQ(allocState.arena, arena);
    AllocFree(a);
}

TEST_F(MallocCore, NoTrimWhenTheBreakNoLongerFollowsTheHeap)
{
    // Without mappings the large block has to come from the break, which places it at the top of
    // the heap.
    fakeMemory.failMap = true;
    void *a = AllocMalloc(100);
    void *big = AllocMalloc(400000);
    uint32_t arena = allocState.arena;
    FakeOtherBreak(4096);
    AllocFree(big);
    // The free would normally trim, as the next test shows. Here the break has moved on past the
    // heap, and lowering it would take away memory that belongs to someone else.
    EXPECT_EQ(allocState.arena, arena);
    AllocFree(a);
}

TEST_F(MallocCore, TrimmingTheTopLowersTheArena)
{
    fakeMemory.failMap = true;
    void *a = AllocMalloc(100);
    void *big = AllocMalloc(400000);
    uint32_t arena = allocState.arena;
    AllocFree(big);
    struct mallinfo info = AllocMallinfo();
    // The freed 400000 bytes exceed the trim threshold of 0x40000, which is 262144, so this single
    // free is enough to trim.
    EXPECT_LT(static_cast<uint32_t>(info.arena), arena);
    EXPECT_EQ(info.keepcost, 0);
    // The break must sit right behind the moved marker. The next growth can extend the region in
    // place only if the two meet.
    EXPECT_EQ(fakeMemory.brk, reinterpret_cast<char *>(allocState.top) + kMarkerSize);
    AllocFree(a);
}

TEST_F(MallocCore, TrimOfAWholePageMovesTheMarkerOntoTheChunk)
{
    void *a = AllocMalloc(3000);  // 3008 of the first 8176-byte chunk
    void *b = AllocMalloc(1068);  // 1072, leaving exactly 4096 at the top
    void *c = AllocMalloc(4092);  // takes those 4096 whole
    // Confirms the layout the test depends on: 8176 - 3008 - 1072 = 4096, so c reaches exactly to
    // the marker.
    ASSERT_EQ(reinterpret_cast<AllocMarker *>(AllocChunkAt(AllocChunkOf(c), 4096)), allocState.top);
    uint32_t arena = allocState.arena;
    allocState.trimThreshold = 0; // as after many untrimmed releases at the top
    AllocFree(c);
    // The freed chunk is exactly one page, so nothing remains between b and the marker, which
    // takes over c's old address.
    EXPECT_EQ(reinterpret_cast<AllocChunk *>(allocState.top), AllocChunkOf(c));
    EXPECT_EQ(allocState.arena, arena - 4096);
    // A trim also sets the threshold back to its starting value.
    EXPECT_EQ(allocState.trimThreshold, 0x40000);
    AllocFree(b);
    AllocFree(a);
}

TEST_F(MallocCore, ConsolidationMergesSmallChunksAndTrimsTheTop)
{
    fakeMemory.failMap = true;
    void *lead = AllocMalloc(200);
    std::vector<void *> blocks;
    // Each block takes a chunk of 112 bytes, 560000 in all, which is well above the 400000 that
    // must be given back.
    for (int i = 0; i < 5000; i++)
        blocks.push_back(AllocMalloc(100));
    for (void *p : blocks)
        AllocFree(p); // small chunks: no merging, no trimming
    uint32_t arena = allocState.arena;
    EXPECT_EQ(AllocMallopt(200, 0), 0);
    EXPECT_LT(allocState.arena, arena - 400000);
    HeapCensus census;
    ASSERT_EQ(HeapProblems(&census), "");
    EXPECT_EQ(census.regions, 1u);
    // Only lead is still in use; its small chunk must survive the pass that merges everything
    // around it.
    EXPECT_EQ(census.usedChunks, 1u);
    AllocFree(lead);
}

TEST_F(MallocCore, ConsolidationGivesBackAWholeLaterRegion)
{
    fakeMemory.failMap = true;
    void *lead = AllocMalloc(200);
    uint32_t arena = allocState.arena;
    AllocMarker *firstMarker = allocState.top;
    FakeOtherBreak(64); // the next growth starts a region of its own
    std::vector<void *> blocks;
    for (int i = 0; i < 3000; i++)
        blocks.push_back(AllocMalloc(100));
    // The 3000 blocks take 336000 bytes, far more than the first region has left. This makes sure
    // that the second region really exists before it is emptied.
    ASSERT_NE(allocState.top, firstMarker);
    for (void *p : blocks)
        AllocFree(p);
    EXPECT_EQ(AllocMallopt(200, 0), 0);
    EXPECT_EQ(allocState.top, firstMarker);
    EXPECT_EQ(allocState.arena, arena);
    AllocFree(lead);
}

TEST_F(MallocCore, MallinfoCountsChunksByClass)
{
    void *small = AllocMalloc(50);  // 64
    void *big = AllocMalloc(500);   // 512
    void *m = AllocMalloc(300000);
    struct mallinfo info = AllocMallinfo();
    EXPECT_GT(info.arena, 0);
    EXPECT_EQ(info.hblks, 1);
    // The 64-byte chunk counts as small and the 512-byte one as ordinary. The bounds are minimums,
    // so the test does not depend on exact totals.
    EXPECT_GE(info.usmblks, 64);
    EXPECT_GE(info.uordblks, 512);
    // Used and free chunks of both classes plus the marker must add up to the region size stored
    // at the top. A chunk counted twice or left out breaks the sum. The mapped block is not part
    // of it.
    EXPECT_EQ(static_cast<uint32_t>(info.usmblks + info.fsmblks + info.uordblks + info.fordblks) + kMarkerSize,
              allocState.top->size & ~kChunkFlags);
    EXPECT_EQ(info.keepcost, 0);
    AllocFree(small);
    AllocFree(big);
    AllocFree(m);
}

TEST_F(MallocCore, PointersNotAboveTheHeapStartAreIgnored)
{
    void *p = AllocMalloc(100);
    // Imitates a block that is not the allocator's. A chunk begins 8 bytes before its pointer and
    // has its size in the second word, so 0x60 would be read as the size.
    static uint32_t outside[4] = {0, 0x60, 0, 0};
    // The test means something only if the static array lies below the heap, so this is checked
    // first.
    ASSERT_LT(reinterpret_cast<char *>(&outside[2]), allocState.heapStart);
    AllocState before = allocState;
    AllocFree(&outside[2]);
    EXPECT_TRUE(sameState(before, allocState));
    // The foreign block is neither resized nor written to; the caller simply gets a new one.
    void *q = AllocRealloc(&outside[2], 20);
    EXPECT_NE(q, nullptr);
    EXPECT_EQ(outside[1], 0x60u);
    AllocFree(q);
    AllocFree(p);
}

// Mapped blocks below the program break are still recognised by their mark.
class MallocMapsBelowBreak : public MallocCore {
protected:
    // Sets up the memory with mappings placed below the break. The heap check in TearDown is
    // inherited.
    void SetUp() override { FakeMemoryReset({.mapsBelowBreak = true}); }
};

TEST_F(MallocMapsBelowBreak, FreeUnmapsAMappingBelowTheHeapStart)
{
    // Brings the heap into being first, so that heapStart has a value the mapping can be compared
    // with.
    void *small = AllocMalloc(16);
    void *p = AllocMalloc(200000);
    ASSERT_TRUE(mapped(p));
    ASSERT_LT(static_cast<char *>(p), allocState.heapStart);
    // Pointers below the heap start are otherwise ignored by free, so the mapped mark has to be
    // looked at before the address is.
    AllocFree(p);
    EXPECT_EQ(fakeMemory.liveMappings, 0u);
    EXPECT_EQ(AllocMallinfo().hblks, 0);
    AllocFree(small);
}

TEST_F(MallocMapsBelowBreak, ReallocKeepsTheContentsOfAMappingBelowTheHeapStart)
{
    void *small = AllocMalloc(16);
    void *p = AllocMalloc(200000);
    ASSERT_LT(static_cast<char *>(p), allocState.heapStart);
    fill(p, 200000, 77);
    EXPECT_EQ(AllocRealloc(p, 150000), p); // mapped blocks never shrink
    // The larger size needs a new mapping. The contents move over and the old one is released,
    // which leaves exactly one live.
    void *q = AllocRealloc(p, 500000);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(holds(q, 200000, 77));
    EXPECT_EQ(fakeMemory.liveMappings, 1u);
    void *r = AllocRealloc(q, 100);
    EXPECT_EQ(r, q);
    // A mapped chunk gives up 8 bytes to overhead, where a heap chunk gives up 4: a 16-byte one
    // serves a request for 12.
    EXPECT_EQ(AllocUsableSize(q), AllocChunkSize(AllocChunkOf(q)) - 8);
    AllocFree(q);
    EXPECT_EQ(fakeMemory.liveMappings, 0u);
    AllocFree(small);
}

TEST_F(MallocMapsBelowBreak, MemalignedMappingBelowTheHeapStartIsFreed)
{
    void *small = AllocMalloc(16);
    void *p = AllocMemalign(65536, 200000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 65536, 0u);
    ASSERT_TRUE(mapped(p));
    // Alignment must not push the end of the block past the mapping, so the whole requested range
    // is checked.
    EXPECT_TRUE(FakeIsMapped(p, 200000));
    // The chunk starts 8 bytes before an aligned address, so it cannot be where the page-aligned
    // mapping starts. Free has to find the real start and length to release it all.
    AllocFree(p);
    EXPECT_EQ(fakeMemory.liveMappings, 0u);
    AllocFree(small);
}

// A realloc that cannot grow must leave the block where it was, even when a
// free chunk lies before it.
TEST_F(MallocCore, ReallocThatFailsLeavesTheBlockHeaderInPlace)
{
    void *a = AllocMalloc(392);  // 400
    void *b = AllocMalloc(196);  // 208
    void *c = AllocMalloc(196);  // nothing free after b
    AllocFree(a);
    fill(b, 196, 41);
    AllocChunk *header = AllocChunkOf(b);
    uint32_t sizeWord = header->size;
    fakeMemory.failBreak = true;
    fakeMemory.failMap = true;
    // Even together with the free 400 bytes before it, b would have only 608, so the realloc needs
    // new memory and gets none.
    EXPECT_EQ(AllocRealloc(b, 20000), nullptr);
    // Compares the whole size word, flags included, because a half-finished merge with the chunk
    // before would change it.
    EXPECT_EQ(header->size, sizeWord);
    EXPECT_TRUE(holds(b, 196, 41));
    EXPECT_EQ(HeapProblems(), "");
    fakeMemory.failBreak = false;
    AllocFree(b);
    EXPECT_EQ(HeapProblems(), "");
    AllocFree(c);
}

TEST_F(MallocCore, ReallocMergesBackwardsWhenThatFits)
{
    void *a = AllocMalloc(392);  // 400
    void *b = AllocMalloc(196);  // 208
    void *c = AllocMalloc(196);
    AllocFree(a);
    fill(b, 196, 5);
    void *q = AllocRealloc(b, 500); // 512 fits in 400 + 208
    // The result starts where a did, so the contents have moved down by 400 bytes and the caller's
    // old pointer is no longer valid.
    EXPECT_EQ(q, a);
    EXPECT_TRUE(holds(q, 196, 5));
    EXPECT_EQ(HeapProblems(), "");
    AllocFree(q);
    AllocFree(c);
}

TEST_F(MallocCore, ReallocGrowsForwardAndShrinksInPlace)
{
    void *a = AllocMalloc(300);
    fill(a, 300, 17);
    void *grown = AllocRealloc(a, 3000);
    EXPECT_EQ(grown, a); // the free rest of the region follows it
    EXPECT_TRUE(holds(grown, 300, 17));
    void *shrunk = AllocRealloc(grown, 20);
    EXPECT_EQ(shrunk, a);
    // 20 + 4 rounds up to 32. The rest of the chunk is split off and the block does not move.
    EXPECT_EQ(chunkSizeOf(shrunk), 32u);
    EXPECT_TRUE(holds(shrunk, 20, 17));
    AllocFree(shrunk);
}

TEST_F(MallocCore, ReallocMovesWhenNothingAroundIsFree)
{
    void *a = AllocMalloc(200);
    // Takes up the room that a could otherwise grow into, as it does in the test above, and so
    // forces a move.
    void *guard = AllocMalloc(200);
    fill(a, 100, 99);
    void *q = AllocRealloc(a, 2000);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, a);
    EXPECT_TRUE(holds(q, 100, 99));
    // After the copy the old chunk must have been freed, or every move would lose a block.
    EXPECT_FALSE(AllocChunkOf(a)->size & kChunkInUse);
    AllocFree(q);
    AllocFree(guard);
}

} // namespace
