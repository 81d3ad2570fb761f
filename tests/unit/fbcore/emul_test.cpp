// The emulated primitives against the loaded renderer's own on random
// input (two identical pixmaps, one drawn each way), and their edge cases.
#include "fb_world.h"

#include "vantor/mi.h"
#include "vantor/os.h"

namespace fbtest {
namespace {

// Runs a renderer primitive on pixmap a and its emulated counterpart on pixmap b, both starting
// from the same bytes, then compares the memory. The parameter is the pixel size and also serves
// as the pixmap depth. An iteration calls pair(), draws both ways, checks same() and then calls
// release().
class EmulTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.setUp(GetParam()));
        world.pgc->flags |= PGC_SCREEN_SOFTWARE; // pixmaps stay in memory
        ops = World::renderer(GetParam());
        ASSERT_NE(ops, nullptr);
    }
    void TearDown() override { world.tearDown(); }

    // Two pixmaps with the same random contents.
    void pair(int w, int h)
    {
        a = world.pixmap(w, h, GetParam(), &rng);
        b = world.pixmap(w, h, GetParam());
        // Both pixmaps have the same size and depth, so one stride serves for both. Copying whole
        // rows makes the padding equal as well, which the memcmp in same() relies on.
        memcpy(b->devPrivate.ptr, a->devPrivate.ptr, size_t(a->devKind) * h);
    }
    void release()
    {
        world.screen->DestroyPixmap(a);
        world.screen->DestroyPixmap(b);
    }
    ::testing::AssertionResult same()
    {
        if (memcmp(a->devPrivate.ptr, b->devPrivate.ptr, size_t(a->devKind) * a->drawable.height) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixmaps differ";
    }
    // Corners are picked from 0..w and 0..h inclusive and sorted, so a box stays inside the pixmap
    // but may be empty, as with x1 == x2.
    BoxRecord box(int w, int h)
    {
        int x1 = int(rng() % (w + 1)), x2 = int(rng() % (w + 1)), y1 = int(rng() % (h + 1)), y2 = int(rng() % (h + 1));
        if (x1 > x2)
            std::swap(x1, x2);
        if (y1 > y2)
            std::swap(y1, y2);
        return { int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2) };
    }
    // A purely random mask would hardly ever come out as all ones, so about a third of the draws
    // force the full mask.
    uint32_t mask() { return rng() % 3 == 0 ? 0xFFFFFFFFu : rng(); }

    World world;
    const DrawOpsRec *ops = nullptr;
    PixmapRecord *a = nullptr, *b = nullptr;
    std::mt19937 rng{ 4321u + unsigned(GetParam()) };
};

