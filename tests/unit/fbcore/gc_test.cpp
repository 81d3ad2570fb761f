// The GC layer: validation against the drawing table, no-op operations,
// client clips, operation-table slabs, tile residency, and the clipping of
// rectangle and span fills.
#include <algorithm>

#include "fb_world.h"

#include "vantor/font.h"
#include "vantor/mi.h"
#include "vantor/softfb.h"

namespace fbtest {
namespace {

class GCTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world.setUp(8)); }
    void TearDown() override { world.tearDown(); }

    // A processor-memory pixmap that stays there.
    PixmapRecord *memoryPixmap(int w, int h)
    {
        // The flag is not cleared again, so pixmaps created later in the same test are made under
        // it as well.
        world.pgc->flags |= PGC_SCREEN_SOFTWARE;
        return world.pixmap(w, h, 8, &rng);
    }

    World world;
    std::mt19937 rng{ 99 };
};

// What reached a GC's fill procedures.
std::vector<BoxRecord> boxesSeen;
// The recorders are plain function pointers and cannot carry a fixture, so their results go into
// globals. record() must empty these before a test relies on them.
std::vector<std::pair<xPoint, int>> spansSeen;
int fillCalls;

// The boxes are copied because the array belongs to the caller. A second call replaces the first
// one's boxes, so tests that expect a single call check fillCalls as well.
void recordBoxes(DrawableHeader *, GCRecord *, int n, BoxRecord *boxes)
{
    fillCalls++;
    boxesSeen.assign(boxes, boxes + n);
}

void recordSpans(DrawableHeader *, GCRecord *, int n, xPoint *points, int *widths)
{
    fillCalls++;
    spansSeen.clear();
    for (int i = 0; i < n; i++)
        spansSeen.push_back({ points[i], widths[i] });
}

// Call this after ValidateGC, which installs fill procedures of its own and would replace the
// recorders. Tests that change the clip therefore validate and then call it again.
void record(GCRecord *pGC)
{
    boxesSeen.clear();
    spansSeen.clear();
    fillCalls = 0;
    pgcGCPriv(pGC)->FillBox = recordBoxes;
    pgcGCPriv(pGC)->FillSpan = recordSpans;
}

