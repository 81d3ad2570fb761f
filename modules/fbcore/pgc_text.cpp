// Transparent and opaque text: the glyphs of a string composed into one
// temporary bitmap and drawn with one clipped WriteBitmap; glyphs too big
// for the bitmap path go to the device one by one.
//
// Rectangles are 32-bit and the text bitmap only covers their part within
// the clip's extents, so a long string cannot wrap a 16-bit rectangle; a
// glyph that does not lie wholly inside the bitmap is written row by row
// with its bits cut to the bitmap, never past it.
#include "pgc_glyph.h"

#include "vantor/font.h"
#include "vantor/mi.h"

using namespace pgc;

namespace {

constexpr char textNoMemory[] = "pgcPolyGlyphBlt: no memory for a text bitmap; the string is not drawn";
constexpr char boxNoMemory[] = "pgcImageGlyphBlt: no memory for the clipped background; it is not drawn";

// Bounds are half-open: x2 and y2 lie just outside. An inverted rectangle counts as empty too, so
// an intersection that misses needs no special case.
struct Rect {
    int x1, y1, x2, y2;
    bool empty() const { return x1 >= x2 || y1 >= y2; }
};

inline int maxOf(int a, int b)
{
    return a > b ? a : b;
}

inline int minOf(int a, int b)
{
    return a < b ? a : b;
}

// Decides from the font's own bounds, not the string's, so one font takes one path whatever it
// draws. Left bearings count only when negative: bearing -1, right bearing 9 and advance 8 give
// max(9, 8) - (-1) = 10 columns.
bool smallGlyphs(const FontInfoRec &info)
{
    const int width = maxOf(info.ink_maxbounds.rightSideBearing, info.ink_maxbounds.characterWidth) -
                      minOf(info.ink_minbounds.leftSideBearing, 0);
    const int height = maxOf(info.fontAscent, info.ink_maxbounds.ascent) +
                       maxOf(info.fontDescent, info.ink_maxbounds.descent);
    return width <= 32 && height <= 31;
}

// Can be zero or negative for a glyph without ink, which is why the drawing loops test the result
// before they use it.
inline int glyphWidth(const CharInfoRec *g)
{
    return g->metrics.rightSideBearing - g->metrics.leftSideBearing;
}

inline int glyphHeight(const CharInfoRec *g)
{
    return g->metrics.ascent + g->metrics.descent;
}

// Bytes per glyph row, rounded up to whole 32-bit words: 9 pixels need 2 bytes and take 4, 33
// pixels need 5 and take 8. Both readers of raw glyph bits, clipped() and bigGlyphs(), depend on
// this padding.
inline int glyphStride(int w)
{
    return ((w + 7) / 8 + 3) & ~3;
}

// The temporary 1-bit image of a rectangle.
struct TextBitmap {
    Rect r{};
    int width = 0, height = 0, stride = 0;
    uint32_t *bits = nullptr;

    // Returns false for an empty rectangle, a row size that does not fit stride's int, or a failed
    // allocation. Call it once per object: a second call would overwrite bits without freeing the
    // first block.
    bool make(const Rect &rect)
    {
        r = rect;
        width = r.x2 - r.x1;
        height = r.y2 - r.y1;
        const int64_t row = bitmapRowSize(width);
        if (row <= 0 || height <= 0 || row > 0x7FFFFFFF)
            return false;
        stride = int(row);
        bits = static_cast<uint32_t *>(tempAlloc(row, height, textNoMemory));
        if (!bits)
            return false;
        // Glyph bits are ORed into the rows, so each pixel has to start clear or stale memory
        // would show up as ink.
        memset(bits, 0, size_t(row) * size_t(height));
        return true;
    }
    ~TextBitmap() { Xfree(bits); }

    // The 32-bit word that holds pixel (x, y); the pixel's bit in it is x & 31, counted from the
    // low end. The row offset is in bytes because stride is. There is no range check, so callers
    // test holds() or clip first.
    uint32_t *word(int x, int y) const
    {
        return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(bits) + int64_t(y) * stride) + (x >> 5);
    }
    bool holds(int x, int y, int w, int h) const { return x >= 0 && y >= 0 && x + w <= width && y + h <= height; }

