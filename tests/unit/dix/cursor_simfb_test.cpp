// Glyph cursors on the test board's renderer and text (compiled in): the
// glyph is rendered through a depth-1 pixmap, a scratch GC and the board's
// PolyText16 and GetImage, and the board's cursor procedures keep the
// realized image.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix_support.h"
#include "simfb_cursor.h"
#include "simfb_gc.h"
#include "vantor/cursor.h"
#include "vantor/font.h"
#include "vantor/gc.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"
#include "vantor/resource.h"

namespace {

// "A": 3 x 4 at bearing 0, ascent 3; "B": a 5 x 5 block at bearing -1,
// ascent 4. Rows of 4 bytes, leftmost pixel in bit 0.
uint8_t bitsA[16] = {0x05, 0, 0, 0, 0x02, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 0, 0, 0};
uint8_t bitsB[20] = {0x1f, 0, 0, 0, 0x1f, 0, 0, 0, 0x1f, 0, 0, 0, 0x1f, 0, 0, 0, 0x1f, 0, 0, 0};
// The metrics read left bearing, right bearing, advance, ascent, descent and attributes, so ascent
// 3 plus descent 1 has to match the four rows stored in bitsA.
CharInfoRec glyphA = {{0, 3, 4, 3, 1, 0}, reinterpret_cast<char *>(bitsA)};
CharInfoRec glyphB = {{-1, 4, 5, 4, 1, 0}, reinterpret_cast<char *>(bitsB)};

int fakeGetGlyphs(FontPtr, unsigned long count, unsigned char *chars, FontEncoding encoding, unsigned long *n,
                  CharInfoPtr *glyphs)
{
    // Two-byte codes are looked up by their second byte alone, so the high byte has no effect
    // here. Codes other than A and B are skipped, which leaves *n smaller than count.
    const int step = encoding == Linear16Bit || encoding == TwoD16Bit ? 2 : 1;
    *n = 0;
    for (unsigned long i = 0; i < count; i++) {
        const unsigned char c = chars[i * step + step - 1];
        if (c == 'A')
            glyphs[(*n)++] = &glyphA;
        else if (c == 'B')
            glyphs[(*n)++] = &glyphB;
    }
    return Successful;
}

std::vector<std::string> picture(const unsigned char *bits, int width, int height)
{
    std::vector<std::string> rows;
    // Rows are padded to 32 bits: a width of 5 gives (5 + 31) / 32 * 4 = 4 bytes, and a width of
    // 33 would give 8.
    int rowBytes = (width + 31) / 32 * 4;
    for (int y = 0; y < height; y++) {
        std::string row;
        for (int x = 0; x < width; x++)
            row += (bits[y * rowBytes + x / 8] >> (x % 8)) & 1 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

class BoardCursor : public ::testing::Test {
protected:
    void SetUp() override
    {
        serverGeneration++;
        ResetGCPrivates();
        screen.totalGCSize = sizeof(GCRecord);
        screen.totalPixmapSize = sizeof(PixmapRecord);
        screen.rootDepth = 8;
        screen.scratchGCFlags = ~0u;
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = &screen;
        screenInfo.numPixmapFormats = 2;
        screenInfo.formats[0] = {1, 1, 32};
        screenInfo.formats[1] = {8, 8, 32};
        screenInfo.bitmapBitOrder = LSBFirst;
        screenInfo.bitmapScanlinePad = 32;
        PixmapWidthPaddingInfo[8] = {3, 2, 2};
        // One byte a pixel for 64 x 8 pixels. The screen is handed a pointer into this vector, so
        // the vector must not be resized afterwards.
        fb.assign(64 * 8, 0);
        ASSERT_TRUE(simfbGCScreenInit(&screen, fb.data(), 64, 8));
        simfbCursorScreenInit(&screen);
        font.refcnt = 2; // the resource's and the test's
        font.get_glyphs = fakeGetGlyphs;
        font.bit = LSBFirst;
        font.glyph = 4;
        font.info.lastCol = 255;
        ASSERT_TRUE(AddResource(fid, RT_FONT, &font));
    }
    void TearDown() override
    {
        // Freeing the resource gives back its font reference, 2 to 1. A higher count at the check
        // below means that something still holds the font.
        FreeResource(fid, RT_NONE);
        EXPECT_EQ(font.refcnt, 1);
        free(screen.gcPrivateSizes);
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
    }

    dixtest::Clients clientTable;
    ScreenRecord screen = {};
    std::vector<uint8_t> fb;
    FontRec font = {};
    // Declared after clientTable because members are initialized in declaration order and this one
    // reads the client's idBase.
    XID fid = clientTable[1].idBase | 1;
};

TEST_F(BoardCursor, GlyphDrawnAtTheMaskGlyphsHotSpotAndRealized)
{
    CursorRecord *c = nullptr;
    ASSERT_EQ(AllocGlyphCursor(fid, 'A', fid, 'B', 0, 0, 0, 0xffff, 0xffff, 0xffff, &c, &clientTable[1]), Success);
    CursorBitsRecord *b = c->bits;
    // Mask glyph B spans -1 to 4, which gives width 5 and hot spot x 1; ascent 4 plus descent 1
    // gives height 5, and the ascent is hot spot y.
    EXPECT_EQ(b->width, 5);
    EXPECT_EQ(b->height, 5);
    EXPECT_EQ(b->xhot, 1);
    EXPECT_EQ(b->yhot, 4);
    // A's origin lands on the hot spot (1, 4). With bearing 0 and ascent 3 its ink starts at
    // column 1, row 4 - 3 = 1, so row 0 and columns 0 and 4 stay blank.
    EXPECT_EQ(picture(b->source, 5, 5), (std::vector<std::string>{".....", ".#.#.", "..#..", ".###.", ".#..."}));
    EXPECT_EQ(picture(b->mask, 5, 5), (std::vector<std::string>(5, "#####")));
    // The board's image: background where only the mask is set.
    EXPECT_EQ(simfbCursorPixel(&screen, c, 0, 0), 1);
    EXPECT_EQ(simfbCursorPixel(&screen, c, 1, 1), 2);
    EXPECT_EQ(simfbCursorPixel(&screen, c, 5, 0), 0); // outside the cursor
    EXPECT_EQ(FreeCursor(c, 0), Success);
}

TEST_F(BoardCursor, QueryBestSizeCapsCursorsOnly)
{
    uint16_t w = 100, h = 10;
    // The sizes are passed in and out through the pointers, which is why w is set back to 100
    // before the tile query. Here 100 is over the cap and 10 is not.
    screen.QueryBestSize(CursorShape, &w, &h, &screen);
    EXPECT_EQ(w, SimfbCursorMax);
    EXPECT_EQ(h, 10);
    w = 100;
    screen.QueryBestSize(TileShape, &w, &h, &screen);
    EXPECT_EQ(w, 100);
}

} // namespace
