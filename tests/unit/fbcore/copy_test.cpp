// CopyArea and CopyPlane through the base module's GC operations on the
// test world: overlapping copies in every direction against a reference
// copy, the exposures of clipped sources, copies far out in the
// coordinate range, and plane copies between depth 8 and depth 1.
#include "fb_world.h"

#include "dix/window.h"
#include "vantor/mi.h"
#include "vantor/resource.h"

namespace {

using namespace fbtest;

// Flattens a region to its boxes in stored order, so a string comparison checks the banding as
// well as the area. A null pointer gives "none" and a region without boxes gives "empty", which
// keeps the two results apart.
std::string text(RegionRecord *r)
{
    if (!r)
        return "none";
    std::string s;
    for (int i = 0; i < RegionBoxCount(r); i++) {
        const BoxRecord &b = RegionBoxes(r)[i];
        s += "(" + std::to_string(b.x1) + "," + std::to_string(b.y1) + "," + std::to_string(b.x2) + "," +
             std::to_string(b.y2) + ")";
    }
    return s.empty() ? "empty" : s;
}

// Fixture with a 64 x 40 screen at depth 8. Window pixels live in the layer 0 pixmap that fb()
// returns, so the tests fill and read them there directly, while the copies go through the ops of
// a validated GC. The generator has a fixed seed and is rebuilt with the fixture, so the random
// pixels are the same on each run.
class CopyTest : public ::testing::Test {
protected:
    World world;
    std::mt19937 rng{ 7 };
    void SetUp() override
    {
        world.width = 64;
        world.height = 40;
        world.fbHeight = 40;
        world.configure = [](ScreenRecord *s) {
            s->PaintWindowBackground = pgcPaintWindow;
            s->PaintWindowBorder = pgcPaintWindow;
        };
        ASSERT_TRUE(world.setUp(8, 0, 0));
        // No colormaps exist here; children copy this one's ID.
        world.root->optional->colormap = 0x55;
    }
    void TearDown() override { world.tearDown(); }
    PixmapRecord *fb() { return world.pgc->layerPixmap[0]; }
    // Makes and maps a child of the root with no border, so its drawable origin is x, y on the
    // screen. Depth 0 and visual 0 mean copy from parent.
    WindowRecord *window(int x, int y, int w, int h, XID id)
    {
        XID values[1] = { 3 };
        int error = Success;
        WindowRecord *win = CreateWindow((1u << CLIENTOFFSET) | id, world.root, x, y, unsigned(w), unsigned(h), 0,
                                         InputOutput, CWBackPixel, values, 0, &(*world.clients)[1], 0, &error);
        EXPECT_EQ(error, Success);
        // Registered under its ID, the window belongs to the resource database; the tests free GCs
        // and pixmaps themselves but not windows.
        EXPECT_TRUE(AddResource(win->drawable.id, RT_WINDOW, win));
        MapWindow(win, &(*world.clients)[1]);
        return win;
    }
    // Returns a GC ready to draw on d. The tests call the ops directly, without a dispatcher that
    // validates first, so ValidateGC has to run here and again after a later change. The caller
    // frees the GC.
    GCRecord *gcFor(DrawableHeader *d, bool exposures)
    {
        GCRecord *gc = world.gc(d);
        world.change(gc, GCGraphicsExposures, { ChangeGCVal{ .val = exposures ? 1u : 0u } });
        ValidateGC(d, gc);
        return gc;
    }
};

// Self-overlapping copies on a window and on a pixmap, each direction,
// against a copy made from a snapshot.
TEST_F(CopyTest, OverlappingCopiesInEveryDirection)
{
    WindowRecord *win = window(0, 0, 48, 32, 1);
    PixmapRecord *pix = world.pixmap(48, 32, 8, &rng);
    ASSERT_NE(pix, nullptr);
    // Pairs a drawable with the pixmap that holds its pixels and the offset between the two: the
    // window sits in the framebuffer at its screen position, the pixmap is its own memory at 0, 0.
    struct Target {
        DrawableHeader *d;
        PixmapRecord *mem;
        int ox, oy;
    } targets[] = { { &win->drawable, fb(), win->drawable.x, win->drawable.y }, { &pix->drawable, pix, 0, 0 } };
    // Four diagonals, one vertical and one horizontal move. Each is smaller than the 30 x 20
    // rectangle, so source and destination overlap and a wrong row or column order would read
    // pixels already overwritten.
    const int moves[][2] = { { 5, 3 }, { -5, 3 }, { 5, -3 }, { -5, -3 }, { 0, 4 }, { 7, 0 } };
    for (Target &t : targets) {
        GCRecord *gc = gcFor(t.d, true);
        for (auto [mx, my] : moves) {
            SCOPED_TRACE(std::to_string(mx) + "," + std::to_string(my));
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 48; x++)
                    setPixel(t.mem, t.ox + x, t.oy + y, uint32_t(rng()) & 0xff);
            std::vector<uint32_t> ref(48 * 32);
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 48; x++)
                    ref[size_t(y * 48 + x)] = pixel(t.mem, t.ox + x, t.oy + y);
            std::vector<uint32_t> want = ref;
            // Source 8..38 by 6..26. Over the six moves the destination stays within 3..45 by
            // 3..30, inside the 48 x 32 target, so nothing is clipped and no exposure is due.
            const int sx = 8, sy = 6, w = 30, h = 20;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    want[size_t((sy + my + y) * 48 + sx + mx + x)] = ref[size_t((sy + y) * 48 + sx + x)];
            RegionRecord *exposed = gc->ops->CopyArea(t.d, t.d, gc, sx, sy, w, h, sx + mx, sy + my);
            EXPECT_EQ(exposed, nullptr);
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 48; x++)
                    ASSERT_EQ(pixel(t.mem, t.ox + x, t.oy + y), want[size_t(y * 48 + x)]) << x << "," << y;
        }
        FreeGC(gc, 0);
    }
    world.screen->DestroyPixmap(pix);
}