TEST_P(EmulTest, BoxesBitmapsAndCopiesMatchTheRenderer)
{
    for (int iter = 0; iter < 150; iter++) {
        const int w = 1 + int(rng() % 60), h = 1 + int(rng() % 20);
        pair(w, h);
        const int alu = int(rng() % 16);
        const uint32_t pm = mask(), fg = rng(), bg = rng();
        BoxRecord boxes[4];
        xPoint points[4];
        const int n = int(rng() % 5);
        for (int i = 0; i < n; i++) {
            boxes[i] = box(w, h);
            points[i] = { int16_t(rng() % 8), int16_t(rng() % 8) };
        }
        switch (iter % 4) {
        case 0:
            ops->DrawSolidBox(&a->drawable, n, boxes, alu, pm, fg);
            emulDrawSolidBox(&b->drawable, n, boxes, alu, pm, fg);
            break;
        case 1: {
            // Rows are 16 bytes, or 128 bits. A start of up to 7 plus a width of up to 60 needs 67
            // bits, and 7 + 20 = 27 rows, so reads stay inside the buffer.
            std::vector<uint32_t> bitmap(16 * 40);
            for (auto &v : bitmap)
                v = rng();
            const int transparent = int(rng() & 1);
            auto *bits = reinterpret_cast<uint8_t *>(bitmap.data());
            ops->WriteBitmap(&a->drawable, bits, 16, n, points, boxes, alu, pm, fg, bg, transparent);
            emulWriteBitmap(&b->drawable, bits, 16, n, points, boxes, alu, pm, fg, bg, transparent);
            break;
        }
        case 2: {
            // Read a bitmap out of a; both results must be equal.
            std::vector<uint32_t> one(3 * 30, 0), two(3 * 30, 0);
            BoxRecord dst[4];
            xPoint src[4];
            for (int i = 0; i < n; i++) {
                const int bw = boxes[i].x2 - boxes[i].x1, bh = boxes[i].y2 - boxes[i].y1;
                src[i] = { boxes[i].x1, boxes[i].y1 };
                const int x = int(rng() % 30), y = int(rng() % 8);
                dst[i] = { int16_t(x), int16_t(y), int16_t(x + bw), int16_t(y + bh) };
                if (dst[i].x2 > 96 || dst[i].y2 > 30)
                    dst[i] = { 0, 0, 0, 0 };
            }
            const uint32_t plane = 1u << (rng() % GetParam());
            ops->ReadBitmap(&a->drawable, reinterpret_cast<uint8_t *>(one.data()), 12, n, src, dst, plane);
            emulReadBitmap(&a->drawable, reinterpret_cast<uint8_t *>(two.data()), 12, n, src, dst, plane);
            EXPECT_EQ(one, two) << "iteration " << iter;
            break;
        }
        default: {
            // Eight spare columns and rows leave room for start points of 0..8 with a box as large
            // as the destination. With a separate source there is no overlap to respect, so the
            // direction can stay at 1, 1.
            PixmapRecord *source = world.pixmap(w + 8, h + 8, GetParam(), &rng);
            for (int i = 0; i < n; i++)
                points[i] = { int16_t(rng() % 9), int16_t(rng() % 9) };
            ops->CopyArea(&source->drawable, &a->drawable, 1, 1, n, points, boxes, alu, pm);
            emulCopyArea(&source->drawable, &b->drawable, 1, 1, n, points, boxes, alu, pm);
            world.screen->DestroyPixmap(source);
            break;
        }
        }
        ASSERT_TRUE(same()) << "iteration " << iter << " alu " << alu;
        release();
    }
}

TEST_P(EmulTest, StippledBoxesMatchTheRenderer)
{
    std::vector<uint32_t> stipple(32);
    for (int iter = 0; iter < 100; iter++) {
        const int w = 1 + int(rng() % 90), h = 1 + int(rng() % 40);
        pair(w, h);
        for (auto &v : stipple)
            v = rng();
        const int alu = int(rng() % 16), transparent = int(rng() & 1);
        const uint32_t pm = mask(), fg = rng(), bg = rng();
        // Origins run from -50 to 49, so the pattern phase has to come out right for negative
        // offsets as well.
        const int xo = int(rng() % 100) - 50, yo = int(rng() % 100) - 50;
        BoxRecord boxes[3];
        const int n = 1 + int(rng() % 3);
        for (int i = 0; i < n; i++)
            boxes[i] = box(w, h);
        auto *bits = reinterpret_cast<uint8_t *>(stipple.data());
        ops->DrawStippledBox(&a->drawable, bits, 4, 32, 32, xo, yo, n, boxes, alu, pm, fg, bg, transparent);
        emulDrawStippledBox(&b->drawable, bits, 4, 32, 32, xo, yo, n, boxes, alu, pm, fg, bg, transparent);
        ASSERT_TRUE(same()) << "iteration " << iter;
        release();
    }
}

