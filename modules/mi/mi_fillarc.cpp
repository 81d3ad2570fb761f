// Filled arcs: the set-up records and miPolyFillArc, which steps the same
// records (in 64 bits) so drivers that step them draw the same pixels.
//
// Coordinates are pixel centres. In doubled coordinates relative to the
// ellipse's centre (X = 2px - 2x - w, Y = 2py - 2y - h) a pixel is inside
// when X^2 h^2 + Y^2 w^2 < w^2 h^2; a centre on the boundary counts when
// the inside lies to its right, or below it at the top and bottom points.
// Dividing by the square of gcd(w, h) keeps circles small.
#include <math.h>

#include "vantor/mi.h"
#include "vantor/mi_arc.h"

#include "mi_arc_internal.h"

namespace {

constexpr int64_t FULL_TURN = 23040, HALF_TURN = 11520;
constexpr int64_t FAR = 0x3fffffff;

struct Fill64 {
    int64_t centreX, centreY, rowsLeft, spanAdjust, lowerAdjust, fillError, rowDecay, rowStep, colDecay, colStep;
};
struct Edge64 {
    int64_t edgePos, edgeStep, edgeExtraStep, edgeError, edgeErrorAdd, edgeErrorSub;
};
struct Slice64 {
    Edge64 edge1, edge2;
    int64_t topFirstRow, topLastRow, bottomFirstRow, bottomLastRow;
    int64_t edge1Top, edge2Top, flipTop, flipBottom;
};

int64_t gcd64(int64_t a, int64_t b)
{
    if (a < 0)
        a = -a;
    if (b < 0)
        b = -b;
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        q--;
    return q;
}

// Rows pair up around the centre row: upper row r at Y = -(2r + la),
// lower at 2r + la. With halfCentres the pixel centres sit at +0.5 (the
// zero-width outline uses that form on a box one pixel larger).
int64_t lowerAdjustOf(int64_t h, bool halfCentres = false)
{
    return halfCentres ? ((h & 1) ? 0 : 1) : (h & 1);
}

int64_t firstRowsOf(int64_t h, bool halfCentres = false)
{
    return halfCentres ? (h + 1) / 2 : h / 2 + 1;
}

void fillSetup64(int64_t x, int64_t y, int64_t w, int64_t h, Fill64 &f, bool halfCentres = false)
{
    const int64_t g = gcd64(w, h) ? gcd64(w, h) : 1;
    const int64_t A = (h / g) * (h / g), B = (w / g) * (w / g);
    const int64_t la = lowerAdjustOf(h, halfCentres), sa = halfCentres ? (w & 1) : 1 - (w & 1);
    const int64_t r0 = firstRowsOf(h, halfCentres), m0 = 1 + sa;
    // The row before the first lies at |Y| = 2 r0 + la.
    const int64_t yBefore = 2 * r0 + la;
    f.centreX = x + (halfCentres ? w / 2 : (w + 1) / 2);
    f.centreY = y + (halfCentres ? (h - 1) / 2 : h / 2);
    f.rowsLeft = r0;
    f.spanAdjust = sa;
    f.lowerAdjust = la;
    f.colDecay = 8 * A;
    f.colStep = -(4 * m0 - 4) * A;
    f.fillError = B * (h * h - yBefore * yBefore) - m0 * m0 * A;
    f.rowDecay = 8 * B;
    f.rowStep = B * (8 * (r0 - 1) + 4 * la + 4);
}

int32_t sat(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}

// An edge limiting columns: the line through p (scaled by k, doubled,
// centre-relative) with direction d, on the upper (sigma -1) or lower
// (+1) rows; left limits keep columns >= the line, right limits < it.
Edge64 makeEdge(const xArc &arc, int64_t px, int64_t py, int64_t dx, int64_t dy, int64_t k, bool left, int sigma)
{
    Edge64 e{};
    if (dy < 0) {
        dx = -dx;
        dy = -dy;
    }
    const int64_t w = arc.width, h = arc.height;
    const int64_t la = lowerAdjustOf(h), r0 = firstRowsOf(h);
    const int64_t b = 2 * k * dy;
    const int64_t a1 = sigma * 2 * k * dx;
    int64_t a0 = px * dy - dx * py + sigma * la * k * dx + (2 * int64_t(arc.x) + w) * k * dy;
    a0 += left ? b - 1 : -1;
    const int64_t n = a0 + a1 * r0;
    e.edgePos = floorDiv(n, b);
    e.edgeError = n - e.edgePos * b + 1;
    e.edgeStep = floorDiv(a1, b);
    e.edgeErrorSub = a1 - e.edgeStep * b;
    e.edgeExtraStep = 1;
    e.edgeErrorAdd = b;
    return e;
}

Edge64 farEdge(bool left)
{
    return Edge64{ left ? -FAR : FAR, 0, 0, 1, 1, 0 };
}

// The ellipse point at the angle, doubled and centre-relative, scaled.
void anglePoint(const xArc &arc, int64_t angle, double scale, int64_t *x, int64_t *y)
{
    angle %= FULL_TURN;
    if (angle < 0)
        angle += FULL_TURN;
    if (angle % 5760 == 0) {
        static constexpr int cs[4][2] = { { 1, 0 }, { 0, -1 }, { -1, 0 }, { 0, 1 } };
        *x = int64_t(floor(cs[angle / 5760][0] * arc.width * scale + 0.5));
        *y = int64_t(floor(cs[angle / 5760][1] * arc.height * scale + 0.5));
        return;
    }
    const double t = double(angle) * (M_PI / HALF_TURN);
    // A separate copy keeps the compiler from fusing sin and cos into
    // sincos, which the module's library does not offer.
    volatile double t2 = t;
    volatile double vx = cos(t) * arc.width * scale, vy = -sin(t2) * arc.height * scale;
    *x = int64_t(floor(vx + 0.5));
    *y = int64_t(floor(vy + 0.5));
}

// A ray of the pie slice as an edge: direction reduced, and slopes flatter
// than the ellipse's extent capped (every row but the centre's lies beyond
// the ellipse either way).
Edge64 rayEdge(const xArc &arc, int64_t angle, bool left, int sigma)
{
    const double scale = 1048576.0 / (arc.width > arc.height ? arc.width : arc.height);
    int64_t dx, dy;
    anglePoint(arc, angle, scale, &dx, &dy);
    // A ray that rounds to horizontal keeps its side of the centre row.
    angle %= FULL_TURN;
    if (angle < 0)
        angle += FULL_TURN;
    if (dy == 0 && angle % HALF_TURN != 0)
        dy = angle < HALF_TURN ? -1 : 1;
    const int64_t g = gcd64(dx, dy) ? gcd64(dx, dy) : 1;
    dx /= g;
    dy /= g;
    const int64_t cap = int64_t(arc.width) + 2;
    if (dy != 0 && (dx < 0 ? -dx : dx) > cap * (dy < 0 ? -dy : dy)) {
        dx = (dx < 0) == (dy < 0) ? cap : -cap;
        dy = 1;
    }
    return makeEdge(arc, 0, 0, dx, dy, 1, left, sigma);
}

struct Piece {
    int64_t lo, hi;
};

// The parts of [a, a + e] (mod a turn) within [lo, hi], at most two.
int clipTurn(int64_t a, int64_t e, int64_t lo, int64_t hi, Piece *out)
{
    int n = 0;
    for (int64_t s = -FULL_TURN; s <= FULL_TURN; s += FULL_TURN) {
        const int64_t p = a + s > lo ? a + s : lo, q = a + e + s < hi ? a + e + s : hi;
        if (p < q && n < 2)
            out[n++] = { p, q };
    }
    if (n == 2 && out[0].lo > out[1].lo) {
        const Piece t = out[0];
        out[0] = out[1];
        out[1] = t;
    }
    return n;
}

bool edgeFits(const Edge64 &e, int64_t r0)
{
    const int64_t last = e.edgePos - r0 * (e.edgeStep + 1);
    return e.edgePos > INT32_MIN && e.edgePos < INT32_MAX && last > INT32_MIN && last < INT32_MAX &&
           e.edgeErrorAdd < INT32_MAX && e.edgeStep > INT32_MIN / 2 && e.edgeStep < INT32_MAX / 2;
}

void sliceSetup64(const xArc &arc, int arcMode, Slice64 &s)
{
    const int64_t h = arc.height, la = lowerAdjustOf(h), r0 = firstRowsOf(h);
    int64_t a = arc.angle1 % FULL_TURN, e = arc.angle2;
    if (e < 0) {
        a += e;
        e = -e;
    }
    a %= FULL_TURN;
    if (a < 0)
        a += FULL_TURN;
    if (e > FULL_TURN)
        e = FULL_TURN;
    s.edge1 = farEdge(false);
    s.edge2 = farEdge(true);
    s.edge1Top = s.edge2Top = 1;
    s.flipTop = s.flipBottom = 0;
    s.topFirstRow = 0;
    s.topLastRow = r0;
    s.bottomFirstRow = 1 - la;
    s.bottomLastRow = r0 - 2; // the bottom point's row: inside lies above it
    if (e >= FULL_TURN)
        return;
    if (arcMode == ArcPieSlice) {
        Piece top[2], bot[2];
        const int nt = clipTurn(a, e, 0, HALF_TURN, top), nb = clipTurn(a, e, HALF_TURN, FULL_TURN, bot);
        if (nt == 0) {
            s.topFirstRow = r0 + 1;
            s.topLastRow = -1;
        }
        if (nb == 0) {
            s.bottomFirstRow = r0 + 1;
            s.bottomLastRow = -1;
        }
        if (nt == 2) {
            s.flipTop = 1;
            s.edge1 = rayEdge(arc, top[1].lo, false, -1);
            s.edge2 = rayEdge(arc, top[0].hi, true, -1);
        } else if (nb == 2) {
            s.flipBottom = 1;
            s.edge1Top = s.edge2Top = 0;
            s.edge1 = rayEdge(arc, bot[1].lo, true, 1);
            s.edge2 = rayEdge(arc, bot[0].hi, false, 1);
        } else {
            // One piece a half: the top's limits are edge1 on the right and
            // edge2 on the left, the bottom's edge1 on the left and edge2 on
            // the right; a contiguous turn never needs the same edge twice.
            if (nt == 1 && top[0].lo > 0) {
                s.edge1Top = 1;
                s.edge1 = rayEdge(arc, top[0].lo, false, -1);
            }
            if (nt == 1 && top[0].hi < HALF_TURN) {
                s.edge2Top = 1;
                s.edge2 = rayEdge(arc, top[0].hi, true, -1);
            }
            if (nb == 1 && bot[0].lo > HALF_TURN) {
                s.edge1Top = 0;
                s.edge1 = rayEdge(arc, bot[0].lo, true, 1);
            }
            if (nb == 1 && bot[0].hi < FULL_TURN) {
                s.edge2Top = 0;
                s.edge2 = rayEdge(arc, bot[0].hi, false, 1);
            }
        }
        return;
    }
    // Chord: the half-plane of the chord line on the arc's side, with the
    // end points at the finest scale whose record fits in 32 bits.
    for (int64_t k = 1024; k >= 1; k >>= 1) {
        int64_t x1, y1, x2, y2, mx, my;
        anglePoint(arc, a, double(k), &x1, &y1);
        anglePoint(arc, a + e, double(k), &x2, &y2);
        anglePoint(arc, a + e / 2, double(k), &mx, &my);
        int64_t dx = x2 - x1, dy = y2 - y1;
        int64_t side = dx * (my - y1) - dy * (mx - x1) >= 0 ? 1 : -1;
        if (dy < 0) {
            dx = -dx;
            dy = -dy;
            side = -side;
        }
        s.edge1 = farEdge(false);
        s.edge2 = farEdge(true);
        s.topFirstRow = 0;
        s.topLastRow = r0;
        s.bottomFirstRow = 1 - la;
        s.bottomLastRow = r0 - 2;
        if (dy == 0) {
            // A horizontal chord keeps whole rows: above it or from it down.
            const bool below = side * dx > 0;
            auto rowIn = [&](int64_t y) { return below ? k * y >= y1 : k * y < y1; };
            int64_t *first[2] = { &s.topFirstRow, &s.bottomFirstRow }, *last[2] = { &s.topLastRow, &s.bottomLastRow };
            for (int half = 0; half < 2; half++) {
                int64_t f = r0 + 1, l = -1;
                for (int64_t r = half ? 1 - la : 0; r < (half ? r0 - 1 : r0); r++) {
                    const int64_t y = half ? 2 * r + la : -(2 * r + la);
                    if (rowIn(y)) {
                        f = r < f ? r : f;
                        l = r > l ? r : l;
                    }
                }
                *first[half] = f;
                *last[half] = l;
            }
            return;
        }
        const bool left = side < 0;
        s.edge1Top = left ? 0 : 1;
        s.edge2Top = left ? 1 : 0;
        const Edge64 top = makeEdge(arc, x1, y1, dx, dy, k, left, -1), bottom = makeEdge(arc, x1, y1, dx, dy, k, left, 1);
        if (left) {
            s.edge2 = top;
            s.edge1 = bottom;
        } else {
            s.edge1 = top;
            s.edge2 = bottom;
        }
        if (edgeFits(s.edge1, r0) && edgeFits(s.edge2, r0))
            return;
    }
}

void toRecord(const Edge64 &e, ArcSliceEdgeRec &r)
{
    r = { sat(e.edgePos), sat(e.edgeStep), sat(e.edgeExtraStep), sat(e.edgeError), sat(e.edgeErrorAdd),
          sat(e.edgeErrorSub) };
}

// Collects spans clipped to the drawable and hands them to FillSpans.
struct SpanSink {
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

// One row of the ellipse stepping; c is the half-span count.
template <class F> int64_t stepRow(F &f, int64_t &c)
{
    f.fillError += f.rowStep;
    while (f.fillError >= 0) {
        c++;
        f.colStep -= f.colDecay;
        f.fillError += f.colStep;
    }
    f.rowsLeft--;
    f.rowStep -= f.rowDecay;
    int64_t width = 2 * c + f.spanAdjust;
    if (f.fillError == f.colStep && width > 1)
        width--;
    return width;
}

template <class E> void stepEdge(E &e)
{
    e.edgePos -= e.edgeStep;
    e.edgeError -= e.edgeErrorSub;
    if (e.edgeError <= 0) {
        e.edgePos -= e.edgeExtraStep;
        e.edgeError += e.edgeErrorAdd;
    }
}

void fillEllipse(const xArc &arc, SpanSink &sink)
{
    Fill64 f;
    fillSetup64(arc.x, arc.y, arc.width, arc.height, f);
    int64_t c = 0;
    while (f.rowsLeft > 0) {
        const int64_t width = stepRow(f, c);
        if (width <= 0)
            continue;
        const int64_t x = f.centreX - c;
        sink.add(f.centreY - f.rowsLeft, x, x + width - 1);
        if (f.rowsLeft + f.lowerAdjust != 0 && (width > 1 || f.fillError != f.colStep))
            sink.add(f.centreY + f.rowsLeft + f.lowerAdjust, x, x + width - 1);
    }
}

void sliceRow(SpanSink &sink, int64_t y, int64_t x0, int64_t width, int64_t left, int64_t right, bool flip)
{
    if (!flip) {
        if (right >= left)
            sink.add(y, left, right);
        return;
    }
    if (right >= x0)
        sink.add(y, x0, right);
    if (x0 + width - 1 >= left)
        sink.add(y, left, x0 + width - 1);
}

void fillSlice(const xArc &arc, int arcMode, SpanSink &sink)
{
    Fill64 f;
    Slice64 s;
    fillSetup64(arc.x, arc.y, arc.width, arc.height, f);
    sliceSetup64(arc, arcMode, s);
    int64_t c = 0;
    while (f.rowsLeft > 0) {
        const int64_t width = stepRow(f, c);
        stepEdge(s.edge1);
        stepEdge(s.edge2);
        const int64_t r = f.rowsLeft, x0 = f.centreX - c;
        if (s.topFirstRow <= r && r <= s.topLastRow) {
            int64_t left = x0, right = x0 + width - 1;
            if (s.edge1Top && s.edge1.edgePos < right)
                right = s.edge1.edgePos;
            if (s.edge2Top && s.edge2.edgePos > left)
                left = s.edge2.edgePos;
            sliceRow(sink, f.centreY - r, x0, width, left, right, s.flipTop);
        }
        if (s.bottomFirstRow <= r && r <= s.bottomLastRow) {
            int64_t left = x0, right = x0 + width - 1;
            if (!s.edge1Top && s.edge1.edgePos > left)
                left = s.edge1.edgePos;
            if (!s.edge2Top && s.edge2.edgePos < right)
                right = s.edge2.edgePos;
            sliceRow(sink, f.centreY + r + f.lowerAdjust, x0, width, left, right, s.flipBottom);
        }
    }
}

} // namespace

void miarc::outlineRows(int64_t x, int64_t y, int64_t w, int64_t h, int64_t yLo, int64_t yHi, RowFn row,
                        void *closure)
{
    if (w <= 0 || h <= 0)
        return;
    Fill64 f;
    fillSetup64(x, y, w, h, f, true);
    int64_t c = 0;
    while (f.rowsLeft > 0) {
        const int64_t width = stepRow(f, c);
        if (width <= 0)
            continue;
        const int64_t x = f.centreX - c, up = f.centreY - f.rowsLeft, down = f.centreY + f.rowsLeft + f.lowerAdjust;
        if (up >= yLo && up <= yHi)
            row(closure, up, x, x + width - 1);
        if (f.rowsLeft + f.lowerAdjust != 0 && (width > 1 || f.fillError != f.colStep) && down >= yLo && down <= yHi)
            row(closure, down, x, x + width - 1);
    }
}

extern "C" {

void miFillArcSetup(xArc *arc, ArcFillRec *info)
{
    Fill64 f;
    fillSetup64(arc->x, arc->y, arc->width, arc->height, f);
    *info = { sat(f.centreX), sat(f.centreY), sat(f.rowsLeft), sat(f.spanAdjust), sat(f.lowerAdjust),
              sat(f.fillError), sat(f.rowDecay), sat(f.rowStep), sat(f.colDecay), sat(f.colStep) };
}

void miFillArcSliceSetup(xArc *arc, ArcFillSliceRec *slice, GCRecord *pGC)
{
    Slice64 s;
    sliceSetup64(*arc, pGC->arcMode, s);
    toRecord(s.edge1, slice->edge1);
    toRecord(s.edge2, slice->edge2);
    slice->topFirstRow = sat(s.topFirstRow);
    slice->topLastRow = sat(s.topLastRow);
    slice->bottomFirstRow = sat(s.bottomFirstRow);
    slice->bottomLastRow = sat(s.bottomLastRow);
    slice->edge1Top = int32_t(s.edge1Top);
    slice->edge2Top = int32_t(s.edge2Top);
    slice->flipTop = int32_t(s.flipTop);
    slice->flipBottom = int32_t(s.flipBottom);
}

void miPolyFillArc(DrawableHeader *pDraw, GCRecord *pGC, int count, xArc *arcs)
{
    SpanSink sink;
    sink.pDraw = pDraw;
    sink.pGC = pGC;
    for (int i = 0; i < count; i++) {
        const xArc &arc = arcs[i];
        if (arc.width == 0 || arc.height == 0 || arc.angle2 == 0)
            continue;
        if (arc.angle2 >= FULL_TURN || arc.angle2 <= -FULL_TURN)
            fillEllipse(arc, sink);
        else
            fillSlice(arc, pGC->arcMode, sink);
        // Each arc is drawn by itself: its own spans never overlap.
        sink.flush();
    }
}

} // extern "C"
