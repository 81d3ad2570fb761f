// Thin lines, segments and points through the whole chain (protocol-core
// GC, validation, pgcLine / pgcLineDash / pgcSegment / pgcSegmentDash /
// pgcPolyPoint, the loaded renderer) into pixmaps and the root window at
// 8, 16 and 32 bits per pixel, against a per-pixel model written from the
// protocol's rules: the Bresenham path (e = 2 minor - major, a tie takes
// the minor step, 45 degrees is Y major), joints drawn once, the last
// point unless CapNotLast or a closed figure, dashes continuing along a
// polyline and restarting per segment. The function is XOR, so a pixel
// drawn twice shows up as not drawn.
#include <functional>

#include "fb_world.h"

#include "vantor/mi.h"

namespace fbtest {
namespace {

// Half-open like the clip boxes it stands for: the right and bottom edges are outside, and an
// empty box holds nothing.
struct Rect {
    int x, y, w, h;
    bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Visits the pixels of the line from (x1, y1) towards (x2, y2), count of
// them, with the position along the line.
void bresenham(int x1, int y1, int x2, int y2, long count, const std::function<void(int, int, long)> &visit)
{
    const long adx = std::labs(long(x2) - x1), ady = std::labs(long(y2) - y1);
    const int sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
    // A tie goes to Y, so the main axis of a 45 degree line is Y. The call to the cut in the
    // ClipLine test must choose its axis the same way.
    const bool yMajor = adx <= ady;
    const long major = yMajor ? ady : adx, minor = yMajor ? adx : ady;
    long e = 2 * minor - major;
    long x = x1, y = y1;
    // The pixel is visited before the step, so a count of 0 visits nothing and a count of 1 just
    // the start. From (3,3) to (7,5) e starts at 0 and a count of 5 visits (3,3), (4,4), (5,4),
    // (6,5) and (7,5).
    for (long k = 0; k < count; k++) {
        visit(int(x), int(y), k);
        const bool step = e >= 0;
        if (yMajor) {
            y += sy;
            if (step)
                x += sx;
        } else {
            x += sx;
            if (step)
                y += sy;
        }
        e += step ? 2 * minor - 2 * major : 2 * minor;
    }
}

// The number of steps from one end to the other, so one less than the pixels with both ends
// included: 4 for (3,3) to (7,5).
long majorDelta(int x1, int y1, int x2, int y2)
{
    return std::max(std::labs(long(x2) - x1), std::labs(long(y2) - y1));
}

// The dash a pixel at position pos (after the dash offset) falls in.
int dashAt(const std::vector<uint8_t> &dash, long pos)
{
    long total = 0;
    for (uint8_t d : dash)
        total += d;
    // The remainder is below the sum of the list, so the loop ends inside it. This needs a sum
    // above 0 and a position that isn't negative. With dashes 4 4, position 13 becomes 5 and falls
    // in dash 1.
    pos %= total;
    for (size_t i = 0;; i++) {
        if (pos < dash[i])
            return int(i);
        pos -= dash[i];
    }
}

// The settings of one drawing together with the pixels expected from it. makeGC gives the same
// settings to the real GC, so they have to be final before it is called, or the model and the
// drawing part ways.
struct Scene {
    int W, H;
    std::vector<Rect> clip; // empty: no client clip
    uint32_t fg, bg, pm, all;
    int lineStyle = LineSolid;
    int capStyle = CapButt;
    std::vector<uint8_t> dash{ 4, 4 };
    int dashOffset = 0;
    std::vector<uint32_t> model;

