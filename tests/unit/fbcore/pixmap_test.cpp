// Off-screen pools, pixmaps moving between processor memory and the frame
// buffer, and clip masks as regions.
#include "fb_world.h"

#include "vantor/mi.h"

namespace fbtest {
namespace {

// Each test gets a fresh fixture object, so no frame buffer or pool state carries over. The
// constructor does not set up the World: a test picks its depth and off-screen area and calls
// setUp first. TearDown runs even when an ASSERT ends the test early. The fixed seed makes the
// random pixels the same on each run.
class PixmapTest : public ::testing::Test {
protected:
    void TearDown() override { world.tearDown(); }
    World world;
    std::mt19937 rng{ 7 };
};

// Pools are numbered in the order they were added. The root slot stands for the pool's whole
// rectangle, so its state and children show how that rectangle is cut at the moment.
OffScreenSlot *root(World &w, int pool)
{
    return static_cast<OffScreenSlot *>(w.pgc->poolRoot[pool]);
}

// x2 and y2 are exclusive: a 16 x 16 slot at the origin reads 0, 0, 16, 16. ASSERT_NE returns from
// this helper alone, which is why it must be void.
void expectRect(const OffScreenSlot *s, int x1, int y1, int x2, int y2)
{
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->x1, x1);
    EXPECT_EQ(s->y1, y1);
    EXPECT_EQ(s->x2, x2);
    EXPECT_EQ(s->y2, y2);
}

TEST_F(PixmapTest, PoolsCutAcrossOrDownAndMergeBack)
{
    // No off-screen area is asked for, so the four pools added next get the numbers 0 to 3 that
    // the calls below rely on.
    ASSERT_TRUE(world.setUp(8, 0, 0));
    ASSERT_TRUE(pgcOffScreenAddPool(world.screen, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(pgcOffScreenAddPool(world.screen, 0, 0, 256, 256, 0, 0));
    ASSERT_TRUE(pgcOffScreenAddPool(world.screen, 0, 0, 256, 16, 0, 0));
    ASSERT_TRUE(pgcOffScreenAddPool(world.screen, 0, 0, 16, 16, 0, 0));
    // Pool 0 has no rectangle; slots round up to multiples of 8.
    OffScreenSlot *ten = pgcOffScreenAlloc(world.screen, 10, 10, 8);
    // 10 x 10 becomes 16 x 16. The empty pool 0 cannot hold it, so the search goes on to pool 1.
    expectRect(ten, 0, 0, 16, 16);
    EXPECT_EQ(ten->pool, 1);
    pgcOffScreenFree(world.screen, ten);
    // The root was split for this piece; freeing its one busy child must merge it back, or the
    // exact rectangles expected further down would not come out.
    EXPECT_EQ(root(world, 1)->state, OFFSCREEN_FREE);

    // pgcOffScreenAllocSlot is told the pool and does no search. A request that fills the
    // rectangle exactly is given the root itself, without a split.
    OffScreenSlot *exact = pgcOffScreenAllocSlot(world.pgc, 3, 16, 16, 1);
    EXPECT_EQ(exact, root(world, 3));
    EXPECT_EQ(exact->state, OFFSCREEN_ALLOCATED);

    // 64 x 8 from 256 x 256: across (192 <= 248).
    OffScreenSlot *across = pgcOffScreenAllocSlot(world.pgc, 1, 64, 8, 1);
    OffScreenSlot *r1 = root(world, 1);
    EXPECT_EQ(r1->state, OFFSCREEN_SPLIT);
    expectRect(across, 0, 0, 64, 8);
    // The piece leaves 256 - 64 = 192 columns and 256 - 8 = 248 rows. Cutting across keeps the
    // larger remainder whole: child 1 is the strip beside the piece, only 8 high, and child 2
    // takes the full width below it.
    expectRect(r1->child[1], 64, 0, 256, 8);
    expectRect(r1->child[2], 0, 8, 256, 256);
    // 200 x 8 from 256 x 16: down (56 > 8).
    OffScreenSlot *down = pgcOffScreenAllocSlot(world.pgc, 2, 200, 8, 1);
    OffScreenSlot *r2 = root(world, 2);
    expectRect(down, 0, 0, 200, 8);
    // Here 56 columns and 8 rows are left, so the cut runs down: child 2 is the full-height column
    // on the right and child 1 the part below the piece. In both directions child 2 is the
    // remainder that spans the whole parent.
    expectRect(r2->child[2], 200, 0, 256, 16);
    expectRect(r2->child[1], 0, 8, 200, 16);

    // A busy remainder keeps the parent split; once all are free it is whole.
    OffScreenSlot *beside = pgcOffScreenAllocSlot(world.pgc, 1, 192, 8, 1);
    // 192 x 8 is exactly child 1, so that slot is handed out as it is rather than split again.
    EXPECT_EQ(beside, r1->child[1]);
    pgcOffScreenFree(world.screen, across);
    EXPECT_EQ(r1->state, OFFSCREEN_SPLIT);
    pgcOffScreenFree(world.screen, beside);
    EXPECT_EQ(r1->state, OFFSCREEN_FREE);
    // The merge drops the children, so across and beside must not be used after this point.
    EXPECT_EQ(r1->child[0], nullptr);
    EXPECT_EQ(r1->child[1], nullptr);
    EXPECT_EQ(r1->child[2], nullptr);
    // The whole rectangle can be had again.
    EXPECT_EQ(pgcOffScreenAllocSlot(world.pgc, 1, 256, 256, 1), r1);

    // Reserve pieces, and the 17th pool.
    EXPECT_TRUE(pgcOffScreenAddPool(world.screen, 0, 0, 32, 32, 8, 4));
    // Five pools exist by now, so eleven more additions reach the limit of 16.
    while (world.pgc->numPools < PGC_MAX_POOLS)
        EXPECT_TRUE(pgcOffScreenAddPool(world.screen, 0, 0, 8, 8, 0, 0));
    // The log is emptied first so that the text found below can come only from the refused call.
    clearLog();
    EXPECT_FALSE(pgcOffScreenAddPool(world.screen, 0, 0, 8, 8, 0, 0));
    EXPECT_EQ(world.pgc->numPools, PGC_MAX_POOLS);
    EXPECT_NE(logText().find("at most 16"), std::string::npos) << logText();
}

// The test passes if both calls return. With no pools there is nothing to search, and neither a
// zeroed slot that no pool handed out nor a null pointer may do harm.
TEST_F(PixmapTest, FreeingWithoutPoolsDoesNothing)
{
    ASSERT_TRUE(world.setUp(8, 0, 0));
    OffScreenSlot slot{};
    pgcOffScreenFree(world.screen, &slot);
    pgcOffScreenFree(world.screen, nullptr);
}

TEST_F(PixmapTest, HugePixmapsAreRefused)
{
    ASSERT_TRUE(world.setUp(32));
    // 65535 x 65535 at 4 bytes a pixel is about 17 billion bytes, far beyond 32 bits. The next
    // case, 160000 bytes a row times 20000 rows, is 3.2 billion: it fits an unsigned 32-bit number
    // but not a signed one, so a size check done in int would miss it.
    EXPECT_EQ(world.screen->CreatePixmap(world.screen, 65535, 65535, 32), nullptr);
    EXPECT_EQ(world.screen->CreatePixmap(world.screen, 40000, 20000, 32), nullptr);
    EXPECT_FALSE(pgcModifyPixmapHeader(nullptr, 1, 1, 8, 8, 4, nullptr));
    // A zero-sized pixmap is valid: it is a header without pixel storage, and it still has to be
    // destroyed.
    PixmapRecord *p = world.screen->CreatePixmap(world.screen, 0, 0, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->devPrivate.ptr, nullptr);
    world.screen->DestroyPixmap(p);
}

// The frame-buffer bytes of a resident pixmap's area.
std::vector<uint8_t> fbArea(World &w, PixmapRecord *p)
{
    std::vector<uint8_t> out;
    // A resident pixmap's drawable.x and y give its place in the frame buffer, and rows there are
    // one screen pitch apart, not devKind. One byte is read per pixel, so this works at 8 bits per
    // pixel only.
    for (int y = 0; y < p->drawable.height; y++)
        for (int x = 0; x < p->drawable.width; x++)
            out.push_back(w.fb[size_t(p->drawable.y + y) * w.pitch + p->drawable.x + x]);
    return out;
}

// Follows drawableClass through a full round: in memory, in the frame buffer after confirming, in
// both after cancelling, and back in memory with PGC_PIX_COPY_IN after flushing. That last flag
// records that the memory copy holds contents to take along on the next move.
TEST_F(PixmapTest, ConfirmingMovesPixmapsInAndCopiesOnlyContents)
{
    ASSERT_TRUE(world.setUp(8));
    PixmapRecord *fresh = world.pixmap(8, 8, 8);
    // The bytes are written straight into memory, without the drawing layer knowing. If confirming
    // copied them anyway, 0x77 would show up in the frame buffer below.
    memset(fresh->devPrivate.ptr, 0x77, size_t(fresh->devKind) * 8);
    EXPECT_EQ(fresh->drawable.drawableClass, PGC_PIX_IN_MEMORY);
    const uint32_t serial = fresh->drawable.serialNumber;
    EXPECT_EQ(pgcConfirmPixmap(fresh), 1);
    EXPECT_EQ(fresh->drawable.drawableClass, PGC_PIX_IN_FB);
    // ValidateGC compares serial numbers, so a new one makes GCs validated for the old place get
    // validated again before they draw.
    EXPECT_NE(fresh->drawable.serialNumber, serial);
    EXPECT_EQ(fbArea(world, fresh), std::vector<uint8_t>(64, 0)); // never drawn: nothing copied
    // The return value says whether the pixmap moved in during this call; 0 therefore does not
    // mean that it is outside the frame buffer.
    EXPECT_EQ(pgcConfirmPixmap(fresh), 0);                        // already resident

    PixmapRecord *drawn = world.pixmap(8, 8, 8, &rng);
    // The snapshot is 8 rows of 8 bytes; at this width a row has no padding, so it can be compared
    // directly with fbArea.
    std::vector<uint8_t> bits(static_cast<uint8_t *>(drawn->devPrivate.ptr),
                              static_cast<uint8_t *>(drawn->devPrivate.ptr) + 64);
    EXPECT_EQ(pgcConfirmPixmap(drawn), 1);
    EXPECT_EQ(fbArea(world, drawn), bits);
    EXPECT_EQ(world.pgc->recentPixmap, drawn);
    EXPECT_EQ(world.pgc->numOffScreenPixmaps, 2);

    // Cancelling copies the pixels out and keeps the place.
    memset(drawn->devPrivate.ptr, 0, 64);
    // The memory copy was just zeroed, so a match afterwards proves that the pixels came from the
    // frame buffer.
    pgcCancelPixmap(drawn);
    EXPECT_EQ(drawn->drawable.drawableClass, PGC_PIX_IN_MEMORY | PGC_PIX_IN_FB);
    EXPECT_EQ(memcmp(drawn->devPrivate.ptr, bits.data(), 64), 0);
    // Flushing gives up the place that cancelling kept: the position returns to 0, the count
    // drops, and the most recent pixmap becomes the one still resident.
    pgcFlushPixmap(drawn);
    EXPECT_EQ(drawn->drawable.drawableClass, PGC_PIX_IN_MEMORY | PGC_PIX_COPY_IN);
    EXPECT_EQ(drawn->drawable.x, 0);
    EXPECT_EQ(world.pgc->numOffScreenPixmaps, 1);
    EXPECT_EQ(world.pgc->recentPixmap, fresh);

    // Nothing moves on a software screen, a switched-away screen, or for another depth.
    PixmapRecord *bitmap = world.pixmap(8, 8, 1);
    EXPECT_EQ(pgcConfirmPixmap(bitmap), 0);
    EXPECT_EQ(bitmap->drawable.drawableClass, PGC_PIX_IN_MEMORY);
    world.ddx.state = 0;
    EXPECT_EQ(pgcConfirmPixmap(drawn), 0);
    // The state is put back so that the next refusal can be due to the software flag alone.
    world.ddx.state = DDX_STATE_GRAPHICS;
    world.pgc->flags |= PGC_SCREEN_SOFTWARE;
    EXPECT_EQ(pgcConfirmPixmap(drawn), 0);
    // The refusals leave PGC_PIX_COPY_IN set, so the contents are still due to be copied when a
    // later move succeeds.
    EXPECT_EQ(drawn->drawable.drawableClass, PGC_PIX_IN_MEMORY | PGC_PIX_COPY_IN);
    world.screen->DestroyPixmap(bitmap);
    world.screen->DestroyPixmap(drawn);
    // This pixmap is still resident, so destroying it must also release its slot and take it off
    // the recent list.
    world.screen->DestroyPixmap(fresh);
    EXPECT_EQ(world.pgc->numOffScreenPixmaps, 0);
    EXPECT_EQ(world.pgc->recentPixmap, nullptr);
}

// Pools for exactly n 16 x 16 pixmaps: a 64 x (16 * rows) area.
void residentWorld(World &w, int rows)
{
    // The height has to be raised before setUp so that there are rows below the visible screen for
    // the pool. Each 16 rows hold 64 / 16 = 4 pixmaps: 4 rows of them give 16, and 5 give 20.
    w.fbHeight = w.height + 16 * rows;
    ASSERT_TRUE(w.setUp(8, 64, 16 * rows));
}

// Reads the memory copy, which is current before a pixmap is confirmed and again after it is
// flushed or evicted, but not while it is resident.
std::vector<uint8_t> contents(PixmapRecord *p)
{
    auto *b = static_cast<uint8_t *>(p->devPrivate.ptr);
    return std::vector<uint8_t>(b, b + p->devKind * p->drawable.height);
}

TEST_F(PixmapTest, SixteenResidentPixmapsStayWhenTheNextFindsNoRoom)
{
    residentWorld(world, 4);
    std::vector<PixmapRecord *> pixmaps;
    std::vector<std::vector<uint8_t>> expect;
    for (int i = 0; i < 17; i++) {
        pixmaps.push_back(world.pixmap(16, 16, 8, &rng));
        expect.push_back(contents(pixmaps.back()));
        // The first 16 fill the pool. The last finds no room and nothing is evicted for it, unlike
        // in the next test, where 20 are resident.
        EXPECT_EQ(pgcConfirmPixmap(pixmaps.back()), i < 16 ? 1 : 0) << i;
    }
    EXPECT_EQ(pixmaps[16]->drawable.drawableClass, PGC_PIX_IN_MEMORY | PGC_PIX_COPY_IN);
    EXPECT_EQ(world.pgc->numOffScreenPixmaps, 16);
    for (int i = 0; i < 17; i++) {
        // The 17th was never resident, so flushing it must leave its pixels alone.
        pgcFlushPixmap(pixmaps[i]);
        EXPECT_EQ(contents(pixmaps[i]), expect[i]) << i;
        world.screen->DestroyPixmap(pixmaps[i]);
    }
}

TEST_F(PixmapTest, SeventeenResidentGiveWayLeastRecentFirstKeepingContents)
{
    residentWorld(world, 5); // room for 20
    std::vector<PixmapRecord *> pixmaps;
    std::vector<std::vector<uint8_t>> expect;
    for (int i = 0; i < 21; i++) {
        pixmaps.push_back(world.pixmap(16, 16, 8, &rng));
        expect.push_back(contents(pixmaps.back()));
    }
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(pgcConfirmPixmap(pixmaps[i]), 1);
    // Draw into the resident copies: only the frame buffer holds this now.
    for (int i = 0; i < 20; i++) {
        // Validation comes after confirming, so the GC's ops are chosen for the resident pixmap
        // and the fill lands in the frame buffer.
        GCRecord *pGC = world.gc(&pixmaps[i]->drawable);
        ASSERT_EQ(world.change(pGC, GCForeground, { { uint32_t(i + 1) } }), Success);
        ValidateGC(&pixmaps[i]->drawable, pGC);
        xRectangle r = { 0, 0, 16, 2 };
        pGC->ops->PolyFillRect(&pixmaps[i]->drawable, pGC, 1, &r);
        // The expected top two rows take the fill colour, 1 to 20. Memory still has the old random
        // bytes, so an eviction that failed to copy out would be noticed.
        memset(expect[i].data(), i + 1, size_t(pixmaps[i]->devKind) * 2);
        FreeGC(pGC, 0);
    }
    // Pixmap 0 becomes the most recent again; 1 is now the least recent.
    EXPECT_EQ(pgcConfirmPixmap(pixmaps[0]), 0);
    // The pool is full, so this move has to push one pixmap out, and the count stays at 20.
    // Drawing went in the same order as confirming, so pixmap 1 is the oldest whether or not
    // drawing counts as use.
    EXPECT_EQ(pgcConfirmPixmap(pixmaps[20]), 1);
    EXPECT_EQ(world.pgc->numOffScreenPixmaps, 20);
    EXPECT_EQ(pixmaps[1]->drawable.drawableClass, PGC_PIX_IN_MEMORY | PGC_PIX_COPY_IN);
    // The drawing table has to follow the pixmap back to memory, or later drawing would go to a
    // slot that now belongs to another pixmap.
    EXPECT_EQ(pixmaps[1]->devPrivates[pgcPixDrawOpsIndex].ptr, World::renderer(8));
    EXPECT_EQ(contents(pixmaps[1]), expect[1]);
    EXPECT_EQ(pixmaps[0]->drawable.drawableClass, PGC_PIX_IN_FB);
    for (int i = 0; i < 21; i++) {
        pgcFlushPixmap(pixmaps[i]);
        EXPECT_EQ(contents(pixmaps[i]), expect[i]) << i;
        world.screen->DestroyPixmap(pixmaps[i]);
    }
}

PixmapRecord *bitmapOf(World &w, int width, const std::vector<std::string> &rows)
{
    PixmapRecord *p = w.pixmap(width, int(rows.size()), 1);
    // Clearing comes first because the loop sets pixels and never resets any; it also zeroes the
    // padding bits at the end of each row.
    memset(p->devPrivate.ptr, 0, size_t(p->devKind) * rows.size());
    for (size_t y = 0; y < rows.size(); y++)
        for (size_t x = 0; x < rows[y].size(); x++)
            if (rows[y][x] == '#')
                setPixel(p, int(x), int(y), 1);
    return p;
}

TEST_F(PixmapTest, BitmapsBecomeBandedRegions)
{
    ASSERT_TRUE(world.setUp(8));
    // Equal neighbouring rows share one band: three rows of "..##..#" give two boxes of height 3,
    // not six. Rows that differ start a new band, so the last shape needs three boxes although its
    // left column is continuous.
    struct Case {
        std::vector<std::string> rows;
        std::vector<BoxRecord> boxes;
        BoxRecord extents;
    } cases[] = {
        { { "..##..#", "..##..#", "..##..#" }, { { 2, 0, 4, 3 }, { 6, 0, 7, 3 } }, { 2, 0, 7, 3 } },
        { { "......", "......" }, {}, { 0, 0, 0, 0 } },
        { { "......", ".####.", ".####." }, { { 1, 1, 5, 3 } }, { 1, 1, 5, 3 } },
        { { "#.....", "######", "#....." }, { { 0, 0, 1, 1 }, { 0, 1, 6, 2 }, { 0, 2, 1, 3 } }, { 0, 0, 6, 3 } },
    };
    for (const Case &c : cases) {
        PixmapRecord *p = bitmapOf(world, int(c.rows[0].size()), c.rows);
        RegionRecord *r = pgcBitmapToRegion(p);
        ASSERT_NE(r, nullptr);
        // A null data pointer means exactly one box, held in extents. An empty region therefore
        // needs data that is not null and a boxCount of 0.
        ASSERT_EQ(c.boxes.size() == 1 ? 1 : (r->data ? r->data->boxCount : 1), int(c.boxes.size()));
        if (c.boxes.size() == 1)
            EXPECT_EQ(r->data, nullptr);
        for (size_t i = 0; i < c.boxes.size(); i++) {
            const BoxRecord &b = RegionBoxes(r)[i];
            EXPECT_TRUE(b.x1 == c.boxes[i].x1 && b.y1 == c.boxes[i].y1 && b.x2 == c.boxes[i].x2 &&
                        b.y2 == c.boxes[i].y2)
                << c.rows[0] << " box " << i;
        }
        EXPECT_TRUE(r->extents.x1 == c.extents.x1 && r->extents.x2 == c.extents.x2 &&
                    r->extents.y1 == c.extents.y1 && r->extents.y2 == c.extents.y2)
            << c.rows[0];
        miRegionDestroy(r);
        world.screen->DestroyPixmap(p);
    }
}

TEST_F(PixmapTest, RandomBitmapsGiveExactlyTheirPixels)
{
    ASSERT_TRUE(world.setUp(8));
    for (int iter = 0; iter < 50; iter++) {
        // Widths up to 100 make runs of set pixels cross 32-bit word boundaries and end inside a
        // word.
        const int w = 1 + int(rng() % 100), h = 1 + int(rng() % 12);
        PixmapRecord *p = world.pixmap(w, h, 1, &rng);
        // Rows repeat now and then, so bands grow.
        for (int y = 1; y < h; y++)
            if (rng() % 2)
                memcpy(static_cast<uint8_t *>(p->devPrivate.ptr) + y * p->devKind,
                       static_cast<uint8_t *>(p->devPrivate.ptr) + (y - 1) * p->devKind, size_t(p->devKind));
        RegionRecord *r = pgcBitmapToRegion(p);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // A one-pixel box cannot be partly inside, so miRectIn gives a plain yes or no for
                // each pixel, and both missing and surplus pixels are caught.
                BoxRecord px = { int16_t(x), int16_t(y), int16_t(x + 1), int16_t(y + 1) };
                ASSERT_EQ(miRectIn(r, &px) == 1, pixel(p, x, y) == 1) << x << "," << y;
            }
        // The result is a proper region: copying it through the region layer changes nothing.
        RegionRecord *copy = miRegionCreate(nullptr, 1);
        miUnion(copy, r, r);
        ASSERT_EQ(RegionBoxCount(copy), RegionBoxCount(r));
        miRegionDestroy(copy);
        miRegionDestroy(r);
        world.screen->DestroyPixmap(p);
    }
}

// Region coordinates are signed 16-bit, so 32767 is the largest edge; an uncut 32780 would wrap to
// -32756.
TEST_F(PixmapTest, MasksWiderThanTheCoordinateRangeAreCutAtItsEnd)
{
    ASSERT_TRUE(world.setUp(8));
    PixmapRecord *p = world.pixmap(40000, 2, 1);
    memset(p->devPrivate.ptr, 0, size_t(p->devKind) * 2);
    // This run starts inside the range and crosses its end, so it is shortened to 32760..32767.
    // The run at 39990 lies wholly beyond it and must vanish, which leaves pixel 3 as the only box
    // of row 1.
    for (int x = 32760; x < 32780; x++)
        setPixel(p, x, 0, 1);
    for (int x = 39990; x < 40000; x++)
        setPixel(p, x, 1, 1);
    setPixel(p, 3, 1, 1);
    RegionRecord *r = pgcBitmapToRegion(p);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->data, nullptr);
    ASSERT_EQ(r->data->boxCount, 2);
    const BoxRecord *b = RegionBoxes(r);
    EXPECT_TRUE(b[0].x1 == 32760 && b[0].x2 == 32767 && b[0].y1 == 0 && b[0].y2 == 1);
    EXPECT_TRUE(b[1].x1 == 3 && b[1].x2 == 4 && b[1].y1 == 1);
    EXPECT_TRUE(r->extents.x1 == 3 && r->extents.x2 == 32767);
    miRegionDestroy(r);
    world.screen->DestroyPixmap(p);
}

} // namespace
} // namespace fbtest
