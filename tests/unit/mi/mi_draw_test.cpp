// The drawing routines of mi.ddx that the base module's GC operations
// name: text through the GC's glyph blits, rectangle outlines, dash steps
// and the graphics exposures of a copy. The GC's operations record what
// reaches them.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "vantor/font.h"
#include "vantor/mi.h"

namespace {

// Holds the points of the latest Polylines call only, since recordLines assigns, while fills and
// blits pile up over calls until cleared.
std::vector<xPoint> lines;
std::vector<xRectangle> fills;
std::vector<std::pair<int, int>> blits; // x, glyph count
bool imageBlit;

void recordLines(DrawableHeader *, GCRecord *, int mode, int n, xPoint *points)
{
    EXPECT_EQ(mode, CoordModeOrigin);
    lines.assign(points, points + n);
}

void recordFills(DrawableHeader *, GCRecord *, int n, xRectangle *rects)
{
    fills.insert(fills.end(), rects, rects + n);
}

void recordPolyBlit(DrawableHeader *, GCRecord *, int x, int, unsigned int n, _CharInfo **, void *)
{
    blits.push_back({ x, int(n) });
    imageBlit = false;
}

void recordImageBlit(DrawableHeader *, GCRecord *, int x, int, unsigned int n, _CharInfo **, void *)
{
    blits.push_back({ x, int(n) });
    imageBlit = true;
}

CharInfoRec glyphs[256];

// Serves as the font's get_glyphs: turns characters into pointers into glyphs and leaves the
// number found in *n, which may be lower than count.
int fontGlyphs(FontPtr, unsigned long count, unsigned char *chars, FontEncoding encoding, unsigned long *n,
               CharInfoPtr *out)
{
    const int step = encoding == Linear8Bit ? 1 : 2;
    *n = 0;
    for (unsigned long i = 0; i < count; i++) {
        // With two bytes per character only the second picks the glyph: for i = 1 that is
        // chars[3].
        unsigned c = chars[i * step + step - 1];
        if (c == 'z')
            continue; // a character the font lacks
        out[(*n)++] = &glyphs[c];
    }
    return 85;
}

class MiDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lines.clear();
        fills.clear();
        blits.clear();
        memset(&gc, 0, sizeof gc);
        memset(&ops, 0, sizeof ops);
        ops.Polylines = recordLines;
        ops.PolyFillRect = recordFills;
        ops.PolyGlyphBlt = recordPolyBlit;
        ops.ImageGlyphBlt = recordImageBlit;
        gc.ops = &ops;
        // The letters get distinct widths, 'a' 1, 'b' 2, 'c' 3, so a sum of advances shows which
        // glyphs were counted.
        for (int c = 0; c < 256; c++)
            glyphs[c].metrics.characterWidth = int16_t(c - 'a' + 1);
        font = CreateFontRec();
        font->get_glyphs = fontGlyphs;
        gc.font = font;
    }
    void TearDown() override { DestroyFontRec(font); }

    GCRecord gc;
    GCOps ops;
    FontPtr font = nullptr;
    DrawableHeader draw{};
};

TEST_F(MiDrawTest, TextGoesThroughTheGlyphBlits)
{
    // The font lacks 'z', so three glyphs go out in one blit at the old origin 10, and the
    // returned x is 10 + 1 + 2 + 3 = 16.
    EXPECT_EQ(miPolyText8(&draw, &gc, 10, 5, 4, const_cast<char *>("abzc")), 10 + 1 + 2 + 3);
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(blits[0], std::make_pair(10, 3));
    EXPECT_FALSE(imageBlit);
    unsigned short two[2];
    // Copied as bytes, so each character has its high byte first whatever the host's byte order.
    memcpy(two, "\0b\0c", 4);
    EXPECT_EQ(miPolyText16(&draw, &gc, 0, 5, 2, two), 2 + 3);
    miImageText8(&draw, &gc, 7, 5, 2, const_cast<char *>("ab"));
    EXPECT_TRUE(imageBlit);
    EXPECT_EQ(blits.back(), std::make_pair(7, 2));
    // Nothing the font has: no blit, the origin stays.
    blits.clear();
    EXPECT_EQ(miPolyText8(&draw, &gc, 3, 5, 2, const_cast<char *>("zz")), 3);
    EXPECT_TRUE(blits.empty());
}

TEST_F(MiDrawTest, ThinRectanglesAreClosedPaths)
{
    xRectangle r = { 2, 3, 10, 4 };
    miPolyRectangle(&draw, &gc, 1, &r);
    ASSERT_EQ(lines.size(), 5u);
    // The right side is at 2 + 10 = 12 and the bottom at 3 + 4 = 7; the fifth point repeats the
    // first to close the path.
    const int expect[5][2] = { { 2, 3 }, { 12, 3 }, { 12, 7 }, { 2, 7 }, { 2, 3 } };
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(lines[i].x, expect[i][0]);
        EXPECT_EQ(lines[i].y, expect[i][1]);
    }
}

TEST_F(MiDrawTest, WideRectanglesAreTheirOutlineBand)
{
    gc.lineWidth = 3;
    xRectangle r = { 10, 10, 10, 8 };
    miPolyRectangle(&draw, &gc, 1, &r);
    // Pixels covered: one to the outside, two to the inside of the path.
    std::vector<std::vector<int>> cover(40, std::vector<int>(40, 0));
    for (auto &f : fills)
        for (int y = f.y; y < f.y + f.height; y++)
            for (int x = f.x; x < f.x + f.width; x++)
                cover[y][x]++;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) {
            const bool outer = x >= 9 && x < 22 && y >= 9 && y < 20;
            const bool inner = x >= 12 && x < 19 && y >= 12 && y < 17;
            // Exactly one hit in the band also proves that the sides don't overlap at the corners,
            // where a function such as xor would undo itself.
            EXPECT_EQ(cover[y][x], outer && !inner ? 1 : 0) << x << "," << y;
        }
    // Too small for a hole: one filled box.
    fills.clear();
    // A side of 2 is less than the line width 3, so no hole is left and the box is 2 + 3 = 5 wide.
    xRectangle small = { 0, 0, 2, 2 };
    miPolyRectangle(&draw, &gc, 1, &small);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].width, 5);
}

TEST(MiStepDash, StepsAlongTheRepeatingList)
{
    // One round is 4 + 2 + 3 = 9 steps, so 905 from the start of dash 1 leaves 5, which uses up
    // dashes 1 and 2 and ends at the start of dash 0; 904 leaves 4 and ends 2 into dash 2. The
    // last case starts from an index past the list and expects the same result as from dash 0.
    unsigned char dashes[3] = { 4, 2, 3 };
    struct Case {
        int index, offset, distance, index2, offset2;
    } cases[] = {
        { 0, 0, 1, 0, 1 }, { 0, 0, 4, 1, 0 }, { 0, 3, 2, 1, 1 }, { 2, 1, 2, 0, 0 },
        { 1, 0, 9 * 100 + 5, 0, 0 }, { 1, 0, 9 * 100 + 4, 2, 2 }, { 0, 0, 0, 0, 0 }, { 5, 0, 1, 0, 1 },
    };
    for (const Case &c : cases) {
        int index = c.index, offset = c.offset;
        miStepDash(c.distance, &index, dashes, 3, &offset);
        EXPECT_EQ(index, c.index2) << c.distance;
        EXPECT_EQ(offset, c.offset2) << c.distance;
    }
}

} // namespace
