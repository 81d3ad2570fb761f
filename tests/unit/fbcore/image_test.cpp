// Images, spans and push pixels through the whole chain (protocol-core GC,
// validation, pgcPutImage / pgcGetImage / pgcSetSpans / pgcGetSpans /
// pgcPushPixels, the loaded renderer) at 8, 16 and 32 bits per pixel,
// against a per-pixel model written from the protocol: XYBitmap paints
// foreground and background, XYPixmap writes plane by plane under the
// plane mask, ZPixmap writes pixels through function and plane mask;
// GetImage returns what was put, planes outside its mask as 0.
#include <functional>

#include "fb_world.h"

namespace fbtest {
namespace {

// Half-open box in plain ints: the right and bottom edges lie outside, so a box 0 wide or 0 high
// holds nothing. With x = 3 and w = 2 it holds columns 3 and 4.
struct Rect {
    int x, y, w, h;
    bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Shifting a 32-bit 1 by 32 is undefined, so that depth gets its own value. Depth 8 gives 0xFF and
// depth 16 gives 0xFFFF.
uint32_t allPlanes(int depth)
{
    return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
}

// Bytes in one ZPixmap row, padded to a multiple of four. Five pixels at depth 8 are 40 bits, (40
// + 31) / 32 = 2 words, so 8 bytes. A width of 0 gives 0 bytes, which the span offsets further
// down rely on.
int zStride(int w, int depth)
{
    const int bpp = depth == 1 ? 1 : depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
    return ((w * bpp + 31) / 32) * 4;
}

// Returns the stored unit without masking it to the depth. The two bytes of a 16-bit pixel are
// joined low byte first, and the 32-bit read goes through memcpy so that the row needs no
// alignment.
uint32_t zPixelAt(const uint8_t *row, int depth, int x)
{
    if (depth <= 8)
        return row[x];
    if (depth <= 16)
        return uint32_t(row[2 * x] | row[2 * x + 1] << 8);
    uint32_t v;
    memcpy(&v, row + 4 * x, 4);
    return v;
}

uint32_t zPixel(const std::vector<uint8_t> &img, int stride, int depth, int x, int y)
{
    return zPixelAt(img.data() + size_t(y) * stride, depth, x);
}

// Bits count from the least significant one of each byte: x = 10 is bit 2 of byte 1. The caller
// adds any left pad to x.
inline bool bitOf(const uint8_t *row, int x)
{
    return (row[x >> 3] >> (x & 7)) & 1;
}

// The parameter is the depth the world is set up with. The drawing tests take a snapshot as their
// model, apply the expected result to it pixel by pixel, draw through the GC's ops and then
// compare the whole drawable, so a stray pixel outside the drawn area fails too.
class ImageTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(world.setUp(GetParam())); }
    void TearDown() override { world.tearDown(); }

    // Drawing goes to draw, but pixels are read through view, and settle has to run before any
    // read. For the root window view is the screen pixmap and settle does nothing; for a pixmap
    // settle flushes it first.
    struct Target {
        DrawableHeader *draw;
        PixmapRecord *view;
        int W, H;
        std::function<void()> settle;
    };
    Target root()
    {
        return { &world.root->drawable, &world.pgc->screenPixmap, world.width, world.height, [] {} };
    }
    std::vector<uint32_t> snapshot(Target &t)
    {
        t.settle();
        std::vector<uint32_t> m(size_t(t.W) * t.H);
        for (int y = 0; y < t.H; y++)
            for (int x = 0; x < t.W; x++)
                m[size_t(y) * t.W + x] = pixel(t.view, x, y);
        return m;
    }
    // ASSERT_EQ leaves only this helper on a mismatch, not the calling test. That is why the
    // random loops also test HasFatalFailure before they start another round.
    void check(Target &t, const std::vector<uint32_t> &model, const std::string &what)
    {
        t.settle();
        for (int y = 0; y < t.H; y++)
            for (int x = 0; x < t.W; x++)
                ASSERT_EQ(pixel(t.view, x, y), model[size_t(y) * t.W + x]) << what << " pixel " << x << "," << y;
    }
    // One time in three it sets no clip and returns an empty list, which inClip reads as
    // unclipped. Otherwise it sets one to four boxes, which may overlap, stick out of the drawable
    // or be empty.
    std::vector<Rect> randomClip(GCRecord *pGC)
    {
        std::vector<Rect> clip;
        if (rng() % 3 == 0)
            return clip;
        std::vector<xRectangle> rects(1 + rng() % 4);
        for (auto &r : rects) {
            // The subtraction is unsigned and wraps below zero; the cast to int16_t brings the
            // small negative back, so 2 - 5 ends up as -3.
            r = { int16_t(rng() % 70 - 5), int16_t(rng() % 36 - 5), uint16_t(rng() % 40), uint16_t(rng() % 24) };
            clip.push_back({ r.x, r.y, r.width, r.height });
        }
        EXPECT_EQ(SetClipRects(pGC, 0, 0, int(rects.size()), rects.data(), Unsorted), Success);
        return clip;
    }
    static bool inClip(const std::vector<Rect> &clip, int x, int y)
    {
        return clip.empty() || std::any_of(clip.begin(), clip.end(), [&](const Rect &c) { return c.holds(x, y); });
    }
    // The values must stand in the order of the mask bits from the lowest up: function, plane
    // mask, foreground, background.
    void setGC(GCRecord *pGC, int alu, uint32_t pm, uint32_t fg, uint32_t bg)
    {
        ASSERT_EQ(world.change(pGC, GCFunction | GCPlaneMask | GCForeground | GCBackground,
                               { { uint32_t(alu) }, { pm }, { fg }, { bg } }),
                  Success);
    }
    void putImages(Target t, int iterations);

