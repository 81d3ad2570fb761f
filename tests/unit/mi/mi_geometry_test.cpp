// Polygons, wide and dashed lines and patterned thin lines of mi.ddx over a
// memory-backed GC: FillSpans adds the drawable's position, clips to a
// region and counts hits and the foreground per pixel. The results are
// compared with rasterisers written here from the protocol's rules.
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "vantor/mi.h"

namespace {

constexpr int W = 96, H = 80;

// The spans end up here: hits counts how often a pixel was painted, so a double painting shows,
// and pixel keeps the last foreground, which tells dash colours apart.
struct Canvas {
    int hits[H][W];
    uint32_t pixel[H][W];
};

Canvas canvas;
// A test that sets this gives the region to TearDown, which destroys it. SetUp only nulls the
// pointer, so it must not be called again while a region is held.
RegionRecord *clip = nullptr; // screen coordinates; null: the whole canvas
bool spansLeftDrawable = false;

// The one drawing operation the fixture's GC has. Points come relative to the drawable; the colour
// is read from the GC at each call, so a routine that switches fgPixel between dashes leaves its
// two colours in canvas.pixel.
void memFillSpans(DrawableHeader *pDraw, GCRecord *pGC, int n, xPoint *pts, int *widths, int)
{
    for (int i = 0; i < n; i++)
        for (int k = 0; k < widths[i]; k++) {
            const int dx = pts[i].x + k, dy = pts[i].y;
            // Tested before the canvas and the clip, so a span that strays outside the drawable is
            // noted even if none of it would be stored.
            if (dx < 0 || dy < 0 || dx >= pDraw->width || dy >= pDraw->height)
                spansLeftDrawable = true;
            const int x = dx + pDraw->x, y = dy + pDraw->y;
            BoxRecord box;
            if (x < 0 || y < 0 || x >= W || y >= H)
                continue;
            if (clip && !miRegionContainsPoint(clip, x, y, &box))
                continue;
            canvas.hits[y][x]++;
            canvas.pixel[y][x] = pGC->fgPixel;
        }
}

void noValidate(GCRecord *, unsigned long, DrawableHeader *) {}

constinit GCFuncs funcs = { .ValidateGC = noValidate, .ChangeGC = nullptr, .CopyGC = nullptr, .DestroyGC = nullptr,
                            .ChangeClip = nullptr, .DestroyClip = nullptr, .CopyClip = nullptr,
                            .devPrivate = { nullptr } };

// Four on, two off, a period of 6: the phases worked out modulo 6 in the thin line tests depend on
// it.
uint8_t dash42[2] = { 4, 2 };

class MiGeometry : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&canvas, 0, sizeof canvas);
        memset(&gc, 0, sizeof gc);
        memset(&ops, 0, sizeof ops);
        ops.FillSpans = memFillSpans;
        gc.ops = &ops;
        gc.funcs = &funcs;
        gc.fgPixel = 1;
        gc.bgPixel = 2;
        gc.dash = dash42;
        gc.numInDashList = 2;
        gc.capStyle = CapButt;
        memset(&draw, 0, sizeof draw);
        draw.type = DRAWABLE_WINDOW;
        draw.width = W;
        draw.height = H;
        clip = nullptr;
        spansLeftDrawable = false;
    }
    void TearDown() override
    {
        if (clip)
            miRegionDestroy(clip);
        clip = nullptr;
        EXPECT_FALSE(spansLeftDrawable);
    }
    GCRecord gc;
    GCOps ops;
    DrawableHeader draw;
};

// ---- Reference rasterisers, straight from the rules ----

// The pixel's centre, moved a little right and a littler down: the
// boundary rule of polygons and wide lines.
inline double cx(int x)
{
    // The shift settles ties: a horizontal line of width 5 at y 20 has edges at 17.5 and 22.5,
    // exactly through the centres of rows 17 and 22. With cy a little lower, row 17 falls inside
    // and row 22 outside, which leaves the five rows 17 to 21.
    return x + 0.5 + 1e-7;
}
inline double cy(int y)
{
    return y + 0.5 + 1e-9;
}