    // An empty list means no clip, but a list holding only empty boxes hides everything.
    bool visible(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= W || y >= H)
            return false;
        return clip.empty() || std::any_of(clip.begin(), clip.end(), [&](const Rect &c) { return c.holds(x, y); });
    }
    // XOR of the pixel with fg, or with bg for an odd dash of a double dash.
    void plot(int x, int y, long dashPos)
    {
        if (!visible(x, y))
            return;
        uint32_t src = fg;
        // Even dashes are painted in the foreground. An odd one is left out by an on-off dash and
        // painted in the background by a double dash. The parity only works with a list of even
        // length.
        if (lineStyle != LineSolid && (dashAt(dash, dashPos + dashOffset) & 1)) {
            if (lineStyle == LineOnOffDash)
                return;
            src = bg;
        }
        uint32_t &d = model[size_t(y) * W + x];
        // XOR in the planes of pm only. Plotting the same pixel twice with the same colour
        // restores it, which is how a joint drawn twice would be noticed.
        d = ((d ^ src) & pm) | (d & ~pm);
        d &= all;
    }
    // Takes absolute points, at least one. Each leg leaves out its own end, which the next leg
    // draws as its start, so a joint is drawn once; pos carries the dash position on from leg to
    // leg.
    void polyline(const std::vector<std::pair<int, int>> &abs)
    {
        long pos = 0;
        for (size_t i = 1; i < abs.size(); i++) {
            auto [x1, y1] = abs[i - 1];
            auto [x2, y2] = abs[i];
            const long len = majorDelta(x1, y1, x2, y2);
            bresenham(x1, y1, x2, y2, len, [&](int x, int y, long k) { plot(x, y, pos + k); });
            pos += len;
        }
        // A closed figure has already drawn its last point as its first. More than two points are
        // required, so a line from a point to itself still draws its one pixel.
        const bool closed = abs.size() > 2 && abs.back() == abs.front();
        if (capStyle != CapNotLast && !closed)
            plot(abs.back().first, abs.back().second, pos);
    }
    // The end pixel is included through the count, one more than the steps, and the dash position
    // starts at 0 each time. A segment of no length draws one pixel, or none with CapNotLast.
    void segment(int x1, int y1, int x2, int y2)
    {
        const long len = majorDelta(x1, y1, x2, y2) + (capStyle != CapNotLast ? 1 : 0);
        bresenham(x1, y1, x2, y2, len, [&](int x, int y, long k) { plot(x, y, k); });
    }
};

// As a rule a test makes a scene, adjusts it, builds a matching GC, draws the same thing in the
// model and through the ops, and compares the whole target.
class LineTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(world.setUp(GetParam())); }
    void TearDown() override { world.tearDown(); }

    // A target drawable, the memory to read it from and how to settle it.
    struct Target {
        DrawableHeader *draw;
        PixmapRecord *view;
        int W, H;
        std::function<void()> settle;
    };
    Target root()
    {
        return { &world.root->drawable, &world.pgc->screenPixmap, world.width, world.height, [] {} };
    }
    // plot models XOR only, so a caller that passes another function has to work out the pixels
    // itself, as the test for points does.
    GCRecord *makeGC(Target &t, Scene &s, int alu = GXxor)
    {
        GCRecord *pGC = world.gc(t.draw);
        EXPECT_NE(pGC, nullptr);
        // The values stand in the order of the mask bits from the lowest up, with the dash offset
        // last because its bit is the highest.
        std::vector<ChangeGCVal> v = { { uint32_t(alu) }, { s.pm }, { s.fg }, { s.bg }, { uint32_t(s.lineStyle) },
                                       { uint32_t(s.capStyle) }, { uint32_t(s.dashOffset) } };
        EXPECT_EQ(world.change(pGC,
                               GCFunction | GCPlaneMask | GCForeground | GCBackground | GCLineStyle | GCCapStyle |
                                   GCDashOffset,
                               v),
                  Success);
        if (s.lineStyle != LineSolid)
            EXPECT_EQ(SetDashes(pGC, unsigned(s.dashOffset), unsigned(s.dash.size()), s.dash.data()), Success);
        if (!s.clip.empty()) {
            std::vector<xRectangle> rects;
            for (auto &c : s.clip)
                rects.push_back({ int16_t(c.x), int16_t(c.y), uint16_t(c.w), uint16_t(c.h) });
            EXPECT_EQ(SetClipRects(pGC, 0, 0, int(rects.size()), rects.data(), Unsorted), Success);
        }
        // Validation comes after the dashes and the clip, since the callers go straight to the ops
        // and nothing else would bring the GC up to date.
        ValidateGC(t.draw, pGC);
        return pGC;
    }
    // Draws random colours, plane mask and clip, then settles the target and copies its pixels as
    // the starting point of the model. Line style, cap and dashes keep their defaults, and nothing
    // may draw to the target between this call and the drawing under test.
    Scene scene(Target &t)
    {
        Scene s{ t.W, t.H, {}, 0, 0, 0, 0 };
        const int depth = GetParam();
        s.all = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
        s.fg = uint32_t(rng()) & s.all;
        s.bg = uint32_t(rng()) & s.all;
        s.pm = rng() % 3 ? 0xFFFFFFFFu : uint32_t(rng());
        if (rng() % 3) {
            for (int n = 1 + int(rng() % 4); n > 0; n--)
                s.clip.push_back({ int(rng() % 70) - 5, int(rng() % 40) - 5, int(rng() % 40), int(rng() % 24) });
        }
        t.settle();
        s.model.resize(size_t(t.W) * t.H);
        for (int y = 0; y < t.H; y++)
            for (int x = 0; x < t.W; x++)
                s.model[size_t(y) * t.W + x] = pixel(t.view, x, y);
        return s;
    }
    void check(Target &t, Scene &s, const std::string &what)
    {
        t.settle();
        for (int y = 0; y < t.H; y++)
            for (int x = 0; x < t.W; x++)
                ASSERT_EQ(pixel(t.view, x, y), s.model[size_t(y) * t.W + x])
                    << what << " pixel " << x << "," << y << " clip boxes " << s.clip.size();
    }
    // One time in ten anywhere in the signed 16-bit range, one time in ten at either end of it,
    // and otherwise from 20 below 0 to 19 past the range, so that many lines cross an edge.
    int coordinate(int range)
    {
        // Mostly near the drawable, now and then far out.
        switch (rng() % 10) {
        case 0: return int(rng() % 65536) - 32768;
        case 1: return rng() % 2 ? -32768 : 32767;
        default: return int(rng() % uint32_t(range + 40)) - 20;
        }
    }
    void randomLines(Target t, int iterations);