    World world;
    // A fixed seed per depth makes a failing iteration repeatable. The order of the rng() calls is
    // part of that: adding one in a helper changes all the random input after it.
    std::mt19937 rng{ 991u + unsigned(GetParam()) };
};

// Each round starts from what the target really holds, draws one random image with a random
// function, plane mask and clip, and works out the same drawing in the model.
void ImageTest::putImages(Target t, int iterations)
{
    const int depth = GetParam();
    const uint32_t all = allPlanes(depth);
    for (int iter = 0; iter < iterations && !HasFatalFailure(); iter++) {
        std::vector<uint32_t> model = snapshot(t);
        GCRecord *pGC = world.gc(t.draw);
        const int alu = int(rng() % 16);
        // Two times in three all planes are writable, otherwise a random set. The mask may have
        // bits above the depth, as may the colours below, so the model cuts its results with all.
        const uint32_t pm = rng() % 3 ? 0xFFFFFFFFu : uint32_t(rng());
        const uint32_t fg = uint32_t(rng()), bg = uint32_t(rng());
        setGC(pGC, alu, pm, fg, bg);
        const std::vector<Rect> clip = randomClip(pGC);
        const int format = int(rng() % 3);
        const int w = 1 + int(rng() % 50), h = 1 + int(rng() % 20);
        // Columns start between -10 and 69 and rows between -8 and 31, so images hang over each
        // edge of the 61 by 29 pixmap and some miss it entirely.
        const int x = int(rng() % 80) - 10, y = int(rng() % 40) - 8;
        // A left pad is only legal for the XY formats. It skips bits at the start of each row, so
        // the stride has to include it: w = 10 with leftPad = 30 needs 40 bits, hence 8 bytes and
        // not 4.
        const int leftPad = format == ZPixmap ? 0 : int(rng() % 32);
        const int stride = format == ZPixmap ? zStride(w, depth) : ((w + leftPad + 31) / 32) * 4;
        // An XYPixmap holds one complete bitmap per plane, one after another, so its size grows
        // with the depth.
        const size_t size = size_t(stride) * h * (format == XYPixmap ? depth : 1);
        std::vector<uint8_t> image(size);
        for (auto &b : image)
            b = uint8_t(rng());
        // The ops are called directly, without the request code that would validate first, so this
        // has to come after the last change to the GC and its clip.
        ValidateGC(t.draw, pGC);
        // An XYBitmap is passed with depth 1 whatever the drawable's depth, since its bits only
        // choose between foreground and background.
        pGC->ops->PutImage(t.draw, pGC, format == XYBitmap ? 1 : depth, x, y, w, h, leftPad, format,
                           reinterpret_cast<char *>(image.data()));
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) {
                const int px = x + i, py = y + j;
                if (px < 0 || py < 0 || px >= t.W || py >= t.H || !inClip(clip, px, py))
                    continue;
                uint32_t &d = model[size_t(py) * t.W + px];
                if (format == XYBitmap) {
                    const uint32_t src = bitOf(image.data() + size_t(j) * stride, leftPad + i) ? fg : bg;
                    // The function's result counts in the planes of pm, the old pixel in the
                    // others. With pm = 0x0F, an old 0xA5 and a result of 0x3C the pixel becomes
                    // 0xAC.
                    d = ((ropOf(alu, src, d) & pm) | (d & ~pm)) & all;
                } else if (format == XYPixmap) {
                    for (int plane = 0; plane < depth; plane++) {
                        // Planes come most significant first: at depth 8 plane 0 is bit 0x80 and
                        // plane 7 is bit 0x01.
                        const uint32_t bit = 1u << (depth - 1 - plane);
                        if (!(pm & bit))
                            continue;
                        const uint8_t *row = image.data() + size_t(plane) * stride * h + size_t(j) * stride;
                        // The single source bit is widened to all ones or all zeros so that the
                        // function sees it in whichever plane is being written; the mask then
                        // keeps just that plane.
                        const uint32_t src = bitOf(row, leftPad + i) ? 0xFFFFFFFFu : 0;
                        d = (ropOf(alu, src, d) & bit) | (d & ~bit);
                    }
                } else {
                    const uint32_t src = zPixel(image, stride, depth, i, j);
                    d = ((ropOf(alu, src, d) & pm) | (d & ~pm)) & all;
                }
            }
        check(t, model, "iteration " + std::to_string(iter) + " format " + std::to_string(format) + " alu " +
                            std::to_string(alu) + " clip boxes " + std::to_string(clip.size()));
        FreeGC(pGC, 0);
    }
}

