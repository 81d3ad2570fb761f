// The memory renderers at 8, 16 and 32 bits per pixel against a per-pixel
// model: random boxes, raster ops, plane masks, drawable depths and both
// layer classes; every byte of the target outside what is asked must stay,
// and PROT_NONE pages right before or after targets and sources catch any
// access beyond them.
#include <algorithm>
#include <string>

#include "softfb_fixture.h"

extern std::string hostGlueMessages;

namespace {

// Any value other than 8 or 16 gets the 32-bit table, so a new depth in the suite's parameter list
// needs its own case here or it would be tested against the wrong renderer.
const DrawOpsRec *opsFor(int bpp)
{
    switch (bpp) {
    case 8: return &mem8DrawOps;
    case 16: return &mem16DrawOps;
    default: return &mem32DrawOps;
    }
}

// A screen with an image layer, an overlay layer and a plain pixmap, and
// drawables of every kind that resolve to one of them.
struct Scene {
    // KINDS is the count and serves as the modulus for a random kind, so it must stay last; a new
    // kind also needs a case in drawable() and in target().
    enum Kind { PLAIN, WINDOW_IMAGE, WINDOW_OVERLAY, FB_IMAGE, FB_OVERLAY, KINDS };

    TestScreen ts;
    TestPixmap image, overlay, plain;
    TestWindow windows[2];
    TestPixmap fbPix[2];
    int bpp, depth, width, height;

    // The headers hold pointers into this object's own members (privates, ts.screen, ts.pgc), so a
    // Scene has to stay where it was built; each iteration makes a fresh one on the stack.
    Scene(int bitsPerPixel, std::mt19937 &rng)
        : bpp(bitsPerPixel)
    {
        width = 1 + int(rng() % 70);
        height = 1 + int(rng() % 12);
        // The depth may be below bpp. effectivePlanes() treats planes above the depth as enabled,
        // so a depth of 5 in a 16-bit pixmap still lets the upper bits be written whatever the
        // mask says.
        depth = 1 + int(rng() % bpp);
        bool atEnd = rng() & 1;
        // Adds 0, 4 or 8 bytes to every row. They are filled with random data and belong to the
        // snapshot, so a renderer that writes past the row's last pixel into the padding is
        // caught.
        int extra = int(rng() % 3) * 4;
        image.setUp(&ts.screen, width, height, bpp, bpp, PGC_PIX_IMAGE_LAYER | 0x0b, extra, atEnd, rng);
        // The overlay takes the opposite guard side from the image layer, so one scene has a
        // target that touches the page after it and one that touches the page before it.
        overlay.setUp(&ts.screen, width, height, bpp, bpp, PGC_PIX_OVERLAY | 0x0b, extra, !atEnd, rng);
        plain.setUp(&ts.screen, width, height, bpp, depth, PGC_PIX_IN_MEMORY, extra, atEnd, rng);
        // Slot 0 is the image layer and slot 1 the overlay, the same numbering as windows[l] and
        // fbPix[l]; target() relies on it when it names the pixmap a drawable resolves to.
        ts.pgc.layerPixmap[0] = &image.pix;
        ts.pgc.layerPixmap[1] = &overlay.pix;
        for (int l = 0; l < 2; l++) {
            // The origin lies between -100 and 99. The models use box and point coordinates
            // directly as target coordinates, so the origin must not move what is drawn; it only
            // enters the stipple phase.
            windows[l].setUp(&ts.screen, l, depth, bpp, int(rng() % 200) - 100, int(rng() % 200) - 100);
            // Frame-buffer pixmaps: only the header; the layer pixmap holds the bits.
            fbPix[l].pix.drawable.type = DRAWABLE_PIXMAP;
            // The class alone tells the two layers apart. The bits pointer, pitch and bitsPerPixel
            // of this header stay zero, so the renderer has to get them from the layer pixmap.
            fbPix[l].pix.drawable.drawableClass = uint8_t(PGC_PIX_IN_FB | (l ? PGC_PIX_OVERLAY : 0));
            fbPix[l].pix.drawable.depth = uint8_t(depth);
            fbPix[l].pix.drawable.pScreen = &ts.screen;
            fbPix[l].pix.devPrivates = fbPix[l].privates;
        }
    }