    World world;
    std::mt19937 rng{ 77u + unsigned(GetParam()) };
};

void LineTest::randomLines(Target t, int iterations)
{
    for (int iter = 0; iter < iterations && !HasFatalFailure(); iter++) {
        Scene s = scene(t);
        s.lineStyle = int(rng() % 3);
        s.capStyle = rng() % 4 == 0 ? CapNotLast : CapButt;
        // One to four dashes of length 1 to 6. A length of 0 never occurs, as the protocol doesn't
        // allow it.
        if (s.lineStyle != LineSolid) {
            s.dash.clear();
            for (int n = 1 + int(rng() % 4); n > 0; n--)
                s.dash.push_back(uint8_t(1 + rng() % 6));
            s.dashOffset = int(rng() % 20);
        }
        // The GC is made before the list is doubled below, so the server code receives the odd
        // list as a client would send it and has to repeat it on its own.
        GCRecord *pGC = makeGC(t, s);
        ASSERT_NE(pGC, nullptr);
        // The protocol repeats an odd dash list once.
        if (s.dash.size() % 2) {
            // Dashes 3 1 2 become 3 1 2 3 1 2, so painted and unpainted swap roles the second time
            // round. Without this dashAt would go from the even entry 2 straight to the even entry
            // 0. The copy is needed because a vector can't insert a range of itself.
            const std::vector<uint8_t> once = s.dash;
            s.dash.insert(s.dash.end(), once.begin(), once.end());
        }
        std::string dashes = " dashes";
        for (uint8_t d : s.dash)
            dashes += " " + std::to_string(d);
        dashes += " offset " + std::to_string(s.dashOffset);
        const bool segments = rng() % 2;
        std::string what = "iteration " + std::to_string(iter) + (segments ? " segments" : " polyline") +
                           " style " + std::to_string(s.lineStyle) + " cap " + std::to_string(s.capStyle) + dashes;
        if (segments) {
            std::vector<xSegment> segs(1 + rng() % 4);
            for (auto &g : segs) {
                g = { int16_t(coordinate(t.W)), int16_t(coordinate(t.H)), int16_t(coordinate(t.W)),
                      int16_t(coordinate(t.H)) };
                // Now and then the segment is made exactly vertical or horizontal, and when both
                // happen it is a single point.
                if (rng() % 6 == 0)
                    g.x2 = g.x1;
                if (rng() % 6 == 0)
                    g.y2 = g.y1;
                s.segment(g.x1, g.y1, g.x2, g.y2);
                what += " (" + std::to_string(g.x1) + "," + std::to_string(g.y1) + ")-(" + std::to_string(g.x2) +
                        "," + std::to_string(g.y2) + ")";
            }
            pGC->ops->PolySegment(t.draw, pGC, int(segs.size()), segs.data());
        } else {
            const int mode = rng() % 4 == 0 ? CoordModePrevious : CoordModeOrigin;
            std::vector<xPoint> pts(2 + rng() % 4);
            std::vector<std::pair<int, int>> abs;
            for (auto &p : pts) {
                p = { int16_t(coordinate(t.W)), int16_t(coordinate(t.H)) };
                if (!abs.empty() && rng() % 6 == 0)
                    p.x = int16_t(abs.back().first);
                if (!abs.empty() && rng() % 6 == 0)
                    p.y = int16_t(abs.back().second);
                // Going back to the first point closes the figure if it happens to be the last
                // one; earlier in the list it just makes the path pass there again.
                if (abs.size() > 1 && rng() % 8 == 0)
                    p = { int16_t(abs.front().first), int16_t(abs.front().second) };
                abs.push_back({ p.x, p.y });
                what += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
            }
            // The points after the first are replaced by relative steps, and abs is rebuilt as
            // their running sum. The model draws from abs while the op gets the steps.
            if (mode == CoordModePrevious) {
                // Small steps keep the sums inside 16 bits.
                abs.clear();
                int x = 0, y = 0;
                for (size_t i = 0; i < pts.size(); i++) {
                    if (i > 0)
                        pts[i] = { int16_t(int(rng() % 60) - 30), int16_t(int(rng() % 40) - 20) };
                    // The first point is absolute in both modes; only later ones add to the
                    // position.
                    x = i ? x + pts[i].x : pts[i].x;
                    y = i ? y + pts[i].y : pts[i].y;
                    abs.push_back({ x, y });
                }
                what += " previous";
            }
            s.polyline(abs);
            pGC->ops->Polylines(t.draw, pGC, mode, int(pts.size()), pts.data());
        }
        check(t, s, what);
        FreeGC(pGC, 0);
    }
}