// Follows a ray from the point to the right and counts the edges it meets, with a sign for those
// going down or up. In the middle of the star, at about (48, 45), two edges lie to the right and
// both go down: 2 crossings are even, so outside, but a winding of 2 is inside.
bool inPolygon(const std::vector<xPoint> &p, double px, double py, bool winding)
{
    int crossings = 0, wind = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const xPoint a = p[i], b = p[(i + 1) % p.size()];
        // Taking each edge as half open counts a vertex shared by two edges once when the path
        // passes through it, and drops horizontal edges, whose b.y - a.y would be a zero divisor.
        if ((a.y <= py) == (b.y <= py))
            continue;
        const double x = a.x + (py - a.y) * (b.x - a.x) / double(b.y - a.y);
        if (x > px) {
            crossings++;
            wind += b.y > a.y ? 1 : -1;
        }
    }
    return winding ? wind != 0 : (crossings & 1) != 0;
}

struct V {
    double x, y;
};

// The point is inside if it lies on the same side of all edges, so the corners may come in either
// order. An edge of no length, or one whose line runs right through the point, has no vote, and if
// none votes the answer is no.
bool inConvex(const std::vector<V> &poly, double px, double py)
{
    int sign = 0;
    for (size_t i = 0; i < poly.size(); i++) {
        const V a = poly[i], b = poly[(i + 1) % poly.size()];
        const double c = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
        if (s == 0)
            continue;
        if (sign && s != sign)
            return false;
        sign = s;
    }
    return sign != 0;
}

// Ideal wide polyline: segment rectangles, caps, joins.
bool inWide(const std::vector<xPoint> &pts, int w, int cap, int join, double px, double py)
{
    const double r = w / 2.0;
    const size_t n = pts.size();
    // A path that returns to its first point has no caps but one more join there. The
    // there-and-back case with its three points counts as closed too.
    const bool closed = n > 2 && pts[0].x == pts[n - 1].x && pts[0].y == pts[n - 1].y;
    auto disc = [&](V c) { return (px - c.x) * (px - c.x) + (py - c.y) * (py - c.y) < r * r; };
    for (size_t i = 0; i + 1 < n; i++) {
        const V a = { double(pts[i].x), double(pts[i].y) }, b = { double(pts[i + 1].x), double(pts[i + 1].y) };
        // A zero length would make u not a number, so neighbouring points must differ; the wides
        // table keeps to that and the random test skips paths with repeats.
        const double len = hypot(b.x - a.x, b.y - a.y);
        const V u = { (b.x - a.x) / len, (b.y - a.y) / len }, nrm = { -u.y, u.x };
        const double along = (px - a.x) * u.x + (py - a.y) * u.y, perp = (px - a.x) * nrm.x + (py - a.y) * nrm.y;
        if (fabs(perp) < r && along > 0 && along < len)
            return true;
        const bool first = i == 0 && !closed, last = i + 2 == n && !closed;
        const bool beforeStart = first && along > -r && along <= 0, afterEnd = last && along >= len && along < len + r;
        if (cap == CapProjecting && fabs(perp) < r && (beforeStart || afterEnd))
            return true;
        if (cap == CapRound && ((first && disc(a)) || (last && disc(b))))
            return true;
        // The join at b with the next segment.
        if (i + 2 < n || closed) {
            // On the last segment of a closed path the next one is the first, from pts[0], which
            // equals b, to pts[1].
            const size_t j = i + 2 < n ? i + 1 : 0;
            const V c = { double(pts[j + 1].x), double(pts[j + 1].y) };
            const double len2 = hypot(c.x - b.x, c.y - b.y);
            const V u2 = { (c.x - b.x) / len2, (c.y - b.y) / len2 };
            // The sine of the turn, positive when the path bends clockwise on a screen whose y
            // grows downward. The gap opens on the other side, so s picks the outer corners: going
            // right and then down at (75, 15) with width 9 gives c1 = (75, 10.5) and c2 = (79.5,
            // 15), and the miter tip is (79.5, 10.5).
            const double turn = u.x * u2.y - u.y * u2.x;
            // Straight on there is no gap, and a path that doubles back has no outer side to fill;
            // only a round join adds something there, half a disc past the point.
            if (fabs(turn) < 1e-12 && (u.x * u2.x + u.y * u2.y > 0 || join != JoinRound))
                continue;
            if (join == JoinRound) {
                if (disc(b))
                    return true;
                continue;
            }
            const double s = turn > 0 ? -1 : 1;
            const V c1 = { b.x + s * r * -u.y, b.y + s * r * u.x }, c2 = { b.x + s * r * -u2.y, b.y + s * r * u2.x };
            // The angle between the two segments, 90 degrees for a square corner. The sharp turn
            // case has about 7.6 degrees, below the limit of 11, so its miter becomes a bevel.
            const double interior = acos(-(u.x * u2.x + u.y * u2.y)) * 180 / M_PI;
            if (join == JoinMiter && interior >= 11) {
                // Outer edges meet at the tip.
                const double t = ((c2.x - c1.x) * u2.y - (c2.y - c1.y) * u2.x) / (u.x * u2.y - u.y * u2.x);
                const V tip = { c1.x + t * u.x, c1.y + t * u.y };
                if (inConvex({ b, c1, tip, c2 }, px, py))
                    return true;
            } else if (inConvex({ b, c1, c2 }, px, py)) {
                return true;
            }
        }
    }
    return false;
}