TEST_P(EmulTest, LinesAndPointsMatchTheRenderer)
{
    const int W = 50, H = 40;
    for (int iter = 0; iter < 300; iter++) {
        pair(W, H);
        int x0 = int(rng() % W), y0 = int(rng() % H), x1 = int(rng() % W), y1 = int(rng() % H);
        const int adx = std::abs(x1 - x0), ady = std::abs(y1 - y0);
        const int signdx = x1 >= x0 ? 1 : -1, signdy = y1 >= y0 ? 1 : -1;
        const int axis = adx >= ady ? 0 : 1;
        const int major = std::max(adx, ady), minor = std::min(adx, ady);
        // Bresenham terms: e1 is added for a step along the major axis, e2 for a diagonal one.
        // With major 6 and minor 2 they are 4 and -8, and e starts at -2 or -3. The random 1
        // changes how exact ties are rounded, so both roundings are covered.
        const int e1 = 2 * minor, e2 = 2 * minor - 2 * major, e = 2 * minor - major - int(rng() & 1);
        // From 1 to major + 1 pixels, so the line ends at or before x1, y1 and stays inside the
        // pixmap; with equal end points it is one pixel.
        const int len = int(rng() % (major + 1)) + 1;
        const int alu = int(rng() % 16);
        const uint32_t pm = mask(), fg = rng(), bg = rng();
        switch (iter % 3) {
        case 0:
            ops->DrawSolidLine(&a->drawable, signdx, signdy, axis, x0, y0, e, e1, e2, len, alu, pm, fg);
            emulDrawSolidLine(&b->drawable, signdx, signdy, axis, x0, y0, e, e1, e2, len, alu, pm, fg);
            break;
        case 1: {
            uint8_t dashes[4] = { uint8_t(1 + rng() % 5), uint8_t(1 + rng() % 5), uint8_t(1 + rng() % 5),
                                  uint8_t(1 + rng() % 5) };
            const int count = 1 + int(rng() % 4), dbl = int(rng() & 1);
            int ia = int(rng() % count), oa = int(rng() % dashes[ia]);
            int ib = ia, ob = oa;
            ops->DrawDashedLine(&a->drawable, &ia, dashes, count, &oa, dbl, signdx, signdy, axis, x0, y0, e, e1, e2,
                                len, alu, pm, fg, bg);
            emulDrawDashedLine(&b->drawable, &ib, dashes, count, &ob, dbl, signdx, signdy, axis, x0, y0, e, e1, e2,
                               len, alu, pm, fg, bg);
            // The same place in the dash pattern, however each names it.
            int da = 0, db = 0;
            // The end of one dash and the start of the next are the same place. With dashes 3, 2,
            // index 0 offset 3 and index 1 offset 0 both come to 3; the remainder by the total, 5,
            // also makes index 1 offset 2 equal to the start.
            for (int i = 0; i < ia; i++)
                da += dashes[i];
            for (int i = 0; i < ib; i++)
                db += dashes[i];
            int total = 0;
            for (int i = 0; i < count; i++)
                total += dashes[i];
            EXPECT_EQ((da + oa) % total, (db + ob) % total) << "iteration " << iter;
            break;
        }
        default: {
            xPoint points[8];
            const int n = int(rng() % 9);
            for (int i = 0; i < n; i++)
                points[i] = { int16_t(rng() % W), int16_t(rng() % H) };
            ops->DrawPoint(&a->drawable, n, points, alu, pm, fg);
            emulDrawPoint(&b->drawable, n, points, alu, pm, fg);
            break;
        }
        }
        ASSERT_TRUE(same()) << "iteration " << iter << " alu " << alu;
        release();
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, EmulTest, ::testing::Values(8, 16, 32),
                         [](const ::testing::TestParamInfo<int> &info) { return "bpp" + std::to_string(info.param); });

// ---- Edge cases, seen through a table that records DrawSolidBox ----

struct SolidCall {
    // A copy of the boxes, since the array belongs to the caller and need not outlive the call.
    // The plane mask isn't kept.
    std::vector<BoxRecord> boxes;
    int alu;
    unsigned long pixel;
};
// Global because a table entry is a plain function pointer with no room for context; SetUp clears
// it for each test.
std::vector<SolidCall> solidCalls;
DrawOpsRec recording;
void recordSolid(DrawableHeader *, int n, BoxRecord *boxes, int alu, unsigned long, unsigned long pixel)
{
    solidCalls.push_back({ std::vector<BoxRecord>(boxes, boxes + n), alu, pixel });
}

// Puts a table on one 64 x 64 pixmap that is the renderer's own except for DrawSolidBox. The
// emulated primitives find the table through the pixmap's private, so their solid fills end up in
// solidCalls and draw nothing. Tests that make further pixmaps compare real pixels instead.
class EmulEdgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.setUp(8));
        world.pgc->flags |= PGC_SCREEN_SOFTWARE;
        pix = world.pixmap(64, 64, 8);
        recording = *World::renderer(8);
        recording.DrawSolidBox = recordSolid;
        pix->devPrivates[pgcPixDrawOpsIndex].ptr = &recording;
        solidCalls.clear();
    }
    void TearDown() override
    {
        world.screen->DestroyPixmap(pix);
        world.tearDown();
    }
    World world;
    PixmapRecord *pix = nullptr;
    DrawableHeader *d() { return &pix->drawable; }
};

