// Filled arcs of mi.ddx over a memory-backed GC: the protocol's pixel-centre
// rule, no pixel twice, and the set-up records stepped the way the chip
// drivers step them.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vantor/mi.h"
#include "vantor/mi_arc.h"

namespace {

// Spans and rectangles that reach the GC, as per-row pixel runs.
struct Canvas {
    int width = 0, height = 0;
    // Left empty for very large drawables; mark then records runs only, and neither the bounds nor
    // double hits are checked.
    std::vector<int> hits; // per pixel, when the canvas is small
    std::map<int, std::vector<std::pair<int, int>>> rows;
    int maxHits = 0;

    void mark(int x, int y, int w)
    {
        rows[y].push_back({ x, x + w - 1 });
        if (hits.empty())
            return;
        for (int i = x; i < x + w; i++) {
            // A pixel outside the canvas is a failure, not something to clip: the code under test
            // has to clip to the drawable. The assertion also protects the index in the next line.
            ASSERT_TRUE(i >= 0 && i < width && y >= 0 && y < height) << i << "," << y;
            maxHits = std::max(maxHits, ++hits[size_t(y) * width + i]);
        }
    }
    // Needs the per-pixel counts, so it may be called only on a canvas whose hits were sized.
    bool at(int x, int y) const { return hits[size_t(y) * width + x] != 0; }
    // The runs of each row, merged: two canvases with the same pixels
    // compare equal.
    std::map<int, std::vector<std::pair<int, int>>> merged() const
    {
        std::map<int, std::vector<std::pair<int, int>>> out;
        // The runs are copied, so sorting leaves the recorded order alone.
        for (auto [y, runs] : rows) {
            std::sort(runs.begin(), runs.end());
            std::vector<std::pair<int, int>> m;
            for (auto r : runs) {
                // Joins runs that overlap or touch: 3..5 and 6..9 become 3..9, so it does not
                // matter how a row was split into spans. Overlaps vanish as well, so double
                // drawing cannot be seen in the result.
                if (!m.empty() && r.first <= m.back().second + 1)
                    m.back().second = std::max(m.back().second, r.second);
                else
                    m.push_back(r);
            }
            out[y] = m;
        }
        return out;
    }
};

// The drawing callbacks have no argument for a context, so they write to this one. Each test sets
// it before drawing to a canvas of its own, which must live until the call returns.
Canvas *canvas;

void memFillSpans(DrawableHeader *, GCRecord *, int n, xPoint *pts, int *widths, int)
{
    for (int i = 0; i < n; i++)
        canvas->mark(pts[i].x, pts[i].y, widths[i]);
}

void memFillRect(DrawableHeader *, GCRecord *, int n, xRectangle *rects)
{
    // Split into rows, so that rectangles and spans end up in the same form.
    for (int i = 0; i < n; i++)
        for (int y = rects[i].y; y < rects[i].y + rects[i].height; y++)
            canvas->mark(rects[i].x, y, rects[i].width);
}

struct MemGC {
    GCRecord gc{};
    GCOps ops{};
    DrawableHeader draw{};
    MemGC(int w, int h, int arcMode)
    {
        ops.FillSpans = memFillSpans;
        ops.PolyFillRect = memFillRect;
        gc.ops = &ops;
        gc.arcMode = uint32_t(arcMode);
        draw.width = uint16_t(w);
        draw.height = uint16_t(h);
    }
};

int64_t gcd(int64_t a, int64_t b)
{
    // Euclid's method: 60 and 40 go to 40 and 20, then to 20 and 0, which gives 20.
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The protocol's rule for the whole ellipse (coordinates are pixel
// centres), in exact integers: doubled coordinates relative to the centre,
// both sides divided by gcd(w, h) squared. On the boundary a pixel counts
// when the inside is to its right, or below it at the top point.
bool ellipseIn(const xArc &a, int px, int py)
{
    const int64_t w = a.width, h = a.height, g = gcd(w, h);
    // Doubling keeps the centre of an odd-sized arc an integer. For x = 5 and width 10, pixel 5
    // gives X = -10, the left end, and pixel 15 gives X = 10, the right end.
    const int64_t X = 2 * int64_t(px) - 2 * a.x - w, Y = 2 * int64_t(py) - 2 * a.y - h;
    if (X < -w || X > w || Y < -h || Y > h)
        return false;
    // Dividing by the gcd keeps the products within 64 bits. For the circle of 60000 the undivided
    // right side would be 60000 to the fourth power, about 1.3e19, above the limit of about
    // 9.2e18; divided, both factors are 1.
    const int64_t A = (h / g) * (h / g), B = (w / g) * (w / g);
    const int64_t lhs = X * X * A + Y * Y * B, rhs = B * h * h;
    // Equality is the tie on the boundary. In a circle of width 10 the left end has 100 on both
    // sides and X < 0, so it counts; the right end is equal too, but X > 0 leaves it out.
    return lhs < rhs || (lhs == rhs && (X < 0 || (X == 0 && Y < 0)));
}

// The slice's straight edges at a point (doubled, centre-relative).
bool edgeIn(const xArc &a, int mode, double X, double Y)
{
    // Angles come in 64ths of a degree, so 11520 is half a turn and 5760 becomes pi / 2.
    const double w = a.width, h = a.height, t1 = a.angle1 * M_PI / 11520, t2 = (a.angle1 + a.angle2) * M_PI / 11520;
    if (mode == ArcPieSlice) {
        // X and Y are scaled by the axes before the angle is taken, because arc angles are
        // measured on the ellipse stretched to a circle. Y grows downwards and is negated. lo is
        // the end from which the slice runs counter-clockwise, whatever the sign of the extent.
        double phi = atan2(-Y / h, X / w), lo = a.angle2 > 0 ? t1 : t2, ext = fabs(a.angle2 * M_PI / 11520);
        // fmod keeps the sign of its first argument, so a negative result is moved up by a full
        // turn: a point at -90 degrees in a slice from 0 to 90 gives 270 and is outside.
        double d = fmod(phi - lo, 2 * M_PI);
        if (d < 0)
            d += 2 * M_PI;
        return d <= ext;
    }
    const double x1 = w * cos(t1), y1 = -h * sin(t1), x2 = w * cos(t2), y2 = -h * sin(t2);
    // The point on the arc halfway between its ends shows on which side of the chord the filled
    // part lies.
    const double tm = (t1 + t2) / 2, mx = w * cos(tm), my = -h * sin(tm);
    const double side = (x2 - x1) * (my - y1) - (y2 - y1) * (mx - x1);
    // The cross product tells the side of the tested point; it must agree with that of the middle
    // point. Points on the chord itself count as inside.
    const double c = (x2 - x1) * (Y - y1) - (y2 - y1) * (X - x1);
    return side >= 0 ? c >= 0 : c <= 0;
}

// Draws one arc and checks it against the rule: exact for whole ellipses,
// and away from the straight edges (within tol pixels) for slices.
void checkFilled(const xArc &arc, int mode, int size, double tol)
{
    Canvas c;
    c.width = c.height = size;
    c.hits.assign(size_t(size) * size, 0);
    canvas = &c;
    MemGC m(size, size, mode);
    // The call takes a pointer to a modifiable arc, so it gets a copy and the checks below use the
    // original.
    xArc copy = arc;
    miPolyFillArc(&m.draw, &m.gc, 1, &copy);
    EXPECT_LE(c.maxHits, 1);
    // 23040 is 360 * 64. From a full turn on, in either direction, the straight edges play no
    // part.
    const bool whole = arc.angle2 >= 23040 || arc.angle2 <= -23040;
    int wrong = 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            bool expect = ellipseIn(arc, x, y);
            if (expect && !whole) {
                const double X = 2.0 * x - 2 * arc.x - arc.width, Y = 2.0 * y - 2 * arc.y - arc.height;
                expect = edgeIn(arc, mode, X, Y);
                // The coordinates are doubled, so a tolerance of 0.25 pixels is 0.5 here.
                const double d = 2 * tol;
                bool sure = true;
                // The pixel is judged only if shifting it by the tolerance left, right, up and
                // down leaves the answer the same. Closer to an edge, rounding in the
                // floating-point rule could decide, and the pixel is skipped.
                for (auto [ex, ey] : { std::pair{ d, 0.0 }, { -d, 0.0 }, { 0.0, d }, { 0.0, -d } })
                    sure = sure && edgeIn(arc, mode, X + ex, Y + ey) == expect;
                if (!sure)
                    continue;
            }
            // The counter advances only on a mismatch, so at most five wrong pixels are reported
            // for each arc.
            if (c.at(x, y) != expect && wrong++ < 5)
                ADD_FAILURE() << "arc " << arc.x << "," << arc.y << " " << arc.width << "x" << arc.height << " "
                              << arc.angle1 << "+" << arc.angle2 << " mode " << mode << ": pixel " << x << "," << y
                              << " expected " << expect;
        }
}

TEST(MiFillArc, WholeEllipsesFollowThePixelCentreRule)
{
    // A fixed seed makes every run draw the same arcs, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; i++) {
        const int w = 1 + int(rng() % 60), h = 1 + int(rng() % 60);
        // The largest arc starts at 7 and is 60 wide, so it ends at 67, inside the canvas of 72.
        xArc a = { int16_t(3 + rng() % 5), int16_t(2 + rng() % 5), uint16_t(w), uint16_t(h), 0, 23040 };
        checkFilled(a, ArcPieSlice, 72, 0);
    }
    // Circles and one-pixel-wide arcs; a negative full turn is whole too.
    for (int d : { 1, 2, 3, 4, 7, 8, 31, 64, 101 }) {
        checkFilled(xArc{ 5, 5, uint16_t(d), uint16_t(d), 0, 23040 }, ArcChord, 112, 0);
        checkFilled(xArc{ 5, 5, 1, uint16_t(d), 0, -23040 }, ArcChord, 112, 0);
    }
}

