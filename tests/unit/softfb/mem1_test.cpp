// The 1-bit renderer against a per-bit model, and its mask tables.
#include <algorithm>
#include <string>

#include "softfb_fixture.h"

namespace {

// A random bitmap of 1 to 120 by 1 to 10 pixels with its own screen, so rows end at many different
// places within a 32-bit word. The screen is declared before the pixmap because the pixmap is set
// up with its address.
struct Bitmap1 {
    TestScreen ts;
    TestPixmap pix;
    int w, h;
    Bitmap1(std::mt19937 &rng)
    {
        w = 1 + int(rng() % 120);
        h = 1 + int(rng() % 10);
        pix.setUp(&ts.screen, w, h, 1, 1, PGC_PIX_IN_MEMORY, int(rng() % 2) * 4, rng() & 1, rng);
    }
};

uint32_t bitOf(const std::vector<uint8_t> &b, int pitch, int x, int y)
{
    return getPixel(b.data(), pitch, 1, x, y);
}

// Compares the whole snapshot, so a stray write outside the boxes fails as well. The failed
// assertion leaves only this helper, and the caller's loop goes on.
void expectBits(const std::vector<uint8_t> &expect, const TestPixmap &t, const char *what)
{
    ASSERT_TRUE(t.snapshot() == expect) << what;
}

class Mem1Test : public ::testing::Test {
protected:
    // The seed is fixed and each test gets a new fixture, so a failing iteration comes back on the
    // next run.
    std::mt19937 rng{ 1 };
};

TEST_F(Mem1Test, MaskTablesHoldTheirBits)
{
    // Entry n of the start table has bit n and all above it, entry n of the end table the bits
    // below n. Entry 0 is zero in both, also in the start table, where the rule would give all
    // ones.
    EXPECT_EQ(mem1starttab[0], 0u);
    EXPECT_EQ(mem1starttab[5], 0xFFFFFFE0u);
    EXPECT_EQ(mem1endtab[0], 0u);
    EXPECT_EQ(mem1endtab[31], 0x7FFFFFFFu);
    EXPECT_EQ(mem1mask[31], 0x80000000u);
    EXPECT_EQ(mem1rmask[0], 0xFFFFFFFEu);
    // The index is the first bit times 32 plus the width modulo 32. Start 2 and width 3 give bits
    // 2 to 4, 0x1C. Width 0 stands for a full word, and a run that would cross the word's end,
    // such as start 31 with width 2, gives 0.
    EXPECT_EQ(mem1partmask[0], 0xFFFFFFFFu);
    EXPECT_EQ(mem1partmask[0 * 32 + 31], 0x7FFFFFFFu);
    EXPECT_EQ(mem1partmask[1 * 32 + 31], 0xFFFFFFFEu);
    EXPECT_EQ(mem1partmask[5 * 32 + 27], 0xFFFFFFE0u);
    EXPECT_EQ(mem1partmask[31 * 32 + 2], 0u);
    EXPECT_EQ(mem1partmask[2 * 32 + 3], 0x1Cu);
}

TEST_F(Mem1Test, SolidBoxesMatchTheModel)
{
    for (int iter = 0; iter < 300; iter++) {
        Bitmap1 b(rng);
        auto expect = b.pix.snapshot();
        int alu = int(rng() % 16);
        uint32_t pm = rng(), fg = rng();
        BoxRecord boxes[3];
        // Zero boxes is a valid call and must change nothing. Boxes may overlap, so the model
        // applies them in order, each to the result of the one before.
        int n = int(rng() % 4);
        for (int i = 0; i < n; i++) {
            boxes[i] = randomBox(rng, b.w, b.h);
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++)
                    setPixel(expect.data(), b.pix.pitch(), 1, x, y,
                             combine(alu, fg & 1, bitOf(expect, b.pix.pitch(), x, y), pm & 1));
        }
        mem1DrawOps.DrawSolidBox(b.pix.draw(), n, boxes, alu, pm, fg);
        expectBits(expect, b.pix, "solid box");
    }
}

