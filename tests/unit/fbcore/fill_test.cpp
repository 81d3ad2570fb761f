// GC-level fills through the whole chain (protocol-core GC, validation,
// raster-op reduction, pgcPolyFillRect / pgcFillSpans, emulFillBox and the
// loaded renderer) into pixmaps at 8, 16 and 32 bits per pixel, against a
// per-pixel model: every fill style, raster op and plane mask, clip lists
// of several boxes. Pixmaps that the screen moves off-screen are flushed
// back before they are compared.
#include <functional>

#include "fb_world.h"

#include "vantor/os.h"

namespace fbtest {
namespace {

struct Rect {
    int x, y, w, h;
};

// The parameter is the depth in bits per pixel. It also goes into the seed of rng, so each depth
// draws its own sequence of cases and a failing iteration comes back on the next run.
class FillTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(world.setUp(GetParam())); }
    void TearDown() override { world.tearDown(); }
    void fillCase(DrawableHeader *target, PixmapRecord *view, int W, int H, int iter,
                  const std::function<void()> &settle);

    World world;
    std::mt19937 rng{ 1234u + unsigned(GetParam()) };
    // These counters keep the tests from passing without drawing: the model may agree with the
    // pixels simply because every fill was clipped away. Each test checks the ones it needs
    // against a minimum at its end.
    long changed = 0, resident = 0, tilesResident = 0;
};

// Depth 32 is handled apart because shifting a 32-bit value by 32 is undefined. Depth 8 gives (1
// << 8) - 1 = 0xFF.
uint32_t allPlanes(int depth)
{
    return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
}

// The % operator keeps the sign of its left side, which would index before the tile for pixels
// left of or above its origin. With v = -3 and m = 8 the remainder is -3, and the result is 5.
int mod(int v, int m)
{
    int r = v % m;
    return r < 0 ? r + m : r;
}