// Clear, invert and set ignore the source, so tile and copy both reduce to a solid fill with the
// same raster op and pixel 0, with both boxes in one call. Noop leaves the destination as it is,
// so no call may be made.
TEST_F(EmulEdgeTest, TrivialRasterOpsBecomeOneSolidCall)
{
    BoxRecord boxes[2] = { { 0, 0, 4, 4 }, { 8, 8, 9, 9 } };
    xPoint points[2] = { { 0, 0 }, { 1, 1 } };
    uint8_t tile[64] = {};
    for (int alu : { GXclear, GXinvert, GXset }) {
        solidCalls.clear();
        emulDrawTiledBox(d(), tile, 8, 8, 8, 0, 0, 2, boxes, alu, ~0ul);
        emulCopyArea(d(), d(), 1, 1, 2, points, boxes, alu, ~0ul);
        ASSERT_EQ(solidCalls.size(), 2u);
        for (auto &c : solidCalls) {
            EXPECT_EQ(c.alu, alu);
            EXPECT_EQ(c.pixel, 0u);
            EXPECT_EQ(c.boxes.size(), 2u);
        }
    }
    solidCalls.clear();
    emulDrawTiledBox(d(), tile, 8, 8, 8, 0, 0, 2, boxes, GXnoop, ~0ul);
    emulDrawSolidLine(d(), 1, 1, 0, 0, 0, 0, 0, 0, 5, GXnoop, ~0ul, 1);
    emulDrawPoint(d(), 2, points, GXnoop, ~0ul, 1);
    EXPECT_TRUE(solidCalls.empty());
}

TEST_F(EmulEdgeTest, LinesBecomeRunsOfBoxes)
{
    // A horizontal line: with e1 = 0 the error stays at -10, no step moves down, and the ten
    // pixels from x 3 merge into one box that ends at x 13.
    emulDrawSolidLine(d(), 1, 1, 0, 3, 4, -10, 0, -20, 10, GXcopy, ~0ul, 7);
    ASSERT_EQ(solidCalls.size(), 1u);
    ASSERT_EQ(solidCalls[0].boxes.size(), 1u);
    const BoxRecord &h = solidCalls[0].boxes[0];
    EXPECT_TRUE(h.x1 == 3 && h.x2 == 13 && h.y1 == 4 && h.y2 == 5);
    solidCalls.clear();
    // 45 degrees up and to the left: len boxes of one pixel.
    emulDrawSolidLine(d(), -1, -1, 1, 20, 20, 0, 0, 0, 5, GXcopyInverted, ~0ul, 0x0F);
    ASSERT_EQ(solidCalls.size(), 1u);
    EXPECT_EQ(solidCalls[0].boxes.size(), 5u);
    // An inverted copy is turned into a plain copy of the inverted pixel: the low byte 0x0F
    // becomes 0xF0.
    EXPECT_EQ(solidCalls[0].alu, GXcopy);
    EXPECT_EQ(solidCalls[0].pixel & 0xFF, 0xF0u);
    // The three error terms are 0, so each step is diagonal and the fifth pixel is at 20 - 4 = 16
    // on both axes.
    const BoxRecord &last = solidCalls[0].boxes[4];
    EXPECT_TRUE(last.x1 == 16 && last.y1 == 16 && last.x2 == 17 && last.y2 == 17);
}

