// Random allocation traffic over the fake break and mapping arena, with the
// heap's invariants and every block's contents checked as it runs.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "malloc_fake_memory.h"
#include "malloc_heap_check.h"
#include "os/malloc_core.h"

namespace {

// One allocation the test believes it owns. n is the size asked for, not the usable size, and seed
// alone determines the contents, so a check needs no copy of the bytes.
struct Block {
    unsigned char *p;
    size_t n;
    unsigned char seed;
};

unsigned char patternAt(unsigned char seed, size_t i)
{
    // i * 7 repeats every 256 bytes in a byte. The i >> 9 term adds one per 512 bytes, so contents
    // displaced by exactly 512 bytes are off by one and do not pass as intact.
    return static_cast<unsigned char>(seed + i * 7 + (i >> 9));
}

// Offsets that are written and checked: both ends fully, the middle sparsely.
template <class F>
void forCheckedOffsets(size_t n, F f)
{
    for (size_t i = 0; i < n; i++) {
        // Visits offsets 0 to 255, multiples of 509 in the middle, and the last 256. For n = 2000
        // the middle offsets are 509, 1018 and 1527, then the walk resumes at 1744. Each jump
        // stops one short of its target because the loop's i++ still follows, hence the - 1 and n
        // - 257.
        if (i >= 256 && i + 256 < n && i % 509 != 0) {
            i = (i / 509 + 1) * 509 - 1;
            if (i + 256 >= n)
                i = n - 257;
            continue;
        }
        f(i);
    }
}

void writeBlock(const Block &b)
{
    forCheckedOffsets(b.n, [&](size_t i) { b.p[i] = patternAt(b.seed, i); });
}

// The written bytes of b below limit, read at `at` (where b's contents are
// now).
bool blockIntact(const Block &b, size_t limit, const unsigned char *at = nullptr)
{
    // Contents are read at `at` but compared with b's size and seed, so the old record can verify
    // data that a realloc has already moved.
    const unsigned char *p = at ? at : b.p;
    bool ok = true;
    // Offsets at or above limit pass unread, which lets a shrunken block be checked only as far as
    // it still reaches.
    forCheckedOffsets(b.n, [&](size_t i) { ok = ok && (i >= limit || p[i] == patternAt(b.seed, i)); });
    return ok;
}

bool isMappedBlock(const void *p)
{
    // The flag is read from the chunk header in front of the block, so p must be a block that is
    // still allocated.
    return (AllocChunkOf(p)->size & kChunkMapped) != 0;
}

struct StressCase {
    uint32_t seed;
    bool mapsBelowBreak;
    bool noMappings; // every block lives in the heap, so the top is trimmed often
};

class MallocStress : public ::testing::TestWithParam<StressCase> {};

// Draws mostly small sizes: 55% are 1 to 128, 20% are 129 to 1028, 13% are 1024 to 9215, 7% are
// 9000 to 118999, 4% are 131000 to 430999, and 1% are zero.
size_t randomSize(std::mt19937 &rng)
{
    uint32_t r = rng() % 100;
    if (r < 55)
        return 1 + rng() % 128;
    if (r < 75)
        return 129 + rng() % 900;
    if (r < 88)
        return 1024 + rng() % 8192;
    if (r < 95)
        return 9000 + rng() % 110000;
    if (r < 99)
        return 131000 + rng() % 300000;
    return 0;
}

// live and liveBytes model what the allocator should hold. Each branch must change them together
// with its allocator call, because the census after every step is compared with them.
TEST_P(MallocStress, RegionInvariantsHoldAfterEveryOperation)
{
    FakeMemoryReset({.mapsBelowBreak = GetParam().mapsBelowBreak, .initialBreakOffset = 0});
    std::mt19937 rng(GetParam().seed);
    std::vector<Block> live;
    uint64_t liveBytes = 0;
    unsigned char nextSeed = 1;
    int failuresLeft = 0;
    // With noMappings set, mapping fails for the whole run, so the end of a failure period has to
    // restore this value and not plain false.
    fakeMemory.failMap = GetParam().noMappings;

    auto adopt = [&](void *p, size_t n) {
        Block b{static_cast<unsigned char *>(p), n, nextSeed++};
        ASSERT_GE(AllocUsableSize(p), n);
        writeBlock(b);
        live.push_back(b);
        liveBytes += n;
    };

    for (int op = 0; op < 12000; op++) {
        // The count drops before the operation runs, so a value of k leaves k - 1 operations under
        // failure: 20 covers 19 of them, and 1 is cleared before the next one starts.
        if (failuresLeft > 0 && --failuresLeft == 0) {
            fakeMemory.failBreak = false;
            fakeMemory.failMap = GetParam().noMappings;
        }
        uint32_t kind = rng() % 100;
        // Above 6 MiB of live requests every allocating kind becomes a free, so the total passes
        // the limit only by the operation that crossed it.
        bool tooFull = liveBytes > (6u << 20);
        if (tooFull && kind < 60)
            kind = 60 + rng() % 20; // free instead
        if (kind < 40) {
            size_t n = randomSize(rng);
            void *p = AllocMalloc(n);
            if (p) {
                adopt(p, n);
            } else {
                // Null is accepted only while the break is made to fail. A failing mapping alone
                // is no excuse.
                ASSERT_TRUE(fakeMemory.failBreak) << "op " << op << " malloc " << n;
            }
        } else if (kind < 45) {
            static constexpr size_t alignments[] = {8, 4096, 8192, 65536};
            size_t a = alignments[rng() % 4];
            size_t n = rng() % 3000;
            void *p = AllocMemalign(a, n);
            if (p) {
                // Alignments below 4096 are expected to be raised to 4096, so a request for 8 must
                // still give a multiple of 4096.
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % (a < 4096 ? 4096 : a), 0u);
                adopt(p, n);
            } else {
                ASSERT_TRUE(fakeMemory.failBreak) << "op " << op << " memalign " << a << " " << n;
            }
        } else if (kind < 50) {
            size_t count = 1 + rng() % 16;
            size_t size = 1 + rng() % 64;
            auto *p = static_cast<unsigned char *>(AllocCalloc(count, size));
            if (p) {
                // Reused chunks may still hold an earlier block's pattern, which is what makes
                // this check for zeros meaningful.
                for (size_t i = 0; i < count * size; i++)
                    ASSERT_EQ(p[i], 0) << "op " << op;
                adopt(p, count * size);
            } else {
                ASSERT_TRUE(fakeMemory.failBreak);
            }
        } else if (kind < 60 && !live.empty()) {
            size_t i = rng() % live.size();
            Block b = live[i];
            size_t n = randomSize(rng);
            ASSERT_TRUE(blockIntact(b, b.n)) << "op " << op;
            void *q = AllocRealloc(b.p, n);
            // A realloc to size 0 frees the block and returns null, so this case must be told
            // apart before null is taken as failure.
            if (n == 0) {
                ASSERT_EQ(q, nullptr);
                live.erase(live.begin() + i);
                liveBytes -= b.n;
            } else if (q) {
                // The seed is kept, so the old contents can be checked at the new address. The
                // block is then refilled, since a grown part is unwritten and the checked offsets
                // depend on the size.
                Block moved{static_cast<unsigned char *>(q), n, b.seed};
                ASSERT_GE(AllocUsableSize(q), n);
                ASSERT_TRUE(blockIntact(b, n, moved.p)) << "op " << op << " realloc " << b.n << "->" << n;
                writeBlock(moved);
                live[i] = moved;
                liveBytes += n;
                liveBytes -= b.n;
            } else {
                ASSERT_TRUE(fakeMemory.failBreak) << "op " << op;
                ASSERT_TRUE(blockIntact(b, b.n)) << "op " << op << " failed realloc changed the block";
            }
        } else if (kind < 97 && !live.empty()) {
            size_t i = rng() % live.size();
            Block b = live[i];
            ASSERT_TRUE(blockIntact(b, b.n)) << "op " << op;
            AllocFree(b.p);
            live.erase(live.begin() + i);
            liveBytes -= b.n;
        } else if (kind == 97) {
            ASSERT_EQ(AllocMallopt(200, 0), 0);
        } else if (kind == 98) {
            FakeOtherBreak(1 + rng() % 5000);
        } else if (kind == 99 && failuresLeft == 0) {
            fakeMemory.failBreak = true;
            fakeMemory.failMap = true;
            failuresLeft = 1 + rng() % 20;
        }

        HeapCensus census;
        std::string problem = HeapProblems(&census);
        ASSERT_EQ(problem, "") << "after op " << op << " (kind " << kind << ")";
        uint32_t heapBlocks = 0;
        for (const Block &b : live)
            heapBlocks += !isMappedBlock(b.p);
        // A chunk that was leaked or lost can leave the heap consistent in itself. Comparing the
        // used chunks with the model's unmapped blocks exposes it.
        ASSERT_EQ(census.usedChunks, heapBlocks) << "op " << op;
        ASSERT_EQ(allocState.mappedBlocks, live.size() - heapBlocks) << "op " << op;
        // Every block is read only on each 256th step. Blocks that are resized or freed are
        // checked at that moment anyway.
        if (op % 256 == 0) {
            for (const Block &b : live)
                ASSERT_TRUE(blockIntact(b, b.n)) << "op " << op;
        }
    }
    fakeMemory.failBreak = false;
    fakeMemory.failMap = false;
    for (const Block &b : live) {
        ASSERT_TRUE(blockIntact(b, b.n));
        AllocFree(b.p);
    }
    EXPECT_EQ(AllocMallopt(200, 0), 0);
    HeapCensus census;
    ASSERT_EQ(HeapProblems(&census), "");
    EXPECT_EQ(census.usedChunks, 0u);
    EXPECT_EQ(allocState.mappedBlocks, 0u);
}

// The output of std::mt19937 is fixed by the C++ standard, so a seed always yields the same random
// numbers. The cases combine both mapping placements with mappings allowed and refused.
INSTANTIATE_TEST_SUITE_P(Seeds, MallocStress, ::testing::Values(
    StressCase{1, false, false}, StressCase{2, false, false}, StressCase{3, true, false},
    StressCase{4, true, false}, StressCase{5, false, true}, StressCase{6, true, true},
    StressCase{20261221, false, false}));

} // namespace