// One pixel wide, the ellipse holds no pixel centre but its left end on
// the middle row: an odd height draws nothing, an even one that pixel.
TEST(MiFillArc, OnePixelWideArcsDrawWhatThePixelCentreRuleGives)
{
    // Height 8 must give the single pixel (4, 6), since 2 + 8 / 2 = 6; height 7 has no pixel row
    // through its centre and gives none.
    for (int h : { 7, 8, 1, 2 }) {
        Canvas c;
        c.width = c.height = 20;
        c.hits.assign(400, 0);
        canvas = &c;
        MemGC m(20, 20, ArcPieSlice);
        xArc a = { 4, 2, 1, uint16_t(h), 0, 23040 };
        miPolyFillArc(&m.draw, &m.gc, 1, &a);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20; x++)
                EXPECT_EQ(c.at(x, y), h % 2 == 0 && x == 4 && y == 2 + h / 2) << h << ": " << x << "," << y;
    }
}

TEST(MiFillArc, SlicesAndChordsFollowTheRuleAwayFromTheirEdges)
{
    std::mt19937 rng(11);
    const int angles[] = { 0, 2880, 5760, 8640, 11520, 17280, 23040 - 1, 1, 100, 5000 };
    for (int mode : { ArcChord, ArcPieSlice })
        for (int i = 0; i < 160; i++) {
            const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 70);
            const int a1 = i < 40 ? angles[i % 10] : int(rng() % 46080) - 23040;
            // The first 40 rounds pair every start angle in the list with the extents -2880, 0,
            // 5760 and 11519. The random extents stay below a full turn, so these arcs always have
            // edges.
            int a2 = i < 40 ? angles[(i / 10 + 3) % 10] - 11520 : int(rng() % 46079) - 23039;
            // An extent of zero has no area to compare, so a small slice takes its place.
            if (a2 == 0)
                a2 = 90;
            checkFilled(xArc{ 4, 4, uint16_t(w), uint16_t(h), int16_t(a1), int16_t(a2) }, mode, 80, 0.25);
        }
    // Larger ones, as drivers step them.
    for (int mode : { ArcChord, ArcPieSlice })
        for (auto [a1, a2] : { std::pair{ 700, 9000 }, { -3000, 20000 }, { 12000, -14000 }, { 100, 22000 } })
            checkFilled(xArc{ 5, 9, 290, 233, int16_t(a1), int16_t(a2) }, mode, 310, 0.25);
    // Quarter and half turns are exact: no tolerance.
    for (int mode : { ArcChord, ArcPieSlice })
        for (int a1 : { 0, 5760, 11520, 17280 })
            for (int a2 : { 5760, 11520, -5760, 17280 })
                for (int d : { 9, 10, 27 })
                    checkFilled(xArc{ 3, 3, uint16_t(d), uint16_t(d + 3), int16_t(a1), int16_t(a2) }, mode, 40, 0.01);
}

