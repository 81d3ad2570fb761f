// The cursor layer on a fake screen with a fake font: glyph metrics, the
// bit rules of glyph cursors (all-ones mask without a mask font, size and
// hot spot from the mask glyph), shared glyph bitmaps and the font
// reference they hold, errors, realization on every screen with undo on a
// refusal, and reference counting.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/stubs.h"
#include "dix_support.h"
#include "os/memory_seam.h"
#include "vantor/cursor.h"
#include "vantor/font.h"
#include "vantor/gc.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

namespace {

// ---- a fake font: glyphs as rows of '#' and '.' over their ink box ----

struct FakeGlyph {
    // The ink box relative to the glyph origin. lsb and rsb are its left and right edges, ascent
    // counts rows above the baseline and descent rows below; either pair may be negative when the
    // ink misses the origin.
    int lsb, rsb, ascent, descent;
    std::vector<std::string> rows; // ascent + descent rows of rsb - lsb cells
    // What the font hands out. Its bits pointer leads back to the enclosing FakeGlyph instead of
    // to a bitmap, so that fakePolyText16 can reach the rows.
    CharInfoRec info;
};

// The font returns pointers into these entries and each entry's info.bits points at the entry
// itself. That works because a std::map leaves its nodes in place when others are added; a
// container that moves its elements would break it.
std::map<unsigned, FakeGlyph> glyphs; // by two-byte code (high byte first)

int fakeGetGlyphs(FontPtr, unsigned long count, unsigned char *chars, FontEncoding, unsigned long *glyphCount,
                  CharInfoPtr *out)
{
    *glyphCount = 0;
    for (unsigned long i = 0; i < count; i++) {
        // Bytes 0x01 0x41 make the code 0x141. An unknown code is skipped without an error, so
        // callers learn of it from a glyphCount lower than the count they asked for.
        auto it = glyphs.find(unsigned(chars[2 * i]) << 8 | chars[2 * i + 1]);
        if (it == glyphs.end())
            continue;
        out[(*glyphCount)++] = &it->second.info;
    }
    return 0;
}

void addGlyph(unsigned code, int lsb, int rsb, int ascent, int descent, std::vector<std::string> rows)
{
    FakeGlyph &g = glyphs[code];
    // The assignment replaces the whole entry, info included, so the metrics and the bits pointer
    // have to be filled in after it. Adding a code twice simply redefines the glyph.
    g = FakeGlyph{lsb, rsb, ascent, descent, std::move(rows), {}};
    g.info.metrics.leftSideBearing = int16_t(lsb);
    g.info.metrics.rightSideBearing = int16_t(rsb);
    g.info.metrics.ascent = int16_t(ascent);
    g.info.metrics.descent = int16_t(descent);
    g.info.bits = reinterpret_cast<char *>(&g);
}

// ---- a fake screen: depth-1 pixmaps of one byte a pixel ----

int livePixmaps, liveGCs;
// A log of text drawing and of realize and unrealize calls in the order they arrive. Tests compare
// it whole to check ordering, or count entries in it.
std::vector<std::string> calls;
bool refuseRealize[2];

PixmapRecord *fakeCreatePixmap(ScreenRecord *pScreen, int width, int height, int depth)
{
    // The pixel bytes follow the record in the same block, starting at totalPixmapSize, so one
    // Xfree releases both. devKind is the row stride, here equal to the width.
    PixmapRecord *p = AllocatePixmap(pScreen, int64_t(width) * height);
    if (!p)
        return nullptr;
    p->drawable.type = DRAWABLE_PIXMAP;
    p->drawable.depth = uint8_t(depth);
    p->drawable.width = uint16_t(width);
    p->drawable.height = uint16_t(height);
    p->drawable.pScreen = pScreen;
    p->drawable.serialNumber = NextSerialNumber();
    p->devKind = width;
    p->devPrivate.ptr = reinterpret_cast<char *>(p) + pScreen->totalPixmapSize;
    p->refcnt = 1;
    // 0x55 has its lowest bit set, and that is the bit fakeGetImage reads. A pixmap that was not
    // cleared before drawing would therefore show up as '#' cells in the picture.
    memset(p->devPrivate.ptr, 0x55, size_t(width) * height); // garbage until filled
    livePixmaps++;
    return p;
}

int fakeDestroyPixmap(PixmapRecord *p)
{
    // The block goes away with the last reference; earlier calls just lower the count.
    if (--p->refcnt == 0) {
        livePixmaps--;
        Xfree(p);
    }
    return TRUE;
}

uint8_t *pixel(DrawableHeader *pDraw, int x, int y)
{
    auto *p = reinterpret_cast<PixmapRecord *>(pDraw);
    // Null for a point outside the drawable, which lets the fill and text routines below clip by
    // skipping such pixels.
    if (x < 0 || y < 0 || x >= pDraw->width || y >= pDraw->height)
        return nullptr;
    return static_cast<uint8_t *>(p->devPrivate.ptr) + y * p->devKind + x;
}

void fakeFillRect(DrawableHeader *pDraw, GCRecord *pGC, int count, xRectangle *rects)
{
    for (int i = 0; i < count; i++)
        for (int y = rects[i].y; y < rects[i].y + rects[i].height; y++)
            for (int x = rects[i].x; x < rects[i].x + rects[i].width; x++)
                if (uint8_t *px = pixel(pDraw, x, y))
                    *px = uint8_t(pGC->fgPixel);
}

int fakePolyText16(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, unsigned short *chars)
{
    calls.push_back("PolyText16 " + std::to_string(x) + "," + std::to_string(y));
    unsigned long n = 0;
    CharInfoPtr found[4];
    EXPECT_EQ(count, 1);
    // The character is passed on as two raw bytes and read high byte first by fakeGetGlyphs, so
    // its bytes must already be in that order in memory.
    GetGlyphs(pGC->font, 1, reinterpret_cast<unsigned char *>(chars), TwoD16Bit, &n, found);
    if (n != 1)
        return x;
    // Cell (col, row) lands at x + lsb + col, y - ascent + row. A glyph with lsb 0 and ascent 2
    // drawn at (2, 3) starts at column 2, row 1. Cells marked '.' leave the pixel as it was.
    auto *g = reinterpret_cast<FakeGlyph *>(found[0]->bits);
    for (int row = 0; row < int(g->rows.size()); row++)
        for (int col = 0; col < int(g->rows[row].size()); col++)
            if (g->rows[row][col] == '#')
                if (uint8_t *px = pixel(pDraw, x + g->lsb + col, y - g->ascent + row))
                    *px = uint8_t(pGC->fgPixel);
    return x;
}

void fakeGetImage(DrawableHeader *pDraw, int x, int y, int width, int height, unsigned int format,
                  unsigned long planeMask, char *dest)
{
    EXPECT_EQ(format, unsigned(XYPixmap));
    EXPECT_EQ(planeMask, 1ul);
    // Packs one byte a pixel into one bit a pixel, leftmost in bit 0, with rows padded to 32 bits.
    // Bits are only ORed in, so dest has to be zeroed by the caller, and the rectangle has to lie
    // inside the pixmap.
    int rowBytes = (width + 31) / 32 * 4;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
            if (*pixel(pDraw, x + i, y + j) & 1)
                dest[j * rowBytes + i / 8] |= char(1 << (i % 8));
}

void noValidate(GCRecord *, unsigned long, DrawableHeader *) {}
void noChange(GCRecord *, unsigned long) {}
void noCopy(GCRecord *, unsigned long, GCRecord *) {}
void fakeDestroyGC(GCRecord *) { liveGCs--; }
void noChangeClip(GCRecord *, int, void *, int) {}
void noDestroyClip(GCRecord *) {}
void noCopyClip(GCRecord *, GCRecord *) {}
GCFuncs fakeFuncs = {noValidate, noChange, noCopy, fakeDestroyGC, noChangeClip, noDestroyClip, noCopyClip, {}};
// Operations other than these two stay null, so cursor code that starts to use another drawing
// call needs a fake for it here first.
GCOps fakeOps = [] {
    GCOps ops = {};
    ops.PolyFillRect = fakeFillRect;
    ops.PolyText16 = fakePolyText16;
    return ops;
}();

int fakeCreateGC(GCRecord *pGC)
{
    pGC->funcs = &fakeFuncs;
    pGC->ops = &fakeOps;
    liveGCs++;
    return TRUE;
}

int fakeRealize(ScreenRecord *pScreen, CursorRecord *)
{
    // Logged before the answer is given, so a refused attempt appears in calls as well.
    calls.push_back("Realize " + std::to_string(pScreen->myNum));
    return !refuseRealize[pScreen->myNum];
}

int fakeUnrealize(ScreenRecord *pScreen, CursorRecord *)
{
    calls.push_back("Unrealize " + std::to_string(pScreen->myNum));
    return TRUE;
}

// The bits of a cursor as rows of '#' and '.'.
std::vector<std::string> picture(const unsigned char *bits, int width, int height)
{
    std::vector<std::string> rows;
    int rowBytes = (width + 31) / 32 * 4;
    for (int y = 0; y < height; y++) {
        std::string row;
        for (int x = 0; x < width; x++)
            row += (bits[y * rowBytes + x / 8] >> (x % 8)) & 1 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Fails the allocation numbered failAt (from 0) and counts the blocks that
// stay allocated.
OsAllocatorFuncs realAllocator;
// allocCalls numbers allocations and resizes together, so failAt can hit either. outstanding
// follows blocks obtained and released; a resize leaves it unchanged.
int allocCalls, failAt, outstanding;

void *countingAlloc(size_t size)
{
    if (allocCalls++ == failAt)
        return nullptr;
    outstanding++;
    return realAllocator.alloc(size);
}

void *countingResize(void *ptr, size_t size)
{
    // A failed resize returns null and leaves the old block allocated, as realloc does, so its
    // owner still has to release it.
    if (allocCalls++ == failAt)
        return nullptr;
    return realAllocator.resize(ptr, size);
}

void countingRelease(void *ptr)
{
    outstanding--;
    realAllocator.release(ptr);
}

class CursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fakes keep their state in globals that outlive each fixture, so it has to be reset
        // here or one test's log and glyphs would leak into the next.
        glyphs.clear();
        calls.clear();
        livePixmaps = liveGCs = 0;
        refuseRealize[0] = refuseRealize[1] = false;
        // Has to agree with picture() and fakeGetImage, which both take bit 0 as the leftmost
        // pixel.
        screenInfo.bitmapBitOrder = LSBFirst;
        // Two screens are the least that can show realization succeeding on one and being refused
        // by the next.
        for (int i = 0; i < 2; i++) {
            ScreenRecord &s = screens[i];
            s.myNum = i;
            s.totalGCSize = sizeof(GCRecord);
            s.totalPixmapSize = sizeof(PixmapRecord);
            s.scratchGCFlags = ~0u;
            s.CreateGC = fakeCreateGC;
            s.CreatePixmap = fakeCreatePixmap;
            s.DestroyPixmap = fakeDestroyPixmap;
            s.GetImage = fakeGetImage;
            s.RealizeCursor = fakeRealize;
            s.UnrealizeCursor = fakeUnrealize;
            screenInfo.screens[i] = &s;
        }
        screenInfo.numScreens = 2;
        fonts[0] = makeFont(0, 0, 0, 255);
        fonts[1] = makeFont(0, 0, 0, 255);
        fonts[2] = makeFont(1, 2, 0, 255); // two-dimensional: rows 1 and 2
        for (int i = 0; i < 3; i++)
            ASSERT_TRUE(AddResource(fontID(i), RT_FONT, fonts[i]));
    }
    void TearDown() override
    {
        // The resources go first and drop their references, 2 to 1 for each font. What remains is
        // the fixture's own, so a cursor that kept a font is caught before the record is
        // destroyed.
        for (int i = 0; i < 3; i++)
            FreeResource(fontID(i), RT_NONE);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(fonts[i]->refcnt, 1) << "font " << i;
            DestroyFontRec(fonts[i]);
        }
        // The screen records are members of this fixture, so the global table must not keep
        // pointers to them once it is gone.
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = screenInfo.screens[1] = nullptr;
        EXPECT_EQ(livePixmaps, 0);
        EXPECT_EQ(liveGCs, 0);
    }
    FontPtr makeFont(int firstRow, int lastRow, int firstCol, int lastCol)
    {
        FontPtr f = CreateFontRec();
        f->refcnt = 2; // the resource's and the test's
        f->info.firstRow = uint16_t(firstRow);
        f->info.lastRow = uint16_t(lastRow);
        f->info.firstCol = uint16_t(firstCol);
        f->info.lastCol = uint16_t(lastCol);
        f->get_glyphs = fakeGetGlyphs;
        return f;
    }
    XID fontID(int i) { return clientTable[1].idBase | XID(0x100 + i); }
    // A negative mskFont asks for a cursor without a mask font. The return value is the protocol
    // status, and the request is made on behalf of client 1, which owns the font IDs.
    int glyphCursor(int srcFont, unsigned srcChar, int mskFont, unsigned mskChar, CursorRecord **out,
                    unsigned fore = 0)
    {
        return AllocGlyphCursor(fontID(srcFont), srcChar, mskFont < 0 ? None : fontID(mskFont), mskChar, fore, 0, 0,
                                0xffff, 0xffff, 0xffff, out, &clientTable[1]);
    }