    // Any glyph at (gx, gy), its rows cut to the bitmap's rows and its
    // columns to the bitmap's width.
    void clipped(const uint8_t *gbits, int gx, int gy, int gw, int gh)
    {
        const int gstride = glyphStride(gw);
        const int words = (gw + 31) / 32;
        for (int r = 0; r < gh; r++) {
            const int y = gy + r;
            if (y < 0 || y >= height)
                continue;
            uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(bits) + int64_t(y) * stride);
            for (int k = 0; k < words; k++) {
                uint32_t v;
                memcpy(&v, gbits + int64_t(r) * gstride + 4 * k, 4);
                // Number of real pixels in this word; the rest is padding and is masked off. A
                // glyph 40 wide has n = 32 for k = 0 and n = 8 for k = 1. The mask is skipped at
                // 32 because shifting a 32-bit value by 32 is undefined.
                const int n = gw - 32 * k < 32 ? gw - 32 * k : 32;
                if (n < 32)
                    v &= (1u << n) - 1;
                int64_t px = int64_t(gx) + 32 * k;
                // Left edge: the low bits are the leftmost pixels, so px = -5 shifts five of them
                // out and the rest starts at column 0. A word at -32 or further left has no pixel
                // inside, and the early skip also keeps the shift count below 32.
                if (px < 0) {
                    if (px <= -32)
                        continue;
                    v >>= int(-px);
                    px = 0;
                }
                if (px >= width || !v)
                    continue;
                // Right edge: clearing the bits past width also keeps the second write below
                // within the row. With width 40 and px 30 ten bits survive, two in word 0 and
                // eight in word 1, which the row has; bits beyond column 39 are gone.
                const int64_t room = width - px;
                if (room < 32)
                    v &= (1u << room) - 1;
                const uint64_t s = uint64_t(v) << (px & 31);
                const int64_t w0 = px >> 5;
                row[w0] |= uint32_t(s);
                if (s >> 32)
                    row[w0 + 1] |= uint32_t(s >> 32);
            }
        }
    }
};

inline const uint32_t *bitsOf(const CharInfoRec *g)
{
    return reinterpret_cast<const uint32_t *>(g->bits);
}

// The glyphs of a terminal font as whole cells, grouped; FALSE when the
// string does not fit this path (cells outside the bitmap, glyphs that are
// not full cells), and nothing is written then.
bool composeTerminal(TextBitmap &tb, const FontInfoRec &info, int x, int y, unsigned count, CharInfoRec **glyphs)
{
    // The font's maximum bounds serve as the cell for the whole string, so each glyph must be
    // checked against them before the grouped writers can step by w.
    const int w = info.maxbounds.characterWidth;
    const int rows = info.fontAscent + info.fontDescent;
    int p = x + info.maxbounds.leftSideBearing;
    const int top = y - info.maxbounds.ascent;
    // The string is tested as one block because the writers called below get no bitmap limits. A
    // string partly outside goes back to compose(), which can cut single glyphs.
    if (w <= 0 || w > 32 || rows < 0 || rows > 32 || !tb.holds(p, top, int(count) * w, rows))
        return false;
    // All glyphs are checked before the first write. A glyph with fewer than rows rows would be
    // read past its end, and one wider than w would reach into the next cell.
    for (unsigned i = 0; i < count; i++) {
        const xCharInfo &m = glyphs[i]->metrics;
        if (m.characterWidth != w || m.leftSideBearing != info.maxbounds.leftSideBearing ||
            m.ascent != info.maxbounds.ascent || m.ascent + m.descent < rows || m.rightSideBearing - m.leftSideBearing > w)
            return false;
    }
    if (rows == 0)
        return true;
    unsigned i = 0;
    // Packs cell width and bit shift into one argument, width above the low eight bits: w = 8 and
    // shift = 5 give 2053. The single-glyph writers take the bare shift instead.
    auto arg = [&](int shift) { return w * 256 + shift; };
    // The group size is chosen so that a group is at most 32 pixels wide: four cells up to 8,
    // three up to 10, two up to 16. At any shift it then touches no more than two adjacent words.
    if (w <= 8) {
        for (; count - i >= 4; i += 4, p += 4 * w) {
            const int shift = p & 31;
            uint32_t *d = tb.word(p, top);
            // The Odd variant is for a group that spills into the next word. With w = 6 the group
            // is 24 pixels: shift 8 ends exactly at bit 32 and stays in one word, shift 9 crosses.
            if (shift > 32 - 4 * w)
                pgcWriteGlyphsOddTE4(arg(shift), rows, d, tb.stride, bitsOf(glyphs[i]), bitsOf(glyphs[i + 1]),
                                     bitsOf(glyphs[i + 2]), bitsOf(glyphs[i + 3]));
            else
                pgcWriteGlyphsTE4(arg(shift), rows, d, tb.stride, bitsOf(glyphs[i]), bitsOf(glyphs[i + 1]),
                                  bitsOf(glyphs[i + 2]), bitsOf(glyphs[i + 3]));
        }
    } else if (w <= 10) {
        for (; count - i >= 3; i += 3, p += 3 * w) {
            const int shift = p & 31;
            uint32_t *d = tb.word(p, top);
            if (shift > 32 - 3 * w)
                pgcWriteGlyphsOddTE3(arg(shift), rows, d, tb.stride, bitsOf(glyphs[i]), bitsOf(glyphs[i + 1]),
                                     bitsOf(glyphs[i + 2]));
            else
                pgcWriteGlyphsTE3(arg(shift), rows, d, tb.stride, bitsOf(glyphs[i]), bitsOf(glyphs[i + 1]),
                                  bitsOf(glyphs[i + 2]));
        }
    } else if (w <= 16) {
        for (; count - i >= 2; i += 2, p += 2 * w) {
            const int shift = p & 31;
            uint32_t *d = tb.word(p, top);
            if (shift > 32 - 2 * w)
                pgcWriteGlyphsOddTE2(arg(shift), rows, d, tb.stride, bitsOf(glyphs[i]), bitsOf(glyphs[i + 1]));
            else
                pgcWriteGlyphsTE2(arg(shift), rows, d, tb.stride, bitsOf(glyphs[i]), bitsOf(glyphs[i + 1]));
        }
    }
    // Takes the cells left over from the groups, or the whole string when w is above 16, where two
    // cells no longer fit in 32 pixels.
    for (; i < count; i++, p += w) {
        const int shift = p & 31;
        uint32_t *d = tb.word(p, top);
        if (shift > 32 - w)
            pgcWriteGlyphsOddTE1(shift, rows, d, tb.stride, bitsOf(glyphs[i]));
        else
            pgcWriteGlyphsTE1(shift, rows, d, tb.stride, bitsOf(glyphs[i]));
    }
    return true;
}

