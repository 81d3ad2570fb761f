// Zero-width arcs: the pixels on and within the path (pixel centres inside
// the ellipse through the box's corners, half a pixel out), less those
// whose four side neighbours are all of them too. The outline is closed,
// 8-connected and symmetric, covers columns x .. x + w and rows y .. y + h,
// and is kept between the arc's angles and dashed along the path.
#include <math.h>

#include "vantor/mi.h"
#include "vantor/mi_arc.h"
#include "vantor/os.h"

#include "mi_arc_internal.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;

struct Rows {
    int64_t y0 = 0, n = 0;
    int64_t *left = nullptr, *right = nullptr;
};

void keepRow(void *closure, int64_t y, int64_t l, int64_t r)
{
    Rows *rows = static_cast<Rows *>(closure);
    rows->left[y - rows->y0] = l;
    rows->right[y - rows->y0] = r;
}

// The ellipse's spans for rows y0 .. y0 + n - 1 (empty rows have left > right).
bool rowsOf(const xArc &arc, int64_t y0, int64_t n, Rows &rows)
{
    rows.y0 = y0;
    rows.n = n;
    rows.left = static_cast<int64_t *>(Xalloc(long(n * int64_t(sizeof(int64_t)))));
    rows.right = static_cast<int64_t *>(Xalloc(long(n * int64_t(sizeof(int64_t)))));
    if (!rows.left || !rows.right) {
        Xfree(rows.left);
        Xfree(rows.right);
        return false;
    }
    for (int64_t i = 0; i < n; i++) {
        rows.left[i] = 1;
        rows.right[i] = 0;
    }
    miarc::outlineRows(arc.x, arc.y, int64_t(arc.width) + 1, int64_t(arc.height) + 1, y0, y0 + n - 1, keepRow,
                       &rows);
    return true;
}

// Calls out(closure, y, l, r) for the outline runs of row y (at most two).
template <class Out> void outlineRuns(const Rows &rows, int64_t y, Out out)
{
    const int64_t i = y - rows.y0, L = rows.left[i], R = rows.right[i];
    if (L > R)
        return;
    int64_t a = L + 1, b = R - 1;
    const int64_t neighbours[2] = { i - 1, i + 1 };
    for (int64_t j : neighbours) {
        if (j < 0 || j >= rows.n || rows.left[j] > rows.right[j]) {
            a = 1;
            b = 0;
            break;
        }
        a = rows.left[j] > a ? rows.left[j] : a;
        b = rows.right[j] < b ? rows.right[j] : b;
    }
    if (a > b) {
        out(y, L, R);
        return;
    }
    if (a > L)
        out(y, L, a - 1);
    if (b < R)
        out(y, b + 1, R);
}

// The arc's angles as a start and a signed extent in radians.
struct Angles {
    bool whole;
    double start, extent;
};

Angles anglesOf(const xArc &arc)
{
    Angles a;
    a.whole = arc.angle2 >= 23040 || arc.angle2 <= -23040;
    a.start = arc.angle1 * (TWO_PI / 23040);
    a.extent = arc.angle2 * (TWO_PI / 23040);
    return a;
}

// How far along the arc's direction the pixel lies from its start, in
// radians of the ellipse's parameter; above the extent when outside.
double along(const xArc &arc, const Angles &an, int64_t px, int64_t py)
{
    const double X = double(2 * px - 2 * int64_t(arc.x) - arc.width);
    const double Y = double(2 * py - 2 * int64_t(arc.y) - arc.height);
    volatile double phi = atan2(-Y / (arc.height + 1.0), X / (arc.width + 1.0));
    double d = an.extent >= 0 ? phi - an.start : an.start - phi;
    d = fmod(d, TWO_PI);
    if (d < 0)
        d += TWO_PI;
    return d;
}

struct Sink {
    DrawableHeader *pDraw = nullptr;
    GCRecord *pGC = nullptr;
    int n = 0;
    xPoint pts[256];
    int widths[256];

    void add(int64_t y, int64_t l, int64_t r)
    {
        if (y < 0 || y >= pDraw->height)
            return;
        if (l < 0)
            l = 0;
        if (r >= pDraw->width)
            r = pDraw->width - 1;
        if (r < l)
            return;
        pts[n] = { int16_t(l), int16_t(y) };
        widths[n++] = int(r - l + 1);
        if (n == 256)
            flush();
    }
    void flush()
    {
        if (n)
            pGC->ops->FillSpans(pDraw, pGC, n, pts, widths, FALSE);
        n = 0;
    }
};