    dixtest::Clients clientTable;
    ScreenRecord screens[2] = {};
    FontPtr fonts[3] = {};
};

TEST_F(CursorTest, MetricsFromGlyphBearings)
{
    struct Case {
        int lsb, rsb, ascent, descent;
        // Width, height, hot spot x and hot spot y. The cursor box covers the ink and the origin:
        // for bearings 2 to 5 it runs from 0 to 5, width 5 with hot x 0; for -6 to -2 it runs from
        // -6 to 0, width 6 with hot x 6.
        CursorMetricRec want;
    } cases[] = {
        {-2, 3, 4, 1, {5, 5, 2, 4}},   // the origin inside the ink
        {2, 5, 4, 1, {5, 5, 0, 4}},    // ink right of the origin: width grows by the bearing
        {-6, -2, 4, 1, {6, 5, 6, 4}},  // ink left of the origin: width reaches it
        {0, 3, -2, 5, {3, 5, 0, 0}},   // ink below the baseline
        {0, 3, 4, -1, {3, 4, 0, 4}},   // ink above the baseline
    };
    for (const Case &c : cases) {
        // The same code is redefined on each pass. The rows can stay empty because nothing is
        // drawn here.
        addGlyph(0x41, c.lsb, c.rsb, c.ascent, c.descent, {});
        CursorMetricRec cm = {};
        ASSERT_TRUE(CursorMetricsFromGlyph(fonts[0], 0x41, &cm));
        EXPECT_EQ(cm.width, c.want.width) << c.lsb << " " << c.rsb;
        EXPECT_EQ(cm.height, c.want.height) << c.ascent << " " << c.descent;
        EXPECT_EQ(cm.xhot, c.want.xhot);
        EXPECT_EQ(cm.yhot, c.want.yhot);
    }
    CursorMetricRec cm;
    EXPECT_FALSE(CursorMetricsFromGlyph(fonts[0], 0x42, &cm)); // not in the font
    EXPECT_FALSE(CursorMetricsFromGlyph(fonts[0], 0x141, &cm)); // past the last column
}