// The lambda refers to the local dst, so the pixmap may only be destroyed once putImages has
// returned. The empty log at the end means that none of the rounds made the code report anything.
TEST_P(ImageTest, PutImageIntoPixmapsMatchesTheModel)
{
    PixmapRecord *dst = world.pixmap(61, 29, GetParam(), &rng);
    ASSERT_NE(dst, nullptr);
    putImages({ &dst->drawable, dst, 61, 29, [&] { pgcFlushPixmap(dst); } }, 300);
    world.screen->DestroyPixmap(dst);
    EXPECT_EQ(logText(), "");
}

TEST_P(ImageTest, PutImageIntoTheRootWindowMatchesTheModel)
{
    putImages(root(), 300);
    EXPECT_EQ(logText(), "");
}

// A client image far wider than the 16-bit source positions, placed at
// the far left: the visible part is the image's right end.
TEST_P(ImageTest, WideImagesAtTheFarLeftShowTheirRightEnd)
{
    const int depth = GetParam();
    Target t = root();
    for (int format : { XYBitmap, ZPixmap, XYPixmap }) {
        std::vector<uint32_t> model = snapshot(t);
        GCRecord *pGC = world.gc(t.draw);
        // With a plain copy, all planes and no clip, the model can assign pixels outright. The
        // colours are cut to the depth here because the model compares with fgPixel and bgPixel as
        // they stand in the GC.
        setGC(pGC, GXcopy, 0xFFFFFFFFu, 0x1234567u & allPlanes(depth), 0x89ABCDEu & allPlanes(depth));
        // Screen column 0 shows image column 32768, one past the largest signed 16-bit value. The
        // image ends at screen column 40000 - 32768 = 7232, so it covers the full row, and the
        // model needs a screen no wider than that.
        const int w = 40000, h = 3, x = -32768;
        const int stride = format == ZPixmap ? zStride(w, depth) : (w + 31) / 32 * 4;
        std::vector<uint8_t> image(size_t(stride) * h * (format == XYPixmap ? depth : 1));
        for (auto &b : image)
            b = uint8_t(rng());
        ValidateGC(t.draw, pGC);
        pGC->ops->PutImage(t.draw, pGC, format == XYBitmap ? 1 : depth, x, 2, w, h, 0, format,
                           reinterpret_cast<char *>(image.data()));
        for (int j = 0; j < h; j++)
            for (int px = 0; px < t.W; px++) {
                const int i = px - x;
                uint32_t &d = model[size_t(2 + j) * t.W + px];
                if (format == XYBitmap) {
                    d = bitOf(image.data() + size_t(j) * stride, i) ? pGC->fgPixel : pGC->bgPixel;
                } else if (format == ZPixmap) {
                    d = zPixel(image, stride, depth, i, j) & allPlanes(depth);
                } else {
                    // A copy replaces each plane, so the pixel is built up from 0 instead of from
                    // its old value.
                    d = 0;
                    for (int plane = 0; plane < depth; plane++)
                        if (bitOf(image.data() + size_t(plane) * stride * h + size_t(j) * stride, i))
                            d |= 1u << (depth - 1 - plane);
                }
            }
        check(t, model, "format " + std::to_string(format));
        FreeGC(pGC, 0);
    }
}