    DrawableHeader *drawable(int kind)
    {
        switch (kind) {
        case PLAIN: return plain.draw();
        case WINDOW_IMAGE: return windows[0].draw();
        case WINDOW_OVERLAY: return windows[1].draw();
        case FB_IMAGE: return fbPix[0].draw();
        default: return fbPix[1].draw();
        }
    }
    // Must mirror drawable(): for the same kind it gives the pixmap whose bytes change. A window
    // and a frame-buffer pixmap of one layer share a target, so different kinds can still mean the
    // same memory.
    TestPixmap &target(int kind)
    {
        switch (kind) {
        case PLAIN: return plain;
        case WINDOW_IMAGE:
        case FB_IMAGE: return image;
        default: return overlay;
        }
    }
};

class RenderTest : public ::testing::TestWithParam<int> {
protected:
    // GoogleTest builds a new fixture for each test, so every test starts from the same seed for
    // its depth and a failing iteration comes back on the next run, even when the test runs alone.
    std::mt19937 rng{ 20261226u + unsigned(GetParam()) };
    int bpp() const { return GetParam(); }
    const DrawOpsRec *ops() const { return opsFor(GetParam()); }
};

// The model's view of one target.
struct Model {
    // A copy of the whole target, row padding included, taken on construction. The model therefore
    // has to be built before the renderer is called, or it would start from the result.
    std::vector<uint8_t> bytes;
    int pitch, bpp;
    Layout layout;

    explicit Model(const TestPixmap &t)
        : bytes(t.snapshot()), pitch(t.pitch()), bpp(t.bpp), layout(layoutOf(t.bpp, t.pix.drawable.drawableClass))
    {
    }
    uint32_t get(int x, int y) const { return getPixel(bytes.data(), pitch, bpp, x, y); }
    void set(int x, int y, uint32_t v) { setPixel(bytes.data(), pitch, bpp, x, y, v); }
    // Reads the model's current value, so overlapping boxes and repeated points build on each
    // other in drawing order. With alu 6 (s & ~d | ~s & d, an exclusive or), a pixel covered twice
    // by the same value ends up as it began.
    void apply(int x, int y, int alu, uint32_t src, uint32_t planes) { set(x, y, combine(alu, src, get(x, y), planes)); }
};

// ASSERT_EQ returns from this helper only: the first differing byte is reported and the calling
// test goes on with its next iteration. With a pitch of 12, byte 29 is reported as row 2, byte 5.
void expectSame(const Model &m, const TestPixmap &t, const std::string &what)
{
    auto got = t.snapshot();
    ASSERT_EQ(got.size(), m.bytes.size());
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(int(got[i]), int(m.bytes[i])) << what << ": byte " << i << " (row " << i / size_t(m.pitch)
                                                << ", byte " << i % size_t(m.pitch) << ")";
}

TEST_P(RenderTest, SolidBoxesMatchTheModel)
{
    for (int iter = 0; iter < 300; iter++) {
        Scene s(bpp(), rng);
        int kind = int(rng() % Scene::KINDS);
        TestPixmap &t = s.target(kind);
        Model m(t);
        int alu = int(rng() % 16);
        uint32_t pm = randomMask(rng), pixel = rng();
        BoxRecord boxes[4];
        // Zero boxes is a valid draw and must leave the target as it was.
        int n = int(rng() % 5);
        for (int i = 0; i < n; i++)
            boxes[i] = randomBox(rng, s.width, s.height);
        // Gives the mask in the target's own bit positions. For a 16-bit overlay (field 0xF000,
        // shift 12) at depth 4, pm 5 becomes 0xFFFFFFF5 once the high planes are enabled, and
        // 0x5000 once placed.
        uint32_t planes = effectivePlanes(pm, s.depth, m.layout);
        // Boxes are half-open, x2 and y2 excluded. randomBox() sometimes returns x1 > x2; these
        // loops then do nothing, and the renderer must draw nothing for such a box too.
        for (int i = 0; i < n; i++)
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++)
                    m.apply(x, y, alu, place(pixel, m.layout), planes);
        ops()->DrawSolidBox(s.drawable(kind), n, boxes, alu, pm, pixel);
        expectSame(m, t, "solid box alu " + std::to_string(alu));
    }
}

