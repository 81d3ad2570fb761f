// What the image, text, point and line operations share: rectangles cut
// against a GC's composite clip and handed to a source primitive with
// every source position kept inside the 16-bit range.
#pragma once

#include "pgc_internal.h"

namespace pgc {

// A source image of whole rows: pixels of bitsPerPixel bits, rows stride
// bytes apart, padded in units of padPixels pixels (a power of two) that
// take padBytes bytes each.
struct SourceImage {
    uint8_t *bits;
    int64_t stride;
    int padPixels;
    int padBytes;
};

inline SourceImage bitmapSource(uint8_t *bits, int64_t stride)
{
    return { bits, stride, 32, 4 };
}

inline SourceImage zpixmapSource(uint8_t *bits, int64_t stride, int depth)
{
    const PaddingInfo &p = PixmapWidthPaddingInfo[depth < 0 || depth > 32 ? 0 : depth];
    return { bits, stride, 1 << p.padPixelsLog2, 1 << p.padBytesLog2 };
}

// One primitive call: bits is the source address the points are relative to.
typedef void (*TransferProc)(void *ctx, uint8_t *bits, int count, xPoint *points, BoxRecord *boxes);

// The intersection of (x1, y1, x2, y2) with the box, when it is not empty.
inline bool clipToBox(int x1, int y1, int x2, int y2, const BoxRecord &c, BoxRecord *out)
{
    if (x1 < c.x1)
        x1 = c.x1;
    if (y1 < c.y1)
        y1 = c.y1;
    if (x2 > c.x2)
        x2 = c.x2;
    if (y2 > c.y2)
        y2 = c.y2;
    if (x1 >= x2 || y1 >= y2)
        return false;
    *out = { int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2) };
    return true;
}

// Cuts the absolute rectangle [x1, x2) x [y1, y2) (32-bit) against the
// clip: one box, or every box in region order. The piece starting at
// (px, py) takes its source at (sx + px - x1, sy + py - y1) of src. The
// pieces reach proc in region order; the source address of a call moves by
// whole rows and pad units so that every point handed over lies in
// 0..32767 (pieces too far apart go to separate calls). Nothing when no
// piece is left; FALSE (one message as who) when memory fails.
bool clipTransfer(RegionRecord *clip, int x1, int y1, int x2, int y2, const SourceImage &src, int sx, int sy,
                  TransferProc proc, void *ctx, const char *who);

} // namespace pgc