TEST_F(CursorTest, WithoutMaskFontTheMaskIsAllOnesOverTheGlyph)
{
    addGlyph(0x10, -1, 3, 3, 0, {"#..#", ".##.", "#..#"});
    CursorRecord *c = nullptr;
    ASSERT_EQ(glyphCursor(0, 0x10, -1, 0, &c), Success);
    CursorBitsRecord *b = c->bits;
    // The bearings -1 to 3 give width 4 and hot spot x 1; ascent 3 with descent 0 gives height 3
    // and hot spot y 3.
    EXPECT_EQ(b->width, 4);
    EXPECT_EQ(b->height, 3);
    EXPECT_EQ(b->xhot, 1);
    EXPECT_EQ(b->yhot, 3);
    // A count of -1 marks bits that belong to this cursor alone; shared glyph bits carry a
    // positive count of their users.
    EXPECT_EQ(b->refcnt, -1);
    EXPECT_EQ(picture(b->source, 4, 3), (std::vector<std::string>{"#..#", ".##.", "#..#"}));
    // Three rows of four bytes, since a 4-pixel row is padded to 32 bits.
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(b->mask[i], 0xff) << i; // every byte, padding included
    // The last entry is the second screen's, so realization comes after all rendering and finishes
    // with the highest screen.
    EXPECT_EQ(calls.back(), "Realize 1");
    EXPECT_EQ(FreeCursor(c, 0), Success);
}