void solidArc(const xArc &arc, Sink &sink)
{
    const Angles an = anglesOf(arc);
    int64_t y0 = arc.y, y1 = int64_t(arc.y) + arc.height;
    y0 = y0 < 0 ? 0 : y0;
    y1 = y1 >= sink.pDraw->height ? sink.pDraw->height - 1 : y1;
    if (y0 > y1)
        return;
    // The visible rows and one on each side decide the outline.
    Rows rows;
    if (!rowsOf(arc, y0 - 1, y1 - y0 + 3, rows))
        return;
    const double ext = an.extent < 0 ? -an.extent : an.extent;
    for (int64_t y = y0; y <= y1; y++)
        outlineRuns(rows, y, [&](int64_t yy, int64_t l, int64_t r) {
            if (an.whole) {
                sink.add(yy, l, r);
                return;
            }
            l = l < 0 ? 0 : l;
            r = r >= sink.pDraw->width ? sink.pDraw->width - 1 : r;
            int64_t run = -1;
            for (int64_t x = l; x <= r + 1; x++) {
                const bool in = x <= r && along(arc, an, x, yy) <= ext;
                if (in && run < 0)
                    run = x;
                if (!in && run >= 0) {
                    sink.add(yy, run, x - 1);
                    run = -1;
                }
            }
        });
    Xfree(rows.left);
    Xfree(rows.right);
}

struct PathPixel {
    double along;
    int32_t x, y;
};

int byAlong(const void *a, const void *b)
{
    const PathPixel *p = static_cast<const PathPixel *>(a), *q = static_cast<const PathPixel *>(b);
    if (p->along != q->along)
        return p->along < q->along ? -1 : 1;
    if (p->y != q->y)
        return p->y < q->y ? -1 : 1;
    return p->x < q->x ? -1 : (p->x > q->x);
}

void setForeground(DrawableHeader *pDraw, GCRecord *pGC, uint32_t pixel)
{
    ChangeGCVal v;
    v.val = pixel;
    dixChangeGC(nullptr, pGC, GCForeground, nullptr, &v);
    ValidateGC(pDraw, pGC);
}

// A dashed arc: its outline pixels in path order from the start angle,
// the dash pattern starting at the GC's dash offset for each arc.
void dashedArc(const xArc &arc, Sink &sink)
{
    GCRecord *pGC = sink.pGC;
    if (pGC->numInDashList == 0 || !pGC->dash)
        return;
    const Angles an = anglesOf(arc);
    const double ext = an.extent < 0 ? -an.extent : an.extent;
    Rows rows;
    if (!rowsOf(arc, int64_t(arc.y) - 1, int64_t(arc.height) + 3, rows))
        return;
    int64_t count = 0;
    for (int64_t y = arc.y; y <= int64_t(arc.y) + arc.height; y++)
        outlineRuns(rows, y, [&](int64_t, int64_t l, int64_t r) { count += r - l + 1; });
    PathPixel *path = static_cast<PathPixel *>(Xalloc(long(count * int64_t(sizeof(PathPixel)))));
    if (!path) {
        Xfree(rows.left);
        Xfree(rows.right);
        return;
    }
    int64_t n = 0;
    for (int64_t y = arc.y; y <= int64_t(arc.y) + arc.height; y++)
        outlineRuns(rows, y, [&](int64_t yy, int64_t l, int64_t r) {
            for (int64_t x = l; x <= r; x++) {
                const double d = along(arc, an, x, yy);
                if (an.whole || d <= ext)
                    path[n++] = { d, int32_t(x), int32_t(yy) };
            }
        });
    Xfree(rows.left);
    Xfree(rows.right);
    qsort(path, size_t(n), sizeof(PathPixel), byAlong);
    const bool doubleDash = pGC->lineStyle == LineDoubleDash;
    const uint32_t fg = pGC->fgPixel, bg = pGC->bgPixel;
    for (int pass = 0; pass < (doubleDash ? 2 : 1); pass++) {
        if (pass == 1)
            setForeground(sink.pDraw, pGC, bg);
        int index = 0, offset = 0;
        miStepDash(pGC->dashOffset, &index, pGC->dash, pGC->numInDashList, &offset);
        for (int64_t i = 0; i < n; i++) {
            if ((index & 1) == pass)
                sink.add(path[i].y, path[i].x, path[i].x);
            miStepDash(1, &index, pGC->dash, pGC->numInDashList, &offset);
        }
        sink.flush();
        if (pass == 1)
            setForeground(sink.pDraw, pGC, fg);
    }
    Xfree(path);
}

} // namespace

extern "C" {

void miZeroPolyArc(DrawableHeader *pDraw, GCRecord *pGC, int count, xArc *arcs)
{
    Sink sink;
    sink.pDraw = pDraw;
    sink.pGC = pGC;
    for (int i = 0; i < count; i++) {
        const xArc &arc = arcs[i];
        if (arc.angle2 == 0)
            continue;
        if (arc.width == 0 || arc.height == 0) {
            // A flat arc is the straight line along its box.
            for (int64_t y = arc.y; y <= int64_t(arc.y) + arc.height; y++)
                sink.add(y, arc.x, int64_t(arc.x) + arc.width);
        } else if (pGC->lineStyle == LineSolid) {
            solidArc(arc, sink);
        } else {
            dashedArc(arc, sink);
        }
        sink.flush();
    }
}

} // extern "C"