TEST_P(RenderTest, PointsMatchTheModel)
{
    for (int iter = 0; iter < 200; iter++) {
        Scene s(bpp(), rng);
        int kind = int(rng() % Scene::KINDS);
        TestPixmap &t = s.target(kind);
        Model m(t);
        int alu = int(rng() % 16);
        uint32_t pm = randomMask(rng), pixel = rng();
        xPoint pts[6];
        int n = int(rng() % 7);
        for (int i = 0; i < n; i++)
            pts[i] = { int16_t(rng() % s.width), int16_t(rng() % s.height) };
        // Pins two points to the first and last pixel of the target, the ones nearest the guard
        // pages, which random points would seldom hit.
        if (n >= 2) {
            pts[0] = { 0, 0 };
            pts[1] = { int16_t(s.width - 1), int16_t(s.height - 1) };
        }
        uint32_t planes = effectivePlanes(pm, s.depth, m.layout);
        for (int i = 0; i < n; i++)
            m.apply(pts[i].x, pts[i].y, alu, place(pixel, m.layout), planes);
        ops()->DrawPoint(s.drawable(kind), n, pts, alu, pm, pixel);
        expectSame(m, t, "points");
    }
}

TEST_P(RenderTest, CopiesMatchTheModelAlsoWhenOverlapping)
{
    for (int iter = 0; iter < 300; iter++) {
        Scene s(bpp(), rng);
        int dkind = int(rng() % Scene::KINDS);
        // Half of the time source and destination are the same drawable, to get overlapping copies
        // often enough.
        int skind = (rng() & 1) ? dkind : int(rng() % Scene::KINDS);
        TestPixmap &dt = s.target(dkind);
        TestPixmap &st = s.target(skind);
        // Compares the memory and not the kinds, because a window and a frame-buffer pixmap of one
        // layer also overlap.
        const bool same = &st == &dt;
        const std::vector<uint8_t> src = st.snapshot();
        Model m(dt);
        int alu = int(rng() % 16);
        uint32_t pm = randomMask(rng);
        // Within one target a single box is copied: the directions below are worked out from box 0
        // alone and might not suit a second one.
        int n = same ? 1 : int(rng() % 4);
        BoxRecord boxes[3];
        xPoint pts[3];
        int xdir = (rng() & 1) ? 1 : -1, ydir = (rng() & 1) ? 1 : -1;
        for (int i = 0; i < n; i++) {
            boxes[i] = randomBox(rng, s.width, s.height);
            // The clamp to 0 matters for inverted boxes, whose negative width would let the source
            // start beyond the edge. For a width of 10 and w 4 the start is 0 to 6, so the last
            // pixel read is at most 9.
            int w = std::max(0, boxes[i].x2 - boxes[i].x1), h = std::max(0, boxes[i].y2 - boxes[i].y1);
            pts[i] = { int16_t(rng() % (s.width - w + 1)), int16_t(rng() % (s.height - h + 1)) };
        }
        if (same && n == 1) {
            // The directions that make an overlapping copy safe.
            ydir = pts[0].y < boxes[0].y1 ? -1 : 1;
            // The column order only matters when source and destination rows coincide; otherwise
            // the row order already protects the source. Copying 6 pixels from x 2 to x 5 in the
            // same row must run right to left, since going left to right would overwrite pixel 5
            // before it is read.
            xdir = (pts[0].y == boxes[0].y1 && pts[0].x < boxes[0].x1) ? -1 : 1;
        }
        uint32_t planes = effectivePlanes(pm, s.depth, m.layout);
        for (int i = 0; i < n; i++) {
            const std::vector<uint8_t> &from = same ? m.bytes : src;
            // Copies the bytes before the box is drawn, so the model reads every source pixel as
            // it was before the copy, whatever order its own loops take.
            std::vector<uint8_t> before = from;
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++) {
                    // The stored source pixel is used as it is, without place(). Between layers
                    // the bits therefore keep their position: at 32 bits, a copy from image to
                    // overlay carries over the top byte of the image pixel.
                    uint32_t sp = getPixel(before.data(), st.pitch(), bpp(), pts[i].x + x - boxes[i].x1,
                                           pts[i].y + y - boxes[i].y1);
                    m.apply(x, y, alu, sp, planes);
                }
        }
        ops()->CopyArea(s.drawable(skind), s.drawable(dkind), xdir, ydir, n, pts, boxes, alu, pm);
        expectSame(m, dt, "copy alu " + std::to_string(alu));
    }
}