// Pen position (x, y) relative to the bitmap.
void compose(TextBitmap &tb, const FontInfoRec &info, int x, int y, unsigned count, CharInfoRec **glyphs)
{
    // A false return has written nothing, so the general loop can start on a clean bitmap.
    if (info.noOverlap && info.terminalFont && composeTerminal(tb, info, x, y, count, glyphs))
        return;
    int64_t pen = x;
    // The pen moves in the loop header so that the continue statements below, for blank or unseen
    // glyphs, still advance it. It is 64-bit so that the summed advances of a long string do not
    // wrap.
    for (unsigned i = 0; i < count; pen += glyphs[i]->metrics.characterWidth, i++) {
        const CharInfoRec *g = glyphs[i];
        const int gw = glyphWidth(g), gh = glyphHeight(g);
        if (gw <= 0 || gh <= 0 || !g->bits)
            continue;
        const int64_t gx64 = pen + g->metrics.leftSideBearing;
        const int gy = y - g->metrics.ascent;
        // Besides saving work, this bounds gx64 between -gw and the bitmap width, which makes the
        // narrowing to int below lossless.
        if (gx64 >= tb.width || gx64 + gw <= 0 || gy >= tb.height || gy + gh <= 0)
            continue;
        const int gx = int(gx64);
        // The word writers need a glyph of at most 32 by 32 lying wholly inside. Bit 28 with a
        // width of 6 ends at 34, past the word, and so takes the Odd writer.
        if (gw <= 32 && gh <= 32 && tb.holds(gx, gy, gw, gh)) {
            const int shift = gx & 31;
            if (shift + gw > 32)
                pgcWriteGlyphsOdd1(shift, gh, tb.word(gx, gy), tb.stride, bitsOf(g));
            else
                pgcWriteGlyphs1(shift, gh, tb.word(gx, gy), tb.stride, bitsOf(g));
        } else {
            tb.clipped(reinterpret_cast<const uint8_t *>(g->bits), gx, gy, gw, gh);
        }
    }
}

// Carries through clipTransfer's untyped pointer what WriteBitmap needs besides the bits, points
// and boxes. It lives on the caller's stack for the length of the transfer.
struct BitmapCall {
    DrawableHeader *pDraw;
    DrawOpsRec *table;
    int stride;
    int alu;
    unsigned long planemask, fg, bg;
    int transparent;
};

