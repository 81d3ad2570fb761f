/*
 * Replaces the allocator functions in osAllocator with recorders and checks what Xalloc, Xcalloc,
 * Xrealloc, Xfree and the XNF variants ask of them. The recorders note each size, count releases
 * and can be told to fail, while real memory still comes from malloc. The fixture installs them
 * before each test and puts the old functions back afterwards, also clearing Must_have_memory.
 * Fatal cases run as death tests, so the exit and the changed flag stay in the child process.
 */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/memory_seam.h"
#include "vantor/os.h"

namespace {

// Records what the wrappers ask of the allocator and fails on demand.
struct Recorder {
    std::vector<size_t> sizes;
    int freed = 0;
    bool fail = false;
};
Recorder rec;

void *recAlloc(size_t n)
{
    rec.sizes.push_back(n);
    return rec.fail ? nullptr : malloc(n);
}
void *recResize(void *p, size_t n)
{
    rec.sizes.push_back(n);
    return rec.fail ? nullptr : realloc(p, n);
}
void recRelease(void *p)
{
    rec.freed++;
    free(p);
}

class Memory : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = osAllocator;
        osAllocator = {.alloc = recAlloc, .resize = recResize, .release = recRelease};
        rec = {};
        Must_have_memory = 0;
    }
    void TearDown() override
    {
        osAllocator = saved;
        Must_have_memory = 0;
    }
    OsAllocatorFuncs saved;
};

TEST_F(Memory, SizesAreRoundedToFour)
{
    struct Case {
        long size;
        // The size must reach the allocator rounded up to a multiple of four: 5 becomes 8 and 13
        // becomes 16, while 4 and 12 stay.
        size_t asked;
    } cases[] = {{1, 4}, {4, 4}, {5, 8}, {12, 12}, {13, 16}};
    for (const Case &c : cases) {
        rec.sizes.clear();
        void *p = Xalloc(c.size);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(rec.sizes.size(), 1u);
        EXPECT_EQ(rec.sizes[0], c.asked) << "size " << c.size;
        Xfree(p);
    }
}

TEST_F(Memory, NonPositiveSizesGiveNullWithoutAsking)
{
    EXPECT_EQ(Xalloc(0), nullptr);
    EXPECT_EQ(Xalloc(-5), nullptr);
    EXPECT_EQ(XNFalloc(-1), nullptr);
    EXPECT_EQ(Xcalloc(0), nullptr);
    EXPECT_TRUE(rec.sizes.empty());
}

TEST_F(Memory, HugeSizeFailsInsteadOfWrapping)
{
    // Rounded up to a multiple of four this would be 0x80000000, one more than a signed 32-bit
    // value can hold.
    EXPECT_EQ(Xalloc(0x7fffffffL), nullptr);
}

TEST_F(Memory, CallocClearsTheSizeAsked)
{
    auto *p = static_cast<unsigned char *>(Xcalloc(10));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(p[i], 0);
    Xfree(p);
}

TEST_F(Memory, ReallocOfNullAllocatesAndToZeroFrees)
{
    void *p = Xrealloc(nullptr, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rec.sizes.back(), 12u);
    memset(p, 0xab, 10);
    p = Xrealloc(p, 100);
    ASSERT_NE(p, nullptr);
    // Offset 9 is the last of the ten bytes filled, so it must survive the growth to 100.
    EXPECT_EQ(static_cast<unsigned char *>(p)[9], 0xab);
    EXPECT_EQ(Xrealloc(p, 0), nullptr);
    // Only the release function counts here, so the resize to zero has to go through it and not
    // through recResize.
    EXPECT_EQ(rec.freed, 1);
}

TEST_F(Memory, NegativeReallocKeepsTheBlock)
{
    void *p = Xalloc(8);
    EXPECT_EQ(Xrealloc(p, -1), nullptr);
    // Null here does not mean the block is gone: the caller still owns it and frees it below.
    EXPECT_EQ(rec.freed, 0);
    Xfree(p);
}

TEST_F(Memory, FreeOfNullDoesNothing)
{
    Xfree(nullptr);
    EXPECT_EQ(rec.freed, 0);
}

TEST_F(Memory, FailureGivesNullUnlessMemoryIsRequired)
{
    rec.fail = true;
    EXPECT_EQ(Xalloc(16), nullptr);
    EXPECT_EQ(Xcalloc(16), nullptr);
    // Taken straight from malloc, because with rec.fail set Xalloc could not supply a block. The
    // failed resize leaves it to the test to free.
    void *keep = malloc(4);
    EXPECT_EQ(Xrealloc(keep, 64), nullptr);
    free(keep);
}

TEST_F(Memory, FailureIsFatalWhileMemoryIsRequired)
{
    rec.fail = true;
    EXPECT_EXIT(
        {
            Must_have_memory = 1;
            Xalloc(16);
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr("Fatal server error:\nOut of memory\n"));
    // Must_have_memory is still 0 in this process, as the line above set it only in its child, so
    // these calls must be fatal by themselves.
    EXPECT_EXIT(XNFalloc(16), ::testing::ExitedWithCode(1), ::testing::HasSubstr("Out of memory"));
    EXPECT_EXIT(XNFrealloc(nullptr, 16), ::testing::ExitedWithCode(1), ::testing::HasSubstr("Out of memory"));
}

} // namespace
