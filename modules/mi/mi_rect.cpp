// Rectangle outlines: thin ones as closed polylines, wide ones as the four
// sides of the outline band filled as rectangles (square corners).
#include "vantor/mi.h"

namespace {

inline int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The box (x1, y1) .. (x2, y2) as a protocol rectangle, when it holds pixels.
bool rect(int x1, int y1, int x2, int y2, xRectangle *out)
{
    x1 = clamp(x1, -32768, 32767);
    x2 = clamp(x2, -32768, 32767);
    y1 = clamp(y1, -32768, 32767);
    y2 = clamp(y2, -32768, 32767);
    if (x1 >= x2 || y1 >= y2)
        return false;
    *out = { int16_t(x1), int16_t(y1), uint16_t(x2 - x1), uint16_t(y2 - y1) };
    return true;
}

} // namespace

extern "C" void miPolyRectangle(DrawableHeader *pDraw, GCRecord *pGC, int count, xRectangle *rects)
{
    const int lw = pGC->lineWidth;
    for (int i = 0; i < count; i++) {
        const int x = rects[i].x, y = rects[i].y, w = rects[i].width, h = rects[i].height;
        if (lw == 0) {
            xPoint path[5] = {
                { int16_t(x), int16_t(y) },
                { int16_t(clamp(x + w, -32768, 32767)), int16_t(y) },
                { int16_t(clamp(x + w, -32768, 32767)), int16_t(clamp(y + h, -32768, 32767)) },
                { int16_t(x), int16_t(clamp(y + h, -32768, 32767)) },
                { int16_t(x), int16_t(y) },
            };
            pGC->ops->Polylines(pDraw, pGC, CoordModeOrigin, 5, path);
            continue;
        }
        // A line of width lw along the path covers lw / 2 pixels on one
        // side and the rest on the other.
        const int before = lw >> 1, after = lw - before;
        const int ox1 = x - before, oy1 = y - before, ox2 = x + w + after, oy2 = y + h + after;
        const int ix1 = x + after, iy1 = y + after, ix2 = x + w - before, iy2 = y + h - before;
        xRectangle sides[4];
        int n = 0;
        if (ix1 >= ix2 || iy1 >= iy2) {
            n += rect(ox1, oy1, ox2, oy2, &sides[n]);
        } else {
            n += rect(ox1, oy1, ox2, iy1, &sides[n]);
            n += rect(ox1, iy1, ix1, iy2, &sides[n]);
            n += rect(ix2, iy1, ox2, iy2, &sides[n]);
            n += rect(ox1, iy2, ox2, oy2, &sides[n]);
        }
        if (n)
            pGC->ops->PolyFillRect(pDraw, pGC, n, sides);
    }
}
