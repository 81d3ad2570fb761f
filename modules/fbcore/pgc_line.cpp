// Thin solid and dashed lines and segments: every line is cut into pieces
// that lie within one clip box, each piece handed to the drawable's line
// primitive with the error term of the unclipped line at its first pixel,
// so the pieces light exactly the pixels of the whole line.
#include "pgc_draw.h"

#include "vantor/mi.h"

using namespace pgc;

namespace {

// Draws polylines and segment lists through the GC's composite clip. startWalk gathers the
// drawable, clip boxes and dash state into one Walk, and polyline or polySegment makes a Line in
// absolute coordinates for each pair of points. Solid horizontal and vertical lines go out as
// straight runs; the rest pass through generalLine, which sets up the error terms, cuts with
// clipLine32 and hands the pieces to drawPiece. The dash state of a polyline runs on from line to
// line, so its lines must be walked in order, even clipped ones, while each dashed segment starts
// from the same state.
enum : int { OUT_LEFT = 8, OUT_RIGHT = 4, OUT_ABOVE = 2, OUT_BELOW = 1 };

// Every cut moves one end onto an edge; each end needs at most two, so a
// correct cut ends well within this many rounds.
constexpr int MAX_CUTS = 8;

// Boxes are half-open: x1 and y1 are inside, x2 and y2 outside. Against a box from 0 to 10, x = 10
// gives OUT_RIGHT and x = 9 gives no bit. Zero means inside.
inline int outcode(int x, int y, const BoxRecord &b)
{
    int code = 0;
    if (x < b.x1)
        code |= OUT_LEFT;
    else if (x >= b.x2)
        code |= OUT_RIGHT;
    if (y < b.y1)
        code |= OUT_ABOVE;
    else if (y >= b.y2)
        code |= OUT_BELOW;
    return code;
}

inline int iabs(int v)
{
    return v < 0 ? -v : v;
}

struct Point32 {
    int x, y;
};

// One line of the walk, in absolute 32-bit coordinates.
struct Line {
    int x1, y1, x2, y2;
    int adx, ady, signdx, signdy, axis;
    int e, e1, e2;
    int len;
};

// Sets the Bresenham terms: e is the error at the first pixel, e1 is added by a step on the major
// axis alone, e2 by a step that moves the minor axis too. From (0,0) to (10,4): axis 0, e = 8 - 10
// = -2, e1 = 8, e2 = 8 - 20 = -12.
void setUp(Line &l, bool dashed)
{
    const int dx = l.x2 - l.x1, dy = l.y2 - l.y1;
    l.adx = iabs(dx);
    l.ady = iabs(dy);
    const int zero = dashed ? 0 : 1;
    l.signdx = dx < 0 ? -1 : (dx > 0 ? 1 : zero);
    l.signdy = dy < 0 ? -1 : (dy > 0 ? 1 : zero);
    // Equal differences count as y-major, so a 45-degree line has axis 1.
    l.axis = l.adx > l.ady ? 0 : 1;
    const int major = l.axis == 0 ? l.adx : l.ady, minor = l.axis == 0 ? l.ady : l.adx;
    l.e1 = 2 * minor;
    l.e2 = 2 * minor - 2 * major;
    l.e = 2 * minor - major;
}

// The error term at the clipped start (cx, cy) of the line; 64-bit
// products, the result back in the error's own range.
int unwound(const Line &l, int cx, int cy)
{
    // Of the major steps up to the cut, those that also moved the minor axis added e2, the others
    // e1. With e = -2, e1 = 8, e2 = -12, a start cut to (4,2) gives -2 - 24 + 16 = -10, the same
    // as four single steps.
    const int64_t clipdx = iabs(cx - l.x1), clipdy = iabs(cy - l.y1);
    if (l.axis == 0)
        return int(l.e + clipdy * l.e2 + (clipdx - clipdy) * l.e1);
    return int(l.e + clipdx * l.e2 + (clipdy - clipdx) * l.e1);
}

struct Walk {
    DrawableHeader *pDraw;
    GCRecord *pGC;
    DrawOpsRec *table;
    const BoxRecord *boxes;
    int nBoxes;
    int extY1, extY2;
    bool segments;
    bool notLast;
    // Dashes.
    bool dashed;
    int isDouble;
    int dashIndex, dashOffset;   // the live state (polylines)
    int startIndex, startOffset; // the state after the GC's dash offset
};

} // namespace