TEST(MiFillArc, HugeArcsSizeTheirSpansFromTheDrawable)
{
    // A circle of 60000 pixels whose edge crosses a small drawable, and a
    // 65535-wide ellipse: only the visible rows are stepped into spans.
    xArc circle = { -30000, 20, 60000, 60000, 0, 23040 };
    // The circle's centre is at (0, 30020) and its top at y = 20, so only a shallow cap at the
    // left of the drawable is visible.
    checkFilled(circle, ArcChord, 150, 0);
    xArc wide = { -32700, -100, 65535, 300, 0, 23040 };
    // This centre is at (67.5, 50), so the visible part is a middle piece of very wide rows.
    checkFilled(wide, ArcChord, 100, 0);
}

// The chip drivers' stepping of the set-up records, at drawable origin
// (dx, dy): spans left..right inclusive.
void stepEllipse(const xArc &arc, int dx, int dy, Canvas &out)
{
    ArcFillRec f;
    xArc a = arc;
    // The set-up gives positions for the arc alone; the drawable's origin is added to the centre
    // afterwards, as a second step.
    miFillArcSetup(&a, &f);
    f.centreX += dx;
    f.centreY += dy;
    int c = 0;
    // Each pass handles one row above the centre and its mirror image below, from the outermost
    // rows inwards. The half width c therefore only grows, and the error terms are updated by
    // additions alone.
    while (f.rowsLeft > 0) {
        f.fillError += f.rowStep;
        // Widens the row until the error is negative again; near the top of a flat ellipse this
        // can take many columns for one row.
        while (f.fillError >= 0) {
            c++;
            f.colStep -= f.colDecay;
            f.fillError += f.colStep;
        }
        f.rowsLeft--;
        f.rowStep -= f.rowDecay;
        int width = 2 * c + f.spanAdjust;
        // Equality means that the error was exactly zero before the last column was added: the
        // boundary runs through a pixel centre. The right end does not count then, so the span
        // loses one pixel.
        if (f.fillError == f.colStep && width > 1)
            width--;
        if (width > 0) {
            out.mark(f.centreX - c, f.centreY - f.rowsLeft, width);
            // When the sum is zero the lower row is centreY itself, which the upper half draws,
            // and marking it here would hit it twice. A single pixel exactly on the boundary is
            // the bottom tip, which the rule leaves out.
            if (f.rowsLeft + f.lowerAdjust != 0 && (width > 1 || f.fillError != f.colStep))
                out.mark(f.centreX - c, f.centreY + f.rowsLeft + f.lowerAdjust, width);
        }
    }
}