// Even rounds use a pixmap and odd ones the root window. A random ZPixmap is put with an otherwise
// unchanged GC and read back in three ways, each compared with the client image and not with a
// model of the drawable.
TEST_P(ImageTest, GetImageReturnsWhatWasPut)
{
    const int depth = GetParam();
    const uint32_t all = allPlanes(depth);
    for (int iter = 0; iter < 60 && !HasFatalFailure(); iter++) {
        PixmapRecord *pix = world.pixmap(50, 20, depth, &rng);
        DrawableHeader *draw = iter % 2 ? &world.root->drawable : &pix->drawable;
        // The rectangle reaches column 49 and row 19 at most, exclusive, so it lies wholly inside
        // the 50 by 20 pixmap and no pixel of the image is lost to clipping.
        const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 16), x = int(rng() % 10), y = int(rng() % 4);
        const int stride = zStride(w, depth);
        std::vector<uint8_t> image(size_t(stride) * h);
        for (auto &b : image)
            b = uint8_t(rng());
        GCRecord *pGC = world.gc(draw);
        ValidateGC(draw, pGC);
        pGC->ops->PutImage(draw, pGC, depth, x, y, w, h, 0, ZPixmap, reinterpret_cast<char *>(image.data()));
        // ZPixmap with every plane, and with some.
        std::vector<uint8_t> back(image.size(), 0xEE);
        // The buffers are prefilled with 0xEE, so a pixel the call fails to write is unlikely to
        // match the random image.
        pgcGetImage(draw, x, y, w, h, ZPixmap, ~0ul, reinterpret_cast<char *>(back.data()));
        const uint32_t mask = uint32_t(rng()) & all;
        std::vector<uint8_t> masked(image.size(), 0xEE);
        pgcGetImage(draw, x, y, w, h, ZPixmap, mask, reinterpret_cast<char *>(masked.data()));
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) {
                const uint32_t v = zPixel(image, stride, depth, i, j) & all;
                ASSERT_EQ(zPixel(back, stride, depth, i, j) & all, v) << i << "," << j;
                // The masked read is compared as stored: planes outside the mask must come back as
                // 0, not merely be ignored.
                ASSERT_EQ(zPixel(masked, stride, depth, i, j), v & mask) << i << "," << j;
            }
        // XYPixmap, one plane at a time as the protocol core asks.
        const int bstride = (w + 31) / 32 * 4;
        // Every third plane is enough of a sample: 0, 3 and 6 at depth 8. Here the plane number
        // counts from the least significant bit, unlike the plane order inside an XYPixmap image.
        for (int plane = 0; plane < depth; plane += 3) {
            std::vector<uint8_t> bits(size_t(bstride) * h, 0);
            pgcGetImage(draw, x, y, w, h, XYPixmap, 1ul << plane, reinterpret_cast<char *>(bits.data()));
            for (int j = 0; j < h; j++)
                for (int i = 0; i < w; i++)
                    ASSERT_EQ(bitOf(bits.data() + size_t(j) * bstride, i),
                              ((zPixel(image, stride, depth, i, j) >> plane) & 1) != 0)
                        << "plane " << plane << " " << i << "," << j;
        }
        FreeGC(pGC, 0);
        world.screen->DestroyPixmap(pix);
    }
    EXPECT_EQ(logText(), "");
}