TEST_P(RenderTest, ImagesWrittenMatchTheModel)
{
    for (int iter = 0; iter < 300; iter++) {
        Scene s(bpp(), rng);
        int kind = int(rng() % Scene::KINDS);
        TestPixmap &t = s.target(kind);
        Model m(t);
        // For an overlay target at 16 or 32 bits the client image has 8 bits per pixel; in the
        // other cases it has the target's own format.
        const bool overlay = bpp() != 8 && (t.pix.drawable.drawableClass & PGC_PIX_OVERLAY);
        int iw = 1 + int(rng() % 80), ih = 1 + int(rng() % 14);
        int ibpp = overlay ? 8 : bpp();
        // Up to 2 spare bytes per row, so rows need not be aligned: 5 pixels of 16 bits with 1
        // spare byte give a stride of 11, and every second row starts at an odd offset.
        int stride = iw * ibpp / 8 + int(rng() % 3);
        GuardedBuffer img(size_t(stride) * ih, rng() & 1);
        for (size_t i = 0; i < img.size(); i++)
            img.data()[i] = uint8_t(rng());
        int alu = int(rng() % 16);
        uint32_t pm = randomMask(rng);
        BoxRecord boxes[3];
        xPoint pts[3];
        int n = int(rng() % 4);
        for (int i = 0; i < n; i++) {
            // The box lies in the target but may not be larger than the image, so that a source
            // position inside the image exists for it; pts is then chosen in image coordinates.
            boxes[i] = randomBox(rng, std::min(s.width, iw), std::min(s.height, ih));
            int w = std::max(0, boxes[i].x2 - boxes[i].x1), h = std::max(0, boxes[i].y2 - boxes[i].y1);
            pts[i] = { int16_t(rng() % (iw - w + 1)), int16_t(rng() % (ih - h + 1)) };
        }
        uint32_t planes = effectivePlanes(pm, s.depth, m.layout);
        for (int i = 0; i < n; i++)
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++) {
                    uint32_t v = getPixel(img.data(), stride, ibpp, pts[i].x + x - boxes[i].x1,
                                          pts[i].y + y - boxes[i].y1);
                    // Overlay bytes are shifted into the field: at 16 bits, 0x3A becomes 0xA000,
                    // its upper half being dropped. Other values go in unshifted, and the planes
                    // keep them within the layer's field.
                    m.apply(x, y, alu, overlay ? place(v, m.layout) : v, planes);
                }
        ops()->WriteImage(s.drawable(kind), img.data(), stride, n, pts, boxes, alu, pm);
        expectSame(m, t, "write image alu " + std::to_string(alu));
    }
}

TEST_P(RenderTest, ImagesReadMatchTheModel)
{
    for (int iter = 0; iter < 300; iter++) {
        Scene s(bpp(), rng);
        int kind = int(rng() % Scene::KINDS);
        TestPixmap &t = s.target(kind);
        const auto before = t.snapshot();
        const bool overlay = bpp() != 8 && (t.pix.drawable.drawableClass & PGC_PIX_OVERLAY);
        int iw = 1 + int(rng() % 80), ih = 1 + int(rng() % 14);
        int ibpp = overlay ? 8 : bpp();
        int stride = iw * ibpp / 8 + int(rng() % 3);
        GuardedBuffer img(size_t(stride) * ih, rng() & 1);
        for (size_t i = 0; i < img.size(); i++)
            img.data()[i] = uint8_t(rng());
        // Starts from the random fill of the image, so the comparison also covers the bytes
        // outside the boxes and the spare bytes of each row.
        std::vector<uint8_t> expect(img.data(), img.data() + img.size());
        BoxRecord boxes[3];
        xPoint pts[3];
        int n = int(rng() % 4);
        Layout l = layoutOf(bpp(), t.pix.drawable.drawableClass);
        for (int i = 0; i < n; i++) {
            boxes[i] = randomBox(rng, std::min(s.width, iw), std::min(s.height, ih));
            int w = std::max(0, boxes[i].x2 - boxes[i].x1), h = std::max(0, boxes[i].y2 - boxes[i].y1);
            // The roles are reversed from writing: boxes are positions in the client image and pts
            // are positions in the drawable.
            pts[i] = { int16_t(rng() % (s.width - w + 1)), int16_t(rng() % (s.height - h + 1)) };
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++) {
                    uint32_t v = getPixel(before.data(), t.pitch(), bpp(), pts[i].x + x - boxes[i].x1,
                                          pts[i].y + y - boxes[i].y1);
                    // An overlay value is moved down to bit 0, so 0xA123 at 16 bits reads as 0x0A.
                    // An image-layer pixel is returned whole, with the overlay's bits still in it.
                    setPixel(expect.data(), stride, ibpp, x, y, overlay ? v >> l.shift : v);
                }
        }
        ops()->ReadImage(s.drawable(kind), img.data(), stride, n, pts, boxes);
        ASSERT_TRUE(std::equal(expect.begin(), expect.end(), img.data())) << "read image";
        ASSERT_TRUE(t.snapshot() == before) << "read image changed its source";
    }
}