TEST_F(EmulEdgeTest, DashStateAtTheEndOfADash)
{
    uint8_t dashes[2] = { 3, 2 };
    int index = 0, offset = 0;
    // Three pixels use up the dash of length 3 exactly. The state is left at the end of that dash,
    // index 0 offset 3, and not moved on to index 1 offset 0.
    emulDrawDashedLine(d(), &index, dashes, 2, &offset, 1, 1, 1, 0, 0, 0, -10, 0, -20, 3, GXclear, ~0ul, 5, 6);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(offset, 3);
    // A length of 0 must leave the state alone, even when it stands at the end of a dash.
    emulDrawDashedLine(d(), &index, dashes, 2, &offset, 1, 1, 1, 0, 0, 0, -10, 0, -20, 0, GXcopy, ~0ul, 5, 6);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(offset, 3);
    solidCalls.clear();
    index = 0;
    offset = 0;
    // Double dashes with clear: both kinds become 0.
    emulDrawDashedLine(d(), &index, dashes, 2, &offset, 1, 1, 1, 0, 0, 0, -10, 0, -20, 5, GXclear, ~0ul, 5, 6);
    // Five pixels are 3 of the first dash and 2 of the second, which makes one call for each
    // colour, foreground first.
    ASSERT_EQ(solidCalls.size(), 2u);
    EXPECT_EQ(solidCalls[0].pixel, 0u);
    EXPECT_EQ(solidCalls[1].pixel, 0u);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(offset, 2);
    solidCalls.clear();
    index = 0;
    offset = 0;
    emulDrawDashedLine(d(), &index, dashes, 2, &offset, 1, 1, 1, 0, 0, 0, -10, 0, -20, 5, GXcopyInverted, ~0ul, 5, 6);
    ASSERT_EQ(solidCalls.size(), 2u);
    EXPECT_EQ(solidCalls[1].pixel, ~6ul);
    // A list of zero lengths draws nothing and ends.
    uint8_t zeros[2] = { 0, 0 };
    index = 0;
    offset = 0;
    solidCalls.clear();
    // Stepping through these dashes makes no progress along the line, so a loop that waited for
    // the length to run out would not end.
    emulDrawDashedLine(d(), &index, zeros, 2, &offset, 1, 1, 1, 0, 0, 0, -10, 0, -20, 5, GXcopy, ~0ul, 5, 6);
    EXPECT_TRUE(solidCalls.empty());
}

TEST_F(EmulEdgeTest, ManyPatternPiecesDrawLikeOne)
{
    // A 2 x 2 stipple over a 70 x 70 box is 1225 pieces: two batches.
    PixmapRecord *a = world.pixmap(70, 70, 8), *b = world.pixmap(70, 70, 8);
    memset(a->devPrivate.ptr, 0, size_t(a->devKind) * 70);
    memset(b->devPrivate.ptr, 0, size_t(b->devKind) * 70);
    // Bit 0 in even rows and bit 1 in odd rows make a checkerboard. With the x origin at 1, pixel
    // (1,0) is the first one set in row 0.
    uint32_t stipple[2] = { 0x1, 0x2 };
    BoxRecord all = { 0, 0, 70, 70 };
    // Xor shows up pieces drawn twice: on a zeroed pixmap a pixel hit once becomes 9, one hit
    // twice goes back to 0.
    emulDrawStippledBox(&a->drawable, reinterpret_cast<uint8_t *>(stipple), 4, 2, 2, 1, 0, 1, &all, GXxor, ~0ul, 9,
                        0, 1);
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < 70; x++)
            if ((stipple[y & 1] >> ((x - 1) & 1)) & 1)
                setPixel(b, x, y, 9);
    EXPECT_EQ(memcmp(a->devPrivate.ptr, b->devPrivate.ptr, size_t(a->devKind) * 70), 0);
    world.screen->DestroyPixmap(a);
    world.screen->DestroyPixmap(b);
}