// Copy area, copy plane and bitmap writes share one model: the source bit
// chooses fg or bg (copy area: the bit itself), under alu and plane bit 0.
TEST_F(Mem1Test, CopiesPlanesAndBitmapsMatchTheModel)
{
    for (int iter = 0; iter < 600; iter++) {
        Bitmap1 dst(rng);
        int mode = int(rng() % 4); // 0 copy area (same pixmap), 1 copy area, 2 copy plane, 3 write bitmap
        Bitmap1 srcOwn(rng);
        TestPixmap &src = mode == 0 ? dst.pix : srcOwn.pix;
        int sw = mode == 0 ? dst.w : srcOwn.w, sh = mode == 0 ? dst.h : srcOwn.h;
        auto expect = dst.pix.snapshot();
        const auto srcBefore = src.snapshot();
        int alu = int(rng() % 16);
        // The extra term makes bit 0 of the plane set in about three of four rounds, so most
        // copies do draw.
        uint32_t pm = rng(), fg = rng(), bg = rng(), plane = rng() | (rng() & 1);
        int transparent = int(rng() & 1);
        int n = mode == 0 ? 1 : int(rng() % 4);
        BoxRecord boxes[3];
        xPoint pts[3];
        int xdir = 1, ydir = 1;
        for (int i = 0; i < n; i++) {
            // The box has to fit the smaller of the two bitmaps. The source offset then has at
            // least one choice: with a source 50 wide and a box 50 wide it is taken modulo 1 and
            // is 0.
            boxes[i] = randomBox(rng, std::min(dst.w, sw), std::min(dst.h, sh));
            int w = std::max(0, boxes[i].x2 - boxes[i].x1), h = std::max(0, boxes[i].y2 - boxes[i].y1);
            pts[i] = { int16_t(rng() % (sw - w + 1)), int16_t(rng() % (sh - h + 1)) };
        }
        if (mode == 0 && n == 1) {
            // Within one pixmap the copy must not overwrite source bits it has yet to read. A
            // source that starts above the box is copied from the bottom up, and one to its left
            // on the same row from right to left. Between separate bitmaps the direction is
            // random, as it must not affect the result.
            ydir = pts[0].y < boxes[0].y1 ? -1 : 1;
            xdir = (pts[0].y == boxes[0].y1 && pts[0].x < boxes[0].x1) ? -1 : 1;
        } else if (mode == 1 || mode == 2) {
            xdir = (rng() & 1) ? 1 : -1;
            ydir = (rng() & 1) ? 1 : -1;
        }
        // With bit 0 of the mask clear, or of the plane in a plane copy, the call has to leave the
        // destination alone.
        const bool acts = (mode == 2 ? (plane & 1) : 1) && (pm & 1);
        for (int i = 0; i < n && acts; i++) {
            // Taken before the box is drawn, so an overlapping copy in the model reads the old
            // bits whatever the order of its loops.
            const std::vector<uint8_t> from = mode == 0 ? expect : srcBefore;
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++) {
                    uint32_t s = bitOf(from, src.pitch(), pts[i].x + x - boxes[i].x1, pts[i].y + y - boxes[i].y1);
                    uint32_t d = bitOf(expect, dst.pix.pitch(), x, y);
                    // In transparent mode a clear source bit leaves the destination pixel as it
                    // is, whatever alu says.
                    if (mode == 3 && transparent && !s)
                        continue;
                    uint32_t v = (mode <= 1) ? s : (s ? fg : bg) & 1;
                    setPixel(expect.data(), dst.pix.pitch(), 1, x, y, combine(alu, v, d, 1));
                }
        }
        switch (mode) {
        case 0:
        case 1: mem1DrawOps.CopyArea(src.draw(), dst.pix.draw(), xdir, ydir, n, pts, boxes, alu, pm); break;
        case 2:
            mem1DrawOps.CopyPlane(src.draw(), dst.pix.draw(), xdir, ydir, n, pts, boxes, alu, pm, fg, bg, plane);
            break;
        case 3:
            mem1DrawOps.WriteBitmap(dst.pix.draw(), src.bits(), src.pitch(), n, pts, boxes, alu, pm, fg, bg,
                                    transparent);
            break;
        }
        expectBits(expect, dst.pix, ("mode " + std::to_string(mode) + " alu " + std::to_string(alu)).c_str());
    }
}

TEST_F(Mem1Test, BitmapsAndImagesReadMatchTheModel)
{
    for (int iter = 0; iter < 300; iter++) {
        Bitmap1 src(rng), dst(rng);
        auto expect = dst.pix.snapshot();
        bool image = rng() & 1;
        // ReadImage takes no plane argument, so the model uses 1 for it. For ReadBitmap an even
        // plane selects nothing at this depth, and the destination must stay unchanged.
        uint32_t plane = image ? 1 : rng();
        int n = int(rng() % 4);
        BoxRecord boxes[3];
        xPoint pts[3];
        for (int i = 0; i < n; i++) {
            boxes[i] = randomBox(rng, std::min(dst.w, src.w), std::min(dst.h, src.h));
            int w = std::max(0, boxes[i].x2 - boxes[i].x1), h = std::max(0, boxes[i].y2 - boxes[i].y1);
            pts[i] = { int16_t(rng() % (src.w - w + 1)), int16_t(rng() % (src.h - h + 1)) };
            if (!(plane & 1))
                continue;
            auto from = src.pix.snapshot();
            for (int y = boxes[i].y1; y < boxes[i].y2; y++)
                for (int x = boxes[i].x1; x < boxes[i].x2; x++)
                    setPixel(expect.data(), dst.pix.pitch(), 1, x, y,
                             bitOf(from, src.pix.pitch(), pts[i].x + x - boxes[i].x1, pts[i].y + y - boxes[i].y1));
        }
        if (image)
            mem1DrawOps.ReadImage(src.pix.draw(), dst.pix.bits(), dst.pix.pitch(), n, pts, boxes);
        else
            mem1DrawOps.ReadBitmap(src.pix.draw(), dst.pix.bits(), dst.pix.pitch(), n, pts, boxes, plane);
        expectBits(expect, dst.pix, "read bitmap");
    }
}

TEST_F(Mem1Test, WriteImageIsAnOpaqueBitmapOfOneAndZero)
{
    for (int iter = 0; iter < 100; iter++) {
        Bitmap1 src(rng), a(rng);
        TestPixmap &b = a.pix;
        auto expect = b.snapshot();
        int alu = int(rng() % 16);
        BoxRecord box = randomBox(rng, std::min(a.w, src.w), std::min(a.h, src.h));
        // The source starts at its own corner, not at the box's position: for a box with x1 = 7,
        // pixel 7 takes source bit 0.
        xPoint pt = { 0, 0 };
        auto from = src.pix.snapshot();
        for (int y = box.y1; y < box.y2; y++)
            for (int x = box.x1; x < box.x2; x++)
                setPixel(expect.data(), b.pitch(), 1, x, y,
                         combine(alu, bitOf(from, src.pix.pitch(), x - box.x1, y - box.y1), bitOf(expect, b.pitch(), x, y), 1));
        mem1DrawOps.WriteImage(b.draw(), src.pix.bits(), src.pix.pitch(), 1, &pt, &box, alu, 1);
        expectBits(expect, b, "write image");
    }
}

} // namespace
