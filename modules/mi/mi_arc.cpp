// Wide arcs: the band between the ellipses lw/2 outside and inside the
// path (for circles the protocol's outlines), cut at the arc's ends along
// the radius (butt faces), dashed by length along the path. All arcs of
// one request are merged first, so joined arcs draw no pixel twice.
// Zero-width arcs go to miZeroPolyArc.
#include <math.h>

#include "vantor/mi.h"
#include "vantor/os.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;

// cos of a copy: keeps the compiler from fusing sin and cos into sincos,
// which the module's library does not offer.
double cosNoFuse(double t)
{
    volatile double copy = t;
    return cos(copy);
}

struct Span {
    int32_t y, l, r;
};

// A growing list of spans, merged per row before drawing.
struct SpanList {
    Span *spans = nullptr;
    int64_t n = 0, cap = 0;
    bool failed = false;

    void add(int64_t y, int64_t l, int64_t r)
    {
        if (r < l || failed)
            return;
        if (n == cap) {
            const int64_t next = cap ? cap * 2 : 1024;
            if (next * int64_t(sizeof(Span)) > 0x7fffffff) {
                failed = true;
                return;
            }
            Span *grown = static_cast<Span *>(Xrealloc(spans, long(next * int64_t(sizeof(Span)))));
            if (!grown) {
                failed = true;
                return;
            }
            spans = grown;
            cap = next;
        }
        spans[n++] = { int32_t(y), int32_t(l), int32_t(r) };
    }
};

int bySpan(const void *a, const void *b)
{
    const Span *p = static_cast<const Span *>(a), *q = static_cast<const Span *>(b);
    if (p->y != q->y)
        return p->y < q->y ? -1 : 1;
    return p->l < q->l ? -1 : (p->l > q->l);
}

void drawMerged(DrawableHeader *pDraw, GCRecord *pGC, SpanList &list)
{
    if (!list.n)
        return;
    qsort(list.spans, size_t(list.n), sizeof(Span), bySpan);
    xPoint pts[256];
    int widths[256];
    int k = 0;
    auto emit = [&](const Span &s) {
        pts[k] = { int16_t(s.l), int16_t(s.y) };
        widths[k++] = s.r - s.l + 1;
        if (k == 256) {
            pGC->ops->FillSpans(pDraw, pGC, k, pts, widths, TRUE);
            k = 0;
        }
    };
    Span cur = list.spans[0];
    for (int64_t i = 1; i < list.n; i++) {
        const Span &s = list.spans[i];
        if (s.y == cur.y && s.l <= cur.r + 1) {
            cur.r = s.r > cur.r ? s.r : cur.r;
            continue;
        }
        emit(cur);
        cur = s;
    }
    emit(cur);
    if (k)
        pGC->ops->FillSpans(pDraw, pGC, k, pts, widths, TRUE);
}

// Dash boundaries along one arc, as parameter offsets from its start.
struct Dashes {
    double *ends = nullptr; // end offset of each piece
    uint8_t *on = nullptr;  // 0 gap, 1 even dash, 2 odd dash
    int n = 0;
};

double pathLength(double a, double b, double t0, double t1, int steps)
{
    double s = 0, dt = (t1 - t0) / steps;
    for (int i = 0; i < steps; i++) {
        const double t = t0 + (i + 0.5) * dt, st = sin(t), ct = cosNoFuse(t);
        s += sqrt(a * a * st * st + b * b * ct * ct) * (dt < 0 ? -dt : dt);
    }
    return s;
}

// Cuts [0, ext] into pieces by the GC's dashes, measured along the path.
bool dashPieces(const xArc &arc, GCRecord *pGC, double start, double ext, double dir, Dashes &d)
{
    const double a = arc.width / 2.0, b = arc.height / 2.0;
    // About four steps a pixel of the path, so short dashes keep their length.
    int64_t fine = (int64_t(arc.width) + arc.height) * 4;
    const int steps = int(fine < 4096 ? 4096 : (fine > (1 << 20) ? (1 << 20) : fine));
    const double total = pathLength(a, b, start, start + dir * ext, steps);
    int64_t pattern = 0;
    for (int i = 0; i < pGC->numInDashList; i++)
        pattern += pGC->dash[i];
    if (pattern == 0)
        return false;
    const int64_t maxPieces = int64_t(total / 1.0) + 2 * pGC->numInDashList + 2;
    if (maxPieces > 1 << 22)
        return false;
    d.ends = static_cast<double *>(Xalloc(long(maxPieces * int64_t(sizeof(double)))));
    d.on = static_cast<uint8_t *>(Xalloc(long(maxPieces)));
    if (!d.ends || !d.on)
        return false;
    int index = 0, offset = 0;
    miStepDash(pGC->dashOffset, &index, pGC->dash, pGC->numInDashList, &offset);
    // Walk the path in small parameter steps, measuring length.
    double s = 0, nextEnd = pGC->dash[index] - offset;
    const double dt = ext / steps;
    for (int i = 0; i < steps && d.n < maxPieces - 1; i++) {
        const double t = start + dir * (i + 0.5) * dt, st = sin(t), ct = cosNoFuse(t);
        s += sqrt(a * a * st * st + b * b * ct * ct) * dt;
        while (s >= nextEnd && d.n < maxPieces - 1) {
            d.ends[d.n] = (i + 1) * dt;
            d.on[d.n++] = uint8_t((index & 1) ? 2 : 1);
            if (++index == pGC->numInDashList)
                index = 0;
            nextEnd += pGC->dash[index];
        }
    }
    d.ends[d.n] = ext + 1;
    d.on[d.n++] = uint8_t((index & 1) ? 2 : 1);
    return true;
}