// Moves an edge by one row in integers. The whole step is taken each time and the error collects
// the fraction; once it drops to zero or below, one extra step is taken and the error refilled.
// With error 3, sub 2 and add 5 it goes 1, then -1, which becomes 4 with the extra step.
void stepEdge(ArcSliceEdgeRec &e)
{
    e.edgePos -= e.edgeStep;
    e.edgeError -= e.edgeErrorSub;
    if (e.edgeError <= 0) {
        e.edgePos -= e.edgeExtraStep;
        e.edgeError += e.edgeErrorAdd;
    }
}

// Draws what the edges leave of one row. Normally that is left..right, and nothing if they have
// crossed. Flipped, it is the two outer pieces: for a row of 10 pixels from 10 with left 16 and
// right 12, it marks 10..12 and 16..19.
void sliceRow(Canvas &out, int y, int x0, int width, int left, int right, bool flip)
{
    if (!flip) {
        if (right >= left)
            out.mark(left, y, right - left + 1);
        return;
    }
    if (right >= x0)
        out.mark(x0, y, right - x0 + 1);
    if (x0 + width - 1 >= left)
        out.mark(left, y, x0 + width - left);
}

void stepSlice(const xArc &arc, GCRecord *gc, int dx, int dy, Canvas &out)
{
    ArcFillRec f;
    ArcFillSliceRec s;
    xArc a = arc;
    miFillArcSetup(&a, &f);
    miFillArcSliceSetup(&a, &s, gc);
    f.centreX += dx;
    f.centreY += dy;
    // Edge positions are x coordinates, so they take dx only; the rows are counted from the
    // centre, which has dy already.
    s.edge1.edgePos += dx;
    s.edge2.edgePos += dx;
    int c = 0;
    while (f.rowsLeft > 0) {
        f.fillError += f.rowStep;
        while (f.fillError >= 0) {
            c++;
            f.colStep -= f.colDecay;
            f.fillError += f.colStep;
        }
        f.rowsLeft--;
        f.rowStep -= f.rowDecay;
        int width = 2 * c + f.spanAdjust;
        if (f.fillError == f.colStep && width > 1)
            width--;
        // Stepped on every row, also on those the slice does not draw, because each position
        // builds on the one before it.
        stepEdge(s.edge1);
        stepEdge(s.edge2);
        const int r = f.rowsLeft, x0 = f.centreX - c;
        // The top and bottom halves have their own row ranges, both counted as distances from the
        // centre.
        if (s.topFirstRow <= r && r <= s.topLastRow) {
            int left = x0, right = x0 + width - 1;
            // Above the centre edge1 limits the right end and edge2 the left.
            if (s.edge1Top)
                right = std::min(right, s.edge1.edgePos);
            if (s.edge2Top)
                left = std::max(left, s.edge2.edgePos);
            sliceRow(out, f.centreY - r, x0, width, left, right, s.flipTop);
        }
        if (s.bottomFirstRow <= r && r <= s.bottomLastRow) {
            int left = x0, right = x0 + width - 1;
            // Below the centre the roles are exchanged: edge1 limits the left end and edge2 the
            // right.
            if (!s.edge1Top)
                left = std::max(left, s.edge1.edgePos);
            if (!s.edge2Top)
                right = std::min(right, s.edge2.edgePos);
            sliceRow(out, f.centreY + r + f.lowerAdjust, x0, width, left, right, s.flipBottom);
        }
    }
}