TEST_P(RenderTest, BitmapsWrittenMatchTheModel)
{
    for (int iter = 0; iter < 400; iter++) {
        Scene s(bpp(), rng);
        int kind = int(rng() % Scene::KINDS);
        TestPixmap &t = s.target(kind);
        Model m(t);
        int bw = 1 + int(rng() % 100), bh = 1 + int(rng() % 14);
        // Rows are padded to 32 bits: a bitmap 33 bits wide takes 8 bytes per row.
        int stride = (bw + 31) / 32 * 4;
        // The bitmap touches a guard page on one side; with atEnd its last
        // word is the last readable one.
        GuardedBuffer bm(size_t(stride) * bh, rng() & 1);
        for (size_t i = 0; i < bm.size(); i++)
            bm.data()[i] = uint8_t(rng());
        int alu = int(rng() % 16);
        uint32_t pm = randomMask(rng), fg = rng(), bg = rng();
        int transparent = int(rng() & 1);
        BoxRecord boxes[3];
        xPoint pts[3];
        int n = int(rng() % 4);
        for (int i = 0; i < n; i++) {
            boxes[i] = randomBox(rng, std::min(s.width, bw), std::min(s.height, bh));
            int w = std::max(0, boxes[i].x2 - boxes[i].x1), h = std::max(0, boxes[i].y2 - boxes[i].y1);
            pts[i] = { int16_t(rng() % (bw - w + 1)), int16_t(rng() % (bh - h + 1)) };
        }
        uint32_t planes = effectivePlanes(pm, s.depth, m.layout);
        for (int i = 0; i < n; i++)
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++) {
                    // Bits count from the least significant end of each byte, so column 10 is bit
                    // 2 of byte 1.
                    uint32_t bit = getPixel(bm.data(), stride, 1, pts[i].x + x - boxes[i].x1,
                                            pts[i].y + y - boxes[i].y1);
                    if (bit)
                        m.apply(x, y, alu, place(fg, m.layout), planes);
                    else if (!transparent)
                        m.apply(x, y, alu, place(bg, m.layout), planes);
                }
        ops()->WriteBitmap(s.drawable(kind), bm.data(), stride, n, pts, boxes, alu, pm, fg, bg, transparent);
        expectSame(m, t, "write bitmap alu " + std::to_string(alu) + (transparent ? " transparent" : " opaque"));
    }
}