// Compares coverage, not colour. Painting a pixel twice is an error whatever the tolerance; with a
// tolerance of 2 the first two wrong pixels pass silently and each further one is reported.
void expectCanvas(const char *what, const std::function<bool(int, int)> &want, int tolerated = 0)
{
    int wrong = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            EXPECT_LE(canvas.hits[y][x], 1) << what << " drawn twice at " << x << "," << y;
            if ((canvas.hits[y][x] != 0) != want(x, y) && ++wrong > tolerated)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " drawn " << canvas.hits[y][x];
        }
}

// ---- Polygons ----

struct PolyCase {
    const char *name;
    std::vector<xPoint> pts;
};

const std::vector<PolyCase> polygons = {
    { "triangle", { { 5, 5 }, { 60, 12 }, { 20, 70 } } },
    { "rectangle on pixel edges", { { 10, 10 }, { 30, 10 }, { 30, 20 }, { 10, 20 } } },
    { "concave arrow", { { 10, 10 }, { 80, 40 }, { 10, 70 }, { 35, 40 } } },
    { "star (self-crossing)", { { 48, 2 }, { 62, 75 }, { 5, 28 }, { 90, 28 }, { 33, 75 } } },
    { "thin sliver", { { 0, 0 }, { 95, 1 }, { 95, 2 } } },
    { "bow tie", { { 10, 10 }, { 70, 60 }, { 70, 10 }, { 10, 60 } } },
    { "spiral overlap",
      { { 10, 10 }, { 80, 10 }, { 80, 70 }, { 20, 70 }, { 20, 20 }, { 70, 20 }, { 70, 60 }, { 30, 60 }, { 30, 10 } } },
    { "leaves the drawable", { { -200, -300 }, { 300, 40 }, { -50, 32767 } } },
};

TEST_F(MiGeometry, PolygonsFollowThePixelCentreRule)
{
    // The shape is passed as each of the three kinds whatever the polygon really is, even Convex
    // for the star: the expected pixels come from the points and the rule alone.
    for (const auto &c : polygons)
        for (int rule : { EvenOddRule, WindingRule })
            for (int shape : { Complex, Nonconvex, Convex }) {
                SetUp();
                gc.fillRule = uint32_t(rule);
                std::vector<xPoint> pts = c.pts;
                miFillPolygon(&draw, &gc, shape, CoordModeOrigin, int(pts.size()), pts.data());
                SCOPED_TRACE(std::string(c.name) + (rule ? " winding" : " even-odd"));
                expectCanvas(c.name, [&](int x, int y) { return inPolygon(c.pts, cx(x), cy(y), rule == WindingRule); });
            }
}