// A window copied onto itself while a sibling covers part of it: the copy
// is band ordered across several boxes and the covered source is exposed.
TEST_F(CopyTest, ObscuredWindowSourceIsExposed)
{
    WindowRecord *win = window(0, 0, 40, 30, 1);
    WindowRecord *cover = window(10, 10, 8, 6, 2);
    GCRecord *gc = gcFor(&win->drawable, true);
    // Window and sibling share the framebuffer, so the pixels under the cover are skipped: they
    // belong to the sibling.
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            if (!(x >= 10 && x < 18 && y >= 10 && y < 16))
                setPixel(fb(), x, y, uint32_t(x + 40 * y) & 0xff);
    RegionRecord *exposed = gc->ops->CopyArea(&win->drawable, &win->drawable, gc, 4, 4, 20, 16, 14, 12);
    // Source (10..18, 10..16) lands at (20..28, 18..24), within the window
    // and not covered by the sibling.
    EXPECT_EQ(text(exposed), "(20,18,28,24)");
    // A returned region is owned by the caller. The null check is needed since EXPECT_EQ lets the
    // test go on after a failure.
    if (exposed)
        miRegionDestroy(exposed);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 20; x++) {
            const int sx = 4 + x, sy = 4 + y, dx = 14 + x, dy = 12 + y;
            const bool srcHidden = sx >= 10 && sx < 18 && sy >= 10 && sy < 16;
            const bool dstHidden = dx >= 10 && dx < 18 && dy >= 10 && dy < 16;
            // The expected value comes from the fill formula, since the copy has overwritten part
            // of its own source. For example (8,4) was filled with 8 + 160 = 168 and must now be
            // at (18,12), which was itself a source pixel. Pairs with either end under the cover
            // are left out.
            if (!srcHidden && !dstHidden) {
                ASSERT_EQ(pixel(fb(), dx, dy), uint32_t(sx + 40 * sy) & 0xff) << dx << "," << dy;
            }
        }
    FreeGC(gc, 0);
    (void)cover;
}

// A pixmap source smaller than the rectangle: the part without source is
// exposed; without graphics exposures nothing is returned; a copy wholly
// inside the source returns nothing.
TEST_F(CopyTest, ClippedPixmapSourceExposesTheMissingPart)
{
    WindowRecord *win = window(0, 0, 60, 36, 1);
    PixmapRecord *pix = world.pixmap(10, 8, 8, &rng);
    GCRecord *gc = gcFor(&win->drawable, true);
    // Source (-2,4,14,10) on a 10 x 8 pixmap leaves (0,4,10,8). Shifted by 22 and 6 that is
    // (22,10,32,14) in the destination (20,10,36,16), so two columns on the left, four on the
    // right and two rows at the bottom have no source.
    RegionRecord *exposed = gc->ops->CopyArea(&pix->drawable, &win->drawable, gc, -2, 4, 16, 6, 20, 10);
    EXPECT_EQ(text(exposed), "(20,10,22,14)(32,10,36,14)(20,14,36,16)");
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 10; x++)
            ASSERT_EQ(pixel(fb(), 22 + x, 10 + y), pixel(pix, x, 4 + y));
    if (exposed)
        miRegionDestroy(exposed);
    EXPECT_EQ(gc->ops->CopyArea(&pix->drawable, &win->drawable, gc, 1, 1, 5, 5, 0, 0), nullptr);
    GCRecord *quiet = gcFor(&win->drawable, false);
    EXPECT_EQ(quiet->ops->CopyArea(&pix->drawable, &win->drawable, quiet, -2, 4, 16, 6, 20, 10), nullptr);
    // Plane 0 only computes the exposures.
    exposed = gc->ops->CopyPlane(&pix->drawable, &win->drawable, gc, -2, 4, 16, 6, 20, 10, 0);
    EXPECT_EQ(text(exposed), "(20,10,22,14)(32,10,36,14)(20,14,36,16)");
    if (exposed)
        miRegionDestroy(exposed);
    FreeGC(gc, 0);
    FreeGC(quiet, 0);
    world.screen->DestroyPixmap(pix);
}