TEST_P(RenderTest, BitmapsReadMatchTheModel)
{
    for (int iter = 0; iter < 300; iter++) {
        Scene s(bpp(), rng);
        int kind = int(rng() % Scene::KINDS);
        TestPixmap &t = s.target(kind);
        const auto before = t.snapshot();
        int bw = 1 + int(rng() % 100), bh = 1 + int(rng() % 14);
        int stride = (bw + 31) / 32 * 4;
        GuardedBuffer bm(size_t(stride) * bh, rng() & 1);
        for (size_t i = 0; i < bm.size(); i++)
            bm.data()[i] = uint8_t(rng());
        std::vector<uint8_t> expect(bm.data(), bm.data() + bm.size());
        // The plane can be any of 32 bits, also one the target does not have.
        uint32_t plane = 1u << (rng() % 32);
        Layout l = layoutOf(bpp(), t.pix.drawable.drawableClass);
        BoxRecord boxes[3];
        xPoint pts[3];
        int n = int(rng() % 4);
        for (int i = 0; i < n; i++) {
            boxes[i] = randomBox(rng, std::min(s.width, bw), std::min(s.height, bh));
            int w = std::max(0, boxes[i].x2 - boxes[i].x1), h = std::max(0, boxes[i].y2 - boxes[i].y1);
            pts[i] = { int16_t(rng() % (s.width - w + 1)), int16_t(rng() % (s.height - h + 1)) };
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++) {
                    uint32_t v = getPixel(before.data(), t.pitch(), bpp(), pts[i].x + x - boxes[i].x1,
                                          pts[i].y + y - boxes[i].y1);
                    // The plane is placed like a pixel value: plane 1 << 3 tests bit 27 of a
                    // 32-bit overlay pixel. A plane outside the field places to 0, so the box must
                    // be filled with zero bits and not left alone.
                    setPixel(expect.data(), stride, 1, x, y, (v & place(plane, l)) ? 1 : 0);
                }
        }
        ops()->ReadBitmap(s.drawable(kind), bm.data(), stride, n, pts, boxes, plane);
        ASSERT_TRUE(std::equal(expect.begin(), expect.end(), bm.data())) << "read bitmap";
    }
}

TEST_P(RenderTest, StippledBoxesMatchTheModelWithTheirPhase)
{
    // 32 rows of 4 bytes ending right at the guard page. The buffer is shared by the iterations
    // and refilled in each, so it must not be changed between the model's loop and the draw call.
    GuardedBuffer stipple(32 * 4, true);
    for (int iter = 0; iter < 300; iter++) {
        Scene s(bpp(), rng);
        int kind = int(rng() % Scene::KINDS);
        TestPixmap &t = s.target(kind);
        Model m(t);
        for (int r = 0; r < 32 * 4; r++)
            stipple.data()[r] = uint8_t(rng());
        int alu = int(rng() % 16);
        uint32_t pm = randomMask(rng), fg = rng(), bg = rng();
        int transparent = int(rng() & 1);
        int xo = int(rng() % 100) - 50, yo = int(rng() % 100) - 50;
        BoxRecord boxes[3];
        int n = int(rng() % 4);
        for (int i = 0; i < n; i++)
            boxes[i] = randomBox(rng, s.width, s.height);
        DrawableHeader *d = s.drawable(kind);
        uint32_t planes = effectivePlanes(pm, s.depth, m.layout);
        for (int i = 0; i < n; i++)
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++) {
                    // The pattern is anchored to the drawable's origin plus (xo, yo), while x and
                    // y are target coordinates. C++ remainders keep the sign, hence the added 32:
                    // x 3 in a window at 10 with xo 5 gives -12, which becomes column 20.
                    int col = ((x - d->x - xo) % 32 + 32) % 32, row = ((y - d->y - yo) % 32 + 32) % 32;
                    uint32_t bit = getPixel(stipple.data(), 4, 1, col, row);
                    if (bit)
                        m.apply(x, y, alu, place(fg, m.layout), planes);
                    else if (!transparent)
                        m.apply(x, y, alu, place(bg, m.layout), planes);
                }
        ops()->DrawStippledBox(d, stipple.data(), 4, 32, 32, xo, yo, n, boxes, alu, pm, fg, bg, transparent);
        expectSame(m, t, "stippled box alu " + std::to_string(alu));
    }
}