bool sameBox(const BoxRecord &a, const BoxRecord &b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// A renderer table whose validation is counted.
int validations;
DrawOpsRec countingOps;
// The real validation still runs after the count, so the GC ends up as usable as with the
// unmodified table.
void countingValidate(GCRecord *pGC, unsigned long changes, DrawableHeader *pDraw)
{
    validations++;
    emulValidateGC(pGC, changes, pDraw);
}

// Validates one GC repeatedly against one pixmap and counts how often the renderer table is asked.
// Since the drawable stays the same after the first round, only the kind of change can decide
// whether the table is called.
TEST_F(GCTest, TheTableValidatesOnlyForItsMaskWhenTheDrawableStays)
{
    PixmapRecord *pix = memoryPixmap(8, 8);
    countingOps = *World::renderer(8);
    countingOps.ValidateGC = countingValidate;
    // The counting table has to be on the pixmap before the first ValidateGC, which is expected to
    // call it once because the GC is new to this drawable.
    pix->devPrivates[pgcPixDrawOpsIndex].ptr = &countingOps;
    GCRecord *pGC = world.gc(&pix->drawable);
    validations = 0;
    ValidateGC(&pix->drawable, pGC);
    EXPECT_EQ(validations, 1);
    // A new foreground or function must not reach the table, while line width, line style, fill
    // style and clip origin each must, exactly once. The changes pile up in the same GC from case
    // to case.
    struct Case {
        uint32_t mask;
        uint32_t value;
        int calls;
    } cases[] = {
        { GCForeground, 3, 0 }, { GCFunction, GXxor, 0 }, { GCLineWidth, 2, 1 },
        { GCLineStyle, LineOnOffDash, 1 }, { GCFillStyle, FillTiled, 1 }, { GCClipXOrigin, 4, 1 },
    };
    for (const Case &c : cases) {
        validations = 0;
        ASSERT_EQ(world.change(pGC, c.mask, { { c.value } }), Success);
        ValidateGC(&pix->drawable, pGC);
        EXPECT_EQ(validations, c.calls) << "mask " << c.mask;
    }
    FreeGC(pGC, 0);
    world.screen->DestroyPixmap(pix);
}

CharInfoRec wideGlyph;
// Every character maps to the same shared glyph with an advance of 5, so a string's width is five
// times its length whatever its text.
int fiveWide(FontPtr, unsigned long count, unsigned char *, FontEncoding, unsigned long *n, CharInfoPtr *out)
{
    wideGlyph.metrics.characterWidth = 5;
    wideGlyph.metrics.rightSideBearing = 5;
    for (unsigned long i = 0; i < count; i++)
        out[i] = &wideGlyph;
    *n = count;
    return 85;
}

// Two separate settings leave nothing to draw: the noop function, and a plane mask of zero. Both
// must select the same table, yet calls that return a result must still return the right one.
TEST_F(GCTest, NothingToDrawGetsTheNoopTable)
{
    PixmapRecord *pix = memoryPixmap(8, 8);
    FontPtr font = CreateFontRec();
    font->get_glyphs = fiveWide;
    for (auto [mask, value] : { std::pair<uint32_t, uint32_t>{ GCFunction, GXnoop }, { GCPlaneMask, 0 } }) {
        GCRecord *pGC = world.gc(&pix->drawable);
        ASSERT_EQ(world.change(pGC, mask, { { value } }), Success);
        ValidateGC(&pix->drawable, pGC);
        EXPECT_EQ(pGC->ops, &pgcNoopGCOps);
        EXPECT_EQ(pgcGCPriv(pGC)->FillBox, pgcNoopFillBox);
        EXPECT_EQ(pGC->ops->PolyText8(&pix->drawable, pGC, 17, 5, 3, const_cast<char *>("abc")), 17);
        // The width of the string still counts.
        _Font *saved = pGC->font;
        // The font is swapped in by hand, without taking a reference, so the GC's own pointer must
        // be back before FreeGC. Three characters of width 5 move the pen from 17 to 17 + 3 * 5 =
        // 32.
        pGC->font = font;
        EXPECT_EQ(pGC->ops->PolyText8(&pix->drawable, pGC, 17, 5, 3, const_cast<char *>("abc")), 32);
        pGC->font = saved;
        // Copies to a window still report what they could not fill.
        ValidateGC(&world.root->drawable, pGC);
        // The request covers 2..14 by 3..13 on the window, but the 8 x 8 source can supply only
        // 2..10 by 3..11. The rest is reported as exposed: the supplied box lies wholly outside
        // the region (0) and the strip to its right wholly inside (1). The caller owns the region
        // and destroys it.
        RegionRecord *exposed = pGC->ops->CopyArea(&pix->drawable, &world.root->drawable, pGC, 0, 0, 12, 10, 2, 3);
        ASSERT_NE(exposed, nullptr);
        BoxRecord inside = { 2, 3, 10, 11 }, outside = { 10, 3, 14, 13 };
        EXPECT_EQ(miRectIn(exposed, &inside), 0);
        EXPECT_EQ(miRectIn(exposed, &outside), 1);
        miRegionDestroy(exposed);
        // Into a pixmap in processor memory there is nothing to report.
        EXPECT_EQ(pGC->ops->CopyArea(&pix->drawable, &pix->drawable, pGC, 0, 0, 12, 10, 2, 3), nullptr);
        FreeGC(pGC, 0);
    }
    DestroyFontRec(font);
    world.screen->DestroyPixmap(pix);
}

// The same GC is validated first against the window, then against the pixmap. The no-op table must
// not stick to it: the choice is made again for each drawable.
TEST_F(GCTest, ASwitchedAwayScreenDrawsOnlyIntoProcessorMemory)
{
    PixmapRecord *pix = memoryPixmap(8, 8);
    // The state is cleared before the first validation, since it is there that the screen's state
    // decides which table the GC gets.
    world.ddx.state = 0;
    GCRecord *pGC = world.gc(&world.root->drawable);
    ValidateGC(&world.root->drawable, pGC);
    EXPECT_EQ(pGC->ops, &pgcNoopGCOps);
    ValidateGC(&pix->drawable, pGC);
    EXPECT_NE(pGC->ops, &pgcNoopGCOps);
    xRectangle r = { 0, 0, 8, 8 };
    ASSERT_EQ(world.change(pGC, GCForeground, { { 0x42 } }), Success);
    // The new foreground takes effect only through another validation. Pixel (7, 7) is the last
    // one inside the 8 x 8 fill, so its value also shows that the fill reaches the far corner.
    ValidateGC(&pix->drawable, pGC);
    pGC->ops->PolyFillRect(&pix->drawable, pGC, 1, &r);
    EXPECT_EQ(pixel(pix, 7, 7), 0x42u);
    FreeGC(pGC, 0);
    world.screen->DestroyPixmap(pix);
}

// Takes one copy more than a slab holds, then gives them all back, following the ring of blocks as
// it grows to two and shrinks to none.
TEST_F(GCTest, OpsCopiesComeFromSlabsOf32)
{
    std::vector<GCOps *> copies;
    for (int i = 0; i < 33; i++)
        copies.push_back(pgcCreateOps(&emulGCOps));
    ASSERT_NE(opsAlloc, nullptr);
    // The newest block is the head, and the blocks form a ring, so with two of them each one's
    // next is the other.
    OpsBlock *second = opsAlloc, *first = opsAlloc->next;
    EXPECT_NE(first, second);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(first->freeCount, 0);
    EXPECT_EQ(second->freeCount, 31);
    // Entries are handed out from the top index down: the first copy is ops[31] and the
    // thirty-second is ops[0]. The thirty-third needs a new block, which is left with 31 free.
    EXPECT_EQ(copies[0], &first->ops[31]);
    EXPECT_EQ(copies[31], &first->ops[0]);
    // Each copy points back to its block, which ties it to the free count it belongs to.
    EXPECT_EQ(copies[32]->devPrivate.ptr, second);
    EXPECT_EQ(copies[32]->PolyFillRect, pgcPolyFillRect);
    // The head's last entry goes back: it is freed, the head moves on.
    pgcDestroyOps(copies[32]);
    EXPECT_EQ(opsAlloc, first);
    // A single remaining block is its own successor. Once its 32 entries are returned as well, the
    // list must be empty.
    EXPECT_EQ(first->next, first);
    for (int i = 0; i < 32; i++)
        pgcDestroyOps(copies[i]);
    EXPECT_EQ(opsAlloc, nullptr);
}

TEST_F(GCTest, AClipMaskBecomesARegion)
{
    PixmapRecord *mask = world.pixmap(40, 3, 1);
    // The clear covers whole rows of devKind bytes, padding included, so the only set bits are the
    // ones written next.
    memset(mask->devPrivate.ptr, 0, size_t(mask->devKind) * 3);
    // Bits 5 to 34 of row 1 form one run that crosses a 32-bit word. Boxes exclude their right and
    // bottom edges, so the region is { 5, 1, 35, 2 }.
    for (int x = 5; x < 35; x++)
        setPixel(mask, x, 1, 1);
    PixmapRecord *pix = memoryPixmap(8, 8);
    GCRecord *a = world.gc(&pix->drawable), *b = world.gc(&pix->drawable);
    ASSERT_EQ(world.change(a, GCClipMask, { { .ptr = mask } }), Success);
    EXPECT_EQ(a->clientClipType, unsigned(CT_REGION));
    auto *region = static_cast<RegionRecord *>(a->clientClip);
    // A region of a single rectangle keeps no box list: data is null and the extents are the whole
    // region.
    EXPECT_EQ(region->data, nullptr);
    EXPECT_TRUE(sameBox(region->extents, { 5, 1, 35, 2 }));
    ASSERT_EQ(CopyGC(a, b, GCClipMask), Success);
    EXPECT_EQ(b->clientClipType, unsigned(CT_REGION));
    EXPECT_TRUE(sameBox(static_cast<RegionRecord *>(b->clientClip)->extents, { 5, 1, 35, 2 }));
    // Neither GC holds on to the mask after the conversion, so only the creator's reference is
    // left.
    EXPECT_EQ(mask->refcnt, 1);
    // The clip then limits drawing: a fill of the whole pixmap hits row 1 only.
    ValidateGC(&pix->drawable, a);
    record(a);
    xRectangle all = { 0, 0, 8, 8 };
    a->ops->PolyFillRect(&pix->drawable, a, 1, &all);
    ASSERT_EQ(boxesSeen.size(), 1u);
    EXPECT_TRUE(sameBox(boxesSeen[0], { 5, 1, 8, 2 }));
    FreeGC(a, 0);
    FreeGC(b, 0);
    world.screen->DestroyPixmap(mask);
    world.screen->DestroyPixmap(pix);
}

// Drawing to a window with an off-screen tile brings a small tile back to processor memory while
// its off-screen copy stays. A 64 x 64 tile is left off-screen only.
TEST_F(GCTest, SmallOffScreenTilesComeBackForWindows)
{
    struct Case {
        int size;
        uint8_t classAfter;
    } cases[] = { { 16, PGC_PIX_IN_MEMORY | PGC_PIX_IN_FB }, { 64, PGC_PIX_IN_FB } };
    for (const Case &c : cases) {
        PixmapRecord *tile = world.pixmap(c.size, c.size, 8, &rng);
        GCRecord *onTile = world.gc(&tile->drawable);
        // Validating a GC against the tile itself is what moves it off-screen. The assertion after
        // it matters: a tile that never moved would make the later check meaningless.
        ValidateGC(&tile->drawable, onTile);
        ASSERT_EQ(tile->drawable.drawableClass, PGC_PIX_IN_FB) << c.size;
        GCRecord *pGC = world.gc(&world.root->drawable);
        ASSERT_EQ(world.change(pGC, GCFillStyle | GCTile, { { FillTiled }, { .ptr = tile } }), Success);
        ValidateGC(&world.root->drawable, pGC);
        EXPECT_EQ(tile->drawable.drawableClass, c.classAfter) << c.size;
        FreeGC(pGC, 0);
        FreeGC(onTile, 0);
        world.screen->DestroyPixmap(tile);
    }
}

TEST_F(GCTest, RectanglesAreClippedToOneOrSeveralBoxes)
{
    PixmapRecord *pix = memoryPixmap(20, 10);
    GCRecord *pGC = world.gc(&pix->drawable);
    ValidateGC(&pix->drawable, pGC);
    record(pGC);
    // The first rectangle has no width and is dropped. The second covers -5..5 by 8..18 and is cut
    // to 0..5 by 8..10 by the 20 x 10 pixmap. The third passes whole. Both survivors arrive in one
    // call, in request order.
    xRectangle rects[] = { { 3, 3, 0, 4 }, { -5, 8, 10, 10 }, { 2, 2, 3, 3 } };
    pGC->ops->PolyFillRect(&pix->drawable, pGC, 3, rects);
    EXPECT_EQ(fillCalls, 1);
    ASSERT_EQ(boxesSeen.size(), 2u);
    EXPECT_TRUE(sameBox(boxesSeen[0], { 0, 8, 5, 10 }));
    EXPECT_TRUE(sameBox(boxesSeen[1], { 2, 2, 5, 5 }));

    xRectangle clip[] = { { 0, 0, 4, 10 }, { 6, 0, 4, 10 } };
    ASSERT_EQ(SetClipRects(pGC, 0, 0, 2, clip, Unsorted), Success);
    ValidateGC(&pix->drawable, pGC);
    record(pGC);
    // The rectangle spans columns 0..10, and the clip leaves out columns 4 and 5, so it is split
    // into 0..4 and 6..10.
    xRectangle across = { 0, 1, 10, 2 };
    pGC->ops->PolyFillRect(&pix->drawable, pGC, 1, &across);
    ASSERT_EQ(boxesSeen.size(), 2u);
    EXPECT_TRUE(sameBox(boxesSeen[0], { 0, 1, 4, 3 }));
    EXPECT_TRUE(sameBox(boxesSeen[1], { 6, 1, 10, 3 }));
    FreeGC(pGC, 0);
    world.screen->DestroyPixmap(pix);
}

TEST_F(GCTest, SpansAreClippedAndSortedForSeveralBoxes)
{
    PixmapRecord *pix = memoryPixmap(20, 10);
    GCRecord *pGC = world.gc(&pix->drawable);
    ValidateGC(&pix->drawable, pGC);
    record(pGC);
    // Of these, the empty span and the one on row 10, just below the pixmap, vanish. The span at
    // -4 with width 6 keeps 2 pixels from x = 0, and the one at 18 with width 9 keeps 2 up to the
    // edge. With a single clip box the rows stay in the order given: 9, 4, 5.
    xPoint points[] = { { 1, 1 }, { 2, 9 }, { 3, 10 }, { -4, 4 }, { 18, 5 } };
    int widths[] = { 0, 4, 4, 6, 9 };
    pGC->ops->FillSpans(&pix->drawable, pGC, 5, points, widths, 0);
    ASSERT_EQ(spansSeen.size(), 3u);
    EXPECT_EQ(spansSeen[0].first.y, 9);
    EXPECT_EQ(spansSeen[0].second, 4);
    EXPECT_EQ(spansSeen[1].first.x, 0);
    EXPECT_EQ(spansSeen[1].second, 2);
    EXPECT_EQ(spansSeen[2].first.x, 18);
    EXPECT_EQ(spansSeen[2].second, 2);

    xRectangle clip[] = { { 0, 0, 4, 10 }, { 6, 0, 4, 10 } };
    ASSERT_EQ(SetClipRects(pGC, 0, 0, 2, clip, Unsorted), Success);
    ValidateGC(&pix->drawable, pGC);
    record(pGC);
    // With several clip boxes the caller's own arrays are sorted in place, which is why the checks
    // read unsorted after the call. Rows 7, 2, 5 become 2, 5, 7, and each row yields one piece per
    // box, six in all. The second piece is the part of row 2 that starts at x = 6.
    xPoint unsorted[] = { { 0, 7 }, { 0, 2 }, { 0, 5 } };
    int w3[] = { 10, 10, 10 };
    pGC->ops->FillSpans(&pix->drawable, pGC, 3, unsorted, w3, 0);
    EXPECT_EQ(unsorted[0].y, 2);
    EXPECT_EQ(unsorted[1].y, 5);
    EXPECT_EQ(unsorted[2].y, 7);
    ASSERT_EQ(spansSeen.size(), 6u);
    EXPECT_EQ(spansSeen[0].first.y, 2);
    EXPECT_EQ(spansSeen[1].first.x, 6);
    FreeGC(pGC, 0);
    world.screen->DestroyPixmap(pix);
}

// Only seven different rows are used, so ties are frequent. The test asks for ascending rows, but
// not for any order among spans of the same row.
TEST_F(GCTest, QuickSortSpansSortsByRowKeepingEachWidth)
{
    for (int n = 2; n < 60; n++) {
        std::vector<xPoint> points(n);
        std::vector<int> widths(n);
        for (int i = 0; i < n; i++) {
            // The x coordinate is the span's original index. After the sort it identifies the
            // span, so seen can prove that none was lost or doubled.
            points[i] = { int16_t(i), int16_t(rng() % 7) };
            widths[i] = i * 3 + points[i].y; // ties a width to its span
        }
        QuickSortSpans(points.data(), widths.data(), n);
        std::vector<int> seen(n, 0);
        for (int i = 0; i < n; i++) {
            if (i)
                EXPECT_LE(points[i - 1].y, points[i].y) << n;
            EXPECT_EQ(widths[i], points[i].x * 3 + points[i].y);
            seen[points[i].x]++;
        }
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
    }
}

std::vector<BoxRecord> solidBoxes;
DrawOpsRec solidOps;
// The checks sit in the recorder because it is the only place that receives the function and
// pixel: the box must be copied in the background colour, although the GC is set to GXxor.
void recordSolid(DrawableHeader *, int n, BoxRecord *boxes, int alu, unsigned long, unsigned long pixel)
{
    EXPECT_EQ(alu, GXcopy);
    EXPECT_EQ(pixel, 0x11u);
    solidBoxes.assign(boxes, boxes + n);
}

// Fills the box behind a string at x = 20 on baseline 10, once for text that advances to the left
// and once for text that runs past the pixmap's right edge.
TEST_F(GCTest, ImageTextBackgroundRunsEitherWay)
{
    PixmapRecord *pix = memoryPixmap(40, 20);
    solidOps = *World::renderer(8);
    solidOps.DrawSolidBox = recordSolid;
    pix->devPrivates[pgcPixDrawOpsIndex].ptr = &solidOps;
    GCRecord *pGC = world.gc(&pix->drawable);
    ASSERT_EQ(world.change(pGC, GCFunction | GCBackground, { { GXxor }, { 0x11 } }), Success);
    ValidateGC(&pix->drawable, pGC);
    FontPtr font = CreateFontRec();
    font->info.fontAscent = 5;
    font->info.fontDescent = 2;
    _Font *saved = pGC->font;
    pGC->font = font;
    ExtentInfoRec extents{};
    // A negative width puts the box left of the start: 20 - 6 = 14 up to 20. Vertically it spans
    // the font's ascent and descent around the baseline, 10 - 5 = 5 to 10 + 2 = 12. The second
    // width, 30, would reach 50 and is cut to the pixmap's 40.
    extents.overallWidth = -6;
    pgcFillBackrect(&pix->drawable, pGC, &extents, 20, 10);
    ASSERT_EQ(solidBoxes.size(), 1u);
    EXPECT_TRUE(sameBox(solidBoxes[0], { 14, 5, 20, 12 }));
    extents.overallWidth = 30;
    pgcFillBackrect(&pix->drawable, pGC, &extents, 20, 10);
    ASSERT_EQ(solidBoxes.size(), 1u);
    EXPECT_TRUE(sameBox(solidBoxes[0], { 20, 5, 40, 12 }));
    pGC->font = saved;
    DestroyFontRec(font);
    FreeGC(pGC, 0);
    world.screen->DestroyPixmap(pix);
}

} // namespace
} // namespace fbtest