// The stepped records give miPolyFillArc's pixels for the sizes drivers
// step: circles of any size and both sides up to 800.
TEST(MiFillArc, DriverSteppingGivesTheSamePixels)
{
    std::mt19937 rng(5);
    std::vector<std::pair<int, int>> sizes = { { 1, 1 }, { 1, 7 }, { 2, 2 }, { 800, 800 }, { 800, 799 },
                                               { 799, 800 }, { 1, 800 }, { 800, 1 }, { 3000, 3000 },
                                               { 12001, 12001 } };
    for (int i = 0; i < 30; i++)
        sizes.push_back({ 1 + int(rng() % 800), 1 + int(rng() % 800) });
    for (int i = 0; i < 4; i++) {
        const int d = 1 + int(rng() % 20000);
        sizes.push_back({ d, d });
    }
    // Uneven offsets that differ in x and y, so mixing up the two or leaving one out shows in the
    // result.
    const int dx = 37, dy = 11;
    for (auto [w, h] : sizes)
        for (int k = 0; k < 6; k++) {
            // Round 0 is the whole ellipse, round 1 a quarter turn from a random start, and the
            // others are random in both angles.
            const int a1 = k == 0 ? 0 : int(rng() % 46080) - 23040;
            const int a2 = k == 0 ? 23040 : (k == 1 ? 5760 : int(rng() % 46079) - 23039);
            for (int mode : { ArcChord, ArcPieSlice }) {
                xArc arc = { 100, 50, uint16_t(w), uint16_t(h), int16_t(a1), int16_t(a2 ? a2 : 1) };
                Canvas mi, stepped;
                canvas = &mi;
                // A drawable larger than any of these arcs, so nothing is clipped on the right or
                // below; the stepping code does not clip. The canvases keep runs only, as counts
                // per pixel would need about a billion entries.
                MemGC m(32767, 32767, mode);
                xArc moved = arc;
                // Here the arc is moved before the call, while the stepped version moves the
                // finished records. Both ways must lead to the same pixels.
                moved.x = int16_t(arc.x + dx);
                moved.y = int16_t(arc.y + dy);
                miPolyFillArc(&m.draw, &m.gc, 1, &moved);
                if (arc.angle2 >= 23040 || arc.angle2 <= -23040)
                    stepEllipse(arc, dx, dy, stepped);
                else
                    stepSlice(arc, &m.gc, dx, dy, stepped);
                // Stops at the first difference, because two maps of thousands of rows are printed
                // when it fails.
                ASSERT_EQ(mi.merged(), stepped.merged())
                    << w << "x" << h << " " << arc.angle1 << "+" << arc.angle2 << " mode " << mode;
            }
        }
}

} // namespace