DrawOpsRec replicating;

TEST_F(EmulEdgeTest, ReplicatedPatternsDrawLikeWalkedOnes)
{
    replicating = *World::renderer(8);
    // The flags mark the renderer as one that takes replicated patterns. Just a gets this table,
    // so b takes the other path and serves as the reference.
    replicating.flags |= DRAWOPS_STIPPLE_REPLICATE | DRAWOPS_TILE_REPLICATE;
    std::mt19937 rng(11);
    PixmapRecord *a = world.pixmap(70, 50, 8, &rng), *b = world.pixmap(70, 50, 8);
    a->devPrivates[pgcPixDrawOpsIndex].ptr = &replicating;
    std::vector<uint32_t> stipple(7);
    std::vector<uint8_t> tile(12 * 7);
    for (auto &v : stipple)
        v = rng();
    for (auto &v : tile)
        v = uint8_t(rng());
    BoxRecord boxes[3] = { { 3, 2, 61, 47 }, { 0, 0, 9, 5 }, { 20, 30, 70, 50 } };
    for (int round = 0; round < 2; round++) {
        // The second round starts from what the first drew, so b is brought level with a each
        // time.
        memcpy(b->devPrivate.ptr, a->devPrivate.ptr, size_t(a->devKind) * 50);
        if (round == 0) {
            auto *bits = reinterpret_cast<uint8_t *>(stipple.data());
            emulDrawStippledBox(&a->drawable, bits, 4, 11, 7, 5, -3, 3, boxes, GXcopy, ~0ul, 0x31, 0x42, 0);
            emulDrawStippledBox(&b->drawable, bits, 4, 11, 7, 5, -3, 3, boxes, GXcopy, ~0ul, 0x31, 0x42, 0);
        } else {
            emulDrawTiledBox(&a->drawable, tile.data(), 12, 9, 7, -4, 6, 3, boxes, GXcopy, ~0ul);
            emulDrawTiledBox(&b->drawable, tile.data(), 12, 9, 7, -4, 6, 3, boxes, GXcopy, ~0ul);
        }
        EXPECT_EQ(memcmp(a->devPrivate.ptr, b->devPrivate.ptr, size_t(a->devKind) * 50), 0) << round;
    }
    world.screen->DestroyPixmap(a);
    world.screen->DestroyPixmap(b);
}

std::vector<std::vector<BoxRecord>> copyCalls;
std::vector<DrawableHeader *> copySources;
DrawOpsRec copying;
// Notes the destination boxes and the source, then passes the call on to the renderer, as later
// doublings read pixels that earlier copies wrote. The two lists grow together, so entry i of both
// belongs to the same call.
void recordCopy(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int n, xPoint *points,
                BoxRecord *boxes, int alu, unsigned long pm)
{
    copyCalls.push_back(std::vector<BoxRecord>(boxes, boxes + n));
    copySources.push_back(pSrc);
    World::renderer(8)->CopyArea(pSrc, pDst, xdir, ydir, n, points, boxes, alu, pm);
}

