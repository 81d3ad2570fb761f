// Wide solid and dashed polylines. Segment bodies, projecting caps, miter
// joins and dash pieces are bounded by lines through the path's integer
// points at integer or rational offsets, and round caps and joins by discs
// about such points: their tests are exact in 64 and 128 bits. Only the
// chord of a bevel join passes through irrational corners and is tested in
// floating point. Dashes are measured along the major axis, as thin lines
// count them.
#include <math.h>

#include "mi_wide.h"

#include "vantor/module_libc.h"
#include "vantor/os.h"

namespace mi {

namespace {

constinit bool toldNoMemory = false;

// The tie rule: which side the infinitesimal step (e, e^2) goes to.
inline int tieSign(int64_t a, int64_t b)
{
    if (a)
        return a < 0 ? -1 : 1;
    return b < 0 ? -1 : (b > 0 ? 1 : 0);
}

inline int tieSignF(double a, double b)
{
    if (a != 0)
        return a < 0 ? -1 : 1;
    return b < 0 ? -1 : (b > 0 ? 1 : 0);
}

bool conIn(const Con &k, int64_t X, int64_t Y)
{
    switch (k.kind) {
    case CON_LIN: {
        const int64_t v = k.a * X + k.b * Y + k.c;
        int cmp;
        if (k.k == 0 || k.L == 0)
            cmp = v < 0 ? -1 : (v > 0 ? 1 : 0);
        else if (v <= 0)
            cmp = -1;
        else
            cmp = cmp128(mul64(uint64_t(v), uint64_t(v)), mul64(k.k * k.k, k.L));
        return cmp < 0 || (cmp == 0 && tieSign(k.a, k.b) < 0);
    }
    case CON_DISC: {
        const int64_t ex = k.a * X - k.b, ey = k.a * Y - k.c;
        const U128 d2 = add128(mul64(absu(ex), absu(ex)), mul64(absu(ey), absu(ey)));
        const int cmp = cmp128(d2, U128{ 0, k.k });
        return cmp < 0 || (cmp == 0 && tieSign(ex, ey) < 0);
    }
    default: {
        const double f = k.fa * double(X) + k.fb * double(Y) + k.fc;
        return f < 0 || (f == 0 && tieSignF(k.fa, k.fb) < 0);
    }
    }
}

bool pieceIn(const Piece &p, int x, int y)
{
    for (int i = 0; i < p.nc; i++)
        if (!conIn(p.con[i], 2 * int64_t(x) + 1, 2 * int64_t(y) + 1))
            return false;
    return true;
}

// The piece's pixels on row y, bx0 <= x0 <= x1 <= bx1; FALSE when none.
bool pieceRow(const Piece &p, int y, int bx0, int bx1, int *x0, int *x1)
{
    const double Y = 2.0 * y + 1;
    double lo = 2.0 * bx0 - 1, hi = 2.0 * bx1 + 3;
    for (int i = 0; i < p.nc; i++) {
        const Con &k = p.con[i];
        double a, rhs;
        if (k.kind == CON_DISC) {
            const double M = double(k.a), dy = M * Y - double(k.c);
            const double rem = double(k.k) - dy * dy;
            if (rem < -1e-9 * double(k.k) - 1)
                return false;
            const double s = rem > 0 ? sqrt(rem) : 0;
            const double l = (double(k.b) - s) / M, h = (double(k.b) + s) / M;
            if (l > lo)
                lo = l;
            if (h < hi)
                hi = h;
            continue;
        }
        if (k.kind == CON_LIN) {
            a = double(k.a);
            rhs = double(k.k) * sqrt(double(k.L)) - double(k.b) * Y - double(k.c);
        } else {
            a = k.fa;
            rhs = -k.fb * Y - k.fc;
        }
        if (a > 0) {
            if (rhs / a < hi)
                hi = rhs / a;
        } else if (a < 0) {
            if (rhs / a > lo)
                lo = rhs / a;
        } else if (!conIn(k, 1, 2 * int64_t(y) + 1)) {
            return false;
        }
    }
    // Pixel x has its centre at X = 2x + 1.
    const double xl = (lo - 1) / 2, xh = (hi - 1) / 2;
    if (xl > xh + 2 || xl > bx1 + 2 || xh < bx0 - 2)
        return false;
    int a0 = xl - 1 < bx0 ? bx0 : (xl - 1 > bx1 ? bx1 : int(floor(xl)) - 1);
    int b0 = xh + 1 > bx1 ? bx1 : (xh + 1 < bx0 ? bx0 : int(ceil(xh)) + 1);
    if (a0 < bx0)
        a0 = bx0;
    if (b0 > bx1)
        b0 = bx1;
    // The estimate is within a pixel; the exact test settles the ends.
    if (a0 <= b0 && pieceIn(p, a0, y)) {
        for (int n = 0; n < 8 && a0 > bx0 && pieceIn(p, a0 - 1, y); n++)
            a0--;
    } else {
        while (a0 <= b0 && !pieceIn(p, a0, y))
            a0++;
    }
    if (a0 > b0)
        return false;
    if (pieceIn(p, b0, y)) {
        for (int n = 0; n < 8 && b0 < bx1 && pieceIn(p, b0 + 1, y); n++)
            b0++;
    } else {
        while (b0 > a0 && !pieceIn(p, b0, y))
            b0--;
    }
    *x0 = a0;
    *x1 = b0;
    return true;
}

int byTop(const void *a, const void *b)
{
    const Piece *pa = *static_cast<Piece *const *>(a), *pb = *static_cast<Piece *const *>(b);
    return pa->ytop < pb->ytop ? -1 : (pa->ytop > pb->ytop ? 1 : 0);
}

struct Run {
    int x0, x1;
};

int byStart(const void *a, const void *b)
{
    const Run *ra = static_cast<const Run *>(a), *rb = static_cast<const Run *>(b);
    return ra->x0 < rb->x0 ? -1 : (ra->x0 > rb->x0 ? 1 : 0);
}

} // namespace

void shapeInit(Shape *s, DrawableHeader *pDraw)
{
    s->pieces = nullptr;
    s->n = s->cap = 0;
    s->failed = false;
    s->b = boundsOf(pDraw);
}

void shapeFree(Shape *s)
{
    Xfree(s->pieces);
    s->pieces = nullptr;
    s->n = s->cap = 0;
}

Piece *shapeAdd(Shape *s, double x0, double y0, double x1, double y1)
{
    // Centres at 2x + 1 within [2 x0, 2 x1] doubled, with a pixel to spare.
    const double px0 = floor(x0) - 1, px1 = ceil(x1) + 1, py0 = floor(y0) - 1, py1 = ceil(y1) + 1;
    if (s->failed || px1 < s->b.x0 || px0 > s->b.x1 || py1 < s->b.y0 || py0 > s->b.y1 || s->b.x1 < s->b.x0 ||
        s->b.y1 < s->b.y0)
        return nullptr;
    if (s->n == s->cap) {
        const int64_t cap = s->cap ? int64_t(s->cap) * 2 : 16;
        const int64_t bytes = cap * int64_t(sizeof(Piece));
        auto *grown = bytes < 0x7FFFFFFF ? static_cast<Piece *>(Xrealloc(s->pieces, long(bytes))) : nullptr;
        if (!grown) {
            if (!toldNoMemory)
                ErrorF("miWideLine: no memory for the pieces of a wide line; it is not drawn\n");
            toldNoMemory = true;
            s->failed = true;
            return nullptr;
        }
        s->pieces = grown;
        s->cap = int(cap);
    }
    Piece *p = &s->pieces[s->n++];
    p->ytop = py0 < s->b.y0 ? s->b.y0 : int(py0);
    p->ybot = py1 > s->b.y1 ? s->b.y1 : int(py1);
    p->nc = 0;
    return p;
}

namespace {

// Walks a shape's rows in order, giving each row's merged runs.
struct Scanner {
    Shape *s;
    Piece **order, **active;
    Run *runs;
    int next, na;
};

bool scanInit(Scanner *sc, Shape *s)
{
    sc->s = s;
    sc->next = sc->na = 0;
    const long n = s->n ? s->n : 1;
    sc->order = static_cast<Piece **>(Xalloc(long(sizeof(Piece *)) * n));
    sc->active = static_cast<Piece **>(Xalloc(long(sizeof(Piece *)) * n));
    sc->runs = static_cast<Run *>(Xalloc(long(sizeof(Run)) * n));
    if (!sc->order || !sc->active || !sc->runs)
        return false;
    for (int i = 0; i < s->n; i++)
        sc->order[i] = &s->pieces[i];
    if (s->n > 1)
        qsort(sc->order, size_t(s->n), sizeof(Piece *), byTop);
    return true;
}

void scanFree(Scanner *sc)
{
    Xfree(sc->order);
    Xfree(sc->active);
    Xfree(sc->runs);
}

// The merged runs of row y (rows are asked in increasing order).
int scanRow(Scanner *sc, int y)
{
    Shape *s = sc->s;
    while (sc->next < s->n && sc->order[sc->next]->ytop <= y)
        sc->active[sc->na++] = sc->order[sc->next++];
    int nr = 0;
    for (int i = 0; i < sc->na;) {
        if (sc->active[i]->ybot < y) {
            sc->active[i] = sc->active[--sc->na];
            continue;
        }
        int x0, x1;
        if (pieceRow(*sc->active[i], y, s->b.x0, s->b.x1, &x0, &x1))
            sc->runs[nr++] = { x0, x1 };
        i++;
    }
    if (nr > 1)
        qsort(sc->runs, size_t(nr), sizeof(Run), byStart);
    int out = 0;
    for (int i = 0; i < nr;) {
        int x0 = sc->runs[i].x0, x1 = sc->runs[i].x1;
        for (i++; i < nr && sc->runs[i].x0 <= x1 + 1; i++)
            if (sc->runs[i].x1 > x1)
                x1 = sc->runs[i].x1;
        sc->runs[out++] = { x0, x1 };
    }
    return out;
}

} // namespace

void shapeDraw(Shape *s, SpanSink *sink, Shape *exclude)
{
    if (s->failed || !s->n)
        return;
    Scanner sc, ex;
    const bool haveEx = exclude && !exclude->failed && exclude->n;
    bool ok = scanInit(&sc, s);
    if (haveEx)
        ok = scanInit(&ex, exclude) && ok;
    if (!ok) {
        if (!toldNoMemory)
            ErrorF("miWideLine: no memory for the pieces of a wide line; it is not drawn\n");
        toldNoMemory = true;
        scanFree(&sc);
        if (haveEx)
            scanFree(&ex);
        return;
    }
    int top = s->b.y1 + 1, bottom = s->b.y0 - 1;
    for (int i = 0; i < s->n; i++) {
        if (s->pieces[i].ytop < top)
            top = s->pieces[i].ytop;
        if (s->pieces[i].ybot > bottom)
            bottom = s->pieces[i].ybot;
    }
    for (int y = top; y <= bottom; y++) {
        const int nr = scanRow(&sc, y);
        const int ne = haveEx ? scanRow(&ex, y) : 0;
        // The runs without the excluded ones (both sorted and disjoint).
        int j = 0;
        for (int i = 0; i < nr; i++) {
            int x0 = sc.runs[i].x0;
            const int x1 = sc.runs[i].x1;
            while (j < ne && ex.runs[j].x1 < x0)
                j++;
            for (int k = j; k < ne && ex.runs[k].x0 <= x1 && x0 <= x1; k++) {
                if (ex.runs[k].x0 > x0)
                    sinkAdd(sink, x0, ex.runs[k].x0 - 1, y);
                x0 = ex.runs[k].x1 + 1;
            }
            if (x0 <= x1)
                sinkAdd(sink, x0, x1, y);
        }
    }
    scanFree(&sc);
    if (haveEx)
        scanFree(&ex);
}

namespace {

// A segment of the path: from (ax, ay) by (dx, dy), major the larger of
// |dx|, |dy|.
struct Seg {
    int64_t ax, ay, dx, dy, major;
    uint64_t L; // dx^2 + dy^2
    double len;
};

Seg segOf(int64_t ax, int64_t ay, int64_t bx, int64_t by)
{
    Seg s;
    s.ax = ax;
    s.ay = ay;
    s.dx = bx - ax;
    s.dy = by - ay;
    const int64_t adx = s.dx < 0 ? -s.dx : s.dx, ady = s.dy < 0 ? -s.dy : s.dy;
    s.major = adx > ady ? adx : ady;
    s.L = uint64_t(s.dx * s.dx + s.dy * s.dy);
    s.len = sqrt(double(s.L));
    return s;
}

inline double minD(double a, double b)
{
    return a < b ? a : b;
}

inline double maxD(double a, double b)
{
    return a > b ? a : b;
}

void addCon(Piece *p, const Con &c)
{
    if (p && p->nc < MAX_CON)
        p->con[p->nc++] = c;
}

Con lin(int64_t a, int64_t b, int64_t c, uint64_t k, uint64_t L)
{
    Con r{};
    r.kind = CON_LIN;
    r.a = a;
    r.b = b;
    r.c = c;
    r.k = k;
    r.L = L;
    return r;
}

// Within w/2 of the segment's line, on both sides.
void addBand(Piece *p, const Seg &s, int w)
{
    const int64_t c = 2 * (s.dy * s.ax - s.dx * s.ay);
    addCon(p, lin(-s.dy, s.dx, c, uint64_t(w), s.L));
    addCon(p, lin(s.dy, -s.dx, -c, uint64_t(w), s.L));
}

// The face across the segment at t / major of its length, pushed ext / 2
// further: after = the side the segment goes on to.
void addFace(Piece *p, const Seg &s, int64_t t, bool after, int ext)
{
    const int64_t M = s.major ? s.major : 1;
    const int64_t qx = 2 * M * s.ax + 2 * t * s.dx, qy = 2 * M * s.ay + 2 * t * s.dy;
    int64_t a = s.dx * M, b = s.dy * M, c = -(s.dx * qx + s.dy * qy);
    if (after) {
        a = -a;
        b = -b;
        c = -c;
    }
    addCon(p, lin(a, b, c, uint64_t(ext) * uint64_t(M), s.L));
}

// A disc of diameter w about the point t / major along the segment.
void addDisc(Piece *p, const Seg &s, int64_t t, int w)
{
    const int64_t M = s.major ? s.major : 1;
    Con r{};
    r.kind = CON_DISC;
    r.a = M;
    r.b = 2 * M * s.ax + 2 * t * s.dx;
    r.c = 2 * M * s.ay + 2 * t * s.dy;
    r.k = uint64_t(w) * uint64_t(M) * uint64_t(w) * uint64_t(M);
    addCon(p, r);
}

void pointAt(const Seg &s, int64_t t, double *x, double *y)
{
    const double f = s.major ? double(t) / double(s.major) : 0;
    *x = double(s.ax) + f * double(s.dx);
    *y = double(s.ay) + f * double(s.dy);
}

// The part of the segment between t0 and t1 (t0 < t1).
void addBody(Shape *sh, const Seg &s, int64_t t0, int64_t t1, int w)
{
    double x0, y0, x1, y1;
    pointAt(s, t0, &x0, &y0);
    pointAt(s, t1, &x1, &y1);
    const double r = w / 2.0;
    Piece *p = shapeAdd(sh, minD(x0, x1) - r, minD(y0, y1) - r, maxD(x0, x1) + r, maxD(y0, y1) + r);
    addBand(p, s, w);
    addFace(p, s, t0, true, 0);
    addFace(p, s, t1, false, 0);
}

// The cap at t along the segment; forward: the cap goes on in the
// segment's direction. half: a round cap keeps to its own side of the face
// (a dash of the other colour lies behind it).
void addCap(Shape *sh, const Seg &s, int64_t t, bool forward, int cap, int w, bool half)
{
    double x, y;
    pointAt(s, t, &x, &y);
    const double r = w / 2.0;
    if (cap == CapRound) {
        Piece *p = shapeAdd(sh, x - r, y - r, x + r, y + r);
        addDisc(p, s, t, w);
        if (half)
            addFace(p, s, t, forward, 0);
    } else if (cap == CapProjecting) {
        Piece *p = shapeAdd(sh, x - 2 * r, y - 2 * r, x + 2 * r, y + 2 * r);
        addBand(p, s, w);
        addFace(p, s, t, forward, 0);
        addFace(p, s, t, !forward, w);
    }
}

// The join at the end of s1, where s2 starts; wedge: a round join keeps to
// the outside of the corner, beyond both faces.
void addJoin(Shape *sh, const Seg &s1, const Seg &s2, int join, int w, bool wedge)
{
    const int64_t c = s1.dx * s2.dy - s1.dy * s2.dx;
    const bool back = c == 0 && s1.dx * s2.dx + s1.dy * s2.dy < 0;
    // Straight on needs nothing; straight back only a round join (a miter
    // or bevel there has no area).
    if (c == 0 && (!back || join != JoinRound))
        return;
    const double jx = double(s2.ax), jy = double(s2.ay), r = w / 2.0;
    if (join == JoinRound) {
        Piece *p = shapeAdd(sh, jx - r, jy - r, jx + r, jy + r);
        addDisc(p, s2, 0, w);
        if (wedge) {
            addFace(p, s1, s1.major, true, 0);
            addFace(p, s2, 0, false, 0);
        }
        return;
    }
    const double dot = double(s1.dx) * double(s2.dx) + double(s1.dy) * double(s2.dy);
    // Lines meeting at less than 11 degrees get a bevel.
    const bool miter = join == JoinMiter && -dot <= cos(11.0 * M_PI / 180.0) * s1.len * s2.len;
    const double reach = miter ? r / sin(5.5 * M_PI / 180.0) + 1 : r + 1;
    Piece *p = shapeAdd(sh, jx - reach, jy - reach, jx + reach, jy + reach);
    if (!p)
        return;
    addFace(p, s1, s1.major, true, 0);
    addFace(p, s2, 0, false, 0);
    const int sgn = c > 0 ? -1 : 1;
    const Seg at1 = { s2.ax, s2.ay, s1.dx, s1.dy, s1.major, s1.L, s1.len };
    const int64_t c1 = 2 * (at1.dy * at1.ax - at1.dx * at1.ay), c2 = 2 * (s2.dy * s2.ax - s2.dx * s2.ay);
    addCon(p, lin(-sgn * at1.dy, sgn * at1.dx, sgn * c1, uint64_t(w), s1.L));
    addCon(p, lin(-sgn * s2.dy, sgn * s2.dx, sgn * c2, uint64_t(w), s2.L));
    if (!miter) {
        // The chord between the two outer corners, doubled coordinates.
        const double ax = 2 * jx + w * sgn * -double(s1.dy) / s1.len, ay = 2 * jy + w * sgn * double(s1.dx) / s1.len;
        const double bx = 2 * jx + w * sgn * -double(s2.dy) / s2.len, by = 2 * jy + w * sgn * double(s2.dx) / s2.len;
        double nx = -(by - ay), ny = bx - ax;
        double fc = -(nx * ax + ny * ay);
        if (nx * 2 * jx + ny * 2 * jy + fc > 0) {
            nx = -nx;
            ny = -ny;
            fc = -fc;
        }
        Con k{};
        k.kind = CON_FLT;
        k.fa = nx;
        k.fb = ny;
        k.fc = fc;
        addCon(p, k);
    }
}

// A path of one point: a disc or an upright square of side w, or nothing.
void addDot(Shape *sh, int64_t x, int64_t y, int cap, int w)
{
    const double r = w / 2.0;
    Piece *p = nullptr;
    if (cap == CapRound) {
        p = shapeAdd(sh, x - r, y - r, x + r, y + r);
        const Seg s = segOf(x, y, x, y);
        addDisc(p, s, 0, w);
    } else if (cap == CapProjecting) {
        p = shapeAdd(sh, x - r, y - r, x + r, y + r);
        addCon(p, lin(1, 0, -(2 * x + w), 0, 0));
        addCon(p, lin(-1, 0, 2 * x - w, 0, 0));
        addCon(p, lin(0, 1, -(2 * y + w), 0, 0));
        addCon(p, lin(0, -1, 2 * y - w, 0, 0));
    }
}

} // namespace

void widePath(Shape *even, Shape *odd, const WideParams &p, const int32_t *xs, const int32_t *ys, int npt,
              const Dashes &d, DashState *state)
{
    const int w = p.width;
    const bool dashed = p.dashed && d.usable;
    const int cap = p.cap == CapNotLast ? CapButt : p.cap;
    if (npt <= 1) {
        if (npt == 1) {
            Shape *sh = dashed && dashOdd(d, *state) ? (p.doubleDash ? odd : nullptr) : even;
            if (sh)
                addDot(sh, xs[0], ys[0], cap, w);
        }
        return;
    }
    const bool closed = npt > 2 && xs[0] == xs[npt - 1] && ys[0] == ys[npt - 1];
    const int nseg = npt - 1;
    Shape *startShape = nullptr;
    for (int i = 0; i < nseg; i++) {
        const Seg s = segOf(xs[i], ys[i], xs[i + 1], ys[i + 1]);
        if (!dashed) {
            addBody(even, s, 0, s.major, w);
            if (i == 0 && !closed)
                addCap(even, s, 0, false, cap, w, false);
            if (i == nseg - 1 && !closed)
                addCap(even, s, s.major, true, cap, w, false);
        } else {
            int64_t t = 0;
            while (t < s.major) {
                const int left = dashLeft(d, state);
                const bool isOdd = dashOdd(d, *state);
                const bool dashBegins = state->offset == 0;
                const int64_t chunk = int64_t(left) < s.major - t ? int64_t(left) : s.major - t;
                Shape *sh = isOdd ? (p.doubleDash ? odd : nullptr) : even;
                if (i == 0 && t == 0)
                    startShape = sh;
                if (sh) {
                    addBody(sh, s, t, t + chunk, w);
                    const bool pathStart = i == 0 && t == 0 && !closed;
                    const bool pathEnd = i == nseg - 1 && t + chunk == s.major && !closed;
                    const bool dashEnds = chunk == left;
                    // Internal dash ends of an on-off line take the cap
                    // style; those of a double-dashed one are butt.
                    if (pathStart || (!p.doubleDash && dashBegins))
                        addCap(sh, s, t, false, cap, w, p.doubleDash);
                    if (pathEnd || (!p.doubleDash && dashEnds))
                        addCap(sh, s, t + chunk, true, cap, w, p.doubleDash);
                }
                state->offset += int(chunk);
                t += chunk;
            }
        }
        // The join at the end of this segment (and at the start when closed).
        const bool hasNext = i < nseg - 1 || closed;
        if (hasNext) {
            const int j = i < nseg - 1 ? i + 1 : 0;
            const Seg s2 = segOf(xs[j], ys[j], xs[j + 1], ys[j + 1]);
            Shape *sh = even;
            if (dashed) {
                if (i == nseg - 1)
                    sh = startShape;
                else {
                    dashLeft(d, state);
                    sh = dashOdd(d, *state) ? (p.doubleDash ? odd : nullptr) : even;
                }
            }
            if (sh)
                addJoin(sh, s, s2, p.join, w, dashed);
        }
    }
}

} // namespace mi