// One random fill of the target, checked pixel by pixel on view (the
// memory that holds the target's pixels once settle() has run).
void FillTest::fillCase(DrawableHeader *target, PixmapRecord *view, int W, int H, int iter,
                        const std::function<void()> &settle)
{
    const int depth = GetParam();
    const uint32_t all = allPlanes(depth);
    // Pixels that live off-screen must be back in view's memory before the model copies them, or
    // the model would start from stale contents.
    settle();
    std::vector<uint32_t> model(size_t(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            model[size_t(y) * W + x] = pixel(view, x, y);

    const int sizes[] = { 1, 2, 3, 4, 5, 7, 8, 16, 32, 9, 33 };
    const int tw = sizes[rng() % 11], th = sizes[rng() % 11];
    PixmapRecord *tile = world.pixmap(tw, th, depth, &rng);
    ASSERT_NE(tile, nullptr);
    if (rng() % 3 == 0) {
        // Two colours: the reduction may turn the tile into a pattern.
        for (int y = 0; y < th; y++)
            for (int x = 0; x < tw; x++)
                setPixel(tile, x, y, (rng() & 1) ? 0x5A5A5A5Au & all : 0x0F0F0F0Fu & all);
    }
    // Now and then the tile lives off-screen too, and is copied from there.
    if (rng() % 2)
        tilesResident += pgcConfirmPixmap(tile);
    const int sw = sizes[rng() % 11], sh = sizes[rng() % 11];
    PixmapRecord *stipple = world.pixmap(sw, sh, 1, &rng);
    ASSERT_NE(stipple, nullptr);

    GCRecord *pGC = world.gc(target);
    ASSERT_NE(pGC, nullptr);
    const int alu = int(rng() % 16);
    uint32_t pm = rng() % 4 == 0 ? 0xFFFFFFFFu : rng();
    const uint32_t fg = rng(), bg = rng();
    const int style = int(rng() % 4);
    const int px = int(rng() % 80) - 40, py = int(rng() % 80) - 40;
    // The values are read in ascending order of the mask's bits, so this list must keep the order
    // function, planes, foreground, background, style, tile, stipple, then the two origins.
    ASSERT_EQ(world.change(pGC,
                           GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle | GCTile |
                               GCStipple | GCTileStipXOrigin | GCTileStipYOrigin,
                           { { uint32_t(alu) }, { pm }, { fg }, { bg }, { uint32_t(style) }, { .ptr = tile },
                             { .ptr = stipple }, { uint32_t(px) }, { uint32_t(py) } }),
              Success);
    // An empty list means that no clip was set at all. Once a clip is set it has at least one
    // rectangle, though that one may have zero width or height and let nothing through.
    std::vector<Rect> clip;
    if (rng() % 3) {
        const int cx = int(rng() % 20) - 10, cy = int(rng() % 20) - 10;
        std::vector<xRectangle> rects(1 + rng() % 4);
        for (auto &r : rects) {
            r = { int16_t(rng() % 80 - 10), int16_t(rng() % 30 - 5), uint16_t(rng() % 40), uint16_t(rng() % 20) };
            // SetClipRects takes rectangles relative to the clip origin, while the model tests
            // drawable coordinates. A rectangle at x = 5 with cx = -3 is therefore kept as x = 2.
            clip.push_back({ r.x + cx, r.y + cy, r.width, r.height });
        }
        ASSERT_EQ(SetClipRects(pGC, cx, cy, int(rects.size()), rects.data(), Unsorted), Success);
    }

    std::vector<Rect> fills(1 + rng() % 4);
    const bool spans = rng() % 3 == 0;
    for (auto &f : fills) {
        f = { int(rng() % 90) - 10, int(rng() % 34) - 5, int(rng() % 50), spans ? 1 : int(rng() % 20) };
        if (rng() % 8 == 0)
            f.w = 0;
    }
    // Validation has to follow both the attribute changes and the clip, because it chooses the
    // operations called below from that state.
    ValidateGC(target, pGC);
    if (spans) {
        std::vector<xPoint> points;
        std::vector<int> widths;
        for (auto &f : fills) {
            points.push_back({ int16_t(f.x), int16_t(f.y) });
            widths.push_back(f.w);
        }
        // Spans are drawn row by row; keep the model in the same order.
        std::stable_sort(fills.begin(), fills.end(), [](const Rect &a, const Rect &b) { return a.y < b.y; });
        // The points were collected before the sort above and go in as generated, so the final 0
        // tells the callee that they are not in row order.
        pGC->ops->FillSpans(target, pGC, int(points.size()), points.data(), widths.data(), 0);
    } else {
        std::vector<xRectangle> rects;
        for (auto &f : fills)
            rects.push_back({ int16_t(f.x), int16_t(f.y), uint16_t(f.w), uint16_t(f.h) });
        pGC->ops->PolyFillRect(target, pGC, int(rects.size()), rects.data());
    }
    // This is read before settle(), while the pixmap is still where the fill left it. A window
    // fails the type test and adds nothing.
    resident += target->type == DRAWABLE_PIXMAP && (target->drawableClass & PGC_PIX_IN_FB) != 0;
    settle();

    // Fills are applied one after another, so a pixel covered by two of them goes through the
    // raster op twice. Under GXinvert, for instance, it ends as it began.
    for (auto &f : fills)
        for (int y = std::max(0, f.y); y < std::min(H, f.y + f.h); y++)
            for (int x = std::max(0, f.x); x < std::min(W, f.x + f.w); x++) {
                // The clip is the union of its half-open boxes: a pixel inside two overlapping
                // boxes is still drawn only once per fill.
                if (!clip.empty() && std::none_of(clip.begin(), clip.end(), [&](const Rect &c) {
                        return x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                    }))
                    continue;
                uint32_t src = fg;
                if (style == FillTiled) {
                    // The tile repeats from its origin in both directions. With x = 2, px = 10 and
                    // tw = 5, mod(-8, 5) selects column 2.
                    src = pixel(tile, mod(x - px, tw), mod(y - py, th));
                } else if (style != FillSolid) {
                    const bool bit = pixel(stipple, mod(x - px, sw), mod(y - py, sh));
                    // A clear bit leaves the pixel alone in the stippled style, but paints the
                    // background in the opaque stippled one.
                    if (!bit && style == FillStippled)
                        continue;
                    src = bit ? fg : bg;
                }
                uint32_t &d = model[size_t(y) * W + x];
                const uint32_t before = d;
                // Only planes set in pm take the result. At depth 8 with GXcopy, src 0x0F, d 0xF0
                // and pm 0x3C, this gives 0x0C | 0xC0 = 0xCC. Masking with all drops bits that the
                // depth does not store.
                d = ((ropOf(alu, src, d) & pm) | (d & ~pm)) & all;
                changed += d != before;
            }
    // The whole view is compared, not just the filled area, so a write outside the fills or the
    // clip fails too.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            ASSERT_EQ(pixel(view, x, y), model[size_t(y) * W + x])
                << "iteration " << iter << " pixel " << x << "," << y << " style " << style << " alu " << alu
                << " pm " << std::hex << pm << std::dec << " tile " << tw << "x" << th << " stipple " << sw << "x"
                << sh << (spans ? " spans" : " rects") << " clip boxes " << clip.size();
    FreeGC(pGC, 0);
    world.screen->DestroyPixmap(tile);
    world.screen->DestroyPixmap(stipple);
}

TEST_P(FillTest, FillsIntoPixmapsMatchThePixelModel)
{
    // An ASSERT inside fillCase only returns from fillCase, so the loop has to look for the
    // failure itself.
    for (int iter = 0; iter < 400 && !HasFatalFailure(); iter++) {
        const int W = 1 + int(rng() % 70), H = 1 + int(rng() % 24);
        PixmapRecord *dst = world.pixmap(W, H, GetParam(), &rng);
        ASSERT_NE(dst, nullptr);
        fillCase(&dst->drawable, dst, W, H, iter, [&] { pgcFlushPixmap(dst); });
        world.screen->DestroyPixmap(dst);
    }
    EXPECT_EQ(logText(), "");
    // The cases draw, some of them off-screen and from off-screen tiles.
    EXPECT_GT(changed, 1000);
    EXPECT_GT(resident, 50);
    EXPECT_GT(tilesResident, 20);
}

// The screen pixmap shows the root window's pixels directly, so settle() has nothing to do here.
// Each iteration starts from what the previous one left on the screen, and resident stays zero.
TEST_P(FillTest, FillsIntoTheRootWindowMatchThePixelModel)
{
    PixmapRecord *fb = &world.pgc->screenPixmap;
    for (int iter = 0; iter < 200 && !HasFatalFailure(); iter++)
        fillCase(&world.root->drawable, fb, world.width, world.height, iter, [] {});
    EXPECT_EQ(logText(), "");
    EXPECT_GT(changed, 1000);
}

INSTANTIATE_TEST_SUITE_P(Depths, FillTest, ::testing::Values(8, 16, 32),
                         [](const ::testing::TestParamInfo<int> &info) { return "bpp" + std::to_string(info.param); });

} // namespace
} // namespace fbtest