TEST_P(ImageTest, SetSpansAndGetSpansMatchTheModel)
{
    const int depth = GetParam();
    const uint32_t all = allPlanes(depth);
    Target t = root();
    for (int iter = 0; iter < 150 && !HasFatalFailure(); iter++) {
        std::vector<uint32_t> model = snapshot(t);
        GCRecord *pGC = world.gc(t.draw);
        const int alu = int(rng() % 16);
        const uint32_t pm = rng() % 2 ? 0xFFFFFFFFu : uint32_t(rng());
        setGC(pGC, alu, pm, 0, 0);
        const std::vector<Rect> clip = randomClip(pGC);
        const bool sorted = rng() % 2;
        // Now and then enough spans for several batches.
        const int n = rng() % 8 == 0 ? 2000 : 1 + int(rng() % 12);
        std::vector<xPoint> points(n);
        std::vector<int> widths(n);
        for (int i = 0; i < n; i++) {
            // Spans start up to 15 columns left of the drawable and up to 5 rows above it, and one
            // in ten has width 0, which must draw nothing.
            points[i] = { int16_t(int(rng() % 90) - 15), int16_t(int(rng() % 40) - 5) };
            widths[i] = rng() % 10 == 0 ? 0 : 1 + int(rng() % 60);
        }
        // The sorted flag promises rows in ascending order, so the spans are put in that order
        // first. Sorting indices keeps each width with its point, and the stable sort keeps spans
        // of one row in their original order.
        if (sorted) {
            std::vector<int> order(n);
            for (int i = 0; i < n; i++)
                order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return points[a].y < points[b].y; });
            std::vector<xPoint> p2;
            std::vector<int> w2;
            for (int i : order) {
                p2.push_back(points[i]);
                w2.push_back(widths[i]);
            }
            points = p2;
            widths = w2;
        }
        // Each span's pixels begin on a four-byte boundary, right after the padded pixels of the
        // one before. Widths 5, 0 and 3 at depth 8 give offsets 0, 8 and 8 and a total of 12.
        std::vector<size_t> offsets(n);
        size_t total = 0;
        for (int i = 0; i < n; i++) {
            offsets[i] = total;
            total += size_t(zStride(std::max(widths[i], 0), depth));
        }
        // The extra four bytes keep the buffer from being empty when all widths are 0.
        std::vector<uint8_t> src(total + 4);
        for (auto &b : src)
            b = uint8_t(rng());
        ValidateGC(t.draw, pGC);
        pGC->ops->SetSpans(t.draw, pGC, reinterpret_cast<char *>(src.data()), points.data(), widths.data(), n,
                           sorted);
        // Spans may overlap, and most functions depend on the old pixel, so the model has to go
        // through them in the order they were passed.
        for (int i = 0; i < n; i++) {
            const int y = points[i].y;
            if (sorted && y >= t.H)
                break; // the sorted walk stops at the first span below the drawable
            for (int k = 0; k < widths[i]; k++) {
                const int x = points[i].x + k;
                if (x < 0 || y < 0 || x >= t.W || y >= t.H || !inClip(clip, x, y))
                    continue;
                // The source index counts from the span's own start even where its left part is
                // cut off: a span at x = -3 shows its fourth pixel in column 0.
                const uint32_t s = zPixelAt(src.data() + offsets[i], depth, k);
                uint32_t &d = model[size_t(y) * t.W + x];
                d = ((ropOf(alu, s, d) & pm) | (d & ~pm)) & all;
            }
        }
        check(t, model, "set spans " + std::to_string(iter) + (sorted ? " sorted" : ""));
        FreeGC(pGC, 0);

        // Reading them back: visible pixels at their offsets, the rest untouched.
        std::vector<uint8_t> dst(total + 4, 0xA5);
        std::vector<xPoint> abs(points);
        pgcGetSpans(t.draw, 0, abs.data(), widths.data(), n, reinterpret_cast<char *>(dst.data()));
        // The fill pattern cut to one pixel: 0xA5 at depth 8, 0xA5A5 at 16 and the full word at
        // 32.
        const uint32_t untouched = 0xA5A5A5A5u >> (32 - (depth <= 8 ? 8 : depth <= 16 ? 16 : 32));
        for (int i = 0; i < n; i++)
            for (int k = 0; k < widths[i]; k++) {
                const int x = points[i].x + k, y = points[i].y;
                const uint32_t got = zPixelAt(dst.data() + offsets[i], depth, k);
                // Only the drawable's edges count here. Reading takes no GC, so pixels outside the
                // client clip used above are returned as well.
                if (x < 0 || y < 0 || x >= t.W || y >= t.H)
                    ASSERT_EQ(got, untouched) << "get spans " << i << " at " << k;
                else
                    ASSERT_EQ(got & all, model[size_t(y) * t.W + x]) << "get spans " << i << " at " << k;
            }
    }
    EXPECT_EQ(logText(), "");
}