// A source far to the right: x 30000 with width 10000 from a pixmap
// 30010 wide copies its last 10 columns and exposes the other 9990.
TEST_F(CopyTest, CopyNearTheCoordinateLimit)
{
    PixmapRecord *src = world.pixmap(30010, 2, 8, &rng);
    PixmapRecord *dst = world.pixmap(10000, 2, 8);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    memset(dst->devPrivate.ptr, 0, size_t(dst->devKind) * 2);
    GCRecord *gc = gcFor(&dst->drawable, true);
    // The source's right edge is 30000 + 10000 = 40000, beyond the 32767 a signed 16-bit box
    // coordinate can hold, so the clipping needs wider arithmetic. 30010 - 30000 = 10 columns
    // remain.
    RegionRecord *exposed = gc->ops->CopyArea(&src->drawable, &dst->drawable, gc, 30000, 0, 10000, 2, 0, 0);
    EXPECT_EQ(text(exposed), "(10,0,10000,2)");
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 10; x++)
            ASSERT_EQ(pixel(dst, x, y), pixel(src, 30000 + x, y));
    if (exposed)
        miRegionDestroy(exposed);
    FreeGC(gc, 0);
    world.screen->DestroyPixmap(src);
    world.screen->DestroyPixmap(dst);
}

// Plane copies: one plane of a depth-8 window into a bitmap (straight and
// inverted colours) and the bitmap back into the window as two colours.
TEST_F(CopyTest, CopyPlaneBetweenDepth8AndDepth1)
{
    WindowRecord *win = window(0, 0, 40, 20, 1);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++)
            setPixel(fb(), x, y, uint32_t(rng()) & 0xff);
    PixmapRecord *bitmap = world.pixmap(33, 9, 1);
    ASSERT_NE(bitmap, nullptr);
    GCRecord *gc1 = gcFor(&bitmap->drawable, false);
    for (auto [fg, bg] : { std::pair{ 1u, 0u }, std::pair{ 0u, 1u } }) {
        SCOPED_TRACE(std::to_string(fg));
        // A bit the copy fails to write keeps the same value in both passes while the expected one
        // flips, so one of the passes catches it.
        memset(bitmap->devPrivate.ptr, 0xa5, size_t(bitmap->devKind) * 9);
        world.change(gc1, GCForeground | GCBackground, { ChangeGCVal{ .val = fg }, ChangeGCVal{ .val = bg } });
        ValidateGC(&bitmap->drawable, gc1);
        gc1->ops->CopyPlane(&win->drawable, &bitmap->drawable, gc1, 3, 5, 33, 9, 0, 0, 0x10);
        for (int y = 0; y < 9; y++)
            for (int x = 0; x < 33; x++)
                ASSERT_EQ(pixel(bitmap, x, y), ((pixel(fb(), 3 + x, 5 + y) >> 4) & 1) ? fg : bg) << x << "," << y;
    }
    GCRecord *gc8 = gcFor(&win->drawable, false);
    world.change(gc8, GCForeground | GCBackground, { ChangeGCVal{ .val = 200 }, ChangeGCVal{ .val = 9 } });
    ValidateGC(&win->drawable, gc8);
    // The bitmap still holds the second pass, foreground 0 and background 1, so a set bit here
    // stands for a clear bit 4 in the window.
    std::vector<uint32_t> bits(33 * 9);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 33; x++)
            bits[size_t(y * 33 + x)] = pixel(bitmap, x, y);
    gc8->ops->CopyPlane(&bitmap->drawable, &win->drawable, gc8, 0, 0, 33, 9, 4, 10, 1);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 33; x++)
            ASSERT_EQ(pixel(fb(), 4 + x, 10 + y), bits[size_t(y * 33 + x)] ? 200u : 9u) << x << "," << y;
    FreeGC(gc1, 0);
    FreeGC(gc8, 0);
    world.screen->DestroyPixmap(bitmap);
}

