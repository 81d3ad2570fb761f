// The entry points of the wide routines: polylines (solid and dashed) and
// PolySegment (wide, and thin with a fill or dash the base module leaves
// to this layer). A polyline is one shape: its pixels are drawn once.
#include "mi_wide.h"
#include "mi_zero.h"

#include "vantor/os.h"

namespace {

constinit bool toldNoMemory = false;

// Draws the even shape first and then the odd one with even passed alongside, so even must not be
// freed until both are drawn.
void drawShapes(DrawableHeader *pDraw, GCRecord *pGC, mi::Shape *even, mi::Shape *odd)
{
    mi::SpanSink sink;
    mi::sinkInit(&sink, pDraw, pGC, 1);
    mi::shapeDraw(even, &sink, nullptr);
    // This flush has to come before swap is set, because the swap applies to a whole batch: even
    // spans still waiting would be drawn in the background colour. It also keeps the odd spans,
    // which may start again at a higher row, out of a batch declared as sorted.
    mi::sinkFlush(&sink);
    if (odd && odd->n) {
        sink.swap = mi::oddNeedsSwap(pGC);
        sink.swapPixel = pGC->bgPixel;
        mi::shapeDraw(odd, &sink, even);
        mi::sinkFlush(&sink);
    }
}

// A false dashed overrides the GC: miWideLine with a LineDoubleDash GC gets both dash flags false.
// A line width of 0 is taken as 1.
mi::WideParams paramsOf(GCRecord *pGC, bool dashed)
{
    mi::WideParams p;
    p.width = pGC->lineWidth ? pGC->lineWidth : 1;
    p.cap = pGC->capStyle;
    p.join = pGC->joinStyle;
    p.dashed = dashed && pGC->lineStyle != LineSolid;
    p.doubleDash = p.dashed && pGC->lineStyle == LineDoubleDash;
    return p;
}

void widePolyline(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points, bool dashed)
{
    if (count < 1 || !points)
        return;
    // One block holds both arrays, xs in the first half and ys in the second, so freeing xs
    // releases both.
    auto *xs = static_cast<int32_t *>(Xalloc(long(sizeof(int32_t)) * 2 * count));
    if (!xs) {
        if (!toldNoMemory)
            ErrorF("miWideLine: no memory for the points of a wide line; it is not drawn\n");
        toldNoMemory = true;
        return;
    }
    int32_t *ys = xs + count;
    // Absolute points in the request's 16-bit coordinates, repeats dropped
    // (a line of no length leaves the path).
    int16_t x = points[0].x, y = points[0].y;
    int n = 0;
    xs[n] = x;
    ys[n++] = y;
    for (int i = 1; i < count; i++) {
        if (mode == CoordModePrevious) {
            x = int16_t(x + points[i].x);
            y = int16_t(y + points[i].y);
        } else {
            x = points[i].x;
            y = points[i].y;
        }
        // The comparison is with the last point kept: (3,3), (3,3), (8,3) becomes two points. A
        // polyline that never moves becomes one point, the form miPolySegment also uses for a
        // segment of no length.
        if (x != xs[n - 1] || y != ys[n - 1]) {
            xs[n] = x;
            ys[n++] = y;
        }
    }
    const mi::WideParams p = paramsOf(pGC, dashed);
    const mi::Dashes d = mi::dashesOf(pGC);
    mi::DashState state = mi::dashStart(d, pGC);
    mi::Shape even, odd;
    mi::shapeInit(&even, pDraw);
    mi::shapeInit(&odd, pDraw);
    mi::widePath(&even, &odd, p, xs, ys, n, d, &state);
    drawShapes(pDraw, pGC, &even, &odd);
    mi::shapeFree(&even);
    mi::shapeFree(&odd);
    Xfree(xs);
}

} // namespace

extern "C" {

void miWideLine(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points)
{
    widePolyline(pDraw, pGC, mode, count, points, false);
}

void miWideDash(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points)
{
    widePolyline(pDraw, pGC, mode, count, points, true);
}

void miPolySegment(DrawableHeader *pDraw, GCRecord *pGC, int count, xSegment *segments)
{
    if (count <= 0 || !segments)
        return;
    const bool dashed = pGC->lineStyle != LineSolid;
    if (pGC->lineWidth == 0) {
        mi::ThinPen pen;
        mi::SpanSink even, odd;
        mi::penInit(&pen, &even, &odd, pDraw, pGC, dashed);
        // penInit leaves the starting dash position in the pen. It is saved so that each thin
        // segment begins the pattern anew instead of where the previous one stopped.
        const mi::DashState start = pen.state;
        for (int i = 0; i < count; i++) {
            const xSegment &s = segments[i];
            const int64_t adx = s.x2 > s.x1 ? s.x2 - s.x1 : s.x1 - s.x2;
            const int64_t ady = s.y2 > s.y1 ? s.y2 - s.y1 : s.y1 - s.y2;
            const int64_t major = adx > ady ? adx : ady;
            pen.state = start;
            // The longer axis gives the number of pixels: (0,0) to (5,2) has 6 with both ends and
            // 5 under CapNotLast. A segment of no length has 1 or 0.
            mi::thinLine(&pen, s.x1, s.y1, s.x2, s.y2, pGC->capStyle == CapNotLast ? major : major + 1);
        }
        mi::penFinish(&pen);
        return;
    }
    // Each segment is a path of its own: caps at both ends, no joins, and
    // the dash pattern restarts.
    const mi::WideParams p = paramsOf(pGC, dashed);
    const mi::Dashes d = mi::dashesOf(pGC);
    for (int i = 0; i < count; i++) {
        int32_t xs[2] = { segments[i].x1, segments[i].x2 }, ys[2] = { segments[i].y1, segments[i].y2 };
        const int n = xs[0] == xs[1] && ys[0] == ys[1] ? 1 : 2;
        mi::DashState state = mi::dashStart(d, pGC);
        // With fresh shapes for each segment, pixels shared by crossing segments are drawn once
        // per segment, unlike those of a polyline, which shows with a raster operation such as
        // GXxor.
        mi::Shape even, odd;
        mi::shapeInit(&even, pDraw);
        mi::shapeInit(&odd, pDraw);
        mi::widePath(&even, &odd, p, xs, ys, n, d, &state);
        drawShapes(pDraw, pGC, &even, &odd);
        mi::shapeFree(&even);
        mi::shapeFree(&odd);
    }
}

} // extern "C"