TEST_F(MiGeometry, PolygonRelativePointsAndWindowOffsetAndClip)
{
    // Window at (7, 9) on the canvas, clip of two boxes.
    draw.x = 7;
    draw.y = 9;
    draw.width = 60;
    draw.height = 50;
    xRectangle rects[2] = { { 7, 9, 20, 50 }, { 40, 20, 30, 10 } };
    clip = miRegionFromRects(2, rects, CT_UNSORTED);
    std::vector<xPoint> abs = { { 2, 3 }, { 58, 8 }, { 40, 49 }, { 5, 30 } };
    // The first point stays absolute and each later one is a difference: (58, 8) after (2, 3)
    // becomes (56, 5).
    std::vector<xPoint> rel = { abs[0] };
    for (size_t i = 1; i < abs.size(); i++)
        rel.push_back({ int16_t(abs[i].x - abs[i - 1].x), int16_t(abs[i].y - abs[i - 1].y) });
    miFillPolygon(&draw, &gc, Convex, CoordModePrevious, int(rel.size()), rel.data());
    BoxRecord box;
    expectCanvas("offset polygon", [&](int x, int y) {
        return x >= 7 && y >= 9 && x < 67 && y < 59 && miRegionContainsPoint(clip, x, y, &box) &&
               inPolygon(abs, cx(x - 7), cy(y - 9), false);
    });
}

// ---- Wide lines ----

struct WideCase {
    const char *name;
    std::vector<xPoint> pts;
    int width;
};

const std::vector<WideCase> wides = {
    { "horizontal odd", { { 10, 20 }, { 60, 20 } }, 5 },
    { "vertical even", { { 30, 5 }, { 30, 70 } }, 6 },
    { "diagonal", { { 8, 8 }, { 70, 50 } }, 7 },
    { "zigzag", { { 10, 60 }, { 30, 20 }, { 50, 60 }, { 70, 20 }, { 88, 55 } }, 6 },
    { "right angles", { { 15, 15 }, { 75, 15 }, { 75, 65 }, { 15, 65 } }, 9 },
    { "closed", { { 20, 20 }, { 70, 25 }, { 40, 65 }, { 20, 20 } }, 8 },
    { "sharp turn", { { 10, 30 }, { 85, 35 }, { 10, 40 } }, 5 },
    { "there and back", { { 20, 30 }, { 70, 50 }, { 20, 30 } }, 6 },
    { "one pixel wide", { { 3, 3 }, { 90, 41 }, { 12, 77 } }, 1 },
};

TEST_F(MiGeometry, WideLinesMatchTheIdealOutline)
{
    for (const auto &c : wides)
        for (int cap : { CapButt, CapRound, CapProjecting })
            for (int join : { JoinMiter, JoinRound, JoinBevel }) {
                SetUp();
                gc.lineWidth = uint16_t(c.width);
                gc.capStyle = uint32_t(cap);
                gc.joinStyle = uint32_t(join);
                std::vector<xPoint> pts = c.pts;
                miWideLine(&draw, &gc, CoordModeOrigin, int(pts.size()), pts.data());
                SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(cap) + " join " + std::to_string(join));
                // Bevel chords are floating point: a pixel whose centre lies
                // within 1e-6 of one may go either way.
                expectCanvas(c.name, [&](int x, int y) { return inWide(c.pts, c.width, cap, join, cx(x), cy(y)); },
                             join == JoinBevel ? 2 : 0);
            }
}

