// Private indices and areas, the pixmap block and the scratch pixmap
// header, and the screen registration that sets up a screen's privates.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "dix_support.h"
#include "vantor/client.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"
#include "vantor/screen.h"
#include "vantor/window.h"

using dixtest::FailingAllocator;

namespace {

// A screen as AddScreen leaves it for the private registries.
struct TestScreen {
    // Zeroed, so no private index is known yet and the size arrays are null.
    ScreenRecord s = {};
    TestScreen()
    {
        // The totals start at the bare records, and registered words and areas are added on top.
        // totalGCSize is left at zero, so the GC test compares with the value it read first.
        s.totalWindowSize = sizeof(WindowRecord);
        s.totalPixmapSize = sizeof(PixmapRecord);
    }
    ~TestScreen()
    {
        // Arrays of kinds that a test did not register are still null, which free accepts.
        free(s.windowPrivateSizes);
        free(s.gcPrivateSizes);
        free(s.pixmapPrivateSizes);
    }
};

char *Bytes(void *p)
{
    return static_cast<char *>(p);
}

TEST(Privates, RecordThenOneWordPerIndexThenAreasInIndexOrder)
{
    TestScreen ts;
    ScreenRecord *s = &ts.s;
    ASSERT_TRUE(AllocatePixmapPrivate(s, 0, 8));
    ASSERT_TRUE(AllocatePixmapPrivate(s, 1, 0));
    ASSERT_TRUE(AllocatePixmapPrivate(s, 2, 12));
    // One word for each of the three indices, then the areas: 8 + 0 + 12 bytes.
    EXPECT_EQ(s->totalPixmapSize, sizeof(PixmapRecord) + 3 * sizeof(DevUnion) + 8 + 12);

    PixmapRecord *p = AllocatePixmap(s, 100);
    ASSERT_NE(p, nullptr);
    char *words = Bytes(p) + sizeof(PixmapRecord);
    EXPECT_EQ(Bytes(p->devPrivates), words);
    char *areas = words + 3 * sizeof(DevUnion);
    EXPECT_EQ(Bytes(p->devPrivates[0].ptr), areas);
    // An index of size 0 has a word but no area. Its pointer is null, and index 2's area starts
    // right after the 8 bytes of index 0.
    EXPECT_EQ(p->devPrivates[1].ptr, nullptr);
    EXPECT_EQ(Bytes(p->devPrivates[2].ptr), areas + 8);
    // The pixel room follows the areas and is usable to its end.
    char *data = Bytes(p) + s->totalPixmapSize;
    EXPECT_EQ(data, areas + 8 + 12);
    // The last of the 100 bytes asked for; a memory checker would catch a block that is too short
    // here.
    data[99] = 1;
    // Record, words, areas and pixels are one block, so a single free releases them all.
    free(p);
}

TEST(Privates, LargestRegisteredSizeWins)
{
    TestScreen ts;
    ScreenRecord *s = &ts.s;
    const uint32_t bare = s->totalWindowSize;
    ASSERT_TRUE(AllocateWindowPrivate(s, 0, 8));
    ASSERT_TRUE(AllocateWindowPrivate(s, 0, 16));
    ASSERT_TRUE(AllocateWindowPrivate(s, 0, 4));
    // The index's word is counted once although it was registered three times, and the area ends
    // at 16: the later 4 does not shrink it.
    EXPECT_EQ(s->totalWindowSize, bare + sizeof(DevUnion) + 16);
    EXPECT_EQ(s->windowPrivateSizes[0], 16u);
}

TEST(Privates, LaterIndexAddsOneWordPerIndexLearnt)
{
    TestScreen ts;
    ScreenRecord *s = &ts.s;
    ASSERT_TRUE(AllocateWindowPrivate(s, 0, 0));
    ASSERT_TRUE(AllocateWindowPrivate(s, 1, 0));
    const uint32_t before = s->totalWindowSize;
    ASSERT_TRUE(AllocateWindowPrivate(s, 5, 0));
    // Indices 0 and 1 are known, so registering 5 adds words for 2, 3, 4 and 5. The skipped ones
    // get size 0.
    EXPECT_EQ(s->totalWindowSize, before + 4 * sizeof(DevUnion));
    EXPECT_EQ(s->windowPrivateCount, 6);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(s->windowPrivateSizes[i], 0u);
}

TEST(Privates, FailedGrowthChangesNothing)
{
    TestScreen ts;
    ScreenRecord *s = &ts.s;
    const uint32_t bare = s->totalGCSize;
    bool ok;
    {
        // Allocations fail until this block ends; the result is carried out so that the checks run
        // with the usual allocator.
        FailingAllocator fail;
        ok = AllocateGCPrivate(s, 3, 8);
    }
    EXPECT_FALSE(ok);
    // Growth must be all or nothing: a raised count without a grown array would send later calls
    // past its end.
    EXPECT_EQ(s->gcPrivateCount, 0);
    EXPECT_EQ(s->totalGCSize, bare);
    // A size that would take the record past 2^31 bytes is refused too.
    EXPECT_FALSE(AllocateGCPrivate(s, 0, 0x80000000u));
    EXPECT_EQ(s->totalGCSize, bare);
}

TEST(Privates, IndicesRestartAtZeroAfterAReset)
{
    struct Kind {
        const char *name;
        int (*allocate)();
        void (*reset)();
    } kinds[] = {
        {"screen", AllocateScreenPrivateIndex, ResetScreenPrivates},
        {"window", AllocateWindowPrivateIndex, ResetWindowPrivates},
        {"gc", AllocateGCPrivateIndex, ResetGCPrivates},
        {"pixmap", AllocatePixmapPrivateIndex, ResetPixmapPrivates},
        {"client", AllocateClientPrivateIndex, ResetClientPrivates},
    };
    for (const Kind &k : kinds) {
        // The counters are shared by the whole process, so an earlier test may have moved them;
        // the reset at the end of the loop does the same service for the next test.
        k.reset();
        EXPECT_EQ(k.allocate(), 0) << k.name;
        EXPECT_EQ(k.allocate(), 1) << k.name;
        k.reset();
        EXPECT_EQ(k.allocate(), 0) << k.name;
        k.reset();
    }
    ResetColormapPrivates();
    // Stands apart from the table because it takes an init callback and so does not fit the
    // allocate signature.
    EXPECT_EQ(AllocateColormapPrivateIndex([](ColormapRecord *) { return TRUE; }), 0);
    ResetColormapPrivates();
    EXPECT_EQ(AllocateColormapPrivateIndex([](ColormapRecord *) { return TRUE; }), 0);
    ResetColormapPrivates();
}

TEST(Privates, ClientAreasAndTheirReset)
{
    ResetClientPrivates();
    // totalClientSize is global, unlike the per-screen totals, so it is checked both after the
    // reset at the start and after the last one.
    EXPECT_EQ(totalClientSize, sizeof(ClientRecord));
    int index = AllocateClientPrivateIndex();
    ASSERT_TRUE(AllocateClientPrivate(index, 24));
    EXPECT_EQ(totalClientSize, sizeof(ClientRecord) + sizeof(DevUnion) + 24);
    EXPECT_EQ(clientPrivateLen, 1);
    ResetClientPrivates();
    EXPECT_EQ(totalClientSize, sizeof(ClientRecord));
    EXPECT_EQ(clientPrivateLen, 0);
    EXPECT_EQ(clientPrivateSizes, nullptr);
}

// Indices passed to the init procedures, in call order; its size tells whether AddScreen got as
// far as calling one.
std::vector<int> initCalls;
int RecordInit(int index, ScreenRecord *, int, char **)
{
    initCalls.push_back(index);
    return TRUE;
}
int RefuseInit(int index, ScreenRecord *, int, char **)
{
    // Recorded before refusing, so a failed start still counts as a call.
    initCalls.push_back(index);
    return FALSE;
}

class Screens : public ::testing::Test {
protected:
    void SetUp() override
    {
        initCalls.clear();
        ResetScreenPrivates();
        screenInfo.numScreens = 0;
        screenInfo.arraySize = MAXSCREENS;
    }
    void TearDown() override
    {
        // Frees from the last screen back and clears each slot, because FailingInitLeavesNoTrace
        // expects to find a null one.
        while (screenInfo.numScreens > 0) {
            const int i = --screenInfo.numScreens;
            FreeScreen(screenInfo.screens[i]);
            screenInfo.screens[i] = nullptr;
        }
        // Done once no screen is left, as live screens have arrays sized by the index count.
        ResetScreenPrivates();
        screenInfo.numPixmapFormats = 0;
    }
};

TEST_F(Screens, ScreenPrivateIndexReachesEveryScreen)
{
    ASSERT_EQ(AllocateScreenPrivateIndex(), 0);
    ASSERT_EQ(AddScreen(RecordInit, 0, nullptr), 0);
    ScreenRecord *first = screenInfo.screens[0];
    ASSERT_NE(first->devPrivates, nullptr);
    // A marker to show that growing the array for the second index keeps what the first one holds.
    first->devPrivates[0].ptr = first;
    ASSERT_EQ(AllocateScreenPrivateIndex(), 1);
    ASSERT_EQ(AddScreen(RecordInit, 0, nullptr), 1);
    EXPECT_EQ(first->devPrivates[0].ptr, first);
    // The screen existed before index 1 did; its array was grown and the new word starts out null.
    EXPECT_EQ(first->devPrivates[1].ptr, nullptr);
    EXPECT_EQ(screenInfo.screens[1]->devPrivates[1].ptr, nullptr);
    int index;
    {
        FailingAllocator fail;
        index = AllocateScreenPrivateIndex();
    }
    EXPECT_EQ(index, -1);
    EXPECT_EQ(screenPrivateCount, 2);
    // The failed attempt used up no index: the count stayed at 2 and the next success returns 2.
    EXPECT_EQ(AllocateScreenPrivateIndex(), 2);
}

TEST_F(Screens, AddScreenSetsUpTheRecord)
{
    screenInfo.numPixmapFormats = 2;
    screenInfo.formats[0] = {1, 1, 32};
    screenInfo.formats[1] = {16, 16, 32};
    ASSERT_EQ(AddScreen(RecordInit, 0, nullptr), 0);
    ScreenRecord *s = screenInfo.screens[0];
    EXPECT_EQ(s->index, 0);
    EXPECT_EQ(s->myNum, 0);
    EXPECT_EQ(s->totalWindowSize, sizeof(WindowRecord));
    EXPECT_EQ(s->totalPixmapSize, sizeof(PixmapRecord));
    EXPECT_EQ(s->scratchGCFlags, 0xFFFFFFFFu);
    EXPECT_EQ(s->CreateScreenResources, nullptr);
    // At 16 bits per pixel a 32-bit unit holds 2 pixels: round up by 2 - 1 = 1, log2 is 1, and the
    // unit's 4 bytes give log2 2. At 1 bit per pixel it holds 32, hence 31 and 5.
    EXPECT_EQ(PixmapWidthPaddingInfo[16].padRoundUp, 1);
    EXPECT_EQ(PixmapWidthPaddingInfo[16].padPixelsLog2, 1);
    EXPECT_EQ(PixmapWidthPaddingInfo[16].padBytesLog2, 2);
    EXPECT_EQ(PixmapWidthPaddingInfo[1].padRoundUp, 31);
    EXPECT_EQ(PixmapWidthPaddingInfo[1].padPixelsLog2, 5);
}

TEST_F(Screens, SeventeenthScreenIsRefusedWithoutInit)
{
    for (int i = 0; i < MAXSCREENS; i++)
        ASSERT_EQ(AddScreen(RecordInit, 0, nullptr), i);
    EXPECT_EQ(AddScreen(RecordInit, 0, nullptr), -1);
    // Still MAXSCREENS calls, so the table was found full before init ran.
    EXPECT_EQ(initCalls.size(), static_cast<size_t>(MAXSCREENS));
}

TEST_F(Screens, FailingInitLeavesNoTrace)
{
    ASSERT_EQ(AddScreen(RecordInit, 0, nullptr), 0);
    EXPECT_EQ(AddScreen(RefuseInit, 0, nullptr), -1);
    // The slot used during init is given back, and the first screen stays.
    EXPECT_EQ(screenInfo.numScreens, 1);
    EXPECT_EQ(screenInfo.screens[1], nullptr);
}

// A screen whose pixmap procedures count what they do.
struct PixmapScreen {
    ScreenRecord s = {};
    // Static, because the screen's procedures are plain functions without an object. The
    // constructor resets all three, so use one PixmapScreen at a time.
    static inline int created = 0;
    static inline int destroyed = 0;
    static inline bool refuseModify = false;