// The lambda refers to the local dst, so the pixmap must stay alive until randomLines has
// returned.
TEST_P(LineTest, LinesInThePixmapsMatchTheModel)
{
    PixmapRecord *dst = world.pixmap(61, 29, GetParam(), &rng);
    ASSERT_NE(dst, nullptr);
    randomLines({ &dst->drawable, dst, 61, 29, [&] { pgcFlushPixmap(dst); } }, 400);
    world.screen->DestroyPixmap(dst);
    EXPECT_EQ(logText(), "");
}

TEST_P(LineTest, LinesInTheRootWindowMatchTheModel)
{
    randomLines(root(), 400);
    EXPECT_EQ(logText(), "");
}

// Lines far outside the 16-bit range once the drawable's position is
// added, and the long diagonal whose cut used to wrap, against a box.
TEST_P(LineTest, FarLinesAgainstAClipBoxEndAndFollowTheirPath)
{
    Target t = root();
    Scene s = scene(t);
    // Replaces the random clip before makeGC runs, so the GC and the model are limited to the same
    // box.
    s.clip = { { 10, 5, 30, 20 } };
    GCRecord *pGC = makeGC(t, s);
    xSegment segs[] = { { -32768, -32768, 32767, 32000 }, { 32767, 32767, -32768, -32758 },
                        { -32768, 20, 32767, 3 },        { 12, -32768, 30, 32767 },
                        { -32768, 32767, 32767, -32768 } };
    for (auto &g : segs)
        s.segment(g.x1, g.y1, g.x2, g.y2);
    // Segments and path are both drawn before the single check. Each changes the pixels by XOR, so
    // the model adds them up in the same way.
    pGC->ops->PolySegment(t.draw, pGC, 5, segs);
    xPoint path[] = { { -32768, -32768 }, { 32767, 32000 }, { 15, -32768 } };
    s.polyline({ { -32768, -32768 }, { 32767, 32000 }, { 15, -32768 } });
    pGC->ops->Polylines(t.draw, pGC, CoordModeOrigin, 3, path);
    check(t, s, "far lines");
    FreeGC(pGC, 0);

    // The cut directly: the pieces lie in the box, on the path.
    BoxRecord box = { 990, 590, 1020, 620 };
    xPoint start0 = { -32768, -32768 };
    // The cut overwrites start and end with the ends of the visible piece, while start0 keeps the
    // true beginning of the line.
    xPoint start = start0, end = { 32767, 32000 };
    int sf = 0, ef = 0;
    // The second box has inclusive corners, hence 1019 and 619 beside the exclusive 1020 and 620.
    // The lengths are 32767 + 32768 = 65535 across and 32000 + 32768 = 64768 down, both directions
    // are positive, and axis 0 means X major.
    const int r = pgcClipLine(&box, { 990, 590, 1019, 619 }, &start0, &start, &end, 65535, 64768, 1, 1, 0, &sf, &ef);
    ASSERT_EQ(r, 1);
    // Both ends lie far outside the box, so both flags must say that the end was moved.
    EXPECT_NE(sf, 0);
    EXPECT_NE(ef, 0);
    // The first and last pixels of the path within the box.
    int firstX = 0, firstY = 0, lastX = 0, lastY = 0;
    bool seen = false;
    // 65535 steps make 65536 pixels, the end included. Walking the full path gives the expected
    // ends without using any of the arithmetic of the cut.
    bresenham(-32768, -32768, 32767, 32000, 65536, [&](int x, int y, long) {
        if (x < box.x1 || x >= box.x2 || y < box.y1 || y >= box.y2)
            return;
        if (!seen)
            firstX = x, firstY = y;
        seen = true;
        lastX = x, lastY = y;
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(start.x, firstX);
    EXPECT_EQ(start.y, firstY);
    EXPECT_EQ(end.x, lastX);
    EXPECT_EQ(end.y, lastY);
}

// The cut on its own: random lines, far ones among them, against random
// boxes; the ends it gives are the first and last pixel of the path in
// the box, or it reports a miss exactly when no pixel of the path is in it.
TEST(ClipLine, EndsAreTheFirstAndLastPixelOfThePathInTheBox)
{
    std::mt19937 rng(5150);
    // Two times in three close to the boxes, otherwise anywhere in the 16-bit range, which mixes
    // near hits with very long lines.
    auto coordinate = [&] { return rng() % 3 ? int(rng() % 400) - 200 : int(rng() % 65536) - 32768; };
    for (int iter = 0; iter < 3000; iter++) {
        const int x1 = coordinate(), y1 = coordinate(), x2 = coordinate(), y2 = coordinate();
        const int bx = int(rng() % 300) - 150, by = int(rng() % 300) - 150;
        // The box is 1 to 80 wide and high, so it is never empty, and its right and bottom edges
        // are exclusive.
        BoxRecord box = { int16_t(bx), int16_t(by), int16_t(bx + 1 + int(rng() % 80)),
                          int16_t(by + 1 + int(rng() % 80)) };
        const int adx = std::abs(x2 - x1), ady = std::abs(y2 - y1);
        if (adx == 0 && ady == 0)
            continue;
        int firstX = 0, firstY = 0, lastX = 0, lastY = 0;
        bool seen = false;
        bresenham(x1, y1, x2, y2, majorDelta(x1, y1, x2, y2) + 1, [&](int x, int y, long) {
            if (x < box.x1 || x >= box.x2 || y < box.y1 || y >= box.y2)
                return;
            if (!seen)
                firstX = x, firstY = y;
            seen = true;
            lastX = x, lastY = y;
        });
        xPoint s0 = { int16_t(x1), int16_t(y1) }, s = s0, e = { int16_t(x2), int16_t(y2) };
        // Starting from -1, a flag the cut forgets to write reads as moved and fails the check
        // below for an end that stayed where it was.
        int sf = -1, ef = -1;
        // Equal lengths choose axis 1, the same tie rule as in bresenham; otherwise the two would
        // follow different paths.
        const int r = pgcClipLine(&box, { box.x1, box.y1, int16_t(box.x2 - 1), int16_t(box.y2 - 1) }, &s0, &s, &e,
                                  adx, ady, x2 < x1 ? -1 : 1, y2 < y1 ? -1 : 1, adx > ady ? 0 : 1, &sf, &ef);
        const std::string what = "(" + std::to_string(x1) + "," + std::to_string(y1) + ")-(" + std::to_string(x2) +
                                 "," + std::to_string(y2) + ") box " + std::to_string(box.x1) + "," +
                                 std::to_string(box.y1) + "," + std::to_string(box.x2) + "," +
                                 std::to_string(box.y2);
        ASSERT_EQ(r == 1, seen) << what;
        if (!seen)
            continue;
        ASSERT_EQ(s.x, firstX) << what;
        ASSERT_EQ(s.y, firstY) << what;
        ASSERT_EQ(e.x, lastX) << what;
        ASSERT_EQ(e.y, lastY) << what;
        // A flag is set exactly when its end differs from the original one, so a line that lies
        // fully inside the box must leave both at 0.
        EXPECT_EQ(sf != 0, firstX != x1 || firstY != y1) << what;
        EXPECT_EQ(ef != 0, lastX != x2 || lastY != y2) << what;
    }
}

TEST_P(LineTest, EdgeCasesOfThePolylineRules)
{
    Target t = root();
    struct Case {
        std::vector<std::pair<int, int>> pts;
        int cap;
        int style;
    };
    // The dashed cases use the default dashes 4 4 with offset 0. From (1,1) to (5,1) the last
    // point is at position 4, in the odd dash; from (1,1) to (4,1) it is at position 3, the last
    // pixel of the first dash.
    const Case cases[] = {
        { { { 5, 5 }, { 5, 5 } }, CapButt, LineSolid },            // one pixel
        { { { 5, 5 }, { 5, 5 } }, CapNotLast, LineSolid },         // nothing
        { { { 2, 2 }, { 20, 2 }, { 20, 12 }, { 2, 2 } }, CapButt, LineSolid }, // closed: first point once
        { { { 3, 3 }, { 13, 13 } }, CapButt, LineSolid },          // 45 degrees
        { { { 3, 3 }, { 7, 5 } }, CapButt, LineSolid },            // error reaching 0
        { { { 1, 1 }, { 9, 1 }, { 9, 8 } }, CapButt, LineDoubleDash },
        { { { 1, 1 }, { 5, 1 } }, CapButt, LineOnOffDash },        // ends on an odd dash: unpainted
        { { { 1, 1 }, { 4, 1 } }, CapButt, LineDoubleDash },       // ends exactly on a dash's end
        { { { 6, 6 }, { 6, 6 } }, CapButt, LineDoubleDash },
    };
    for (size_t i = 0; i < std::size(cases) && !HasFatalFailure(); i++) {
        Scene s = scene(t);
        // Without a clip nothing can hide the few pixels that each case is about.
        s.clip.clear();
        s.capStyle = cases[i].cap;
        s.lineStyle = cases[i].style;
        GCRecord *pGC = makeGC(t, s);
        std::vector<xPoint> pts;
        for (auto &p : cases[i].pts)
            pts.push_back({ int16_t(p.first), int16_t(p.second) });
        s.polyline(cases[i].pts);
        pGC->ops->Polylines(t.draw, pGC, CoordModeOrigin, int(pts.size()), pts.data());
        check(t, s, "case " + std::to_string(i));
        FreeGC(pGC, 0);
    }
}

TEST_P(LineTest, PointsInBothModesMatchTheModel)
{
    for (int iter = 0; iter < 200 && !HasFatalFailure(); iter++) {
        PixmapRecord *dst = world.pixmap(40, 20, GetParam(), &rng);
        // The pixmap is made in each round, even when the root window is the target, and is
        // destroyed only after the check, because settle refers to it.
        Target t = iter % 2 ? root() : Target{ &dst->drawable, dst, 40, 20, [&] { pgcFlushPixmap(dst); } };
        Scene s = scene(t);
        const int alu = int(rng() % 16);
        GCRecord *pGC = makeGC(t, s, alu);
        const int mode = rng() % 2 ? CoordModePrevious : CoordModeOrigin;
        std::vector<xPoint> pts(1 + rng() % 30);
        int x = 0, y = 0;
        for (size_t i = 0; i < pts.size(); i++) {
            // In previous mode the first point is still absolute, and each later one is added to
            // the running position.
            if (mode == CoordModePrevious && i > 0) {
                pts[i] = { int16_t(int(rng() % 21) - 10), int16_t(int(rng() % 11) - 5) };
                x += pts[i].x;
                y += pts[i].y;
            } else {
                pts[i] = { int16_t(int(rng() % uint32_t(t.W + 20)) - 10), int16_t(int(rng() % uint32_t(t.H + 10)) - 5) };
                x = pts[i].x;
                y = pts[i].y;
            }
            if (s.visible(x, y)) {
                uint32_t &d = s.model[size_t(y) * t.W + x];
                // Points may repeat, and each one applies the function again to the result of the
                // one before, so the model follows the order of the list. plot can't be used here,
                // since the function isn't limited to XOR.
                d = ((ropOf(alu, s.fg, d) & s.pm) | (d & ~s.pm)) & s.all;
            }
        }
        pGC->ops->PolyPoint(t.draw, pGC, mode, int(pts.size()), pts.data());
        check(t, s, "points " + std::to_string(iter));
        FreeGC(pGC, 0);
        world.screen->DestroyPixmap(dst);
    }
    EXPECT_EQ(logText(), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, LineTest, ::testing::Values(8, 16, 32),
                         [](const ::testing::TestParamInfo<int> &info) { return "bpp" + std::to_string(info.param); });

} // namespace
} // namespace fbtest