namespace {

struct Drawn {
    int size;
    std::vector<int> hits;
    int maxHits = 0;
};

// Line width 0 goes to the thin-line code and any other to the wide one. The result is copied out,
// so it outlives the local canvas.
Drawn drawThin(const xArc &arc, int size, int lineStyle = LineSolid, int lineWidth = 0)
{
    Canvas c;
    c.width = c.height = size;
    c.hits.assign(size_t(size) * size, 0);
    canvas = &c;
    MemGC m(size, size, ArcPieSlice);
    // Static because the GC keeps only a pointer to the list: 3 on, 2 off.
    static uint8_t dashes[2] = { 3, 2 };
    m.gc.lineStyle = uint32_t(lineStyle);
    m.gc.lineWidth = uint16_t(lineWidth);
    m.gc.dash = dashes;
    m.gc.numInDashList = 2;
    xArc copy = arc;
    if (lineWidth)
        miPolyArc(&m.draw, &m.gc, 1, &copy);
    else
        miZeroPolyArc(&m.draw, &m.gc, 1, &copy);
    return Drawn{ size, c.hits, c.maxHits };
}

// 8-connected, and separating the centre from the canvas border.
void expectClosedCurve(const Drawn &d, int cx, int cy)
{
    const int n = d.size;
    // Positions outside the canvas count as unset, so the neighbour loops need no checks of their
    // own.
    auto on = [&](int x, int y) { return x >= 0 && y >= 0 && x < n && y < n && d.hits[size_t(y) * n + x]; };
    std::vector<char> seen(size_t(n) * n, 0);
    std::vector<std::pair<int, int>> todo;
    int total = 0;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            if (on(x, y)) {
                total++;
                // Only the first set pixel becomes the start; if the curve is one piece, all
                // others are reached from it.
                if (todo.empty())
                    todo.push_back({ x, y }), seen[size_t(y) * n + x] = 1;
            }
    int reached = 0;
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        reached++;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                if (on(x + dx, y + dy) && !seen[size_t(y + dy) * n + x + dx]) {
                    seen[size_t(y + dy) * n + x + dx] = 1;
                    todo.push_back({ x + dx, y + dy });
                }
    }
    // An empty canvas passes this with 0 equal to 0, but the flood below then escapes and reports
    // it.
    EXPECT_EQ(reached, total) << "not 8-connected";
    // A 4-connected flood from the centre stays inside.
    std::fill(seen.begin(), seen.end(), 0);
    // The flood moves in four directions only. A thin curve may be joined just by corners, and
    // diagonal moves would slip through between two such pixels.
    todo = { { cx, cy } };
    bool escaped = false;
    while (!todo.empty() && !escaped) {
        auto [x, y] = todo.back();
        todo.pop_back();
        // Tested before the neighbours are looked at, so their positions are always inside the
        // canvas.
        if (x <= 0 || y <= 0 || x >= n - 1 || y >= n - 1) {
            escaped = true;
            break;
        }
        for (auto [dx, dy] : { std::pair{ 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } }) {
            const int X = x + dx, Y = y + dy;
            if (!on(X, Y) && !seen[size_t(Y) * n + X]) {
                seen[size_t(Y) * n + X] = 1;
                todo.push_back({ X, Y });
            }
        }
    }
    EXPECT_FALSE(escaped) << "not closed";
}