    static PixmapRecord *Create(ScreenRecord *screen, int, int, int depth)
    {
        // No pixel room: the header's bits are supplied later through Modify.
        PixmapRecord *p = AllocatePixmap(screen, 0);
        if (!p)
            return nullptr;
        // Needed when the header is freed: FreeScratchPixmapHeader gets just the pixmap and has to
        // find the screen that keeps the spare.
        p->drawable.pScreen = screen;
        p->drawable.depth = static_cast<uint8_t>(depth);
        p->refcnt = 1;
        created++;
        return p;
    }
    static int Destroy(PixmapRecord *p)
    {
        destroyed++;
        free(p);
        return TRUE;
    }
    static int Modify(PixmapRecord *p, int w, int h, int depth, int, int pitch, void *bits)
    {
        // Refuses before changing a field, so the header stays as Create left it.
        if (refuseModify)
            return FALSE;
        p->drawable.width = static_cast<uint16_t>(w);
        p->drawable.height = static_cast<uint16_t>(h);
        p->drawable.depth = static_cast<uint8_t>(depth);
        p->devKind = pitch;
        // The bits belong to the caller; Destroy frees the header alone.
        p->devPrivate.ptr = bits;
        return TRUE;
    }
    PixmapScreen()
    {
        s.totalPixmapSize = sizeof(PixmapRecord);
        s.CreatePixmap = Create;
        s.DestroyPixmap = Destroy;
        s.ModifyPixmapHeader = Modify;
        created = destroyed = 0;
        refuseModify = false;
    }
};

TEST(ScratchPixmaps, SecondHeaderIsNewAndTheFirstFreedBecomesTheSpare)
{
    PixmapScreen ps;
    char image[64];
    PixmapRecord *a = GetScratchPixmapHeader(&ps.s, 4, 4, 8, 8, 4, image);
    // The first header is still in use, so there is no spare and a second one has to be created.
    PixmapRecord *b = GetScratchPixmapHeader(&ps.s, 2, 2, 8, 8, 4, image);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(PixmapScreen::created, 2);
    EXPECT_EQ(a->devPrivate.ptr, image);
    // The order decides the outcome: b comes back first and fills the empty spare slot, then a
    // finds it taken and is destroyed.
    FreeScratchPixmapHeader(b);
    FreeScratchPixmapHeader(a);
    EXPECT_EQ(ps.s.scratchPixmap, b);
    // A spare must not go on pointing at an image its user may free.
    EXPECT_EQ(b->devPrivate.ptr, nullptr);
    EXPECT_EQ(PixmapScreen::destroyed, 1);
    // The spare serves the next request.
    PixmapRecord *c = GetScratchPixmapHeader(&ps.s, 1, 1, 8, 8, 4, image);
    EXPECT_EQ(c, b);
    // Handing out the spare empties the slot, so the same header cannot be given out twice.
    EXPECT_EQ(ps.s.scratchPixmap, nullptr);
    FreeScratchPixmapHeader(c);
    FreeScratchPixmapHeader(nullptr);
    // FreeScratchPixmapsForScreen looks the screen up by number, so the local one is entered for
    // the call and taken out again before it goes out of scope.
    screenInfo.screens[0] = &ps.s;
    FreeScratchPixmapsForScreen(0);
    screenInfo.screens[0] = nullptr;
    EXPECT_EQ(ps.s.scratchPixmap, nullptr);
    // Matches the two headers created, so none is leaked.
    EXPECT_EQ(PixmapScreen::destroyed, 2);
}

TEST(ScratchPixmaps, RefusedHeaderIsNotLost)
{
    PixmapScreen ps;
    PixmapScreen::refuseModify = true;
    EXPECT_EQ(GetScratchPixmapHeader(&ps.s, 1, 1, 8, 8, 4, nullptr), nullptr);
    // The caller gets null and could not free the header, so it is kept as the screen's spare.
    EXPECT_NE(ps.s.scratchPixmap, nullptr);
    PixmapScreen::refuseModify = false;
    FreeScratchPixmapHeader(ps.s.scratchPixmap); // destroys: the screen has it as spare
    // The slot would otherwise still point at the header just destroyed.
    ps.s.scratchPixmap = nullptr;
}

// The pixmap total is computed in 64 bits: a size that does not fit in one
// allocation gives null instead of a short block.
TEST(AllocatePixmapFault, OversizedTotalGivesNullWithoutAllocating)
{
    TestScreen ts;
    ASSERT_TRUE(AllocatePixmapPrivate(&ts.s, 0, 64));
    // Static because the lambda below must convert to a plain function pointer and therefore
    // cannot capture.
    static long asked;
    asked = 0;
    OsAllocatorFuncs saved = osAllocator;
    osAllocator.alloc = [](size_t n) -> void * {
        asked++;
        return malloc(n);
    };
    const int64_t sizes[] = {
        INT32_MAX,                       // fits alone, not with the header
        INT32_MAX - sizeof(PixmapRecord), // likewise, once the privates are added
        int64_t(65535) * 262140,         // a 65535 x 65535 pixmap at 32 bits per pixel
        int64_t(1) << 32,                // would wrap to a tiny block in 32 bits
        -1,
    };
    for (int64_t size : sizes)
        EXPECT_EQ(AllocatePixmap(&ts.s, size), nullptr) << size;
    // Restored before the last allocation, which shows that an ordinary size still works with the
    // same privates.
    osAllocator = saved;
    // Zero requests: the sizes were refused by the computation, not by an allocator that failed.
    EXPECT_EQ(asked, 0);
    PixmapRecord *p = AllocatePixmap(&ts.s, 4096);
    ASSERT_NE(p, nullptr);
    free(p);
}

} // namespace