namespace {

// The cut of the 32-bit line against one box, as pgcClipLine but on
// points outside the 16-bit range too. 1: the ends now are the first and
// last pixel within the box; -1: the line misses it.
int clipLine32(const BoxRecord &box, int x0, int y0, Point32 &start, Point32 &end, int adx, int ady, int signdx,
               int signdy, int axis, int &startFlags, int &endFlags)
{
    // The right and bottom edges are taken one less, because a cut places an end on a pixel that
    // is still inside the box.
    const int ix1 = box.x1, iy1 = box.y1, ix2 = box.x2 - 1, iy2 = box.y2 - 1;
    const int64_t dmajor = axis == 0 ? adx : ady, dminor = axis == 0 ? ady : adx;
    const int smajor = axis == 0 ? signdx : signdy, sminor = axis == 0 ? signdy : signdx;
    bool swapped = false;
    int flagsA = 0, flagsB = 0; // of the point in start / end
    Point32 a = start, b = end;
    int result = -1;
    for (int round = 0; round <= MAX_CUTS; round++) {
        int ca = outcode(a.x, a.y, box), cb = outcode(b.x, b.y, box);
        // Both ends lie beyond the same edge, so no part of the line can be in the box.
        if (ca & cb)
            break;
        if (!ca && !cb) {
            result = 1;
            break;
        }
        if (round == MAX_CUTS)
            break;
        // The end to be cut is kept in a, with its flags and outcode. swapped remembers that a is
        // now the far end of the line, which needs other rounding below.
        if (!ca) {
            Point32 t = a;
            a = b;
            b = t;
            int f = flagsA;
            flagsA = flagsB;
            flagsB = f;
            int c = ca;
            ca = cb;
            cb = c;
            swapped = !swapped;
        }
        // a is clipped; it is the line's true end when swapped.
        const bool isEnd = swapped;
        // Flags add up over the rounds. A nonzero value tells the caller that this end was moved.
        flagsA |= ca;
        int edge;
        bool xEdge;
        if (ca & OUT_LEFT) {
            edge = ix1;
            xEdge = true;
        } else if (ca & OUT_ABOVE) {
            edge = iy1;
            xEdge = false;
        } else if (ca & OUT_RIGHT) {
            edge = ix2;
            xEdge = true;
        } else {
            edge = iy2;
            xEdge = false;
        }
        // The distance runs from the true start, not from an earlier cut, so rounding does not add
        // up and the point stays on the pixels of the unclipped line.
        const int64_t d = xEdge ? iabs(edge - x0) : iabs(edge - y0);
        const bool acrossMajor = xEdge == (axis == 0);
        int &majorC = axis == 0 ? a.x : a.y;
        int &minorC = axis == 0 ? a.y : a.x;
        const int major0 = axis == 0 ? x0 : y0, minor0 = axis == 0 ? y0 : x0;
        if (acrossMajor) {
            majorC = edge;
            if (dmajor == 0)
                break;
            // Minor steps after d major ones, rounded to the nearest. On (0,0) to (10,4) cut at x
            // = 3: (24 + 10) / 20 = 1, so y = 1.
            minorC = int(minor0 + sminor * int64_t(uint64_t(2 * d * dminor + dmajor) / uint64_t(2 * dmajor)));
        } else {
            minorC = edge;
            // Without minor movement the line never reaches this edge; leaving here also keeps the
            // division below from a zero divisor.
            if (dminor == 0)
                break;
            // Several pixels may share the row at the edge: the start takes the first, the end the
            // last, found as one step before the next row. On (0,0) to (10,4) at y = 2, the start
            // has t = 30 and 1 + 29 / 8 = 4 steps, so x = 4; the end has t = 50 and 1 + 49 / 8 = 7
            // steps, less one, so x = 6.
            const int64_t t = isEnd ? 2 * d * dmajor + dmajor : 2 * d * dmajor - dmajor;
            const int64_t steps = t >= 1 ? 1 + int64_t(uint64_t(t - 1) / uint64_t(2 * dminor)) : 0;
            majorC = int(major0 + smajor * steps);
            if (isEnd)
                majorC -= smajor;
        }
    }
    // Puts the two points back in the line's own direction, each with its flags.
    if (swapped) {
        Point32 t = a;
        a = b;
        b = t;
        int f = flagsA;
        flagsA = flagsB;
        flagsB = f;
    }
    start = a;
    end = b;
    startFlags = flagsA;
    endFlags = flagsB;
    return result;
}

inline void stepDash(Walk &w, int distance, int *index, int *offset)
{
    if (distance > 0)
        miStepDash(distance, index, w.pGC->dash, w.pGC->numInDashList, offset);
}

// x, y and e belong to the first pixel of the piece, and len counts pixels along the major axis.
// Dashed calls hand the caller's own index and offset to the primitive, so pass copies where the
// state must survive.
void drawPiece(Walk &w, const Line &l, int x, int y, int e, int len, int *index, int *offset)
{
    GCRecord *pGC = w.pGC;
    if (w.dashed)
        w.table->DrawDashedLine(w.pDraw, index, pGC->dash, pGC->numInDashList, offset, w.isDouble, l.signdx,
                                l.signdy, l.axis, x, y, e, l.e1, l.e2, len, pGC->alu, pGC->planemask, pGC->fgPixel,
                                pGC->bgPixel);
    else
        w.table->DrawSolidLine(w.pDraw, l.signdx, l.signdy, l.axis, x, y, e, l.e1, l.e2, len, pGC->alu,
                               pGC->planemask, pGC->fgPixel);
}

// The general case: every box in order. For dashes the state to start
// from is (*index, *offset); it is advanced by the whole line on return.
void generalLine(Walk &w, Line &l, int *index, int *offset)
{
    setUp(l, w.dashed);
    const int major = l.axis == 0 ? l.adx : l.ady;
    // A polyline leaves the last pixel of each line to the next one. Drawing a joint twice would
    // show under a function such as GXxor.
    l.len = (w.segments && !w.notLast) ? major + 1 : major;
    bool drawnWhole = false;
    // A quick test against the clip's vertical extent. It skips only the boxes: the dash step at
    // the end still runs, so a polyline that comes back into view has the right phase.
    const bool rejected = (l.y1 < w.extY1 && l.y2 < w.extY1) || (l.y1 > w.extY2 && l.y2 > w.extY2);
    if (!rejected) {
        for (int c = 0; c < w.nBoxes; c++) {
            const BoxRecord &b = w.boxes[c];
            const int c1 = outcode(l.x1, l.y1, b), c2 = outcode(l.x2, l.y2, b);
            if (!c1 && !c2) {
                if (w.dashed) {
                    if (w.segments) {
                        int i = *index, o = *offset;
                        drawPiece(w, l, l.x1, l.y1, l.e, l.len, &i, &o);
                    } else {
                        drawPiece(w, l, l.x1, l.y1, l.e, l.len, index, offset);
                        // The primitive got the live state and is relied on to advance it, so the
                        // step at the end must not run as well.
                        drawnWhole = true;
                    }
                } else if (l.len > 0) {
                    drawPiece(w, l, l.x1, l.y1, l.e, l.len, nullptr, nullptr);
                }
                // Boxes of a region do not overlap, so a line wholly inside one has no pixels in
                // the others.
                break;
            }
            if (c1 & c2)
                continue;
            Point32 s = { l.x1, l.y1 }, t = { l.x2, l.y2 };
            int sf = 0, ef = 0;
            if (clipLine32(b, l.x1, l.y1, s, t, l.adx, l.ady, l.signdx, l.signdy, l.axis, sf, ef) != 1)
                continue;
            int len = l.axis == 0 ? iabs(t.x - s.x) : iabs(t.y - s.y);
            // A cut end is an inner pixel of the line and must be lit; an uncut end counts only
            // for segments that draw it. A polyline from x = 0 to 10 has 10 pixels uncut, but 6 +
            // 1 = 7 when cut at x = 6.
            if (ef || (w.segments && !w.notLast))
                len++;
            if (len <= 0)
                continue;
            const int e = sf ? unwound(l, s.x, s.y) : l.e;
            if (w.dashed) {
                // Each piece steps its own copy from the start of the line to its first pixel, so
                // the order of the boxes along the line does not matter.
                int i = *index, o = *offset;
                if (sf)
                    stepDash(w, l.axis == 0 ? iabs(s.x - l.x1) : iabs(s.y - l.y1), &i, &o);
                drawPiece(w, l, s.x, s.y, e, len, &i, &o);
            } else {
                drawPiece(w, l, s.x, s.y, e, len, nullptr, nullptr);
            }
        }
    }
    if (w.dashed && !w.segments && !drawnWhole)
        stepDash(w, l.len, index, offset);
}

// Straight solid lines go to the primitive as runs, band by band.
void verticalLine(Walk &w, int x, int ya, int yb)
{
    if (ya >= yb)
        return;
    GCRecord *pGC = w.pGC;
    // Boxes are sorted by y, so those that end at or above ya can be passed over and the walk can
    // stop beyond yb.
    int c = 0;
    while (c < w.nBoxes && w.boxes[c].y2 <= ya)
        c++;
    for (; c < w.nBoxes && w.boxes[c].y1 <= yb; c++) {
        const BoxRecord &b = w.boxes[c];
        if (x < b.x1 || x >= b.x2)
            continue;
        // The run is half-open, like the box. An error of -1 with both increments 0 stays at -1,
        // so the run never leaves its column.
        const int top = ya > b.y1 ? ya : b.y1, bottom = yb < b.y2 ? yb : b.y2;
        if (top < bottom)
            w.table->DrawSolidLine(w.pDraw, 1, 1, 1, x, top, -1, 0, 0, bottom - top, pGC->alu, pGC->planemask,
                                   pGC->fgPixel);
    }
}

void horizontalLine(Walk &w, int y, int xa, int xb)
{
    if (xa >= xb)
        return;
    GCRecord *pGC = w.pGC;
    int c = 0;
    while (c < w.nBoxes && w.boxes[c].y2 <= y)
        c++;
    if (c == w.nBoxes || w.boxes[c].y1 > y)
        return;
    // The boxes of a band share y1 and go from left to right. Only this band can contain y, and
    // the first box at or past xb ends the search.
    const int band = w.boxes[c].y1;
    for (; c < w.nBoxes && w.boxes[c].y1 == band; c++) {
        const BoxRecord &b = w.boxes[c];
        if (b.x2 <= xa)
            continue;
        if (b.x1 >= xb)
            break;
        const int left = xa > b.x1 ? xa : b.x1, right = xb < b.x2 ? xb : b.x2;
        if (left < right)
            w.table->DrawSolidLine(w.pDraw, 1, 1, 0, left, y, -1, 0, 0, right - left, pGC->alu, pGC->planemask,
                                   pGC->fgPixel);
    }
}

// One solid line or segment.
void solidLine(Walk &w, Line &l)
{
    const bool withEnd = w.segments && !w.notLast;
    if (l.x1 == l.x2) {
        int ya, yb;
        if (l.y1 <= l.y2) {
            ya = l.y1;
            yb = l.y2 + (withEnd ? 1 : 0);
        } else {
            // Runs go from low to high, so for a line drawn upwards the open end is the low one.
            // From y = 9 to 5 without the end pixel: ya = 6, yb = 10, rows 6 to 9.
            ya = l.y2 + (withEnd ? 0 : 1);
            yb = l.y1 + 1;
        }
        verticalLine(w, l.x1, ya, yb);
        return;
    }
    if (l.y1 == l.y2) {
        int xa, xb;
        if (l.x1 <= l.x2) {
            xa = l.x1;
            xb = l.x2 + (withEnd ? 1 : 0);
        } else {
            xa = l.x2 + (withEnd ? 0 : 1);
            xb = l.x1 + 1;
        }
        horizontalLine(w, l.y1, xa, xb);
        return;
    }
    generalLine(w, l, nullptr, nullptr);
}

bool startWalk(Walk &w, DrawableHeader *pDraw, GCRecord *pGC, bool segments, bool dashed)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    RegionRecord *clip = priv->compositeClip;
    if (!clip)
        return false;
    w.pDraw = pDraw;
    w.pGC = pGC;
    w.table = pgcDrawOps(pDraw);
    w.boxes = RegionBoxes(clip);
    w.nBoxes = RegionBoxCount(clip);
    w.extY1 = clip->extents.y1;
    w.extY2 = clip->extents.y2;
    w.segments = segments;
    w.notLast = pGC->capStyle == CapNotLast;
    w.dashed = dashed;
    w.isDouble = pGC->lineStyle == LineDoubleDash;
    w.startIndex = 0;
    w.startOffset = 0;
    if (dashed) {
        if (pGC->numInDashList == 0 || !pGC->dash)
            return false;
        stepDash(w, pGC->dashOffset, &w.startIndex, &w.startOffset);
    }
    w.dashIndex = w.startIndex;
    w.dashOffset = w.startOffset;
    return true;
}