TEST_F(CursorTest, WithMaskFontSizeAndHotSpotComeFromTheMaskGlyph)
{
    addGlyph(0x20, 0, 2, 2, 0, {"##", "##"});                               // 2 x 2 source
    addGlyph(0x21, -2, 3, 3, 1, {"#####", "#####", "#####", "#####"}); // 5 x 4 mask, hot (2, 3)
    CursorRecord *c = nullptr;
    ASSERT_EQ(glyphCursor(0, 0x20, 1, 0x21, &c), Success);
    CursorBitsRecord *b = c->bits;
    // Mask bearings -2 to 3 give width 5 and ascent 3 plus descent 1 gives height 4. The smaller
    // source glyph has no say in the size.
    EXPECT_EQ(b->width, 5);
    EXPECT_EQ(b->height, 4);
    EXPECT_EQ(b->xhot, 2);
    EXPECT_EQ(b->yhot, 3);
    // The source is drawn at the mask's hot spot, so it starts there.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "PolyText16 2,3"), 2);
    // The source has ascent 2 and its baseline at row 3, so it fills rows 1 and 2, and with
    // bearing 0 it fills columns 2 and 3.
    EXPECT_EQ(picture(b->source, 5, 4), (std::vector<std::string>{".....", "..##.", "..##.", "....."}));
    EXPECT_EQ(picture(b->mask, 5, 4), (std::vector<std::string>(4, "#####")));
    // Different fonts: the bits are the cursor's own and no font is held.
    EXPECT_EQ(b->refcnt, -1);
    EXPECT_EQ(fonts[0]->refcnt, 2);
    EXPECT_EQ(fonts[1]->refcnt, 2);
    FreeCursor(c, 0);
}

