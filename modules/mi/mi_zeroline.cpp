// Thin lines with fills other than solid, and thin dashed lines, as spans:
// the same Bresenham path as the base module's thin lines (error
// 2 minor - major, a minor step when it is >= 0, 45 degrees Y major, each
// polyline line drawing its start but not its end), clipped to the
// drawable pixel by pixel so that clipping never moves a pixel. The dash
// position moves one per pixel, across the joints of a polyline; each
// segment of PolySegment starts again at the dash offset.
#include "mi_zero.h"

namespace mi {

namespace {

// Collects the pixels of one line into horizontal runs.
struct RunBuilder {
    SpanSink *sink;
    Bounds b;
    int y, x0, x1;
    bool open;
};

void runFlush(RunBuilder *r)
{
    if (r->open)
        sinkAdd(r->sink, r->x0, r->x1, r->y);
    r->open = false;
}

void runPixel(RunBuilder *r, SpanSink *sink, int x, int y)
{
    if (x < r->b.x0 || x > r->b.x1 || y < r->b.y0 || y > r->b.y1)
        return;
    if (r->open && (r->sink != sink || r->y != y || (x != r->x1 + 1 && x != r->x0 - 1)))
        runFlush(r);
    if (!r->open) {
        r->sink = sink;
        r->open = true;
        r->y = y;
        r->x0 = r->x1 = x;
    } else if (x == r->x1 + 1) {
        r->x1 = x;
    } else {
        r->x0 = x;
    }
}

} // namespace

void thinLine(ThinPen *pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int64_t len)
{
    const int64_t adx = x2 > x1 ? int64_t(x2) - x1 : int64_t(x1) - x2;
    const int64_t ady = y2 > y1 ? int64_t(y2) - y1 : int64_t(y1) - y2;
    const int sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
    const bool xMajor = adx > ady;
    const int64_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    const int64_t e1 = 2 * minor, e2 = 2 * minor - 2 * major;
    int64_t e = 2 * minor - major;
    int64_t x = x1, y = y1;
    RunBuilder r{ nullptr, pen->b, 0, 0, 0, false };
    for (int64_t k = 0; k < len; k++) {
        SpanSink *sink = pen->even;
        if (pen->dashed) {
            dashLeft(pen->d, &pen->state);
            if (dashOdd(pen->d, pen->state))
                sink = pen->odd;
            pen->state.offset++;
        }
        if (sink && x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767)
            runPixel(&r, sink, int(x), int(y));
        if (e >= 0) {
            if (xMajor)
                y += sy;
            else
                x += sx;
            e += e2;
        } else {
            e += e1;
        }
        if (xMajor)
            x += sx;
        else
            y += sy;
    }
    runFlush(&r);
}

void thinPoint(ThinPen *pen, int32_t x, int32_t y)
{
    SpanSink *sink = pen->even;
    if (pen->dashed) {
        dashLeft(pen->d, &pen->state);
        if (dashOdd(pen->d, pen->state))
            sink = pen->odd;
    }
    if (sink && x >= pen->b.x0 && x <= pen->b.x1 && y >= pen->b.y0 && y <= pen->b.y1)
        sinkAdd(sink, x, x, y);
}

void penInit(ThinPen *pen, SpanSink *even, SpanSink *odd, DrawableHeader *pDraw, GCRecord *pGC, bool dashed)
{
    pen->b = boundsOf(pDraw);
    pen->d = dashesOf(pGC);
    pen->dashed = dashed && pen->d.usable;
    sinkInit(even, pDraw, pGC, 0);
    sinkInit(odd, pDraw, pGC, 0);
    pen->even = even;
    pen->odd = nullptr;
    if (pen->dashed && pGC->lineStyle == LineDoubleDash) {
        pen->odd = odd;
        odd->swap = oddNeedsSwap(pGC);
        odd->swapPixel = pGC->bgPixel;
    }
    pen->state = dashStart(pen->d, pGC);
}

void penFinish(ThinPen *pen)
{
    sinkFlush(pen->even);
    if (pen->odd)
        sinkFlush(pen->odd);
}

} // namespace mi

namespace {

void zeroPolyline(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points, bool dashed)
{
    if (count < 1 || !points)
        return;
    mi::ThinPen pen;
    mi::SpanSink even, odd;
    mi::penInit(&pen, &even, &odd, pDraw, pGC, dashed);
    int16_t x = points[0].x, y = points[0].y;
    for (int i = 1; i < count; i++) {
        int16_t nx, ny;
        if (mode == CoordModePrevious) {
            nx = int16_t(x + points[i].x);
            ny = int16_t(y + points[i].y);
        } else {
            nx = points[i].x;
            ny = points[i].y;
        }
        const int64_t adx = nx > x ? nx - x : x - nx, ady = ny > y ? ny - y : y - ny;
        mi::thinLine(&pen, x, y, nx, ny, adx > ady ? adx : ady);
        x = nx;
        y = ny;
    }
    // The last point, unless NotLast or the path closes on its first point.
    const bool closed = count > 2 && x == points[0].x && y == points[0].y;
    if (pGC->capStyle != CapNotLast && !closed && count >= 2)
        mi::thinPoint(&pen, x, y);
    mi::penFinish(&pen);
}

} // namespace

extern "C" {

void miZeroLine(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points)
{
    zeroPolyline(pDraw, pGC, mode, count, points, false);
}

void miZeroDashLine(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points)
{
    zeroPolyline(pDraw, pGC, mode, count, points, pGC->lineStyle != LineSolid);
}

} // extern "C"