TEST(MiZeroArc, ThinCirclesAreClosedConnectedAndSymmetric)
{
    for (int dsize : { 3, 4, 5, 8, 13, 20, 41, 64, 99 }) {
        const int n = dsize + 10;
        Drawn d = drawThin(xArc{ 5, 5, uint16_t(dsize), uint16_t(dsize), 0, 23040 }, n);
        EXPECT_LE(d.maxHits, 1);
        // Mirror images about both axes and the diagonal.
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                // For a diameter of 8 the columns 5 and 13 are a pair. The sum 10 + d equals n, so
                // column 0 mirrors to n, one past the canvas, which is why the range is checked
                // below.
                const int mx = 2 * 5 + dsize - x, my = 2 * 5 + dsize - y;
                const bool v = d.hits[size_t(y) * n + x];
                if (mx >= 0 && mx < n) {
                    EXPECT_EQ(v, bool(d.hits[size_t(y) * n + mx])) << dsize << ": " << x << "," << y;
                }
                if (my >= 0 && my < n) {
                    EXPECT_EQ(v, bool(d.hits[size_t(my) * n + x])) << dsize << ": " << x << "," << y;
                }
                // Exchanging x and y is a mirror at the diagonal, since the circle's box starts at
                // 5 in both directions.
                EXPECT_EQ(v, bool(d.hits[size_t(x) * n + y])) << dsize << ": " << x << "," << y;
            }
        // The path's box: columns and rows 5 .. 5 + d.
        int lo = n, hi = -1;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                if (d.hits[size_t(y) * n + x]) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
        EXPECT_EQ(lo, 5);
        // The outline runs through the pixel centres from 5 to 5 + d, so it covers d + 1 columns,
        // one more than the filled circle.
        EXPECT_EQ(hi, 5 + dsize);
        if (dsize >= 3)
            expectClosedCurve(d, 5 + dsize / 2, 5 + dsize / 2);
    }
    // Ellipses are closed too.
    for (auto [w, h] : { std::pair{ 30, 7 }, { 5, 40 }, { 61, 33 } }) {
        Drawn d = drawThin(xArc{ 4, 4, uint16_t(w), uint16_t(h), 0, -23040 }, 70);
        EXPECT_LE(d.maxHits, 1);
        expectClosedCurve(d, 4 + w / 2, 4 + h / 2);
    }
}

TEST(MiZeroArc, PartialAndDashedArcsArePartsOfTheOutline)
{
    const xArc whole = { 3, 3, 50, 36, 0, 23040 };
    Drawn full = drawThin(whole, 60);
    int fullCount = 0;
    for (int v : full.hits)
        fullCount += v;
    // Quarters add up to the whole outline, each pixel once or on a seam.
    std::vector<int> sum(full.hits.size(), 0);
    for (int q = 0; q < 4; q++) {
        Drawn part = drawThin(xArc{ 3, 3, 50, 36, int16_t(q * 5760), 5760 }, 60);
        EXPECT_LE(part.maxHits, 1);
        for (size_t i = 0; i < sum.size(); i++) {
            // A part may not set a pixel that the whole outline lacks.
            EXPECT_TRUE(!part.hits[i] || full.hits[i]);
            sum[i] += part.hits[i];
        }
    }
    // Compared as set or not set, because a pixel where two quarters meet may be counted twice.
    for (size_t i = 0; i < sum.size(); i++)
        EXPECT_EQ(bool(sum[i]), bool(full.hits[i])) << i;
    // A clockwise extent draws the same pixels as the other end's
    // counter-clockwise one.
    Drawn ccw = drawThin(xArc{ 3, 3, 50, 36, 1000, 7000 }, 60), cw = drawThin(xArc{ 3, 3, 50, 36, 8000, -7000 }, 60);
    // The first arc runs from 1000 to 1000 + 7000 = 8000, the second from 8000 back to 1000.
    EXPECT_EQ(ccw.hits, cw.hits);
    // Dashes 3 on, 2 off: three fifths of the path, within one dash.
    Drawn dashed = drawThin(whole, 60, LineOnOffDash);
    int dashCount = 0;
    for (size_t i = 0; i < dashed.hits.size(); i++) {
        EXPECT_TRUE(!dashed.hits[i] || full.hits[i]);
        dashCount += dashed.hits[i];
    }
    EXPECT_NEAR(dashCount, fullCount * 3 / 5, 3);
}

} // namespace

