// Region operations on hand-made cases: the forms results take, the block
// growth and shrinking rules, the coordinate limits and the memory rules.
#include <limits.h>
#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "os/memory_seam.h"
#include "region_support.h"

using regiontest::boxesOf;
using regiontest::isBanded;
using regiontest::setRegion;

namespace {

// The casts are needed because braces reject an implicit narrowing from int. Callers must pass
// values that fit 16 bits.
BoxRecord box(int x1, int y1, int x2, int y2)
{
    return {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
}

// Owns a region for the length of a scope, so a test can leave early without freeing anything by
// hand. The boxes must already be banded and coalesced, since setRegion stores them as given.
struct Region {
    RegionRecord r;
    explicit Region(std::vector<BoxRecord> boxes = {}, int reserve = 0) { setRegion(&r, boxes, reserve); }
    ~Region() { miRegionFreeData(&r); }
    // Lets &a be passed straight to the region functions. It yields the inner record, not the
    // address of the wrapper.
    RegionRecord *operator&() { return &r; }
};

TEST(Region, TouchingBoxesJoinIntoOne)
{
    // The first pair is stacked and joins by coalescing two bands; the second lies side by side
    // and joins within one band.
    struct Case {
        BoxRecord a, b, want;
    } cases[] = {
        {box(0, 0, 10, 5), box(0, 5, 10, 10), box(0, 0, 10, 10)},
        {box(0, 0, 5, 10), box(5, 0, 10, 10), box(0, 0, 10, 10)},
    };
    for (const Case &c : cases) {
        Region a({c.a}), b({c.b}), u;
        miUnion(&u, &a, &b);
        // A region of one box has no block: data is null and the box is held in the extents.
        EXPECT_EQ(u.r.data, nullptr);
        EXPECT_TRUE(u.r.extents == c.want);
    }
}

TEST(Region, SubtractingAHoleGivesFourBoxesInThreeBands)
{
    Region m({box(0, 0, 10, 10)}), s({box(2, 2, 4, 4)}), d;
    miSubtract(&d, &m, &s);
    // The hole splits rows 2 to 4 into columns 0 to 2 and 4 to 10, while the rows above and below
    // keep their full width. The middle band therefore sets the maximum of 2.
    std::vector<BoxRecord> want = {box(0, 0, 10, 2), box(0, 2, 2, 4), box(4, 2, 10, 4), box(0, 4, 10, 10)};
    EXPECT_EQ(boxesOf(&d), want);
    EXPECT_TRUE(isBanded(&d));
    EXPECT_EQ(miFindMaxBand(&d), 2);
}

TEST(Region, EmptyResultsUseTheSharedBlock)
{
    Region holed({box(0, 0, 10, 2), box(0, 2, 2, 4), box(4, 2, 10, 4), box(0, 4, 10, 10)});
    Region left({box(0, 0, 5, 5)}), right({box(5, 0, 9, 5)});
    Region self(boxesOf(&holed)), apart, touch(boxesOf(&holed));
    // All three arguments are the same record, which starts out with a block of its own.
    miSubtract(&self, &self, &self);
    EXPECT_EQ(self.r.data, &miEmptyData);
    EXPECT_TRUE(isBanded(&self));
    // Right and bottom edges are exclusive: left ends at 5 and right begins at 5, so they share no
    // pixel.
    miIntersect(&apart, &left, &right);
    EXPECT_EQ(apart.r.data, &miEmptyData);
    EXPECT_TRUE(isBanded(&apart));
    Region edge({box(10, 0, 20, 10)});
    // Here the result is also a source with several boxes, and the other operand merely touches
    // its extents at x = 10.
    miIntersect(&touch, &touch, &edge);
    EXPECT_EQ(touch.r.data, &miEmptyData);
    EXPECT_TRUE(isBanded(&touch));
    EXPECT_FALSE(miRegionHasBoxes(&touch));
}

TEST(Region, OperationsWithItselfCopy)
{
    std::vector<BoxRecord> boxes = {box(0, 0, 4, 2), box(6, 0, 8, 2), box(0, 2, 8, 3)};
    Region a(boxes), u, i;
    miUnion(&u, &a, &a);
    miIntersect(&i, &a, &a);
    EXPECT_EQ(boxesOf(&u), boxes);
    EXPECT_EQ(boxesOf(&i), boxes);
    // The copy must have its own block, or freeing both regions would release the same memory
    // twice.
    EXPECT_NE(u.r.data, a.r.data);
    // A source that is also the result stays readable to the end.
    Region b({box(2, 1, 7, 5)});
    miUnion(&a, &a, &b);
    EXPECT_TRUE(isBanded(&a));
    // Row 1 becomes 0 to 8, because 2 to 7 bridges the gap between 4 and 6. Row 2 already is 0 to
    // 8, so the two coalesce into one band; rows 3 and 4 come from b alone.
    std::vector<BoxRecord> want = {box(0, 0, 4, 1), box(6, 0, 8, 1), box(0, 1, 8, 3), box(2, 3, 7, 5)};
    EXPECT_EQ(boxesOf(&a), want);
}

TEST(Region, AppendAndValidateReportOverlap)
{
    // The cases are a true overlap, neighbours that share just an edge, and the same neighbours
    // appended in the wrong order. Touching must not count as overlap.
    struct Case {
        BoxRecord a, b;
        bool overlap;
        std::vector<BoxRecord> want;
    } cases[] = {
        {box(0, 0, 10, 10), box(5, 5, 15, 15), true,
         {box(0, 0, 10, 5), box(0, 5, 15, 10), box(5, 10, 15, 15)}},
        {box(0, 0, 5, 10), box(5, 0, 10, 10), false, {box(0, 0, 10, 10)}},
        {box(5, 0, 10, 10), box(0, 0, 5, 10), false, {box(0, 0, 10, 10)}},
    };
    for (const Case &c : cases) {
        Region dst, a({c.a}), b({c.b});
        miRegionAppend(&dst, &a);
        miRegionAppend(&dst, &b);
        int overlap = -1;
        miRegionValidate(&dst, &overlap);
        EXPECT_EQ(overlap, c.overlap);
        EXPECT_EQ(boxesOf(&dst), c.want);
        EXPECT_TRUE(isBanded(&dst));
    }
    // Union itself never reports overlap.
    Region a({box(0, 0, 10, 10)}), b({box(5, 5, 15, 15)}), u;
    miUnion(&u, &a, &b);
    EXPECT_EQ(boxesOf(&u), cases[0].want);
}

TEST(Region, ValidateMergesManyPartialRegions)
{
    // Boxes that share y1 but not y2 cannot share a banded region: each
    // needs its own, and the pairwise unions bring them back together.
    regiontest::Bitmap want(0, 0, 64, 32);
    Region dst;
    for (int k = 0; k < 13; k++) {
        // k = 0 gives columns 60 to 63 and rows 0 to 3, k = 12 gives columns 12 to 15 and rows 0
        // to 15. The pieces arrive from right to left, one column apart, and do not overlap each
        // other.
        Region piece({box(60 - 4 * k, 0, 63 - 4 * k, 3 + k)});
        want.fill(60 - 4 * k, 0, 63 - 4 * k, 3 + k);
        miRegionAppend(&dst, &piece);
    }
    // Row 1 is covered by all thirteen pieces, so this box overlaps each of them and also fills
    // the gaps between them in that row.
    Region wide({box(0, 1, 64, 2)});
    want.fill(0, 1, 64, 2);
    miRegionAppend(&dst, &wide);
    int overlap = -1;
    miRegionValidate(&dst, &overlap);
    EXPECT_EQ(overlap, 1);
    EXPECT_TRUE(regiontest::covers(&dst, want));
}

TEST(Region, TranslateClampsToTheLimits)
{
    // In the first case the edges move to 32765 and 32772, and the right one is cut to 32767. In
    // the fourth the left edge would be -32775 and is cut to -32767. The INT_MAX case would
    // overflow if the shift were simply added to an int edge of 10.
    struct Case {
        BoxRecord in;
        int dx, dy;
        bool empty;
        BoxRecord want;
    } cases[] = {
        {box(32760, 0, 32767, 10), 5, 0, false, box(32765, 0, 32767, 10)},
        {box(0, 0, 10, 10), 40000, 0, true, {}},
        {box(0, 0, 10, 10), 0, -40000, true, {}},
        {box(-32760, -5, -32750, 5), -15, 0, false, box(-32767, -5, -32765, 5)},
        {box(0, 0, 10, 10), INT_MAX, INT_MIN, true, {}},
        // Ends exactly on a limit: nothing is left, and no empty box stays.
        {box(0, 0, 10, 10), 32767, 0, true, {}},
        {box(0, 0, 10, 10), -32777, 0, true, {}},
    };
    for (const Case &c : cases) {
        Region r({c.in});
        miTranslateRegion(&r, c.dx, c.dy);
        EXPECT_TRUE(isBanded(&r)) << c.dx << "," << c.dy;
        EXPECT_EQ(!miRegionHasBoxes(&r), c.empty) << c.dx << "," << c.dy;
        if (!c.empty) {
            EXPECT_EQ(r.r.data, nullptr);
            EXPECT_TRUE(r.r.extents == c.want);
        } else {
            EXPECT_EQ(r.r.data, &miEmptyData);
        }
    }
}

TEST(Region, Translate40000RightEmptiesAManyBoxRegion)
{
    Region r({box(0, 0, 4, 2), box(6, 0, 8, 2), box(0, 2, 8, 3)});
    // Even the leftmost edge, 0, lands beyond 32767, so no box survives, and the result must be
    // the shared block rather than an owned block with a count of zero.
    miTranslateRegion(&r, 40000, 0);
    EXPECT_EQ(r.r.data, &miEmptyData);
    EXPECT_TRUE(isBanded(&r));
}

TEST(Region, TranslateCutsBoxesAndCoalescesWhatBecomesEqual)
{
    // Once the right-hand boxes leave the limit the two bands are alike.
    Region r({box(0, 0, 10, 5), box(100, 0, 110, 5), box(0, 5, 10, 10)});
    // The box at 100 would start at 32800 and disappears. What remains is columns 32700 to 32710
    // in rows 0 to 5 and 5 to 10, which must become one box without a block.
    miTranslateRegion(&r, 32700, 0);
    std::vector<BoxRecord> want = {box(32700, 0, 32710, 10)};
    EXPECT_EQ(boxesOf(&r), want);
    EXPECT_EQ(r.r.data, nullptr);
}

TEST(Region, RectInTellsOutInAndPart)
{
    Region empty, one({box(0, 0, 10, 10)}), bands({box(0, 0, 10, 5), box(0, 8, 10, 12)});
    BoxRecord any = box(0, 0, 5, 5);
    EXPECT_EQ(miRectIn(&empty, &any), 0);
    // gap lies inside the extents but between the two bands, so the extents alone cannot give the
    // answer. straddle starts in the first band, crosses the gap and ends in the second, hence
    // partly inside.
    BoxRecord inner = box(2, 2, 5, 5), straddle = box(2, 3, 5, 10), within = box(1, 8, 9, 12), gap = box(0, 5, 10, 8);
    EXPECT_EQ(miRectIn(&one, &inner), 1);
    EXPECT_EQ(miRectIn(&bands, &straddle), 2);
    EXPECT_EQ(miRectIn(&bands, &within), 1);
    EXPECT_EQ(miRectIn(&bands, &gap), 0);
}

TEST(Region, FindMaxBandOfTheSimpleForms)
{
    Region empty, one({box(0, 0, 1, 1)});
    EXPECT_EQ(miFindMaxBand(&empty), 0);
    EXPECT_EQ(miFindMaxBand(&one), 1);
}

TEST(Region, FromRectsDropsEmptyAndClampsLongRectangles)
{
    // The third rectangle would reach 32860 and 65545, and both edges are cut to 32767. The fourth
    // ends exactly at -32768 + 65535 = 32767 and keeps its size. The list is out of y order, which
    // 6 allows.
    xRectangle rects[] = {{0, 0, 0, 5}, {0, 0, 5, 0}, {32760, 10, 100, 65535}, {-32768, 0, 65535, 1}};
    RegionRecord *r = miRegionFromRects(4, rects, 6);
    std::vector<BoxRecord> want = {box(-32768, 0, 32767, 1), box(32760, 10, 32767, 32767)};
    EXPECT_EQ(boxesOf(r), want);
    EXPECT_TRUE(isBanded(r));
    miRegionDestroy(r);

    // Passes just the first two rectangles, which have no area, so the region is empty.
    r = miRegionFromRects(2, rects, 6);
    EXPECT_EQ(r->data, &miEmptyData);
    miRegionDestroy(r);
}

TEST(Region, FromRectsBandedKeepsTheGivenOrder)
{
    xRectangle rects[] = {{0, 0, 3, 2}, {5, 0, 3, 2}, {0, 4, 8, 1}};
    RegionRecord *r = miRegionFromRects(3, rects, 18);
    std::vector<BoxRecord> want = {box(0, 0, 3, 2), box(5, 0, 8, 2), box(0, 4, 8, 5)};
    EXPECT_EQ(boxesOf(r), want);
    EXPECT_TRUE(isBanded(r));
    miRegionDestroy(r);

    // Sorted by y then x but overlapping, which ordering 14 permits; the result is their union in
    // three bands.
    xRectangle overlapping[] = {{0, 0, 10, 10}, {5, 5, 10, 10}};
    r = miRegionFromRects(2, overlapping, 14);
    std::vector<BoxRecord> unionBoxes = {box(0, 0, 10, 5), box(0, 5, 15, 10), box(5, 10, 15, 15)};
    EXPECT_EQ(boxesOf(r), unionBoxes);
    miRegionDestroy(r);
}

TEST(Region, ClipSpansToOneBoxWithHugeWidths)
{
    Region one({box(10, 0, 20, 5)});
    // The first span is cut to columns 10 to 20 and the second fits whole. Row 5 is just below the
    // box, whose bottom edge is exclusive, and the last span has a negative width, so two pieces
    // come out.
    xPoint starts[] = {{0, 1}, {15, 2}, {12, 5}, {11, 4}};
    int widths[] = {INT_MAX, 3, 4, -4};
    xPoint out[4];
    int outWidths[4];
    ASSERT_EQ(miClipSpans(&one, starts, widths, 4, out, outWidths, 0), 2);
    EXPECT_EQ(out[0].x, 10);
    EXPECT_EQ(out[0].y, 1);
    EXPECT_EQ(outWidths[0], 10);
    EXPECT_EQ(out[1].x, 15);
    EXPECT_EQ(outWidths[1], 3);
}

// ---- box block growth and shrinking ----

TEST(Region, OneBoxAtATimeDoublesThenGrowsByATenth)
{
    Region r({box(0, 0, 1, 1)});
    std::vector<int> caps;
    // Box i is added when i boxes are present, so the loop ends with 619 boxes, just before
    // another growth would be due.
    for (int i = 1; i < 619; i++) {
        if (!r.r.data || r.r.data->capacity <= r.r.data->boxCount) {
            // The first call also gives the one-box region its block, so data can be used on the
            // lines that follow.
            miRectAlloc(&r, 1);
            caps.push_back(r.r.data->capacity);
        }
        // Writes past the current count directly and leaves the extents stale; this test looks at
        // capacities alone.
        RegionBoxes(&r)[r.r.data->boxCount++] = box(0, 2 * i, 1, 2 * i + 1);
    }
    // Capacity doubles up to 512, then grows by a tenth rounded down: 512 + 51 = 563 and 563 + 56
    // = 619.
    std::vector<int> want = {2, 4, 8, 16, 32, 64, 128, 256, 512, 563, 619};
    EXPECT_EQ(caps, want);
}

// Stripes of rows, n boxes of one row each, every other row.
std::vector<BoxRecord> stripes(int n, int firstRow)
{
    std::vector<BoxRecord> out;
    // Stripes are four rows apart, so lists starting at rows 0 and 2 interleave with an empty row
    // between neighbours. Nothing coalesces, and the union of two n-box lists has exactly 2n
    // boxes.
    for (int i = 0; i < n; i++)
        out.push_back(box(0, firstRow + 4 * i, 2, firstRow + 4 * i + 1));
    return out;
}

TEST(Region, ResultsFarBelowTheirCapacityAreShrunk)
{
    struct Case {
        // 30 boxes in a block for 100 are cut down to a capacity of 30, while 20 boxes in a block
        // for 40 leave it as it was.
        int reserve, perSource, capacity;
    } cases[] = {{100, 15, 30}, {40, 10, 40}};
    for (const Case &c : cases) {
        Region a(stripes(c.perSource, 0)), b(stripes(c.perSource, 2)), result({}, c.reserve);
        ASSERT_EQ(result.r.data->capacity, c.reserve);
        miUnion(&result, &a, &b);
        EXPECT_EQ(result.r.data->boxCount, 2 * c.perSource);
        EXPECT_EQ(result.r.data->capacity, c.capacity);
        EXPECT_TRUE(isBanded(&result));
    }
}

// ---- memory ----

struct AllocRecorder {
    std::vector<int> mustHave; // Must_have_memory at each call
    bool failQuiet = false;    // fail calls made while Must_have_memory is clear
    bool failAll = false;
};
// Global because the allocator hooks receive just sizes and pointers and have no other way to
// reach the recorder.
AllocRecorder rec;

void *recAlloc(size_t n)
{
    // Recorded before deciding on failure, so refused calls appear in the list as well.
    rec.mustHave.push_back(Must_have_memory);
    if (rec.failAll || (rec.failQuiet && !Must_have_memory))
        return nullptr;
    return malloc(n);
}
void *recResize(void *p, size_t n)
{
    rec.mustHave.push_back(Must_have_memory);
    // Returning null leaves p allocated and unchanged, as realloc does when it fails, so the
    // caller may go on using the old block.
    if (rec.failAll || (rec.failQuiet && !Must_have_memory))
        return nullptr;
    return realloc(p, n);
}

class RegionMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The allocator table is a process-wide setting and must be put back for later tests.
        // Region objects local to a test body are destroyed before TearDown, so their blocks are
        // still released through these hooks.
        saved = osAllocator;
        osAllocator = {.alloc = recAlloc, .resize = recResize, .release = free};
        rec = {};
    }
    void TearDown() override { osAllocator = saved; }
    OsAllocatorFuncs saved;
};