TEST_F(MiGeometry, RandomPathsMatchTheRasterisers)
{
    // A fixed seed makes each run draw the same paths. rnd drops the low 8 bits because the low
    // bits of such a generator repeat after short periods.
    uint32_t seed = 12345;
    auto rnd = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    for (int round = 0; round < 300; round++) {
        SetUp();
        std::vector<xPoint> pts;
        const int n = 2 + rnd(4);
        // x runs from -10 to 105 and y from -10 to 89, so paths can cross the canvas edge. Braces
        // evaluate from left to right, which keeps the order of the random numbers the same under
        // each compiler.
        for (int i = 0; i < n; i++)
            pts.push_back({ int16_t(rnd(W + 20) - 10), int16_t(rnd(H + 20) - 10) });
        bool repeats = false;
        for (int i = 0; i + 1 < n; i++)
            repeats |= pts[i].x == pts[i + 1].x && pts[i].y == pts[i + 1].y;
        if (repeats)
            continue;
        if (round % 3 == 0) {
            gc.fillRule = uint32_t(rnd(2));
            pts.push_back({ int16_t(rnd(W)), int16_t(rnd(H)) });
            miFillPolygon(&draw, &gc, Complex, CoordModeOrigin, int(pts.size()), pts.data());
            expectCanvas("random polygon",
                         [&](int x, int y) { return inPolygon(pts, cx(x), cy(y), gc.fillRule == WindingRule); });
            continue;
        }
        // Caps start at 1 because value 0, CapNotLast, is left out; joins take 0 to 2.
        const int w = 1 + rnd(20), cap = 1 + rnd(3), join = rnd(3);
        gc.lineWidth = uint16_t(w);
        gc.capStyle = uint32_t(cap);
        gc.joinStyle = uint32_t(join);
        miWideLine(&draw, &gc, CoordModeOrigin, int(pts.size()), pts.data());
        SCOPED_TRACE("round " + std::to_string(round) + " width " + std::to_string(w) + " cap " +
                     std::to_string(cap) + " join " + std::to_string(join));
        expectCanvas("random line", [&](int x, int y) { return inWide(pts, w, cap, join, cx(x), cy(y)); },
                     join == JoinBevel ? 2 : 0);
        // Double dashes light the same pixels, each once.
        static Canvas solid;
        solid = canvas;
        memset(&canvas, 0, sizeof canvas);
        gc.lineStyle = LineDoubleDash;
        gc.dashOffset = uint16_t(rnd(7));
        miWideDash(&draw, &gc, CoordModeOrigin, int(pts.size()), pts.data());
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                EXPECT_EQ(canvas.hits[y][x], solid.hits[y][x] ? 1 : 0) << "double dash at " << x << "," << y;
    }
}

TEST_F(MiGeometry, DoubleDashesTileTheSolidLine)
{
    for (const auto &c : wides)
        for (int cap : { CapButt, CapRound, CapProjecting }) {
            SetUp();
            gc.lineWidth = uint16_t(c.width);
            gc.capStyle = uint32_t(cap);
            gc.joinStyle = JoinRound;
            std::vector<xPoint> pts = c.pts;
            miWideLine(&draw, &gc, CoordModeOrigin, int(pts.size()), pts.data());
            static Canvas solid;
            solid = canvas;
            memset(&canvas, 0, sizeof canvas);
            gc.lineStyle = LineDoubleDash;
            gc.dashOffset = 3;
            miWideDash(&draw, &gc, CoordModeOrigin, int(pts.size()), pts.data());
            int fg = 0, bg = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    ASSERT_LE(canvas.hits[y][x], 1) << c.name << " " << x << "," << y;
                    EXPECT_EQ(canvas.hits[y][x], solid.hits[y][x]) << c.name << " cap " << cap << " " << x << "," << y;
                    fg += canvas.hits[y][x] && canvas.pixel[y][x] == 1;
                    bg += canvas.hits[y][x] && canvas.pixel[y][x] == 2;
                }
            EXPECT_GT(fg, 0);
            EXPECT_GT(bg, 0);
            // Background dashes can only reach memFillSpans through fgPixel, so miWideDash has to
            // set it for them and restore it.
            EXPECT_EQ(gc.fgPixel, 1u); // put back
            // On-off dashes with butt caps: the foreground part, nothing else.
            static Canvas dd;
            dd = canvas;
            memset(&canvas, 0, sizeof canvas);
            gc.lineStyle = LineOnOffDash;
            gc.capStyle = CapButt;
            miWideDash(&draw, &gc, CoordModeOrigin, int(pts.size()), pts.data());
            // With other caps dd also holds the extra pixels at the line's ends, which butt dashes
            // don't draw, so the two can't be compared.
            if (cap != CapButt)
                continue;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    EXPECT_EQ(canvas.hits[y][x] != 0, dd.hits[y][x] && dd.pixel[y][x] == 1)
                        << c.name << " " << x << "," << y;
                }
        }
}