namespace {

// Wide circles are the ring between radii r - lw/2 and r + lw/2; centres
// within tol of either circle may go either way (floating point).
TEST(MiWideArc, CirclesAreTheirRingAndJoinedArcsDrawEachPixelOnce)
{
    const double tol = 1e-6;
    // In the pair 50 and 51 the line is wider than the circle, so the inner radius is -0.5 and the
    // hole closes.
    for (auto [d, lw] : { std::pair{ 40, 1 }, { 40, 6 }, { 31, 7 }, { 50, 51 }, { 20, 3 } }) {
        // The origin leaves about 10 pixels free around the band. For 40 and 6 it is 13, the
        // centre 33 and the outer radius 23, so the band starts at 10 and ends at 56 in a canvas
        // of 66.
        const int n = d + lw + 20, o = 10 + lw / 2;
        const xArc whole = { int16_t(o), int16_t(o), uint16_t(d), uint16_t(d), 0, 23040 };
        Drawn ring = drawThin(whole, n, LineSolid, lw);
        EXPECT_LE(ring.maxHits, 1);
        const double c = o + d / 2.0, ro = (d + lw) / 2.0, ri = (d - lw) / 2.0;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const double r = hypot(x - c, y - c);
                if (fabs(r - ro) < tol || fabs(r - ri) < tol)
                    continue;
                EXPECT_EQ(bool(ring.hits[size_t(y) * n + x]), r < ro && r > ri) << d << "/" << lw << ": " << x << "," << y;
            }
        // Two halves in one request: the same ring, nothing twice.
        Canvas cv;
        cv.width = cv.height = n;
        cv.hits.assign(size_t(n) * n, 0);
        canvas = &cv;
        MemGC m(n, n, ArcPieSlice);
        m.gc.lineWidth = uint16_t(lw);
        // Both halves go into a single call, since drawing each pixel only once is promised within
        // a request, not between two.
        xArc halves[2] = { { int16_t(o), int16_t(o), uint16_t(d), uint16_t(d), 0, 11520 },
                           { int16_t(o), int16_t(o), uint16_t(d), uint16_t(d), 11520, 11520 } };
        miPolyArc(&m.draw, &m.gc, 2, halves);
        EXPECT_LE(cv.maxHits, 1);
        int differ = 0;
        for (size_t i = 0; i < cv.hits.size(); i++)
            differ += bool(cv.hits[i]) != bool(ring.hits[i]);
        // Only pixels on the seam row may differ.
        EXPECT_LE(differ, 2 * lw + 2) << d << "/" << lw;
    }
}

TEST(MiWideArc, DashedArcsArePartsOfTheBand)
{
    const xArc a = { 10, 10, 60, 40, 1000, 17000 };
    Drawn solid = drawThin(a, 90, LineSolid, 5), dashed = drawThin(a, 90, LineOnOffDash, 5);
    int s = 0, on = 0;
    for (size_t i = 0; i < solid.hits.size(); i++) {
        EXPECT_TRUE(!dashed.hits[i] || solid.hits[i]) << i;
        s += solid.hits[i];
        on += dashed.hits[i];
    }
    EXPECT_LE(dashed.maxHits, 1);
    // The dash pattern covers three fifths of the path. The bounds of two and four fifths leave
    // room for dashes cut across a band 5 pixels wide and for the ends of the arc.
    EXPECT_GT(on, s * 2 / 5);
    EXPECT_LT(on, s * 4 / 5);
    // Zero-width through miPolyArc is the thin outline.
    Drawn thin = drawThin(a, 90), viaPolyArc = drawThin(a, 90, LineSolid, 0);
    EXPECT_EQ(thin.hits, viaPolyArc.hits);
}

} // namespace