TEST_F(RegionMemory, BlocksAndRecordsAreAllocatedWithMustHaveMemory)
{
    Region a(stripes(20, 0)), b(stripes(20, 2)), u;
    // Forgets the allocations made while building a and b; setRegion allocates without setting the
    // flag.
    rec.mustHave.clear();
    miUnion(&u, &a, &b);
    RegionRecord *r = miRegionCreate(nullptr, 0);
    miRegionCopy(r, &u);
    // Without this check the loop below would pass even if nothing had been allocated.
    ASSERT_FALSE(rec.mustHave.empty());
    for (int flag : rec.mustHave)
        EXPECT_EQ(flag, 1);
    EXPECT_EQ(Must_have_memory, 0);
    miRegionDestroy(r);
}

TEST_F(RegionMemory, SizeHintBlockMayFailQuietly)
{
    // Makes the optional block for 10 boxes fail while the record itself, requested with the flag
    // set, still succeeds. The region must then fall back to the shared empty block.
    rec.failQuiet = true;
    RegionRecord *r = miRegionCreate(nullptr, 10);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data, &miEmptyData);
    EXPECT_TRUE(r->extents == miEmptyBox);
    miRegionDestroy(r);
}

TEST_F(RegionMemory, FailedShrinkKeepsTheLargerBlock)
{
    Region a(stripes(15, 0)), b(stripes(15, 2)), result({}, 100);
    // Set after the regions are built, since their own blocks are requested with the flag clear
    // and would be refused too. The union holds 30 boxes in a block for 100 and would normally
    // shrink to 30.
    rec.failQuiet = true;
    miUnion(&result, &a, &b);
    EXPECT_EQ(result.r.data->capacity, 100);
    EXPECT_EQ(result.r.data->boxCount, 30);
    EXPECT_TRUE(isBanded(&result));
}

TEST_F(RegionMemory, ExhaustionIsFatal)
{
    Region a(stripes(3, 0)), b(stripes(3, 2));
    // The statement runs in a child process, so failAll stays false in this one and the second
    // check starts from a working allocator.
    EXPECT_EXIT(
        {
            rec.failAll = true;
            miRegionCreate(nullptr, 0);
        },
        ::testing::ExitedWithCode(1), "Out of memory");
    // The sources were built beforehand. Their union has 6 boxes and so needs a block.
    EXPECT_EXIT(
        {
            rec.failAll = true;
            RegionRecord u;
            miRegionSetUp(&u, nullptr, 0);
            miUnion(&u, &a, &b);
        },
        ::testing::ExitedWithCode(1), "Out of memory");
}

TEST(Region, CopyOfAnOwnedEmptyRegionSharesTheEmptyBlock)
{
    // src owns an empty block with room for 10 boxes, and dst starts with a box. The copy must
    // take over the emptiness but not the spare room.
    Region src({}, 10), dst({box(0, 0, 5, 5)});
    miRegionCopy(&dst, &src);
    EXPECT_EQ(dst.r.data, &miEmptyData);
    EXPECT_FALSE(miRegionHasBoxes(&dst));
}

} // namespace
