// The test board's text operations and glyph blits (simfb_glyph.cpp and
// the renderer, compiled in) on a hand-made two-glyph font, pixel by pixel:
// glyph placement by bearings and ascent, the advance PolyText returns,
// the GC's function for PolyText, and ImageText's background box drawn
// with function copy whatever the GC says.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "dix_support.h"
#include "simfb_gc.h"
#include "vantor/font.h"
#include "vantor/gc.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"

namespace {

// "A": 3 pixels wide, ascent 3, descent 1, advance 4; rows of 4 bytes.
uint8_t bitsA[16] = {0x05, 0, 0, 0, 0x02, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 0, 0, 0};
// "B": one pixel at bearing 1, ascent 2, advance 2.
uint8_t bitsB[8] = {0x01, 0, 0, 0, 0x01, 0, 0, 0};
// The metrics are left bearing, right bearing, advance, ascent, descent. With the low bit
// leftmost, 0x05 sets pixels 0 and 2, so the rows read X.X, .X., XXX and X.., the last one below
// the baseline.
CharInfoRec glyphA = {{0, 3, 4, 3, 1, 0}, reinterpret_cast<char *>(bitsA)};
// It sets column 1 right of the origin on the two rows above the baseline.
CharInfoRec glyphB = {{1, 2, 2, 2, 0, 0}, reinterpret_cast<char *>(bitsB)};
FontEncoding lastEncoding;

// Characters without a glyph are left out, so *n can come back smaller than count. They then
// neither draw nor advance.
int fakeGetGlyphs(FontPtr, unsigned long count, unsigned char *chars, FontEncoding encoding, unsigned long *n,
                  CharInfoPtr *glyphs)
{
    lastEncoding = encoding;
    const int step = encoding == Linear16Bit || encoding == TwoD16Bit ? 2 : 1;
    *n = 0;
    for (unsigned long i = 0; i < count; i++) {
        // 16-bit characters arrive high byte first.
        const unsigned char c = chars[i * step + step - 1];
        if (c == 'A')
            glyphs[(*n)++] = &glyphA;
        else if (c == 'B')
            glyphs[(*n)++] = &glyphB;
    }
    return Successful;
}

class Glyphs : public ::testing::Test {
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
        screenInfo.numPixmapFormats = 2;
        screenInfo.formats[0] = {1, 1, 32};
        screenInfo.formats[1] = {8, 8, 32};
        PixmapWidthPaddingInfo[8] = {3, 2, 2};
        fb.assign(64 * 8, 0);
        ASSERT_TRUE(simfbGCScreenInit(&screen, fb.data(), 64, 8));
        font.get_glyphs = fakeGetGlyphs;
        font.bit = LSBFirst;
        font.glyph = 4;
        font.info.fontAscent = 3;
        font.info.fontDescent = 1;
        dst = (*screen.CreatePixmap)(&screen, 8, 4, 8);
        int status;
        // The values follow the order of the mask bits: foreground 5, background 9. The temporary
        // vector lives until the call has returned.
        g = CreateGC(&dst->drawable, GCForeground | GCBackground, std::vector<uint32_t>{5, 9}.data(), &status);
        ASSERT_EQ(status, Success);
        // The font is put in directly, without opening it, so TearDown has to take it out again
        // before FreeGC sees it.
        g->font = &font;
        // The tests change fgPixel, alu and fillStyle after this call and do not validate again,
        // so they count on the operations reading these fields when they draw.
        ValidateGC(&dst->drawable, g);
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
    std::vector<uint8_t> image()
    {
        // Eight pixels of 8 bits fill a row of 8 bytes exactly, so the 32-bit scanline pad adds
        // nothing.
        std::vector<uint8_t> out(8 * 4);
        (*screen.GetImage)(&dst->drawable, 0, 0, 8, 4, ZPixmap, ~0ul, reinterpret_cast<char *>(out.data()));
        return out;
    }

    dixtest::Clients clientTable;
    ScreenRecord screen = {};
    std::vector<uint8_t> fb;
    FontRec font = {};
    PixmapRecord *dst = nullptr;
    GCRecord *g = nullptr;
};

TEST_F(Glyphs, PolyTextDrawsTheSetBitsAndReturnsTheAdvance)
{
    char text[] = "AxB";
    // The baseline is row 3. A covers columns 1 to 3 and moves the origin to 5, x has no glyph,
    // and B sets column 5 + 1 = 6. The result is the end position, 1 + 4 + 2 = 7.
    EXPECT_EQ((*g->ops->PolyText8)(&dst->drawable, g, 1, 3, 3, text), 7);
    EXPECT_EQ(lastEncoding, Linear8Bit);
    const std::vector<uint8_t> expected = {
        0, 5, 0, 5, 0, 0, 0, 0,
        0, 0, 5, 0, 0, 0, 5, 0,
        0, 5, 5, 5, 0, 0, 5, 0,
        0, 5, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(image(), expected);
}

TEST_F(Glyphs, PolyTextFollowsTheFunction)
{
    xRectangle all = {0, 0, 8, 4};
    // A ground of 1 makes xor visible: a glyph pixel becomes 1 ^ 5 = 4, and the rest stays 1.
    g->fgPixel = 1;
    (*g->ops->PolyFillRect)(&dst->drawable, g, 1, &all);
    g->fgPixel = 5;
    g->alu = GXxor;
    unsigned short text[1];
    memcpy(text, "\0A", 2); // "A", high byte first
    // A font with more than one row is asked with TwoD16Bit.
    font.info.lastRow = 1;
    EXPECT_EQ((*g->ops->PolyText16)(&dst->drawable, g, 0, 3, 1, text), 4);
    EXPECT_EQ(lastEncoding, TwoD16Bit);
    const std::vector<uint8_t> got = image();
    EXPECT_EQ(got[0], 4);
    EXPECT_EQ(got[1], 1);
    EXPECT_EQ(got[8 * 2 + 2], 4);
    EXPECT_EQ(got[7], 1);
}

TEST_F(Glyphs, ImageTextFillsTheBoxWithTheBackgroundInCopyMode)
{
    // The box spans the advances, 4 + 2 = 6 columns from column 1, and ascent plus descent, rows 0
    // to 3. If xor were applied, glyph pixels would read 9 ^ 5 = 12 instead of 5.
    g->alu = GXxor;
    g->fillStyle = FillOpaqueStippled;
    char text[] = "AB";
    (*g->ops->ImageText8)(&dst->drawable, g, 1, 3, 2, text);
    const std::vector<uint8_t> expected = {
        0, 5, 9, 5, 9, 9, 9, 0,
        0, 9, 5, 9, 9, 9, 5, 0,
        0, 5, 5, 5, 9, 9, 5, 0,
        0, 5, 9, 9, 9, 9, 9, 0,
    };
    EXPECT_EQ(image(), expected);
    // The GC is left as it was.
    EXPECT_EQ(g->alu, GXxor);
    EXPECT_EQ(g->fillStyle, unsigned(FillOpaqueStippled));
    EXPECT_EQ(g->fgPixel, 5u);
}

} // namespace