// The dash that the next pixel falls in: a state left on a dash's end
// belongs to the dash after it.
void settleDash(Walk &w)
{
    const uint8_t *dash = w.pGC->dash;
    const int n = w.pGC->numInDashList;
    // With dashes 4 and 2, index 0 at offset 4 becomes index 1 at offset 0. The guard allows one
    // pass over the list, so dashes of length zero cannot keep the loop running.
    for (int guard = 0; guard < n && w.dashOffset >= dash[w.dashIndex]; guard++) {
        w.dashOffset -= dash[w.dashIndex];
        if (++w.dashIndex >= n)
            w.dashIndex = 0;
    }
}

void polyline(DrawableHeader *pDraw, GCRecord *pGC, int mode, int npt, xPoint *points, bool dashed)
{
    Walk w;
    if (npt < 2 || !startWalk(w, pDraw, pGC, false, dashed))
        return;
    const int ox = pDraw->x, oy = pDraw->y;
    int cx = points[0].x + ox, cy = points[0].y + oy;
    const int firstX = cx, firstY = cy;
    for (int i = 1; i < npt; i++) {
        Line l{};
        l.x1 = cx;
        l.y1 = cy;
        // Here each point is a step from the last one, and the drawable's origin is already in cx
        // and cy. The sums may leave the 16-bit range, hence the 32-bit line.
        if (mode == CoordModePrevious) {
            cx += points[i].x;
            cy += points[i].y;
        } else {
            cx = points[i].x + ox;
            cy = points[i].y + oy;
        }
        l.x2 = cx;
        l.y2 = cy;
        if (dashed)
            generalLine(w, l, &w.dashIndex, &w.dashOffset);
        else
            solidLine(w, l);
    }
    // The last point, which no line drew.
    if (w.notLast)
        return;
    // In a closed polyline the first line started on this pixel. With just two equal points the
    // line had length zero and lit nothing, so the point is still drawn.
    if (cx == firstX && cy == firstY && npt > 2)
        return;
    unsigned long pixel = pGC->fgPixel;
    if (dashed) {
        settleDash(w);
        // Odd dashes are the gaps: left out for LineOnOffDash, otherwise in the background pixel.
        if (w.dashIndex & 1) {
            if (pGC->lineStyle == LineOnOffDash)
                return;
            pixel = pGC->bgPixel;
        }
    }
    for (int c = 0; c < w.nBoxes; c++) {
        const BoxRecord &b = w.boxes[c];
        if (cx >= b.x1 && cx < b.x2 && cy >= b.y1 && cy < b.y2) {
            // The point is inside a clip box here, so both values fit 16 bits.
            xPoint p = { int16_t(cx), int16_t(cy) };
            w.table->DrawPoint(pDraw, 1, &p, pGC->alu, pGC->planemask, pixel);
            break;
        }
    }
}