// The band of one arc into the lists (fg for even dashes or solid, bg for
// odd dashes of a double-dashed line).
void bandArc(DrawableHeader *pDraw, GCRecord *pGC, const xArc &arc, SpanList &fg, SpanList &bg)
{
    const double lw = pGC->lineWidth;
    const double cx = arc.x + arc.width / 2.0, cy = arc.y + arc.height / 2.0;
    const double ao = (arc.width + lw) / 2, bo = (arc.height + lw) / 2;
    const double ai = (arc.width - lw) / 2, bi = (arc.height - lw) / 2;
    const bool whole = arc.angle2 >= 23040 || arc.angle2 <= -23040 || arc.width == 0 || arc.height == 0;
    const bool dashed = pGC->lineStyle != LineSolid;
    const double start = arc.angle1 * (TWO_PI / 23040);
    double ext = (arc.angle2 < 0 ? -arc.angle2 : arc.angle2) * (TWO_PI / 23040);
    if (ext > TWO_PI)
        ext = TWO_PI;
    const double dir = arc.angle2 < 0 ? -1 : 1;
    Dashes d;
    if (dashed && (arc.width == 0 || arc.height == 0 || !dashPieces(arc, pGC, start, ext, dir, d))) {
        Xfree(d.ends);
        Xfree(d.on);
        return;
    }
    int64_t y0 = int64_t(floor(cy - bo)), y1 = int64_t(ceil(cy + bo));
    y0 = y0 < 0 ? 0 : y0;
    y1 = y1 >= pDraw->height ? pDraw->height - 1 : y1;
    for (int64_t y = y0; y <= y1; y++) {
        const double dy = y - cy;
        const double qo = 1 - (dy / bo) * (dy / bo);
        if (qo <= 0 && dy != -bo)
            continue;
        volatile double xo = qo > 0 ? ao * sqrt(qo) : 0;
        double xi = -1;
        if (ai > 0 && bi > 0) {
            const double qi = 1 - (dy / bi) * (dy / bi);
            if (qi > 0)
                xi = ai * sqrt(qi);
        }
        // Columns whose centres lie in [-xo, -xi) and [xi, xo), or the whole
        // [-xo, xo) when the row passes above or below the hole.
        const int64_t L = int64_t(ceil(cx - xo)), R = int64_t(ceil(cx + xo)) - 1;
        int64_t runs[2][2] = { { L, R }, { 1, 0 } };
        if (xi >= 0) {
            runs[0][1] = int64_t(ceil(cx - xi)) - 1;
            runs[1][0] = int64_t(ceil(cx + xi));
            runs[1][1] = R;
        }
        for (auto &run : runs) {
            int64_t l = run[0] < 0 ? 0 : run[0], r = run[1] >= pDraw->width ? pDraw->width - 1 : run[1];
            if (l > r)
                continue;
            if (whole && !dashed) {
                fg.add(y, l, r);
                continue;
            }
            // Per pixel: its parameter offset from the start decides.
            int64_t from = -1;
            int kind = 0;
            for (int64_t x = l; x <= r + 1; x++) {
                int k = 0;
                if (x <= r) {
                    const double dx = x - cx;
                    volatile double phi = atan2(-dy / (arc.height / 2.0), dx / (arc.width / 2.0));
                    double off = fmod(dir > 0 ? phi - start : start - phi, TWO_PI);
                    if (off < 0)
                        off += TWO_PI;
                    if (whole || off <= ext) {
                        k = 1;
                        if (dashed) {
                            int lo = 0, hi = d.n - 1;
                            while (lo < hi) {
                                const int mid = (lo + hi) / 2;
                                if (d.ends[mid] > off)
                                    hi = mid;
                                else
                                    lo = mid + 1;
                            }
                            k = d.on[lo];
                        }
                    }
                }
                if (k != kind) {
                    if (kind == 1)
                        fg.add(y, from, x - 1);
                    else if (kind == 2 && pGC->lineStyle == LineDoubleDash)
                        bg.add(y, from, x - 1);
                    kind = k;
                    from = x;
                }
            }
        }
    }
    Xfree(d.ends);
    Xfree(d.on);
}

void setForeground(DrawableHeader *pDraw, GCRecord *pGC, uint32_t pixel)
{
    ChangeGCVal v;
    v.val = pixel;
    dixChangeGC(nullptr, pGC, GCForeground, nullptr, &v);
    ValidateGC(pDraw, pGC);
}

} // namespace

extern "C" void miPolyArc(DrawableHeader *pDraw, GCRecord *pGC, int count, xArc *arcs)
{
    if (pGC->lineWidth == 0) {
        miZeroPolyArc(pDraw, pGC, count, arcs);
        return;
    }
    SpanList fg, bg;
    for (int i = 0; i < count; i++)
        if (arcs[i].angle2 != 0)
            bandArc(pDraw, pGC, arcs[i], fg, bg);
    if (fg.failed || bg.failed) {
        ErrorF("miPolyArc: out of memory, arcs not drawn\n");
    } else {
        drawMerged(pDraw, pGC, fg);
        if (bg.n) {
            const uint32_t pixel = pGC->fgPixel;
            setForeground(pDraw, pGC, pGC->bgPixel);
            drawMerged(pDraw, pGC, bg);
            setForeground(pDraw, pGC, pixel);
        }
    }
    Xfree(fg.spans);
    Xfree(bg.spans);
}