// More pieces than one batch holds: 12000 spans across four boxes of one
// band, sorted and not, every piece drawn once and in order.
TEST_P(ImageTest, SetSpansFlushesFullPieceBatches)
{
    const int depth = GetParam();
    const uint32_t all = allPlanes(depth);
    Target t = root();
    for (int sorted : { 0, 1 }) {
        std::vector<uint32_t> model = snapshot(t);
        GCRecord *pGC = world.gc(t.draw);
        // Under XOR a piece drawn twice cancels itself and a lost one is missing, so either shows
        // up in the final picture.
        setGC(pGC, GXxor, 0xFFFFFFFFu, 0, 0);
        xRectangle rects[] = { { 0, 0, 10, 20 }, { 15, 0, 10, 20 }, { 30, 0, 10, 20 }, { 45, 0, 10, 20 } };
        ASSERT_EQ(SetClipRects(pGC, 0, 0, 4, rects, YXBanded), Success);
        const int n = 12000, w = 60;
        std::vector<xPoint> points(n);
        std::vector<int> widths(n, w);
        // Each span starts in column 0, 1 or 2 and is 60 wide, so it crosses all four boxes, which
        // makes 48000 pieces. Sorted, 600 spans in a row share a line; unsorted, the line changes
        // with each span.
        for (int i = 0; i < n; i++)
            points[i] = { int16_t(i % 3), int16_t(sorted ? i * 20 / n : i % 20) };
        const int stride = zStride(w, depth);
        std::vector<uint8_t> src(size_t(stride) * n);
        for (auto &b : src)
            b = uint8_t(rng());
        ValidateGC(t.draw, pGC);
        pGC->ops->SetSpans(t.draw, pGC, reinterpret_cast<char *>(src.data()), points.data(), widths.data(), n,
                           sorted);
        for (int i = 0; i < n; i++)
            for (int k = 0; k < w; k++) {
                const int x = points[i].x + k, y = points[i].y;
                // The boxes repeat every 15 columns and are 10 wide, so a remainder of 10 or more
                // is a gap. The second test is needed because columns 60 and 61 have remainders 0
                // and 1 but lie past the last box.
                if (x % 15 >= 10 || x >= 55)
                    continue;
                uint32_t &d = model[size_t(y) * t.W + x];
                d = (d ^ zPixelAt(src.data() + size_t(i) * stride, depth, k)) & all;
            }
        check(t, model, sorted ? "sorted" : "unsorted");
        FreeGC(pGC, 0);
    }
    EXPECT_EQ(logText(), "");
}

TEST_P(ImageTest, PushPixelsPaintsTheSetBits)
{
    const int depth = GetParam();
    const uint32_t all = allPlanes(depth);
    Target t = root();
    for (int iter = 0; iter < 100 && !HasFatalFailure(); iter++) {
        std::vector<uint32_t> model = snapshot(t);
        const int bw = 1 + int(rng() % 70), bh = 1 + int(rng() % 20);
        PixmapRecord *bitmap = world.pixmap(bw, bh, 1, &rng);
        PixmapRecord *stipple = world.pixmap(1 + int(rng() % 9), 1 + int(rng() % 9), 1, &rng);
        GCRecord *pGC = world.gc(t.draw);
        const int alu = int(rng() % 16);
        const uint32_t pm = rng() % 2 ? 0xFFFFFFFFu : uint32_t(rng());
        const uint32_t fg = uint32_t(rng()), bg = uint32_t(rng());
        const int style = rng() % 2 ? FillSolid : FillOpaqueStippled;
        ASSERT_EQ(world.change(pGC, GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle | GCStipple,
                               { { uint32_t(alu) }, { pm }, { fg }, { bg }, { uint32_t(style) }, { .ptr = stipple } }),
                  Success);
        const std::vector<Rect> clip = randomClip(pGC);
        // The pushed area is the top left part of the bitmap and never larger than it, so the
        // model reads no bit outside the bitmap.
        const int w = 1 + int(rng() % uint32_t(bw)), h = 1 + int(rng() % uint32_t(bh));
        const int x = int(rng() % 80) - 10, y = int(rng() % 40) - 8;
        ValidateGC(t.draw, pGC);
        pGC->ops->PushPixels(pGC, bitmap, t.draw, w, h, x, y);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) {
                const int px = x + i, py = y + j;
                if (alu == GXnoop || !pixel(bitmap, i, j) || px < 0 || py < 0 || px >= t.W || py >= t.H ||
                    !inClip(clip, px, py))
                    continue;
                uint32_t src = fg;
                if (style == FillOpaqueStippled) {
                    const int sw = stipple->drawable.width, sh = stipple->drawable.height;
                    // The stipple repeats from the drawable's origin, not from where the bitmap is
                    // placed: with a width of 5, column 12 uses stipple column 2. Its clear bits
                    // paint the background instead of leaving the pixel alone.
                    src = pixel(stipple, ((px % sw) + sw) % sw, ((py % sh) + sh) % sh) ? fg : bg;
                }
                uint32_t &d = model[size_t(py) * t.W + px];
                d = ((ropOf(alu, src, d) & pm) | (d & ~pm)) & all;
            }
        check(t, model, "push pixels " + std::to_string(iter) + " style " + std::to_string(style));
        FreeGC(pGC, 0);
        world.screen->DestroyPixmap(bitmap);
        world.screen->DestroyPixmap(stipple);
    }
    EXPECT_EQ(logText(), "");
}