TEST_F(EmulEdgeTest, AnOffScreenTileIsCopiedAndDoubled)
{
    // SetUp's flag keeps pixmaps in memory; it is cleared here so that pgcConfirmPixmap can place
    // them off screen.
    world.pgc->flags &= uint8_t(~PGC_SCREEN_SOFTWARE);
    std::mt19937 rng(5);
    PixmapRecord *tile = world.pixmap(8, 8, 8, &rng), *dst = world.pixmap(24, 16, 8, &rng);
    ASSERT_EQ(pgcConfirmPixmap(tile), 1);
    ASSERT_EQ(pgcConfirmPixmap(dst), 1);
    copying = *World::renderer(8);
    copying.CopyArea = recordCopy;
    dst->devPrivates[pgcPixDrawOpsIndex].ptr = &copying;
    GCRecord *pGC = world.gc(&dst->drawable);
    ASSERT_EQ(world.change(pGC, GCFillStyle | GCTile, { { FillTiled }, { .ptr = tile } }), Success);
    ValidateGC(&dst->drawable, pGC);
    ASSERT_EQ(pgcGCPriv(pGC)->fillStyle, PGC_FILL_TILED);
    copyCalls.clear();
    copySources.clear();
    xRectangle all = { 0, 0, 24, 16 };
    pGC->ops->PolyFillRect(&dst->drawable, pGC, 1, &all);
    // The cell from the tile, then one call of doublings from the pixmap itself.
    ASSERT_EQ(copyCalls.size(), 2u);
    EXPECT_EQ(copySources[0], &tile->drawable);
    EXPECT_EQ(copySources[1], &dst->drawable);
    ASSERT_EQ(copyCalls[0].size(), 1u);
    ASSERT_EQ(copyCalls[1].size(), 3u);
    // The boxes handed to the table are offset by the pixmap's place off screen. The first cell is
    // 8 x 8; it is doubled to 16 wide, the next copy across is cut to the 8 columns left up to 24,
    // and one copy of the full 24 x 8 strip fills the lower half.
    const int x = dst->drawable.x, y = dst->drawable.y;
    const BoxRecord expect[3] = { { int16_t(x + 8), int16_t(y), int16_t(x + 16), int16_t(y + 8) },
                                  { int16_t(x + 16), int16_t(y), int16_t(x + 24), int16_t(y + 8) },
                                  { int16_t(x), int16_t(y + 8), int16_t(x + 24), int16_t(y + 16) } };
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(copyCalls[1][i].x1 == expect[i].x1 && copyCalls[1][i].y1 == expect[i].y1 &&
                    copyCalls[1][i].x2 == expect[i].x2 && copyCalls[1][i].y2 == expect[i].y2)
            << i;
    pgcFlushPixmap(dst);
    pgcFlushPixmap(tile);
    for (int py = 0; py < 16; py++)
        for (int px = 0; px < 24; px++)
            ASSERT_EQ(pixel(dst, px, py), pixel(tile, px % 8, py % 8)) << px << "," << py;
    FreeGC(pGC, 0);
    world.screen->DestroyPixmap(tile);
    world.screen->DestroyPixmap(dst);
}

TEST_F(EmulEdgeTest, ValidationKeepsTheTableWhenNothingLineOrFillChanges)
{
    // Replaces the recording table from SetUp by the renderer's own; the cast is needed because
    // the private holds a non-const pointer.
    pix->devPrivates[pgcPixDrawOpsIndex].ptr = const_cast<DrawOpsRec *>(World::renderer(8));
    GCRecord *pGC = world.gc(d());
    ValidateGC(d(), pGC);
    GCOps *ops = pGC->ops;
    ASSERT_NE(ops->devPrivate.ptr, nullptr);
    EXPECT_EQ(ops->Polylines, pgcLine);
    // A copy by value, since validation can update the table in place: an equal pointer alone
    // wouldn't show that the entries are unchanged.
    const GCOps before = *ops;
    ASSERT_EQ(world.change(pGC, GCForeground, { { 3 } }), Success);
    ValidateGC(d(), pGC);
    EXPECT_EQ(pGC->ops, ops);
    EXPECT_EQ(memcmp(&before, ops, sizeof before), 0);
    // Line width and style do affect the choice of functions: the same table now gets the wide
    // dash code, while the GC keeps its pointer.
    ASSERT_EQ(world.change(pGC, GCLineWidth | GCLineStyle, { { 3 }, { LineOnOffDash } }), Success);
    ValidateGC(d(), pGC);
    EXPECT_EQ(pGC->ops, ops);
    EXPECT_EQ(ops->Polylines, miWideDash);
    EXPECT_EQ(ops->PolyArc, miPolyArc);
    FreeGC(pGC, 0);
}

} // namespace
} // namespace fbtest