TEST_F(CursorTest, SameFontAndGlyphsShareOneBitmapAndHoldTheFont)
{
    addGlyph(0x30, 0, 4, 4, 0, {"#...", ".#..", "..#.", "...#"});
    addGlyph(0x31, 0, 4, 4, 0, {"####", "####", "####", "####"});
    CursorRecord *a = nullptr, *b = nullptr, *other = nullptr;
    ASSERT_EQ(glyphCursor(0, 0x30, 0, 0x31, &a, 0), Success);
    ASSERT_EQ(glyphCursor(0, 0x30, 0, 0x31, &b, 0x1234), Success); // other colours
    ASSERT_EQ(glyphCursor(0, 0x31, 0, 0x30, &other), Success);     // another pair
    // The key is the ordered pair of source and mask glyph. Colours are not part of it, while
    // swapping the two glyphs makes a different entry.
    EXPECT_EQ(a->bits, b->bits);
    EXPECT_NE(a->bits, other->bits);
    EXPECT_EQ(a->bits->refcnt, 2);
    EXPECT_EQ(b->foreRed, 0x1234);
    // Two references from the fixture plus one for each of the two entries. The cursors a and b
    // share an entry and so add one between them.
    EXPECT_EQ(fonts[0]->refcnt, 4); // one reference per shared entry
    FreeCursor(a, 0);
    EXPECT_EQ(b->bits->refcnt, 1);
    // The entry is still in use by b, so its font reference stays. It is given back when the last
    // cursor using the entry is freed.
    EXPECT_EQ(fonts[0]->refcnt, 4);
    FreeCursor(b, 0);
    FreeCursor(other, 0);
    EXPECT_EQ(fonts[0]->refcnt, 2);
    // A new cursor for the pair renders it again.
    calls.clear();
    ASSERT_EQ(glyphCursor(0, 0x30, 0, 0x31, &a), Success);
    // One drawing for the source and one for the mask. Had the old entry outlived its last cursor,
    // nothing would have been drawn.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "PolyText16 0,4"), 2);
    FreeCursor(a, 0);
}