void bitmapProc(void *c, uint8_t *bits, int count, xPoint *points, BoxRecord *boxes)
{
    auto *call = static_cast<BitmapCall *>(c);
    call->table->WriteBitmap(call->pDraw, bits, call->stride, count, points, boxes, call->alu, call->planemask,
                             call->fg, call->bg, call->transparent);
}

// The part of the rectangle within the clip's extents (empty without a clip).
Rect withinClip(RegionRecord *clip, const Rect &r)
{
    BoxRecord one;
    BoxRecord e;
    if (oneBoxClip(clip, &one))
        e = one;
    else if (RegionBoxCount(clip) > 0)
        e = clip->extents;
    else
        return { 0, 0, 0, 0 };
    return { maxOf(r.x1, e.x1), maxOf(r.y1, e.y1), minOf(r.x2, e.x2), minOf(r.y2, e.y2) };
}

// The string composed over rect (absolute) and drawn through the clip.
void bitmapText(DrawableHeader *pDraw, RegionRecord *clip, const Rect &rect, const FontInfoRec &info, int x, int y,
                unsigned count, CharInfoRec **glyphs, int alu, unsigned long planemask, unsigned long fg,
                unsigned long bg, int transparent)
{
    const Rect r = withinClip(clip, rect);
    if (r.empty())
        return;
    TextBitmap tb;
    if (!tb.make(r))
        return;
    // The pen is made relative to the cut rectangle, not to the string's start: with the pen at
    // 100 and the clip starting at 130 it becomes -30, and compose() drops or trims what lies to
    // the left.
    compose(tb, info, x - r.x1, y - r.y1, count, glyphs);
    BitmapCall call{ pDraw, pgcDrawOps(pDraw), tb.stride, alu, planemask, fg, bg, transparent };
    clipTransfer(clip, r.x1, r.y1, r.x2, r.y2, bitmapSource(reinterpret_cast<uint8_t *>(tb.bits), tb.stride), 0, 0,
                 bitmapProc, &call, textNoMemory);
}

// Glyphs straight from their own bits, one transfer each.
void bigGlyphs(DrawableHeader *pDraw, RegionRecord *clip, const Rect &ink, int x, int y, unsigned count,
               CharInfoRec **glyphs, int alu, unsigned long planemask, unsigned long fg)
{
    // One test on the whole string's ink avoids walking the glyphs when nothing of them can show.
    if (withinClip(clip, ink).empty())
        return;
    DrawOpsRec *table = pgcDrawOps(pDraw);
    int64_t pen = x;
    for (unsigned i = 0; i < count; pen += glyphs[i]->metrics.characterWidth, i++) {
        const CharInfoRec *g = glyphs[i];
        const int gw = glyphWidth(g), gh = glyphHeight(g);
        if (gw <= 0 || gh <= 0 || !g->bits)
            continue;
        const int64_t gx = pen + g->metrics.leftSideBearing;
        // Leaves room for the right edge: with 16-bit metrics gw is at most 65535, and 0x7FFF0000
        // + 65535 is exactly the largest int.
        if (gx > 0x7FFF0000 || gx < -0x7FFF0000)
            continue;
        const Rect r = { int(gx), y - g->metrics.ascent, int(gx) + gw, y - g->metrics.ascent + gh };
        if (withinClip(clip, r).empty())
            continue;
        const int stride = glyphStride(gw);
        // Drawn transparent with background 0, so a glyph's box does not wipe out a neighbour that
        // overlaps it. Opaque text must have its background filled before this function runs.
        BitmapCall call{ pDraw, table, stride, alu, planemask, fg, 0, 1 };
        clipTransfer(clip, r.x1, r.y1, r.x2, r.y2,
                     bitmapSource(reinterpret_cast<uint8_t *>(const_cast<char *>(g->bits)), stride), 0, 0,
                     bitmapProc, &call, textNoMemory);
    }
}

Rect inkRect(const ExtentInfoRec &ext, int x, int y)
{
    return { x + ext.overallLeft, y - ext.overallAscent, x + ext.overallRight, y + ext.overallDescent };
}

} // namespace

