// PushPixels: the set bits of a one-bit pixmap painted through the GC,
// solid fills as one transparent bitmap transfer, patterned fills as spans
// for the GC's own FillSpans.
#include "pgc_draw.h"

using namespace pgc;

namespace {

constexpr char pushNoMemory[] = "pgcPushPixels: no memory for the clipped boxes of a bitmap; it is not drawn";

struct PushCall {
    DrawableHeader *pDraw;
    DrawOpsRec *table;
    GCRecord *pGC;
    int stride;
};

void pushProc(void *c, uint8_t *bits, int count, xPoint *points, BoxRecord *boxes)
{
    auto *call = static_cast<PushCall *>(c);
    GCRecord *pGC = call->pGC;
    call->table->WriteBitmap(call->pDraw, bits, call->stride, count, points, boxes, pGC->alu, pGC->planemask,
                             pGC->fgPixel, 0, 1);
}

// The bitmap's bits in processor memory, brought back from the frame
// buffer when that is where they are.
uint8_t *bitmapBits(PixmapRecord *bitmap)
{
    const uint8_t cls = bitmap->drawable.drawableClass;
    if ((cls & (PGC_PIX_IN_MEMORY | PGC_PIX_IN_FB | PGC_PIX_NEVER_MOVED)) == PGC_PIX_IN_FB)
        pgcFlushPixmap(bitmap);
    return static_cast<uint8_t *>(bitmap->devPrivate.ptr);
}

constexpr int SPAN_BATCH = 128;

} // namespace

extern "C" {

void pgcOddPushPixels(GCRecord *pGC, PixmapRecord *bitmap, DrawableHeader *pDraw, int width, int height, int x,
                      int y);

void pgcPushPixels(GCRecord *pGC, PixmapRecord *bitmap, DrawableHeader *pDraw, int width, int height, int x, int y)
{
    if (pGC->alu == GXnoop || !bitmap || width <= 0 || height <= 0)
        return;
    if (pGC->fillStyle != FillSolid) {
        pgcOddPushPixels(pGC, bitmap, pDraw, width, height, x, y);
        return;
    }
    uint8_t *bits = bitmapBits(bitmap);
    if (!bits)
        return;
    // The rectangle never reaches past the bitmap, so no row is read
    // outside it.
    if (width > bitmap->drawable.width)
        width = bitmap->drawable.width;
    if (height > bitmap->drawable.height)
        height = bitmap->drawable.height;
    const int x1 = x + pDraw->x, y1 = y + pDraw->y;
    PushCall call{ pDraw, pgcDrawOps(pDraw), pGC, bitmap->devKind };
    clipTransfer(pgcGCPriv(pGC)->compositeClip, x1, y1, x1 + width, y1 + height,
                 bitmapSource(bits, bitmap->devKind), 0, 0, pushProc, &call, pushNoMemory);
}

void pgcOddPushPixels(GCRecord *pGC, PixmapRecord *bitmap, DrawableHeader *pDraw, int width, int height, int x,
                      int y)
{
    if (pGC->alu == GXnoop || !bitmap || width <= 0 || height <= 0)
        return;
    uint8_t *bits = bitmapBits(bitmap);
    if (!bits)
        return;
    if (width > bitmap->drawable.width)
        width = bitmap->drawable.width;
    if (height > bitmap->drawable.height)
        height = bitmap->drawable.height;
    xPoint points[SPAN_BATCH];
    int widths[SPAN_BATCH];
    int n = 0;
    auto span = [&](int a, int b, int row) {
        const int sx = x + a, sy = y + row;
        // Spans that would start outside the 16-bit range are cut to it.
        if (sy < -32768 || sy > 32767 || sx > 32767)
            return;
        int start = sx, w = b - a;
        if (start < -32768) {
            w -= -32768 - start;
            start = -32768;
            if (w <= 0)
                return;
        }
        points[n] = { int16_t(start), int16_t(sy) };
        widths[n] = w;
        if (++n == SPAN_BATCH) {
            pGC->ops->FillSpans(pDraw, pGC, n, points, widths, 1);
            n = 0;
        }
    };
    for (int row = 0; row < height; row++) {
        const uint8_t *line = bits + int64_t(row) * bitmap->devKind;
        int runStart = -1;
        for (int col = 0; col < width; col++) {
            uint32_t word;
            memcpy(&word, line + (col >> 5) * 4, 4);
            const bool set = (word >> (col & 31)) & 1;
            if (set && runStart < 0) {
                runStart = col;
            } else if (!set && runStart >= 0) {
                span(runStart, col, row);
                runStart = -1;
            }
        }
        if (runStart >= 0)
            span(runStart, width, row);
    }
    if (n)
        pGC->ops->FillSpans(pDraw, pGC, n, points, widths, 1);
}

} // extern "C"
