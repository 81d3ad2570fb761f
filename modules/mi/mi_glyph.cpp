// Transparent text for fills other than solid: the string's glyphs are
// or-ed into a one-bit pixmap over the ink rectangle, which the GC's
// PushPixels then draws as a mask with the GC's fill.
#include "vantor/font.h"
#include "vantor/mi.h"
#include "vantor/module_libc.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/screen.h"

namespace {

// Stays true once set, so repeated failures under memory pressure add one line to the log, not one
// per string.
constinit bool toldNoMemory = false;

void noMemory()
{
    if (!toldNoMemory)
        ErrorF("miPolyGlyphBlt: no memory for the text mask; the string is not drawn\n");
    toldNoMemory = true;
}

} // namespace

// Makes two passes over the glyphs with the same pen arithmetic: the first measures the ink, the
// second draws into a mask of that size. Nothing reaches pDraw until the final PushPixels.
extern "C" void miPolyGlyphBlt(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, unsigned int count,
                               _CharInfo **glyphs, void *)
{
    if (!count || !glyphs)
        return;
    // The ink rectangle of the string.
    constexpr int64_t far = 0x7FFFFFFF;
    // The bounds start inverted, so a string without ink leaves left >= right and returns below.
    // With x = 10, bearings -1 and 6 and an advance of 7, two such glyphs give left 9, right 23
    // and a mask 14 wide.
    int64_t left = far, right = -far, top = far, bottom = -far, pen = x;
    for (unsigned i = 0; i < count; i++) {
        const xCharInfo &m = glyphs[i]->metrics;
        if (m.rightSideBearing > m.leftSideBearing && m.ascent + m.descent > 0) {
            if (pen + m.leftSideBearing < left)
                left = pen + m.leftSideBearing;
            if (pen + m.rightSideBearing > right)
                right = pen + m.rightSideBearing;
            if (y - m.ascent < top)
                top = y - m.ascent;
            if (y + m.descent > bottom)
                bottom = y + m.descent;
        }
        // Blank glyphs such as spaces add no ink but still move the pen.
        pen += m.characterWidth;
    }
    if (left >= right || top >= bottom || right - left > 32767 || bottom - top > 32767)
        return;
    const int w = int(right - left), h = int(bottom - top);
    ScreenRecord *pScreen = pDraw->pScreen;
    PixmapRecord *mask = pScreen->CreatePixmap(pScreen, w, h, 1);
    GCRecord *gc1 = mask ? GetScratchGC(1, pScreen) : nullptr;
    // Glyph rows go over in the server's bitmap format, one glyph at a time.
    const int unitPad = screenInfo.bitmapScanlinePad > 0 ? screenInfo.bitmapScanlinePad : 32;
    const int64_t maxStride = ((int64_t(w) + unitPad - 1) / unitPad) * (unitPad / 8);
    // One buffer serves all glyphs: each glyph drawn has passed the same ink test, so it is no
    // wider than w and no taller than h. A failed pixmap or GC also leaves row null, so one check
    // covers all three.
    auto *row = gc1 ? static_cast<uint8_t *>(Xalloc(long(maxStride * h))) : nullptr;
    if (!row) {
        if (gc1)
            FreeScratchGC(gc1);
        if (mask)
            pScreen->DestroyPixmap(mask);
        noMemory();
        return;
    }
    uint32_t values[3] = { GXcopy, 0, 0 };
    DoChangeGC(gc1, GCFunction | GCForeground | GCBackground, values, 0);
    ValidateGC(&mask->drawable, gc1);
    xRectangle all = { 0, 0, uint16_t(w), uint16_t(h) };
    gc1->ops->PolyFillRect(&mask->drawable, gc1, 1, &all);
    // With GXor and background 0, clear bits leave the mask alone, so overlapping glyph boxes do
    // not erase each other.
    values[0] = GXor;
    values[1] = 1;
    DoChangeGC(gc1, GCFunction | GCForeground | GCBackground, values, 0);
    ValidateGC(&mask->drawable, gc1);
    FontPtr font = pGC->font;
    const bool fontMsb = font && font->bit == MSBFirst;
    const int fontPad = font && font->glyph > 0 ? font->glyph : 4;
    const bool outMsb = screenInfo.bitmapBitOrder == MSBFirst;
    pen = x;
    for (unsigned i = 0; i < count; i++) {
        const CharInfoPtr ci = glyphs[i];
        const xCharInfo &m = ci->metrics;
        const int gw = m.rightSideBearing - m.leftSideBearing, gh = m.ascent + m.descent;
        const auto *bits = reinterpret_cast<const uint8_t *>(ci->bits);
        if (bits && gw > 0 && gh > 0) {
            // Rows are padded to fontPad bytes: 33 pixels at a pad of 4 take 8 bytes.
            const int inStride = ((gw + 8 * fontPad - 1) / (8 * fontPad)) * fontPad;
            const int outStride = int(((int64_t(gw) + unitPad - 1) / unitPad) * (unitPad / 8));
            // Bits are only or-ed in below, so the previous glyph's must go first.
            memset(row, 0, size_t(outStride) * size_t(gh));
            for (int r = 0; r < gh; r++)
                for (int k = 0; k < gw; k++) {
                    const uint8_t byte = bits[long(r) * inStride + (k >> 3)];
                    // Pixel 10 is in byte 1, at shift 5 for MSB first or 2 for LSB first; source
                    // and target orders are chosen separately.
                    if ((byte >> (fontMsb ? 7 - (k & 7) : (k & 7))) & 1)
                        row[long(r) * outStride + (k >> 3)] |= uint8_t(1u << (outMsb ? 7 - (k & 7) : (k & 7)));
                }
            // Subtracting left and top turns drawable positions into mask positions; PushPixels
            // adds them back.
            gc1->ops->PutImage(&mask->drawable, gc1, 1, int(pen + m.leftSideBearing - left), int(y - m.ascent - top),
                               gw, gh, 0, XYBitmap, reinterpret_cast<char *>(row));
        }
        pen += m.characterWidth;
    }
    pGC->ops->PushPixels(pGC, mask, pDraw, w, h, int(left), int(top));
    Xfree(row);
    FreeScratchGC(gc1);
    pScreen->DestroyPixmap(mask);
}