void polySegment(DrawableHeader *pDraw, GCRecord *pGC, int nseg, xSegment *segs, bool dashed)
{
    Walk w;
    if (nseg <= 0 || !startWalk(w, pDraw, pGC, true, dashed))
        return;
    const int ox = pDraw->x, oy = pDraw->y;
    for (int i = 0; i < nseg; i++) {
        Line l{};
        l.x1 = segs[i].x1 + ox;
        l.y1 = segs[i].y1 + oy;
        l.x2 = segs[i].x2 + ox;
        l.y2 = segs[i].y2 + oy;
        if (dashed) {
            // Fresh copies for each segment, so the pattern begins anew at the GC's dash offset.
            int index = w.startIndex, offset = w.startOffset;
            generalLine(w, l, &index, &offset);
        } else {
            solidLine(w, l);
        }
    }
}

} // namespace

extern "C" {

// trueStart is the unclipped start that distances are measured from; start and end may already be
// cut. All four results are written even when -1 is returned, and the points may then be cut only
// part of the way.
int pgcClipLine(BoxRecord *box, BoxRecord, xPoint *trueStart, xPoint *start, xPoint *end, int adx, int ady,
                int signdx, int signdy, int axis, int *startFlags, int *endFlags)
{
    // The cut itself runs in 32 bits; the edges come from the box.
    Point32 s = { start->x, start->y }, e = { end->x, end->y };
    int sf = 0, ef = 0;
    const int r = clipLine32(*box, trueStart->x, trueStart->y, s, e, adx, ady, signdx, signdy, axis, sf, ef);
    *start = { int16_t(s.x), int16_t(s.y) };
    *end = { int16_t(e.x), int16_t(e.y) };
    *startFlags = sf;
    *endFlags = ef;
    return r;
}

void pgcLine(DrawableHeader *pDraw, GCRecord *pGC, int mode, int npt, xPoint *points)
{
    polyline(pDraw, pGC, mode, npt, points, false);
}

void pgcLineDash(DrawableHeader *pDraw, GCRecord *pGC, int mode, int npt, xPoint *points)
{
    polyline(pDraw, pGC, mode, npt, points, true);
}

void pgcSegment(DrawableHeader *pDraw, GCRecord *pGC, int nseg, xSegment *segs)
{
    polySegment(pDraw, pGC, nseg, segs, false);
}

void pgcSegmentDash(DrawableHeader *pDraw, GCRecord *pGC, int nseg, xSegment *segs)
{
    polySegment(pDraw, pGC, nseg, segs, true);
}

} // extern "C"