extern "C" {

void pgcPolyGlyphBlt(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, unsigned int count, CharInfoRec **glyphs,
                     void *glyphBase)
{
    if (count == 0 || !pGC->font)
        return;
    // Stippled and tiled text is handed over while x and y are still relative to the drawable; the
    // origin is added further down for the solid paths only.
    if (pGC->fillStyle != FillSolid) {
        miPolyGlyphBlt(pDraw, pGC, x, y, count, glyphs, glyphBase);
        return;
    }
    PgcGCRec *priv = pgcGCPriv(pGC);
    RegionRecord *clip = priv->compositeClip;
    if (!clip)
        return;
    ExtentInfoRec ext;
    QueryGlyphExtents(pGC->font, glyphs, count, &ext);
    x += pDraw->x;
    y += pDraw->y;
    const Rect ink = inkRect(ext, x, y);
    if (ink.empty())
        return;
    const FontInfoRec &info = pGC->font->info;
    if (!smallGlyphs(info))
        bigGlyphs(pDraw, clip, ink, x, y, count, glyphs, priv->alu, priv->planemask, priv->fgPixel);
    else
        bitmapText(pDraw, clip, ink, info, x, y, count, glyphs, priv->alu, priv->planemask, priv->fgPixel, 0, 1);
}

// Draws with GXcopy and the GC's own planemask and pixels, whereas pgcPolyGlyphBlt takes the
// raster operation, planemask and foreground from the private record. The fill style is not looked
// at.
void pgcImageGlyphBlt(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, unsigned int count, CharInfoRec **glyphs,
                      void *)
{
    if (count == 0 || !pGC->font)
        return;
    PgcGCRec *priv = pgcGCPriv(pGC);
    RegionRecord *clip = priv->compositeClip;
    if (!clip)
        return;
    ExtentInfoRec ext;
    QueryGlyphExtents(pGC->font, glyphs, count, &ext);
    x += pDraw->x;
    y += pDraw->y;
    const FontInfoRec &info = pGC->font->info;
    Rect back = { x, y - info.fontAscent, x + ext.overallWidth, y + info.fontDescent };
    // A negative total advance runs leftwards, so the edges swap: a pen at 100 with width -40
    // gives a background from 60 to 100.
    if (ext.overallWidth < 0)
        back = { x + ext.overallWidth, y - info.fontAscent, x, y + info.fontDescent };
    // An empty background (a string of zero advance) still shows its ink.
    const Rect ink = inkRect(ext, x, y);
    const bool small = smallGlyphs(info);
    // A single opaque bitmap covers background and ink only if the ink stays inside the
    // background; ink that hangs over, as in slanted fonts, would be cut off at the background's
    // edge. Such strings and big glyphs take the two steps below.
    if (!back.empty() && small && ink.x1 >= back.x1 && ink.x2 <= back.x2 && ink.y1 >= back.y1 && ink.y2 <= back.y2) {
        bitmapText(pDraw, clip, back, info, x, y, count, glyphs, GXcopy, pGC->planemask, pGC->fgPixel,
                   pGC->bgPixel, 0);
        return;
    }
    // The background first, then the whole ink over it.
    DrawOpsRec *table = pgcDrawOps(pDraw);
    BoxRecord one;
    if (back.empty()) {
        // nothing to fill
    } else if (oneBoxClip(clip, &one)) {
        BoxRecord piece;
        if (clipToBox(back.x1, back.y1, back.x2, back.y2, one, &piece))
            table->DrawSolidBox(pDraw, 1, &piece, GXcopy, pGC->planemask, pGC->bgPixel);
    } else if (RegionBoxCount(clip) > 0) {
        const int nClip = RegionBoxCount(clip);
        // Each clip box yields at most one piece, so nClip entries are enough. If the list cannot
        // be had, the fill is skipped and the ink is still drawn.
        auto *pieces = tempList<BoxRecord>(nClip, boxNoMemory);
        if (pieces) {
            const BoxRecord *boxes = RegionBoxes(clip);
            int n = 0;
            // n moves on only when a piece is kept, so a box that misses leaves its slot to the
            // next one and the list stays packed.
            for (int c = 0; c < nClip; c++)
                if (clipToBox(back.x1, back.y1, back.x2, back.y2, boxes[c], &pieces[n]))
                    n++;
            if (n)
                table->DrawSolidBox(pDraw, n, pieces, GXcopy, pGC->planemask, pGC->bgPixel);
            Xfree(pieces);
        }
    }
    // A string of blanks ends here, with its background already filled.
    if (ink.empty())
        return;
    if (!small)
        bigGlyphs(pDraw, clip, ink, x, y, count, glyphs, GXcopy, pGC->planemask, pGC->fgPixel);
    else
        bitmapText(pDraw, clip, ink, info, x, y, count, glyphs, GXcopy, pGC->planemask, pGC->fgPixel, 0, 1);
}

} // extern "C"