TEST_F(MiGeometry, CoincidentPointsFollowTheCapStyle)
{
    xPoint p[2] = { { 40, 40 }, { 40, 40 } };
    gc.lineWidth = 6;
    gc.capStyle = CapButt;
    miWideLine(&draw, &gc, CoordModeOrigin, 2, p);
    expectCanvas("butt dot", [](int, int) { return false; });
    gc.capStyle = CapProjecting;
    // The butt dot leaves the canvas empty, so it needs no clearing first. The square reaches 3 to
    // each side of 40: pixels 37 to 42.
    miWideLine(&draw, &gc, CoordModeOrigin, 2, p);
    expectCanvas("square dot", [](int x, int y) { return x >= 37 && x < 43 && y >= 37 && y < 43; });
    memset(&canvas, 0, sizeof canvas);
    gc.capStyle = CapRound;
    miWideLine(&draw, &gc, CoordModeOrigin, 2, p);
    expectCanvas("round dot", [](int x, int y) { return hypot(cx(x) - 40, cy(y) - 40) < 3; });
}

TEST_F(MiGeometry, HugeWidthsAndFarCoordinatesStayInTheDrawable)
{
    xPoint p[3] = { { -32768, -32768 }, { 32767, 100 }, { -32768, 32767 } };
    // Half of this width is 32767.5, so the band is expected to cover the whole canvas with each
    // join style, and each pixel must still be painted only once.
    gc.lineWidth = 65535;
    for (int join : { JoinMiter, JoinRound, JoinBevel }) {
        gc.joinStyle = uint32_t(join);
        memset(&canvas, 0, sizeof canvas);
        miWideLine(&draw, &gc, CoordModeOrigin, 3, p);
        expectCanvas("huge", [](int, int) { return true; });
    }
    // The middle of the segment, at about x 0, is at y 11, so width 3 covers about 9.5 to 12.5 and
    // row 11, centre 11.5, is lit right across. Both dash colours count.
    xSegment s = { -32768, 10, 32767, 12 };
    gc.lineWidth = 3;
    gc.lineStyle = LineDoubleDash;
    memset(&canvas, 0, sizeof canvas);
    miPolySegment(&draw, &gc, 1, &s);
    int drawn = 0;
    for (int x = 0; x < W; x++)
        drawn += canvas.hits[11][x];
    EXPECT_EQ(drawn, W);
}

// ---- Thin patterned and dashed lines ----

// The base module's thin-line path: error 2 minor - major, minor step when
// it is >= 0, len pixels.
std::vector<std::pair<int, int>> bresenham(int x1, int y1, int x2, int y2, int len)
{
    std::vector<std::pair<int, int>> out;
    const int adx = abs(x2 - x1), ady = abs(y2 - y1), sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
    const bool xm = adx > ady;
    const int major = xm ? adx : ady, minor = xm ? ady : adx;
    // From (0, 0) to (4, 2) the error starts at 2 * 2 - 4 = 0 and four pixels are (0, 0), (1, 1),
    // (2, 1), (3, 2): an error of 0 already takes the minor step. The caller's len decides whether
    // the end point is included.
    int e = 2 * minor - major, x = x1, y = y1;
    for (int k = 0; k < len; k++) {
        out.push_back({ x, y });
        if (e >= 0) {
            (xm ? y : x) += xm ? sy : sx;
            e += 2 * minor - 2 * major;
        } else {
            e += 2 * minor;
        }
        (xm ? x : y) += xm ? sx : sy;
    }
    (void)major;
    return out;
}

