// The test board's memory renderer (tests/fixtures/ddx/simfb/simfb_gc.cpp,
// compiled in) driven through the GC layer, checked pixel by pixel: fill
// styles, functions and plane masks, clipping of windows and client clips,
// overlapping copies and their exposed areas, and the image formats.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "dix_support.h"
#include "simfb_gc.h"
#include "vantor/gc.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"
#include "vantor/region.h"
#include "vantor/window.h"

namespace {

// Fixture with one 64 by 32 framebuffer of 8-bit pixels and the real renderer on top of it. Tests
// make drawables through pixmap() and gc(), which also record them so that TearDown releases them
// even when an assertion ends the test early.
class Renderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        serverGeneration++;
        ResetGCPrivates();
        screen.totalGCSize = sizeof(GCRecord);
        screen.totalPixmapSize = sizeof(PixmapRecord);
        screen.rootDepth = 8;
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = &screen;
        screenInfo.bitmapBitOrder = LSBFirst;
        screenInfo.bitmapScanlinePad = 32;
        screenInfo.numPixmapFormats = 3;
        screenInfo.formats[0] = {1, 1, 32};
        screenInfo.formats[1] = {8, 8, 32};
        screenInfo.formats[2] = {24, 32, 32};
        // Round-up, log2 of pixels per pad unit and log2 of bytes per unit, in step with the
        // 32-bit pads above. A depth 8 row of 6 pixels takes ((6 + 3) >> 2) << 2 = 8 bytes.
        PixmapWidthPaddingInfo[1] = {31, 5, 2};
        PixmapWidthPaddingInfo[8] = {3, 2, 2};
        PixmapWidthPaddingInfo[24] = {0, 0, 2};
        // One byte per pixel, all zero, so any stray write shows up. The screen is given a raw
        // pointer into this vector, which therefore must not be resized during a test.
        fb.assign(64 * 32, 0);
        ASSERT_TRUE(simfbGCScreenInit(&screen, fb.data(), 64, 8));
        ASSERT_TRUE(CreateGCperDepth(0));
    }
    void TearDown() override
    {
        // Destroying the pixmaps before the GCs relies on a GC holding its own reference to its
        // tile or stipple; this loop drops only the reference the test got from CreatePixmap.
        for (PixmapRecord *p : pixmaps)
            (*screen.DestroyPixmap)(p);
        for (GCRecord *g : gcs)
            FreeGC(g, 0);
        FreeGCperDepth(0);
        free(screen.gcPrivateSizes);
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
    }
    PixmapRecord *pixmap(int w, int h, int depth = 8)
    {
        PixmapRecord *p = (*screen.CreatePixmap)(&screen, w, h, depth);
        pixmaps.push_back(p);
        return p;
    }
    // Values are read one per set mask bit, from the lowest bit up, so the list must follow the
    // bit order and not the order in which the mask is written. The GC comes back unvalidated.
    GCRecord *gc(DrawableHeader *d, uint32_t mask = 0, std::vector<uint32_t> values = {})
    {
        int status;
        GCRecord *g = CreateGC(d, mask, values.data(), &status);
        EXPECT_EQ(status, Success);
        gcs.push_back(g);
        return g;
    }
    // Z image of an 8-bit drawable, one byte per pixel (widths multiple of 4).
    std::vector<uint8_t> image(DrawableHeader *d, int w, int h)
    {
        // Rows are padded to 32 bits and this buffer has no room for padding: a width of 6 would
        // need 8 bytes per row and overrun it.
        std::vector<uint8_t> out(size_t(w) * h);
        (*screen.GetImage)(d, 0, 0, w, h, ZPixmap, ~0ul, reinterpret_cast<char *>(out.data()));
        return out;
    }
    void put(DrawableHeader *d, const std::vector<uint8_t> &pixels, int w, int h)
    {
        // A scratch GC keeps the test's own GC, with its function, plane mask and clip, out of the
        // upload.
        GCRecord *g = GetScratchGC(d->depth, &screen);
        ValidateGC(d, g);
        (*g->ops->PutImage)(d, g, d->depth, 0, 0, w, h, 0, ZPixmap,
                            reinterpret_cast<char *>(const_cast<uint8_t *>(pixels.data())));
        FreeScratchGC(g);
    }
    void fill(DrawableHeader *d, GCRecord *g, xRectangle r)
    {
        // A GC carries the serial of the drawable it was last validated against, and every change
        // to it sets an extra bit there. One comparison thus catches both a different drawable and
        // pending changes.
        if (g->serialNumber != d->serialNumber)
            ValidateGC(d, g);
        (*g->ops->PolyFillRect)(d, g, 1, &r);
    }

    dixtest::Clients clientTable;
    ScreenRecord screen = {};
    std::vector<uint8_t> fb;
    std::vector<PixmapRecord *> pixmaps;
    std::vector<GCRecord *> gcs;
};