// A part of a shared image, and nothing on the screen while another
// virtual terminal owns the display (pixmaps in memory are still drawn).
TEST_P(ImageTest, SharedImagePartsAndTheDisplayOwner)
{
    const int depth = GetParam();
    const int w = 30, h = 12, stride = zStride(w, depth);
    std::vector<uint8_t> image(size_t(stride) * h);
    for (auto &b : image)
        b = uint8_t(rng());
    // The pixmap is handed the image's own memory, so the vector has to outlive it; the pixmap is
    // destroyed at the end of the test, before the vector goes.
    PixmapRecord *pix = pgcShmCreatePixmap(world.screen, w, h, depth, reinterpret_cast<char *>(image.data()));
    ASSERT_NE(pix, nullptr);
    EXPECT_EQ(pix->drawable.drawableClass, 9);
    EXPECT_EQ(pix->devKind, stride);
    for (int owned : { 1, 0 }) {
        Target t = root();
        std::vector<uint32_t> model = snapshot(t);
        PixmapRecord *dst = world.pixmap(20, 10, depth, &rng);
        std::vector<uint32_t> pixModel(200);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 20; x++)
                pixModel[size_t(y) * 20 + x] = pixel(dst, x, y);
        bool pixmapInFb = false;
        // The root window and the pixmap get the same put. The flag is refreshed after each
        // validation, and the value that counts is the last one, read after the pixmap's own.
        for (DrawableHeader *d : { &world.root->drawable, &dst->drawable }) {
            GCRecord *pGC = world.gc(d);
            ValidateGC(d, pGC);
            // A pixmap the validation moved off-screen is part of the display.
            pixmapInFb = (dst->drawable.drawableClass & PGC_PIX_IN_FB) != 0;
            // The state changes only around the put: validation before it and the clean-up and
            // pixel reads after it run with the display owned.
            world.ddx.state = owned ? DDX_STATE_GRAPHICS : 0;
            // From the 30 by 12 image the part at (7, 3), 15 by 6 in size, goes to (2, 1).
            pgcShmPutImage(d, pGC, depth, ZPixmap, w, h, 7, 3, 15, 6, 2, 1, reinterpret_cast<char *>(image.data()));
            world.ddx.state = DDX_STATE_GRAPHICS;
            FreeGC(pGC, 0);
        }
        for (int j = 0; j < 6; j++)
            for (int i = 0; i < 15; i++) {
                const uint32_t v = zPixel(image, stride, depth, 7 + i, 3 + j) & allPlanes(depth);
                if (owned)
                    model[size_t(1 + j) * t.W + 2 + i] = v;
                // A pixmap in memory receives the pixels in both rounds, one kept in the
                // framebuffer only while the display is owned.
                if (2 + i < 20 && (owned || !pixmapInFb))
                    pixModel[size_t(1 + j) * 20 + 2 + i] = v;
            }
        check(t, model, owned ? "owned" : "not owned");
        // The pixmap is read directly here, without a Target to settle it, so it has to be flushed
        // by hand.
        pgcFlushPixmap(dst);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 20; x++)
                ASSERT_EQ(pixel(dst, x, y), pixModel[size_t(y) * 20 + x]) << "pixmap " << x << "," << y;
        world.screen->DestroyPixmap(dst);
    }
    world.screen->DestroyPixmap(pix);
}

INSTANTIATE_TEST_SUITE_P(Depths, ImageTest, ::testing::Values(8, 16, 32),
                         [](const ::testing::TestParamInfo<int> &info) { return "bpp" + std::to_string(info.param); });

} // namespace
} // namespace fbtest