TEST_F(MiGeometry, ThinLinesLightTheBaseModulePixels)
{
    std::vector<xPoint> pts = { { 5, 5 }, { 90, 30 }, { 60, 75 }, { 60, 10 }, { 3, 50 }, { 40, 40 } };
    // Expected: each line without its end, then the last point; the dash
    // colour one per pixel along the whole polyline.
    std::vector<std::pair<int, int>> path;
    for (size_t i = 0; i + 1 < pts.size(); i++) {
        // The length is the major distance, which leaves out the end point: the next line starts
        // there, so a corner isn't lit twice.
        auto l = bresenham(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y,
                           std::max(abs(pts[i + 1].x - pts[i].x), abs(pts[i + 1].y - pts[i].y)));
        path.insert(path.end(), l.begin(), l.end());
    }
    path.push_back({ pts.back().x, pts.back().y });
    for (int style : { LineSolid, LineOnOffDash, LineDoubleDash })
        for (int fill : { FillSolid, FillTiled, FillStippled }) {
            SetUp();
            gc.lineStyle = uint32_t(style);
            gc.fillStyle = uint32_t(fill);
            gc.dashOffset = 1;
            if (style == LineSolid)
                miZeroLine(&draw, &gc, CoordModeOrigin, int(pts.size()), pts.data());
            else
                miZeroDashLine(&draw, &gc, CoordModeOrigin, int(pts.size()), pts.data());
            Canvas want{};
            for (size_t k = 0; k < path.size(); k++) {
                // Pixels 0 to 2 have phases 1 to 3 and are on, 3 and 4 are off, 5 starts the next
                // dash. k runs on over corners, so the dashes do too.
                const int phase = int((k + 1) % 6); // dash offset 1 into {4, 2}
                const bool odd = phase >= 4;
                if (style == LineOnOffDash && odd)
                    continue;
                want.hits[path[k].second][path[k].first]++;
                // Odd dashes take the background in solid and stippled fills; a tiled fill keeps
                // the pixel at 1 for both.
                want.pixel[path[k].second][path[k].first] =
                    style == LineDoubleDash && odd && fill != FillTiled ? 2 : 1;
            }
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    EXPECT_EQ(canvas.hits[y][x], want.hits[y][x]) << style << "/" << fill << " at " << x << "," << y;
                    // The path crosses itself, as the vertical line at x 60 does with the first
                    // line, and such a pixel may get two colours, so colours are compared only
                    // where it was lit once.
                    if (want.hits[y][x] == 1 && canvas.hits[y][x] == 1) {
                        EXPECT_EQ(canvas.pixel[y][x], want.pixel[y][x]) << x << "," << y;
                    }
                }
        }
}

TEST_F(MiGeometry, ThinSegmentsRestartTheirDashesAndClip)
{
    draw.x = 10;
    draw.y = 4;
    draw.width = 70;
    draw.height = 60;
    xRectangle rects[3] = { { 10, 4, 30, 20 }, { 50, 4, 20, 60 }, { 10, 40, 70, 5 } };
    clip = miRegionFromRects(3, rects, CT_UNSORTED);
    xSegment segs[2] = { { 0, 0, 69, 59 }, { 69, 0, 0, 45 } };
    gc.lineStyle = LineOnOffDash;
    gc.capStyle = CapButt;
    miPolySegment(&draw, &gc, 2, segs);
    Canvas want{};
    BoxRecord box;
    for (auto &s : segs) {
        // One more than the major distance, since a segment includes its last point: the first has
        // 69 + 1 = 70 pixels.
        auto l = bresenham(s.x1, s.y1, s.x2, s.y2, std::max(abs(s.x2 - s.x1), abs(s.y2 - s.y1)) + 1);
        for (size_t k = 0; k < l.size(); k++) {
            const int x = l[k].first + 10, y = l[k].second + 4;
            // k begins at 0 for each segment and also counts clipped pixels, so neither the
            // segment before nor the clip shifts the dashes.
            if (k % 6 < 4 && miRegionContainsPoint(clip, x, y, &box))
                want.hits[y][x]++;
        }
    }
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            EXPECT_EQ(canvas.hits[y][x], want.hits[y][x]) << x << "," << y;
}

} // namespace