// Window to processor-memory pixmap: straight into its bits with copy and
// all planes, through a temporary image otherwise.
TEST_F(CopyTest, WindowToMemoryPixmapWithEachRasterOp)
{
    WindowRecord *win = window(0, 0, 40, 20, 1);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++)
            setPixel(fb(), x, y, uint32_t(rng()) & 0xff);
    PixmapRecord *pix = world.pixmap(20, 10, 8, &rng);
    GCRecord *gc = gcFor(&pix->drawable, false);
    struct Case {
        int alu;
        uint32_t planemask;
    } cases[] = { { GXcopy, 0xff }, { GXxor, 0xff }, { GXcopy, 0x0f }, { GXor, 0xf0 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.alu) + " " + std::to_string(c.planemask));
        world.change(gc, GCFunction | GCPlaneMask, { ChangeGCVal{ .val = uint32_t(c.alu) }, ChangeGCVal{ .val = c.planemask } });
        ValidateGC(&pix->drawable, gc);
        // The pixmap carries over from case to case, so the old contents are read before each
        // copy; xor, or and the partial masks depend on them.
        std::vector<uint32_t> before(20 * 10);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 20; x++)
                before[size_t(y * 20 + x)] = pixel(pix, x, y);
        gc->ops->CopyArea(&win->drawable, &pix->drawable, gc, 7, 3, 16, 8, 2, 1);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 20; x++) {
                const uint32_t d = before[size_t(y * 20 + x)];
                uint32_t want = d;
                if (x >= 2 && x < 18 && y >= 1 && y < 9) {
                    const uint32_t sv = pixel(fb(), 7 + x - 2, 3 + y - 1);
                    // Planes in the mask take the raster op's result, the others keep the
                    // destination. With GXcopy, mask 0x0f, source 0xAB and destination 0xCD this
                    // gives 0x0B | 0xC0 = 0xCB.
                    want = (ropOf(c.alu, sv, d) & c.planemask) | (d & ~c.planemask & 0xff);
                }
                ASSERT_EQ(pixel(pix, x, y), want & 0xff) << x << "," << y;
            }
    }
    FreeGC(gc, 0);
    world.screen->DestroyPixmap(pix);
}

// Backing-store save and restore: a window's pixels into a pixmap at the
// boxes and back.
TEST_F(CopyTest, SaveAndRestoreAreas)
{
    WindowRecord *win = window(4, 2, 30, 20, 1);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++)
            setPixel(fb(), 4 + x, 2 + y, uint32_t(x * 7 + y) & 0xff);
    PixmapRecord *backing = world.pixmap(30, 20, 8);
    ASSERT_NE(backing, nullptr);
    memset(backing->devPrivate.ptr, 0, size_t(backing->devKind) * 20);
    // Two disjoint boxes in window coordinates, which are also their positions in the backing
    // pixmap.
    BoxRecord boxes[2] = { { 2, 1, 10, 5 }, { 12, 8, 20, 18 } };
    RegionRecord save;
    miRegionSetUp(&save, &boxes[0], 1);
    RegionRecord second;
    miRegionSetUp(&second, &boxes[1], 1);
    miUnion(&save, &save, &second);
    // The window origin is added to a box position to find the screen pixel: backing (2,1) comes
    // from screen (6,3).
    pgcSaveAreas(backing, &save, win->drawable.x, win->drawable.y, win);
    for (const BoxRecord &b : boxes)
        for (int y = b.y1; y < b.y2; y++)
            for (int x = b.x1; x < b.x2; x++)
                ASSERT_EQ(pixel(backing, x, y), uint32_t(x * 7 + y) & 0xff) << x << "," << y;
    EXPECT_EQ(pixel(backing, 0, 0), 0u);
    // Restored elsewhere on the screen: boxes in screen coordinates.
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++)
            setPixel(fb(), 4 + x, 2 + y, 1);
    // Restoring takes the boxes in screen coordinates instead: {2,1,10,5} becomes {6,3,14,7}. The
    // same origin is then subtracted to find the pixel in the backing pixmap.
    miTranslateRegion(&save, win->drawable.x, win->drawable.y);
    pgcRestoreAreas(backing, &save, win->drawable.x, win->drawable.y, win);
    for (const BoxRecord &b : boxes)
        for (int y = b.y1; y < b.y2; y++)
            for (int x = b.x1; x < b.x2; x++)
                ASSERT_EQ(pixel(fb(), 4 + x, 2 + y), uint32_t(x * 7 + y) & 0xff) << x << "," << y;
    // Window pixel (0,0) is outside both boxes, so the overwrite with 1 must survive the restore.
    EXPECT_EQ(pixel(fb(), 4, 2), 1u);
    miRegionFreeData(&save);
    miRegionFreeData(&second);
    world.screen->DestroyPixmap(backing);
}

} // namespace