TEST_F(CursorTest, GlyphCursorErrors)
{
    addGlyph(0x40, 0, 2, 2, 0, {"##", "##"});
    addGlyph(0x141, 0, 2, 2, 0, {"##", "##"}); // row 1, column 0x41
    XID noFont = clientTable[1].idBase | 0x999;
    struct Case {
        XID src;
        unsigned srcChar;
        XID msk;
        unsigned mskChar;
        int status;
        XID errorValue;
    } cases[] = {
        {noFont, 0x40, None, 0, BadFont, noFont},
        {fontID(0), 0x40, noFont, 0x40, BadFont, noFont},
        {fontID(0), 0x77, None, 0, BadValue, 0x77},
        {fontID(0), 0x40, fontID(1), 0x78, BadValue, 0x78},
        {fontID(2), 0x141, None, 0, Success, 0},
        {fontID(2), 0x341, None, 0, BadValue, 0x341}, // row 3 is not among the font's rows
        {fontID(2), 0x40, None, 0, BadValue, 0x40},   // nor is row 0
    };
    for (const Case &c : cases) {
        // Cleared for each case so that a value left by the previous one cannot satisfy the check,
        // and so that success can be seen to leave it at 0.
        clientTable[1].errorValue = 0;
        CursorRecord *cur = nullptr;
        int status = AllocGlyphCursor(c.src, c.srcChar, c.msk, c.mskChar, 0, 0, 0, 0, 0, 0, &cur, &clientTable[1]);
        EXPECT_EQ(status, c.status) << std::hex << c.srcChar;
        EXPECT_EQ(clientTable[1].errorValue, c.errorValue) << std::hex << c.srcChar;
        if (status == Success)
            FreeCursor(cur, 0);
    }
}

TEST_F(CursorTest, AnAllocationFailureLeavesNothingBehind)
{
    addGlyph(0x60, 0, 3, 2, 0, {"#.#", ".#."});
    addGlyph(0x61, 0, 3, 2, 0, {"###", "###"});
    struct Case {
        int mskFont;
        unsigned mskChar;
    } cases[] = {{0, 0x61}, {1, 0x61}, {-1, 0}}; // shared, different fonts, no mask font
    for (const Case &c : cases) {
        bool succeeded = false;
        // Each pass makes a later allocation fail, until failAt exceeds what the request needs and
        // it succeeds. The limit of 64 ends the loop if that never happens, and the check on
        // succeeded then reports it.
        for (failAt = 0; !succeeded && failAt < 64; failAt++) {
            // Saved before the hooks go in and put back at the end of every pass. If the hooks
            // were still installed here, they would be saved as the real allocator and call
            // themselves without end.
            realAllocator = osAllocator;
            allocCalls = outstanding = 0;
            osAllocator = {countingAlloc, countingResize, countingRelease};
            CursorRecord *cur = nullptr;
            int status = glyphCursor(0, 0x60, c.mskFont, c.mskChar, &cur);
            if (status == Success) {
                succeeded = true;
                // Freed while the counting hooks are still installed, so that these releases
                // balance the allocations counted above.
                FreeCursor(cur, 0);
            } else {
                EXPECT_EQ(status, BadAlloc) << failAt;
            }
            osAllocator = realAllocator;
            EXPECT_EQ(outstanding, 0) << "mask font " << c.mskFont << ", failing allocation " << failAt;
            EXPECT_EQ(livePixmaps, 0);
            EXPECT_EQ(liveGCs, 0);
            EXPECT_EQ(fonts[0]->refcnt, 2);
        }
        EXPECT_TRUE(succeeded);
        // The loop increments once more after the successful pass: success at failAt 3 leaves 4
        // here. The check thus demands at least three failed passes.
        EXPECT_GT(failAt, 3); // several allocations were each made to fail
    }
    // A cursor sharing bits needs only its own record.
    CursorRecord *first = nullptr, *second = nullptr;
    ASSERT_EQ(glyphCursor(0, 0x60, 0, 0x61, &first), Success);
    {
        // The inner block ends the failing allocator's life before first is used again below.
        dixtest::FailingAllocator failing;
        EXPECT_EQ(glyphCursor(0, 0x60, 0, 0x61, &second), BadAlloc);
    }
    // The refused cursor must not stay counted as a user of the shared bits, or they would outlive
    // first.
    EXPECT_EQ(first->bits->refcnt, 1);
    FreeCursor(first, 0);
}