TEST_F(Renderer, TiledFillFollowsThePatternOrigin)
{
    PixmapRecord *tile = pixmap(4, 2);
    put(&tile->drawable, {1, 2, 3, 4, 5, 6, 7, 8}, 4, 2);
    PixmapRecord *dst = pixmap(8, 4);
    GCRecord *g = gc(&dst->drawable, GCFillStyle | GCTileStipXOrigin, {FillTiled, 1});
    // The tile by pointer: the ID form is the request's.
    ChangeGCVal v = {};
    v.ptr = tile;
    ASSERT_EQ(dixChangeGC(nullptr, g, GCTile, nullptr, &v), Success);
    fill(&dst->drawable, g, {1, 1, 6, 2});
    std::vector<uint8_t> got = image(&dst->drawable, 8, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) {
            const bool inside = x >= 1 && x < 7 && y >= 1 && y < 3;
            // The pattern starts at x = 1 because of the origin, while y has none. Pixel (1, 1)
            // gives 1 + 0 + 4 = 5, so row 1 reads 5 6 7 8 5 6 and row 2 reads 1 2 3 4 1 2.
            const int expected = inside ? 1 + ((x - 1 + 4) % 4) + 4 * (y % 2) : 0;
            EXPECT_EQ(got[y * 8 + x], expected) << x << "," << y;
        }
}

TEST_F(Renderer, FunctionAndPlaneMaskPerPixel)
{
    PixmapRecord *dst = pixmap(4, 1);
    put(&dst->drawable, {0x00, 0x0F, 0xF0, 0xFF}, 4, 1);
    GCRecord *g = gc(&dst->drawable, GCFunction | GCPlaneMask | GCForeground, {GXxor, 0x3C, 0xFF});
    fill(&dst->drawable, g, {0, 0, 4, 1});
    // Only the bits in 0x3C may change. For 0x0F the xor with 0xFF is 0xF0; its masked part 0x30
    // joins the kept part 0x03 to give 0x33.
    EXPECT_EQ(image(&dst->drawable, 4, 1), (std::vector<uint8_t>{0x3C, 0x33, 0xCC, 0xC3}));
}

TEST_F(Renderer, OpaqueStippleAndTransparentStipple)
{
    // Only pixel 0 of this two-pixel stipple is set below, so the pattern alternates 1, 0 across
    // the destination.
    PixmapRecord *st = pixmap(2, 1, 1);
    GCRecord *one = GetScratchGC(1, &screen);
    uint32_t fg = 1;
    ChangeGC(one, GCForeground, &fg);
    fill(&st->drawable, one, {0, 0, 1, 1});
    FreeScratchGC(one);
    PixmapRecord *dst = pixmap(4, 2);
    put(&dst->drawable, {1, 1, 1, 1, 7, 7, 7, 7}, 4, 2);
    GCRecord *g = gc(&dst->drawable, GCForeground | GCBackground | GCFillStyle, {9, 4, FillOpaqueStippled});
    ChangeGCVal v = {};
    v.ptr = st;
    ASSERT_EQ(dixChangeGC(nullptr, g, GCStipple, nullptr, &v), Success);
    fill(&dst->drawable, g, {0, 0, 4, 1});
    uint32_t stippled = FillStippled;
    ChangeGC(g, GCFillStyle, &stippled);
    fill(&dst->drawable, g, {0, 1, 4, 1});
    // In row 0 the opaque style paints background 4 where the stipple is 0. In row 1 the
    // transparent style leaves the old 7 there.
    EXPECT_EQ(image(&dst->drawable, 4, 2), (std::vector<uint8_t>{9, 4, 9, 4, 9, 7, 9, 7}));
}

TEST_F(Renderer, OverlappingCopyAndExposedArea)
{
    PixmapRecord *p = pixmap(8, 1);
    put(&p->drawable, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 1);
    GCRecord *g = gc(&p->drawable);
    ValidateGC(&p->drawable, g);
    // From x = -2: two pixels outside the source land at 0 and 1.
    RegionRecord *exposed = (*g->ops->CopyArea)(&p->drawable, &p->drawable, g, -2, 0, 8, 1, 0, 0);
    // The copy moves pixels right over their own source. Walking left to right would read pixels
    // already overwritten and give 1 2 1 2 1 2 1 2. Pixels 0 and 1 have no source and keep their
    // old values.
    EXPECT_EQ(image(&p->drawable, 8, 1), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 6}));
    ASSERT_NE(exposed, nullptr);
    ASSERT_EQ(RegionBoxCount(exposed), 1);
    const BoxRecord b = RegionBoxes(exposed)[0];
    EXPECT_EQ(b.x1, 0);
    EXPECT_EQ(b.x2, 2);
    EXPECT_EQ(b.y1, 0);
    EXPECT_EQ(b.y2, 1);
    // The region returned by CopyArea belongs to the caller.
    miRegionDestroy(exposed);
    // Leftwards, fully inside; no exposures asked.
    uint32_t off = 0;
    ChangeGC(g, GCGraphicsExposures, &off);
    ValidateGC(&p->drawable, g);
    EXPECT_EQ((*g->ops->CopyArea)(&p->drawable, &p->drawable, g, 1, 0, 7, 1, 0, 0), nullptr);
    // Moving left needs the opposite walk, since going right to left would smear the final 6 over
    // the row. Pixel 7 is outside the destination and stays 6.
    EXPECT_EQ(image(&p->drawable, 8, 1), (std::vector<uint8_t>{2, 1, 2, 3, 4, 5, 6, 6}));
}