TEST_P(RenderTest, StipplesOfAnotherSizeGoToTheEmulatedBox)
{
    // The emulated box draws through the pixmap's own table.
    for (int iter = 0; iter < 100; iter++) {
        Scene s(bpp(), rng);
        // TestScreen sets the pixmap table index to 0, so the table goes into slot 0; without this
        // line the slot holds null.
        s.plain.privates[0].ptr = const_cast<DrawOpsRec *>(ops());
        Model m(s.plain);
        // Sizes run from 1 to 20, so neither side is ever 32 and a row always fits the stride of 4
        // bytes.
        const int sw = 1 + int(rng() % 20), sh = 1 + int(rng() % 20);
        std::vector<uint8_t> stipple(size_t(sh) * 4);
        for (auto &b : stipple)
            b = uint8_t(rng());
        int alu = int(rng() % 16), transparent = int(rng() & 1);
        uint32_t pm = randomMask(rng), fg = rng(), bg = rng();
        int xo = int(rng() % 60) - 30, yo = int(rng() % 60) - 30;
        BoxRecord box = randomBox(rng, s.width, s.height);
        uint32_t planes = effectivePlanes(pm, s.depth, m.layout);
        for (int y = box.y1; y < box.y2; y++)
            for (int x = box.x1; x < box.x2; x++) {
                // The plain pixmap's origin is 0, so it does not appear in the phase as it does in
                // the 32 by 32 test.
                int col = ((x - xo) % sw + sw) % sw, row = ((y - yo) % sh + sh) % sh;
                if (getPixel(stipple.data(), 4, 1, col, row))
                    m.apply(x, y, alu, place(fg, m.layout), planes);
                else if (!transparent)
                    m.apply(x, y, alu, place(bg, m.layout), planes);
            }
        ops()->DrawStippledBox(s.plain.draw(), stipple.data(), 4, sw, sh, xo, yo, 1, &box, alu, pm, fg, bg,
                               transparent);
        expectSame(m, s.plain, "emulated stipple alu " + std::to_string(alu));
    }
}

// Bresenham pieces: a line's pixels from the description, the first test
// made with e itself.
struct Piece {
    // With axis 0 the line steps in x each time, otherwise in y. e1 is added to e after a step
    // along the major axis alone, e2 after a diagonal one. len counts pixels; zero or less means
    // none.
    int signdx, signdy, axis, x, y, e, e1, e2, len;
};

// The pixel is stored first and e is tested before it is updated. From (0, 0) with major 4 and
// minor 2 (e 0, e1 4, e2 -4) the pixels are (0,0), (1,1), (2,1), (3,2), (4,2).
std::vector<std::pair<int, int>> piecePixels(const Piece &p)
{
    std::vector<std::pair<int, int>> out;
    int x = p.x, y = p.y, e = p.e;
    for (int i = 0; i < p.len; i++) {
        out.push_back({ x, y });
        bool minor = e >= 0;
        if (p.axis == 0) {
            x += p.signdx;
            if (minor)
                y += p.signdy;
        } else {
            y += p.signdy;
            if (minor)
                x += p.signdx;
        }
        e += minor ? p.e2 : p.e1;
    }
    return out;
}

// A random piece of a random line (possibly clipped at its start) that
// stays within w x h.
bool randomPiece(std::mt19937 &rng, int w, int h, bool allowZeroSign, Piece &p)
{
    for (int tries = 0; tries < 100; tries++) {
        // minor never exceeds major, as the stepping moves at most one pixel sideways per step.
        int major = int(rng() % 40), minor = major ? int(rng() % (major + 1)) : 0;
        if (rng() % 4 == 0)
            minor = 0;
        p.axis = int(rng() & 1);
        p.signdx = (rng() & 1) ? 1 : -1;
        p.signdy = (rng() & 1) ? 1 : -1;
        // A zero sign stops movement along that axis. If it is the major one, pixels can repeat,
        // and the model then applies the raster op to them again.
        if (allowZeroSign && rng() % 6 == 0)
            (rng() & 1 ? p.signdx : p.signdy) = 0;
        p.e1 = 2 * minor;
        p.e2 = 2 * minor - 2 * major;
        p.e = 2 * minor - major;
        p.x = int(rng() % w);
        p.y = int(rng() % h);
        // The number of pixels dropped at the start. They may lie outside the target, since only
        // the remaining piece is checked, as with a line clipped at its beginning.
        int skip = major ? int(rng() % (major + 1)) : 0;
        Piece full = p;
        full.len = skip + 1;
        auto pre = piecePixels(full);
        // The state at the first pixel of the piece.
        int e = p.e;
        // Advances e by as many steps as the position, using the same test as piecePixels(); if
        // the two disagreed, the piece would leave the path of the full line.
        for (int i = 0; i < skip; i++)
            e += e >= 0 ? p.e2 : p.e1;
        p.x = pre.back().first;
        p.y = pre.back().second;
        p.e = e;
        // The full line has major + 1 pixels. With major 10 and skip 3, eight are left, and len
        // runs from 0 to 8.
        p.len = int(rng() % (major - skip + 2));
        // Now and then a length of 0, -1 or -2, for which nothing may be drawn. Such a piece has
        // no pixels and passes the bounds check at once.
        if (rng() % 10 == 0)
            p.len = -int(rng() % 3);
        bool inside = true;
        for (auto [px, py] : piecePixels(p))
            inside = inside && px >= 0 && px < w && py >= 0 && py < h;
        if (inside)
            return true;
    }
    return false;
}