TEST_F(CursorTest, ARefusingScreenUndoesTheEarlierOnes)
{
    addGlyph(0x50, 0, 2, 2, 0, {"##", "##"});
    refuseRealize[1] = true;
    CursorRecord *c = nullptr;
    EXPECT_EQ(glyphCursor(0, 0x50, 0, 0x50, &c), BadAlloc);
    // Source and mask are the same glyph, hence two identical drawings. Screen 1 refused, so it is
    // not asked to unrealize; the undo covers just the screen that had accepted.
    EXPECT_EQ(calls, (std::vector<std::string>{"PolyText16 0,2", "PolyText16 0,2", "Realize 0", "Realize 1",
                                               "Unrealize 0"}));
    EXPECT_EQ(fonts[0]->refcnt, 2); // the shared entry went with the bits
    calls.clear();
    auto *src = static_cast<unsigned char *>(Xalloc(4));
    auto *msk = static_cast<unsigned char *>(Xalloc(4));
    CursorMetricRec cm = {1, 1, 0, 0};
    EXPECT_EQ(AllocCursor(src, msk, &cm, 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"Realize 0", "Realize 1", "Unrealize 0"}));
}

TEST_F(CursorTest, ReferencesKeepACursorUntilTheLastHolderFreesIt)
{
    // Eight bytes hold the two rows of a 3-pixel-wide bitmap at four bytes a row. The cursor keeps
    // this very buffer, as the check on bits->source shows, so the test must not free it.
    auto *src = static_cast<unsigned char *>(Xcalloc(8));
    auto *msk = static_cast<unsigned char *>(Xcalloc(8));
    CursorMetricRec cm = {3, 2, 3, 2};
    CursorRecord *c = AllocCursor(src, msk, &cm, 1, 2, 3, 4, 5, 6);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->refcnt, 1);
    EXPECT_EQ(c->bits->source, src);
    EXPECT_EQ(c->bits->refcnt, -1);
    EXPECT_EQ(c->backBlue, 6);
    XID id = clientTable[1].idBase | 7;
    // The resource takes over the reference the cursor was created with and adds none.
    // dixReferenceCursor then makes it 2, and FreeResource brings it back to 1.
    ASSERT_TRUE(AddResource(id, RT_CURSOR, c));
    dixReferenceCursor(c); // a window takes it
    FreeResource(id, RT_NONE);
    EXPECT_EQ(c->refcnt, 1);
    // No unrealize has been logged yet: dropping one of two references leaves the cursor realized
    // on both screens.
    EXPECT_EQ(calls, (std::vector<std::string>{"Realize 0", "Realize 1"}));
    FreeCursor(c, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"Realize 0", "Realize 1", "Unrealize 0", "Unrealize 1"}));
}

TEST_F(CursorTest, RecolorRealizesAgainAndShowsWhenDisplayed)
{
    int displayed = 0;
    // A lambda that captures would not convert to the plain function pointer DisplayCursor needs.
    // A static pointer can be used without capture, and through it the local counter is reached.
    static int *shown;
    shown = &displayed;
    screens[0].DisplayCursor = [](ScreenRecord *, CursorRecord *) -> int {
        ++*shown;
        return TRUE;
    };
    CursorMetricRec cm = {1, 1, 0, 0};
    CursorRecord *c = AllocCursor(static_cast<unsigned char *>(Xcalloc(4)), static_cast<unsigned char *>(Xcalloc(4)),
                                  &cm, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(c, nullptr);
    // Drops the two realize entries that AllocCursor logged, so the comparison below sees the
    // recolouring alone.
    calls.clear();
    miRecolorCursor(&screens[0], c, FALSE);
    miRecolorCursor(&screens[0], c, TRUE);
    // Each recolour unrealizes before it realizes again, and just on the screen it was given. The
    // display count of 1 comes from the second call, which passed TRUE.
    EXPECT_EQ(calls, (std::vector<std::string>{"Unrealize 0", "Realize 0", "Unrealize 0", "Realize 0"}));
    EXPECT_EQ(displayed, 1);
    FreeCursor(c, 0);
}

} // namespace