TEST_F(Renderer, WindowsDrawWithinTheirClipListAndTheClientClip)
{
    WindowRecord win = {};
    win.drawable.type = DRAWABLE_WINDOW;
    win.drawable.depth = 8;
    win.drawable.bitsPerPixel = 8;
    win.drawable.x = 10;
    win.drawable.y = 2;
    win.drawable.width = 20;
    win.drawable.height = 10;
    win.drawable.pScreen = &screen;
    win.drawable.serialNumber = NextSerialNumber();
    // Boxes exclude x2 and y2, and clip lists are in screen coordinates: the window spans x 10 to
    // 29, and columns 10 and 11 are hidden.
    const BoxRecord visible = {12, 2, 30, 12}; // two columns covered on the left
    miRegionSetUp(&win.clipList, &visible, 1);
    GCRecord *g = gc(&win.drawable, GCForeground, {5});
    const xRectangle clip[] = {{0, 0, 6, 1}};
    ASSERT_EQ(SetClipRects(g, 1, 3, 1, clip, Unsorted), Success);
    fill(&win.drawable, g, {0, 0, 20, 10});
    // Window-relative clip (1, 3) .. (7, 4): absolute (11, 5) .. (17, 6), cut to x >= 12.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            EXPECT_EQ(fb[size_t(y) * 64 + x], (y == 5 && x >= 12 && x < 17) ? 5 : 0) << x << "," << y;
    miRegionFreeData(&win.clipList);
}

TEST_F(Renderer, ImageFormats)
{
    PixmapRecord *dst = pixmap(4, 2);
    GCRecord *g = gc(&dst->drawable, GCForeground | GCBackground, {7, 3});
    ValidateGC(&dst->drawable, g);
    // XYBitmap with a left pad of 3: bits 3..6 of each 32-bit row.
    const uint32_t bitmap[2] = {0x28u, 0x50u}; // rows 1010, 0101 after the pad
    (*g->ops->PutImage)(&dst->drawable, g, 1, 0, 0, 4, 2, 3, XYBitmap,
                        reinterpret_cast<char *>(const_cast<uint32_t *>(bitmap)));
    // The least significant bit is leftmost. 0x28 has bits 3 and 5 set, which after the pad are
    // pixels 0 and 2; these take foreground 7 and the others background 3.
    EXPECT_EQ(image(&dst->drawable, 4, 2), (std::vector<uint8_t>{7, 3, 7, 3, 3, 7, 3, 7}));
    // XYPixmap of depth 8: plane 7 first; pixel 0 gets 0x81, pixel 3 0x01.
    uint32_t planes[8 * 2] = {};
    planes[0] = 0x1;  // first plane (bit 7), row 0: pixel 0
    // Each plane takes two words, one per row, so bit b in row r sits at (7 - b) * 2 + r; bit 0 in
    // row 0 is word 14.
    planes[14] = 0x9; // last plane (bit 0), row 0: pixels 0 and 3
    (*g->ops->PutImage)(&dst->drawable, g, 8, 0, 0, 4, 2, 0, XYPixmap, reinterpret_cast<char *>(planes));
    std::vector<uint8_t> got = image(&dst->drawable, 4, 2);
    EXPECT_EQ(got[0], 0x81);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(got[3], 0x01);
    // GetImage XYPixmap of plane 0 alone.
    uint32_t plane0[2] = {};
    (*screen.GetImage)(&dst->drawable, 0, 0, 4, 2, XYPixmap, 0x1, reinterpret_cast<char *>(plane0));
    // With one plane asked for, only its two rows are written. Pixels 0x81 and 0x01 both have bit
    // 0 set, giving bits 0 and 3.
    EXPECT_EQ(plane0[0], 0x9u);
    EXPECT_EQ(plane0[1], 0u);
}

TEST_F(Renderer, SpansAndPoints)
{
    PixmapRecord *dst = pixmap(4, 2);
    GCRecord *g = gc(&dst->drawable, GCForeground, {6});
    ValidateGC(&dst->drawable, g);
    // The second span covers x = -1 to 1 and must be cut to pixels 0 and 1.
    xPoint start[2] = {{1, 0}, {-1, 1}};
    int widths[2] = {2, 3};
    (*g->ops->FillSpans)(&dst->drawable, g, 2, start, widths, TRUE);
    uint32_t fg = 2;
    ChangeGC(g, GCForeground, &fg);
    ValidateGC(&dst->drawable, g);
    xPoint pts[3] = {{0, 0}, {3, 1}, {1, 0}}; // relative: (0,0), (3,1), (4,1) outside
    (*g->ops->PolyPoint)(&dst->drawable, g, CoordModePrevious, 3, pts);
    // The points overwrite (0, 0) and (3, 1) with 2, while the rest keeps the 6 of the spans or
    // the initial 0.
    EXPECT_EQ(image(&dst->drawable, 4, 2), (std::vector<uint8_t>{2, 6, 6, 0, 6, 6, 0, 2}));
}

} // namespace
