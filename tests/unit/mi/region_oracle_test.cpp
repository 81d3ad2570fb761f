// Randomized checks of the region operations against pixel bitmaps: every
// operand is also kept as a bitmap, every result must cover exactly the
// pixels the bitmaps give and be in banded, coalesced form.
#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "region_support.h"

using namespace regiontest;

namespace {

// The window random regions live in; it includes negative coordinates.
constexpr int OX = -8, OY = -6, W = 40, H = 36;

// GoogleTest builds a new fixture object per test, so each test starts from the same seed and its
// draws do not depend on which tests ran before. The helpers form a chain: randomBitmap draws the
// pixels, canonical turns them into their box list, toRegion builds the region, and the test
// compares the operation's result with an answer worked out pixel by pixel. Adding or removing a
// draw changes the later cases of that test.
class Oracle : public ::testing::Test {
protected:
    std::mt19937 rng{20261221};

    // Both ends are included, so uniform(0, 9) has ten outcomes.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // A random box at least one pixel big, reaching a little past the window.
    BoxRecord randomBox()
    {
        // x1 runs from -11 to 32 and x2 up to 52, while the window holds columns -8 to 31. A box
        // starting at 32 misses the window altogether, so a caller needs either the clipping in
        // fill or a larger bitmap.
        int x1 = uniform(OX - 3, OX + W);
        int y1 = uniform(OY - 3, OY + H);
        int x2 = x1 + uniform(1, 20);
        int y2 = y1 + uniform(1, 20);
        return {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
    }

    // Empty, single rectangles, unions with holes, and scattered pixels
    // that give many small boxes.
    Bitmap randomBitmap()
    {
        Bitmap bm(OX, OY, W, H);
        // Kind 0 is empty, 1 a single box, 2 up to seven boxes without holes, 3 to 8 boxes with up
        // to four holes, 9 scattered pixels. Kind 1 can also come out empty, because the box may
        // lie outside the window and be clipped away.
        int kind = uniform(0, 9);
        if (kind == 0)
            return bm;
        if (kind == 9) {
            // A percentage drawn once per bitmap, so some bitmaps are mostly isolated pixels and
            // others have many short runs in a row.
            int density = uniform(5, 60);
            for (int y = OY; y < OY + H; y++)
                for (int x = OX; x < OX + W; x++)
                    if (uniform(0, 99) < density)
                        bm.set(x, y);
            return bm;
        }
        int adds = kind == 1 ? 1 : uniform(1, 7);
        for (int i = 0; i < adds; i++) {
            BoxRecord b = randomBox();
            bm.fill(b.x1, b.y1, b.x2, b.y2);
        }
        int holes = kind <= 2 ? 0 : uniform(0, 4);
        for (int i = 0; i < holes; i++) {
            BoxRecord b = randomBox();
            bm.fill(b.x1, b.y1, b.x2, b.y2, false);
        }
        return bm;
    }

    // The bitmap as a region, sometimes with room to spare or, when empty,
    // with an owned empty block.
    void toRegion(RegionRecord *r, const std::vector<BoxRecord> &boxes)
    {
        // A quarter of the calls ask for 2 to 40 spare boxes. The reserve has no effect on a
        // one-box list, which needs no block; for an empty list it selects an owned block instead
        // of the shared one, which takes a reserve above 1.
        setRegion(r, boxes, uniform(0, 3) == 0 ? uniform(2, 40) : 0);
    }
    void toRegion(RegionRecord *r, const Bitmap &bm) { toRegion(r, canonical(bm)); }

    // Pixels are paired by their index in px, not by coordinate, so both operands must use the
    // window OX, OY, W, H.
    Bitmap combine(const Bitmap &a, const Bitmap &b, int op)
    {
        Bitmap out(OX, OY, W, H);
        for (size_t i = 0; i < out.px.size(); i++) {
            bool p = a.px[i], q = b.px[i];
            out.px[i] = op == 0 ? (p || q) : op == 1 ? (p && q) : (p && !q);
        }
        return out;
    }
};

using BinaryOp = int (*)(RegionRecord *, const RegionRecord *, const RegionRecord *);
// The positions are the op numbers that combine understands: 0 union, 1 intersection, 2
// subtraction. This table, opNames and combine must change together.
constexpr BinaryOp binaryOps[] = {miUnion, miIntersect, miSubtract};
constexpr const char *opNames[] = {"union", "intersection", "subtraction"};

TEST_F(Oracle, SetOperationsIntoFreshSourceAndReusedResults)
{
    // Carried through all 9000 calls and not reset in between, so an operation meets a result that
    // still holds the boxes and the capacity of an unrelated earlier one.
    RegionRecord reused;
    miRegionSetUp(&reused, nullptr, 0);
    for (int iter = 0; iter < 3000; iter++) {
        Bitmap a = randomBitmap(), b = randomBitmap();
        const std::vector<BoxRecord> boxesA = canonical(a), boxesB = canonical(b), none;
        for (int op = 0; op < 3; op++) {
            const std::vector<BoxRecord> want = canonical(combine(a, b, op));
            RegionRecord ra, rb, fresh;
            toRegion(&ra, boxesA);
            toRegion(&rb, boxesB);
            // Checks the operand itself first, so that a mistake in building it is not taken for a
            // mistake in the operation.
            ASSERT_TRUE(covers(&ra, boxesA));
            miRegionSetUp(&fresh, nullptr, 0);
            binaryOps[op](&fresh, &ra, &rb);
            ASSERT_TRUE(covers(&fresh, want)) << opNames[op] << " into a fresh region, iteration " << iter;
            binaryOps[op](&reused, &ra, &rb);
            ASSERT_TRUE(covers(&reused, want)) << opNames[op] << " into a reused region, iteration " << iter;
            // The sources themselves are untouched.
            ASSERT_TRUE(covers(&ra, boxesA));
            ASSERT_TRUE(covers(&rb, boxesB));

            RegionRecord first, second;
            toRegion(&first, boxesA);
            toRegion(&second, boxesB);
            // The result is also the first source: the operation must not overwrite boxes it has
            // yet to read.
            binaryOps[op](&first, &first, &second);
            ASSERT_TRUE(covers(&first, want)) << opNames[op] << " into its first source, iteration " << iter;
            miRegionFreeData(&first);
            // The previous call replaced the contents of first, so it is rebuilt from boxesA.
            // second was just a source there and can serve as it is.
            toRegion(&first, boxesA);
            binaryOps[op](&second, &first, &second);
            ASSERT_TRUE(covers(&second, want)) << opNames[op] << " into its second source, iteration " << iter;

            // The same region on both sides.
            binaryOps[op](&fresh, &ra, &ra);
            // Union and intersection of a region with itself give the region back, subtraction
            // gives nothing. fresh still holds the result from above, so this is a reused result
            // as well.
            ASSERT_TRUE(covers(&fresh, op == 2 ? none : boxesA)) << opNames[op] << " with itself";

            miRegionFreeData(&first);
            miRegionFreeData(&second);
            miRegionFreeData(&fresh);
            miRegionFreeData(&ra);
            miRegionFreeData(&rb);
        }
    }
    miRegionFreeData(&reused);
}

TEST_F(Oracle, InverseAgainstRandomBoxes)
{
    for (int iter = 0; iter < 3000; iter++) {
        Bitmap a = randomBitmap();
        BoxRecord box = randomBox();
        // Larger than the usual window: columns -11 to 54 and rows -9 to 52. The largest random
        // box ends at 52 and 50, so it fits without clipping and want can hold the inverse in
        // full.
        Bitmap want(OX - 3, OY - 3, W + 26, H + 26);
        want.fill(box.x1, box.y1, box.x2, box.y2);
        // The inverse is the box minus the region. Pixels of the box outside a's window stay set,
        // because get returns false there.
        for (int y = box.y1; y < box.y2; y++)
            for (int x = box.x1; x < box.x2; x++)
                if (a.get(x, y))
                    want.set(x, y, false);
        RegionRecord ra, inv;
        toRegion(&ra, a);
        miRegionSetUp(&inv, nullptr, 0);
        miRegionInvert(&inv, &ra, &box);
        ASSERT_TRUE(covers(&inv, want)) << "iteration " << iter;
        // Source and result are the same record here, so the boxes being read are the ones being
        // replaced.
        miRegionInvert(&ra, &ra, &box);
        ASSERT_TRUE(covers(&ra, want)) << "into its source, iteration " << iter;
        miRegionFreeData(&ra);
        miRegionFreeData(&inv);
    }
}

TEST_F(Oracle, RectInPointsAndMaxBand)
{
    for (int iter = 0; iter < 3000; iter++) {
        Bitmap a = randomBitmap();
        const std::vector<BoxRecord> boxes = canonical(a);
        RegionRecord ra;
        toRegion(&ra, boxes);
        for (int k = 0; k < 8; k++) {
            BoxRecord box = randomBox();
            int in = 0, area = 0;
            // area is counted along with x and ends as the box's pixel count. It is at least 1, as
            // random boxes are never empty.
            for (int y = box.y1; y < box.y2; y++)
                for (int x = box.x1; x < box.x2; x++, area++)
                    in += a.get(x, y);
            // 0 means fully outside, 1 fully inside, 2 partly inside. A box of 12 pixels with 12
            // set gives 1, with 5 set gives 2.
            int want = in == 0 ? 0 : in == area ? 1 : 2;
            ASSERT_EQ(miRectIn(&ra, &box), want) << show({box}) << " in " << show(canonical(a));

            // The ranges go two pixels past the window on each side, so points outside the
            // region's extents are tried too.
            int px = uniform(OX - 2, OX + W + 1), py = uniform(OY - 2, OY + H + 1);
            BoxRecord hit{};
            int found = miRegionContainsPoint(&ra, px, py, &hit);
            ASSERT_EQ(found, a.get(px, py) ? 1 : 0);
            if (found) {
                ASSERT_TRUE(hit.x1 <= px && px < hit.x2 && hit.y1 <= py && py < hit.y2);
                // The reported box must be one of the region's own, not merely some rectangle
                // around the point.
                ASSERT_NE(std::find(boxes.begin(), boxes.end(), hit), boxes.end());
            }
        }
        // Boxes of one band share y1 and are neighbours in the list, so the longest run of equal
        // y1 is the widest band. An empty list leaves 0.
        int maxBand = 0;
        for (size_t i = 0; i < boxes.size();) {
            size_t j = i;
            while (j < boxes.size() && boxes[j].y1 == boxes[i].y1)
                j++;
            maxBand = std::max(maxBand, int(j - i));
            i = j;
        }
        ASSERT_EQ(miFindMaxBand(&ra), maxBand);
        miRegionFreeData(&ra);
    }
}

TEST_F(Oracle, TranslateInsideAndAcrossTheLimits)
{
    // Box edges may lie on either limit. A pixel at column tx has its right edge at tx + 1, hence
    // tx < hi: the last usable column is 32766, with its edge at 32767.
    constexpr int lo = -32767, hi = 32767;
    for (int iter = 0; iter < 3000; iter++) {
        Bitmap a = randomBitmap();
        int dx, dy;
        switch (uniform(0, 3)) {
        case 0: // stays well inside
            dx = uniform(-100, 100);
            dy = uniform(-100, 100);
            break;
        case 1: // across the upper limits
            // Puts the window's left edge at 32767 - u, with u from -5 to 45. At u = 45 the right
            // edge is 32762 and nothing is cut; at u = -5 the window starts at 32772 and
            // everything is lost; in between the limit passes through it.
            dx = hi - OX - uniform(-5, W + 5);
            dy = uniform(0, 1) ? hi - OY - uniform(-5, H + 5) : uniform(-10, 10);
            break;
        case 2: // across the lower limits
            // The mirror image: the left edge lands between lo + 5, all inside, and lo - 45, where
            // the right edge is lo - 5 and nothing remains.
            dx = lo - OX - uniform(-5, W + 5);
            dy = uniform(0, 1) ? lo - OY - uniform(-5, H + 5) : uniform(-10, 10);
            break;
        default: // far outside, beyond what 16 bits hold
            dx = uniform(0, 1) ? uniform(40000, 2000000000) : -uniform(40000, 2000000000);
            dy = uniform(-10, 10);
            break;
        }
        // The expected bitmap moves along with the region, so a surviving pixel has a place in it.
        Bitmap want(OX + std::clamp(dx, -70000, 70000), OY + std::clamp(dy, -70000, 70000), W, H);
        // Beyond 70000 the origin was clamped and no longer matches the shift, so want is left
        // empty. That is the right answer, since a window this small then lies wholly past the
        // limits.
        bool farAway = dx != std::clamp(dx, -70000, 70000) || dy != std::clamp(dy, -70000, 70000);
        if (!farAway) {
            for (int y = OY; y < OY + H; y++)
                for (int x = OX; x < OX + W; x++) {
                    long tx = long(x) + dx, ty = long(y) + dy;
                    if (a.get(x, y) && tx >= lo && tx < hi && ty >= lo && ty < hi)
                        want.set(int(tx), int(ty));
                }
        }
        RegionRecord ra;
        toRegion(&ra, a);
        miTranslateRegion(&ra, dx, dy);
        ASSERT_TRUE(covers(&ra, want)) << "by " << dx << "," << dy << " from " << show(canonical(a));
        miRegionFreeData(&ra);
    }
}

TEST_F(Oracle, AppendThenValidate)
{
    for (int iter = 0; iter < 2000; iter++) {
        // Pieces: single boxes in any order, overlapping or not, and now and
        // then whole regions.
        int pieces = uniform(1, 14);
        std::vector<Bitmap> parts;
        RegionRecord dst;
        miRegionSetUp(&dst, nullptr, uniform(0, 1) ? 0 : uniform(2, 300));
        Bitmap want(OX - 3, OY - 3, W + 26, H + 26);
        // Counts for each pixel how many pieces cover it; a count above 1 anywhere is what
        // validation must report as overlap.
        std::vector<int> hits(want.px.size(), 0);
        // Even in a sorted run, one piece in five is a whole random region that does not advance
        // nextY, so this flag does not prove that the pieces arrived in order.
        bool sorted = uniform(0, 2) == 0;
        int nextY = OY;
        for (int i = 0; i < pieces; i++) {
            RegionRecord src;
            Bitmap part(want.ox, want.oy, want.w, want.h);
            if (uniform(0, 4) == 0) {
                Bitmap bm = randomBitmap();
                for (int y = OY; y < OY + H; y++)
                    for (int x = OX; x < OX + W; x++)
                        part.set(x, y, bm.get(x, y));
            } else {
                BoxRecord b = randomBox();
                if (sorted) {
                    // Boxes placed one below the other keep the extents valid.
                    b.y1 = int16_t(nextY);
                    b.y2 = int16_t(nextY + uniform(1, 3));
                    // Leaves one or two empty rows between placed boxes. With many tall pieces
                    // nextY can pass the window's last row, 52; the part is then clipped to
                    // nothing and an empty region is appended.
                    nextY = b.y2 + uniform(1, 2);
                }
                part.fill(b.x1, b.y1, b.x2, b.y2);
            }
            // Built from the clipped part rather than from b, so the region and the expected
            // pixels agree even when a box was cut off.
            setRegion(&src, canonical(part));
            for (size_t k = 0; k < part.px.size(); k++) {
                hits[k] += part.px[k];
                want.px[k] |= part.px[k];
            }
            miRegionAppend(&dst, &src);
            miRegionFreeData(&src);
        }
        bool overlapping = std::any_of(hits.begin(), hits.end(), [](int h) { return h > 1; });
        // Must be read before validating. Extents that are not collapsed show that the appends
        // left the region in order; after validation any region with boxes has such extents and
        // the two cases could not be told apart.
        bool stillBanded = dst.extents.x1 < dst.extents.x2;
        // Neither valid answer is -1, so a call that leaves the variable unwritten fails the check
        // below.
        int overlap = -1;
        miRegionValidate(&dst, &overlap);
        if (stillBanded) {
            // Appended in order: only pixels and banding are promised.
            ASSERT_TRUE(isBanded(&dst, false));
            ASSERT_EQ(paint(&dst, want.ox, want.oy, want.w, want.h).px, want.px);
            ASSERT_FALSE(overlapping);
        } else {
            ASSERT_TRUE(covers(&dst, want)) << "iteration " << iter;
        }
        ASSERT_EQ(overlap, overlapping ? 1 : 0) << "iteration " << iter;
        miRegionFreeData(&dst);
    }
}

TEST_F(Oracle, FromRectsWithEachOrdering)
{
    // As the branches below prepare the input, 6 is any order, 10 sorted by y, 14 by y then x, and
    // 18 already banded. Cycling through them gives each 750 iterations.
    const int orderings[] = {6, 10, 14, 18};
    for (int iter = 0; iter < 3000; iter++) {
        int ordering = orderings[iter % 4];
        std::vector<xRectangle> rects;
        Bitmap want(OX - 3, OY - 3, W + 26, H + 26);
        if (ordering == 18) {
            // Banded lists come from a region's own boxes.
            for (const BoxRecord &b : canonical(randomBitmap()))
                rects.push_back({b.x1, b.y1, CARD16(b.x2 - b.x1), CARD16(b.y2 - b.y1)});
        } else {
            int n = uniform(0, 12);
            for (int i = 0; i < n; i++) {
                BoxRecord b = randomBox();
                // Width and height are each zeroed one time in six. Such rectangles keep their
                // place in the list but cover no pixels, so they must add nothing to the region.
                CARD16 w = uniform(0, 5) == 0 ? 0 : CARD16(b.x2 - b.x1);
                CARD16 h = uniform(0, 5) == 0 ? 0 : CARD16(b.y2 - b.y1);
                rects.push_back({b.x1, b.y1, w, h});
            }
            if (ordering != 6)
                std::sort(rects.begin(), rects.end(), [&](const xRectangle &p, const xRectangle &q) {
                    // For 10 the x order within equal y is left arbitrary, which callers of that
                    // ordering may pass.
                    return ordering == 10 ? p.y < q.y : std::tie(p.y, p.x) < std::tie(q.y, q.x);
                });
        }
        for (const xRectangle &r : rects)
            want.fill(r.x, r.y, r.x + r.width, r.y + r.height);
        RegionRecord *reg = miRegionFromRects(int(rects.size()), rects.data(), ordering);
        ASSERT_TRUE(covers(reg, want)) << "ordering " << ordering << ", iteration " << iter;
        miRegionDestroy(reg);
    }
}

TEST_F(Oracle, ClipSpans)
{
    for (int iter = 0; iter < 3000; iter++) {
        Bitmap a = randomBitmap();
        RegionRecord ra;
        toRegion(&ra, a);
        int n = uniform(0, 40);
        std::vector<xPoint> starts(n);
        std::vector<int> widths(n);
        for (int i = 0; i < n; i++) {
            starts[i] = {int16_t(uniform(OX - 12, OX + W + 4)), int16_t(uniform(OY - 3, OY + H + 2))};
            widths[i] = uniform(-4, 60);
        }
        bool sorted = uniform(0, 1);
        // Moves the starts without their widths. This does no harm here, since the widths are
        // independent random numbers and the pairs are recorded in inputs afterwards.
        if (sorted)
            std::stable_sort(starts.begin(), starts.end(), [](xPoint p, xPoint q) { return p.y < q.y; });

        std::vector<std::tuple<int, int, int>> want, inputs;
        for (int i = 0; i < n; i++) {
            inputs.push_back({starts[i].x, starts[i].y, widths[i]});
            // Collects each unbroken run of set pixels along the span. A span from 0 of width 10
            // over set columns 2 to 4 and 7 to 8 gives pieces (2, width 3) and (7, width 2). A
            // zero or negative width never enters the loop.
            for (int x = starts[i].x; x < starts[i].x + widths[i];) {
                if (!a.get(x, starts[i].y)) {
                    x++;
                    continue;
                }
                int s = x;
                while (x < starts[i].x + widths[i] && a.get(x, starts[i].y))
                    x++;
                want.push_back({starts[i].y, s, x - s});
            }
        }

        // Room as promised to callers, plus guard words that must survive.
        size_t room = size_t(n) * miFindMaxBand(&ra);
        std::vector<xPoint> out(room + 4, xPoint{-1, -1});
        std::vector<int> outWidths(room + 4, -1);
        int got = miClipSpans(&ra, starts.data(), widths.data(), n, out.data(), outWidths.data(), sorted);
        ASSERT_LE(size_t(got), room);
        for (size_t k = room; k < room + 4; k++)
            ASSERT_TRUE(out[k].x == -1 && out[k].y == -1 && outWidths[k] == -1);
        std::vector<std::tuple<int, int, int>> pieces;
        for (int k = 0; k < got; k++)
            pieces.push_back({out[k].y, out[k].x, outWidths[k]});
        // Both lists are sorted because the order in which pieces come out is not part of this
        // check.
        std::sort(pieces.begin(), pieces.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(pieces, want) << "iteration " << iter;

        // Sorting in place keeps each start with its width.
        std::vector<std::tuple<int, int, int>> after;
        for (int i = 0; i < n; i++)
            after.push_back({starts[i].x, starts[i].y, widths[i]});
        std::sort(inputs.begin(), inputs.end());
        std::vector<std::tuple<int, int, int>> afterSorted = after;
        std::sort(afterSorted.begin(), afterSorted.end());
        ASSERT_EQ(afterSorted, inputs);
        // The starts must end up ordered by y when there are several boxes and several spans. With
        // one box or none, or a single span, their order is not checked.
        if (RegionBoxCount(&ra) > 1 && n > 1) {
            ASSERT_TRUE(std::is_sorted(starts.begin(), starts.end(), [](xPoint p, xPoint q) { return p.y < q.y; }));
        }
        miRegionFreeData(&ra);
    }
}

} // namespace