namespace fbtest {
namespace {

// Covers two ways for the clipped list to be unavailable, a size that is too large and an
// allocation that fails. Either way the request is dropped, and each operation logs its message a
// single time.
TEST_F(GCTest, RequestsWhoseListsCannotBeHadDrawNothingAndSaySoOnce)
{
    PixmapRecord *pix = memoryPixmap(20, 10);
    GCRecord *pGC = world.gc(&pix->drawable);
    xRectangle clip[] = { { 0, 0, 4, 10 }, { 6, 0, 4, 10 } };
    ASSERT_EQ(SetClipRects(pGC, 0, 0, 2, clip, Unsorted), Success);
    ValidateGC(&pix->drawable, pGC);
    record(pGC);
    clearLog();
    // Count x clip boxes x 8 bytes is past what one block can hold; the
    // rectangles are never read.
    xRectangle one = { 0, 0, 5, 5 };
    // With two clip boxes this asks for 2^28 * 2 * 8 = 2^32 bytes, one more than an unsigned
    // 32-bit size can express.
    pGC->ops->PolyFillRect(&pix->drawable, pGC, 1 << 28, &one);
    EXPECT_EQ(fillCalls, 0);
    const std::string first = logText();
    EXPECT_NE(first.find("pgcPolyFillRect: no memory"), std::string::npos) << first;
    {
        // Allocation fails only inside this block, so the final request below runs with memory
        // available again.
        dixtest::FailingAllocator failing;
        pGC->ops->PolyFillRect(&pix->drawable, pGC, 1, &one);
        xPoint start = { 0, 0 };
        int width = 5;
        pGC->ops->FillSpans(&pix->drawable, pGC, 1, &start, &width, 1);
    }
    EXPECT_EQ(fillCalls, 0);
    const std::string later = logText();
    // The log accumulates, so the search starts after the part already seen. The rectangle message
    // must not appear again, while the span operation still reports its own first failure.
    EXPECT_EQ(later.find("pgcPolyFillRect: no memory", first.size()), std::string::npos) << later;
    EXPECT_NE(later.find("pgcFillSpans: no memory"), std::string::npos) << later;
    // With memory back, the same request draws.
    pGC->ops->PolyFillRect(&pix->drawable, pGC, 1, &one);
    EXPECT_EQ(fillCalls, 1);
    FreeGC(pGC, 0);
    world.screen->DestroyPixmap(pix);
}

} // namespace
} // namespace fbtest