TEST_P(RenderTest, SolidLinesMatchTheModel)
{
    for (int iter = 0; iter < 400; iter++) {
        Scene s(bpp(), rng);
        int kind = int(rng() % Scene::KINDS);
        TestPixmap &t = s.target(kind);
        Model m(t);
        Piece p;
        if (!randomPiece(rng, s.width, s.height, false, p))
            continue;
        int alu = int(rng() % 16);
        uint32_t pm = randomMask(rng), fg = rng();
        uint32_t planes = effectivePlanes(pm, s.depth, m.layout);
        for (auto [x, y] : piecePixels(p))
            m.apply(x, y, alu, place(fg, m.layout), planes);
        ops()->DrawSolidLine(s.drawable(kind), p.signdx, p.signdy, p.axis, p.x, p.y, p.e, p.e1, p.e2, p.len, alu, pm,
                             fg);
        expectSame(m, t, "solid line");
    }
}

TEST_P(RenderTest, DashedLinesMatchTheModelAndPassTheirStateOn)
{
    for (int iter = 0; iter < 400; iter++) {
        Scene s(bpp(), rng);
        int kind = int(rng() % Scene::KINDS);
        TestPixmap &t = s.target(kind);
        Model m(t);
        Piece p;
        if (!randomPiece(rng, s.width, s.height, true, p))
            continue;
        uint8_t dash[4];
        int nDash = 1 + int(rng() % 4);
        // Lengths are at least 1; with dashes of length zero only, the model's loop that looks for
        // the next dash would not end.
        for (int i = 0; i < nDash; i++)
            dash[i] = uint8_t(1 + rng() % 5);
        // The offset may equal the dash's length, meaning that dash is used up and the first pixel
        // already belongs to the next one.
        int index = int(rng() % nDash), offset = int(rng() % (dash[index] + 1));
        int doubleDash = int(rng() & 1);
        int alu = int(rng() % 16);
        uint32_t pm = randomMask(rng), fg = rng(), bg = rng();
        uint32_t planes = effectivePlanes(pm, s.depth, m.layout);
        // The model works on copies, because DrawDashedLine gets the addresses of index and offset
        // and leaves the state for the next piece there.
        int mi = index, mo = offset;
        if (p.len > 0)
            for (auto [x, y] : piecePixels(p)) {
                // The change of dash happens before a pixel and not after one. With dashes {2, 3},
                // index 0 and offset 1, a piece of one pixel ends at index 0, offset 2, not at
                // index 1, offset 0.
                while (mo >= dash[mi]) {
                    mi = (mi + 1) % nDash;
                    mo = 0;
                }
                // Even dashes take the foreground, odd ones the background or nothing. With three
                // dashes the pattern wraps from index 2 to 0, so two foreground dashes follow each
                // other.
                if (!(mi & 1))
                    m.apply(x, y, alu, place(fg, m.layout), planes);
                else if (doubleDash)
                    m.apply(x, y, alu, place(bg, m.layout), planes);
                mo++;
            }
        ops()->DrawDashedLine(s.drawable(kind), &index, dash, nDash, &offset, doubleDash, p.signdx, p.signdy, p.axis,
                              p.x, p.y, p.e, p.e1, p.e2, p.len, alu, pm, fg, bg);
        expectSame(m, t, "dashed line");
        // Together with the offset this lets a line be drawn in several pieces without a break in
        // its pattern; for an empty piece both must come back unchanged.
        EXPECT_EQ(index, mi);
        EXPECT_EQ(offset, mo);
    }
}

// The generator names the instances bpp8, bpp16 and bpp32, so a failure shows its depth and a
// filter can select one.
INSTANTIATE_TEST_SUITE_P(Depths, RenderTest, ::testing::Values(8, 16, 32),
                         [](const ::testing::TestParamInfo<int> &info) { return "bpp" + std::to_string(info.param); });

} // namespace
