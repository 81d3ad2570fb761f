// miPolyGlyphBlt over the test board's renderer: the glyphs of a string
// become a one-bit mask that reaches the GC's PushPixels at the ink
// rectangle, overlapping glyphs or-ed together.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "dix_support.h"
#include "simfb_gc.h"
#include "vantor/font.h"
#include "vantor/gc.h"
#include "vantor/mi.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"

namespace {

// "A": 3 pixels wide, ascent 3, descent 1, advance 2 (overlaps the next).
uint8_t bitsA[16] = { 0x05, 0, 0, 0, 0x02, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 0, 0, 0 };
// "B": two pixels wide, ascent 2, advance 3; its clear bit at column 0 of
// the second row lands on a set bit of the "A" before it.
uint8_t bitsB[8] = { 0x03, 0, 0, 0, 0x02, 0, 0, 0 };
CharInfoRec glyphA = { { 0, 3, 2, 3, 1, 0 }, reinterpret_cast<char *>(bitsA) };
CharInfoRec glyphB = { { 0, 2, 3, 2, 0, 0 }, reinterpret_cast<char *>(bitsB) };

struct Push {
    int w, h, x, y;
    std::vector<int> mask;
};
std::vector<Push> pushes;

void recordPush(GCRecord *, PixmapRecord *bitmap, DrawableHeader *, int w, int h, int x, int y)
{
    Push p{ w, h, x, y, {} };
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            const auto *row = static_cast<const uint8_t *>(bitmap->devPrivate.ptr) + r * bitmap->devKind;
            p.mask.push_back((row[c >> 3] >> (c & 7)) & 1);
        }
    pushes.push_back(p);
}

class MiGlyph : public ::testing::Test {
protected:
    void SetUp() override
    {
        serverGeneration++;
        ResetGCPrivates();
        pushes.clear();
        screen.totalGCSize = sizeof(GCRecord);
        screen.totalPixmapSize = sizeof(PixmapRecord);
        screen.rootDepth = 8;
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = &screen;
        screenInfo.numPixmapFormats = 2;
        screenInfo.formats[0] = { 1, 1, 32 };
        screenInfo.formats[1] = { 8, 8, 32 };
        screenInfo.bitmapBitOrder = LSBFirst;
        screenInfo.bitmapScanlinePad = 32;
        screenInfo.bitmapScanlineUnit = 32;
        PixmapWidthPaddingInfo[1] = { 31, 5, 2 };
        PixmapWidthPaddingInfo[8] = { 3, 2, 2 };
        fb.assign(64 * 8, 0);
        ASSERT_TRUE(simfbGCScreenInit(&screen, fb.data(), 64, 8));
        font.bit = LSBFirst;
        font.glyph = 4;
        dst = (*screen.CreatePixmap)(&screen, 16, 8, 8);
        int status;
        g = CreateGC(&dst->drawable, GCForeground, std::vector<uint32_t>{ 5 }.data(), &status);
        ASSERT_EQ(status, Success);
        g->font = &font;
        ValidateGC(&dst->drawable, g);
        ops = *g->ops;
        ops.PushPixels = recordPush;
        g->ops = &ops;
    }
    void TearDown() override
    {
        g->font = nullptr;
        FreeGC(g, 0);
        (*screen.DestroyPixmap)(dst);
        free(screen.gcPrivateSizes);
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
    }

    dixtest::Clients clientTable;
    ScreenRecord screen = {};
    std::vector<uint8_t> fb;
    FontRec font = {};
    PixmapRecord *dst = nullptr;
    GCRecord *g = nullptr;
    GCOps ops;
};

TEST_F(MiGlyph, GlyphsBecomeOneMaskAtTheInkRectangle)
{
    CharInfoPtr glyphs[3] = { &glyphA, &glyphB, &glyphA };
    miPolyGlyphBlt(&dst->drawable, g, 4, 5, 3, glyphs, nullptr);
    ASSERT_EQ(pushes.size(), 1u);
    const Push &p = pushes[0];
    // Ink: x from 4 to 4 + 2 + 3 + 3 = 12, rows 5 - 3 .. 5 + 1.
    EXPECT_EQ(p.x, 4);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.w, 8);
    EXPECT_EQ(p.h, 4);
    const std::vector<int> expected = {
        1, 0, 1, 0, 0, 1, 0, 1,
        0, 1, 1, 1, 0, 0, 1, 0,
        1, 1, 1, 1, 0, 1, 1, 1,
        1, 0, 0, 0, 0, 1, 0, 0,
    };
    EXPECT_EQ(p.mask, expected);
    // Nothing with ink: no push.
    pushes.clear();
    CharInfoRec blank = { { 0, 0, 4, 0, 0, 0 }, nullptr };
    CharInfoPtr none[1] = { &blank };
    miPolyGlyphBlt(&dst->drawable, g, 0, 5, 1, none, nullptr);
    EXPECT_TRUE(pushes.empty());
}

} // namespace
