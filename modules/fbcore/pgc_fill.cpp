// Rectangle and span fills: the protocol's rectangles and spans clipped to
// the GC's composite clip and handed, all at once, to the fill procedures
// of the GC private; and the background box of image text.
#include "pgc_internal.h"

#include "vantor/font.h"

using namespace pgc;

namespace {

// Turns rectangles, spans and text backgrounds from drawable coordinates into absolute ones, cuts
// them against the GC's composite clip and passes what is left on in a single call. Each operation
// has a short path for a clip of one box and a general path for a clip of many. Temporary lists
// are sized for the worst case beforehand, so the loops need no bounds checks, and a failed
// allocation drops the whole request. For spans the general path also needs ascending y, which
// QuickSortSpans provides.
constexpr char rectNoMemory[] = "pgcPolyFillRect: no memory for the clipped boxes of a request; it is not drawn";
constexpr char spanNoMemory[] = "pgcFillSpans: no memory for the clipped spans of a request; it is not drawn";
constexpr char backNoMemory[] = "pgcFillBackrect: no memory for the clipped boxes of a string; it is not drawn";

// The intersection of (x1, y1, x2, y2) with the box, when it is not empty.
inline bool intersect(int x1, int y1, int x2, int y2, const BoxRecord &c, BoxRecord *out)
{
    if (x1 < c.x1)
        x1 = c.x1;
    if (y1 < c.y1)
        y1 = c.y1;
    if (x2 > c.x2)
        x2 = c.x2;
    if (y2 > c.y2)
        y2 = c.y2;
    // Once this test passes, the edges lie inside the 16-bit clip box, so the casts below lose
    // nothing. On failure out is left untouched.
    if (x1 >= x2 || y1 >= y2)
        return false;
    *out = { int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2) };
    return true;
}

// Points and widths are parallel arrays, so both must move together or a span would get another's
// width.
inline void exchange(xPoint *pts, int *widths, int a, int b)
{
    xPoint p = pts[a];
    pts[a] = pts[b];
    pts[b] = p;
    int w = widths[a];
    widths[a] = widths[b];
    widths[b] = w;
}

} // namespace

extern "C" {

void pgcPolyFillRect(DrawableHeader *pDraw, GCRecord *pGC, int count, xRectangle *rects)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    RegionRecord *clip = priv->compositeClip;
    if (count <= 0 || !clip)
        return;
    BoxRecord one;
    const bool single = oneBoxClip(clip, &one);
    const int nClip = single ? 1 : RegionBoxCount(clip);
    if (nClip <= 0)
        return;
    // Each rectangle can meet each clip box once: 10 rectangles and 3 boxes need at most 30 slots.
    // The product is taken in 64 bits.
    BoxRecord *boxes = tempList<BoxRecord>(int64_t(count) * nClip, rectNoMemory);
    if (!boxes)
        return;
    const BoxRecord *clipBoxes = RegionBoxes(clip);
    const BoxRecord extents = single ? one : *pDraw->pScreen->RegionExtents(clip);
    int n = 0;
    for (int i = 0; i < count; i++) {
        // The sums are done in int, so a rectangle reaching past the 16-bit range is cut by the
        // clip and does not wrap.
        const int x1 = rects[i].x + pDraw->x, y1 = rects[i].y + pDraw->y;
        const int x2 = x1 + rects[i].width, y2 = y1 + rects[i].height;
        BoxRecord box;
        if (single) {
            if (intersect(x1, y1, x2, y2, one, &box))
                boxes[n++] = box;
            continue;
        }
        // A rectangle outside the clip's extents is dropped without walking the boxes.
        if (!intersect(x1, y1, x2, y2, extents, &box))
            continue;
        for (int c = 0; c < nClip; c++) {
            BoxRecord piece;
            if (intersect(box.x1, box.y1, box.x2, box.y2, clipBoxes[c], &piece))
                boxes[n++] = piece;
        }
    }
    if (n)
        priv->FillBox(pDraw, pGC, n, boxes);
    Xfree(boxes);
}

// Clips spans of one row each. With a single clip box they keep their order; otherwise they are
// sorted if needed, moved to absolute coordinates and given to miClipSpans.
void pgcFillSpans(DrawableHeader *pDraw, GCRecord *pGC, int count, xPoint *points, int *widths, int sorted)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    RegionRecord *clip = priv->compositeClip;
    if (count <= 0 || !clip)
        return;
    BoxRecord one;
    if (oneBoxClip(clip, &one)) {
        xPoint *outPoints = tempList<xPoint>(count, spanNoMemory);
        int *outWidths = tempList<int>(count, spanNoMemory);
        int n = 0;
        if (outPoints && outWidths) {
            for (int i = 0; i < count; i++) {
                const int y = points[i].y + pDraw->y;
                if (y < one.y1 || y >= one.y2)
                    continue;
                int x1 = points[i].x + pDraw->x;
                // The end is kept in 64 bits because a large width added to x1 could overflow an
                // int.
                int64_t x2 = int64_t(x1) + widths[i];
                if (x1 < one.x1)
                    x1 = one.x1;
                if (x2 > one.x2)
                    x2 = one.x2;
                if (x1 >= x2)
                    continue;
                outPoints[n] = { int16_t(x1), int16_t(y) };
                // The width is taken again after the cut: a span at -5 of width 20 in a clip from
                // 0 to 10 becomes start 0, width 10.
                outWidths[n] = int(x2 - x1);
                n++;
            }
            if (n)
                priv->FillSpan(pDraw, pGC, n, outPoints, outWidths);
        }
        Xfree(outPoints);
        Xfree(outWidths);
        return;
    }

    // This reorders the caller's own arrays. miClipSpans is told below that its input is sorted.
    if (!sorted && count > 1)
        QuickSortSpans(points, widths, count);
    // A span covers one row and so crosses a single band of the region; the widest band's box
    // count therefore bounds the pieces per span.
    const int maxBand = miFindMaxBand(clip);
    if (maxBand <= 0)
        return;
    xPoint *starts = points;
    int *startWidths = widths;
    xPoint *moved = nullptr;
    int *movedWidths = nullptr;
    // With the drawable at the origin the caller's arrays are used as they are; otherwise shifted
    // copies are made and the input keeps its coordinates.
    if (pDraw->x || pDraw->y) {
        // Coordinates past the 16-bit range lie outside every clip; a start
        // cut at the range's edge keeps the pixels of the span that remain.
        moved = tempList<xPoint>(count, spanNoMemory);
        movedWidths = tempList<int>(count, spanNoMemory);
        if (!moved || !movedWidths) {
            Xfree(moved);
            Xfree(movedWidths);
            return;
        }
        for (int i = 0; i < count; i++) {
            const int y = points[i].y + pDraw->y;
            int x = points[i].x + pDraw->x;
            int w = widths[i];
            if (x < -32768) {
                // The pixels left of the range are taken off the width: a start of -32770 with
                // width 10 becomes -32768 with width 8.
                w = int64_t(w) - (-32768 - x) > 0 ? w - (-32768 - x) : 0;
                x = -32768;
            }
            // A span out of range stays in the list with width 0, which keeps both arrays at count
            // entries.
            if (x > 32767 || y < -32768 || y > 32767)
                w = 0;
            moved[i] = { int16_t(x), clamp16(y) };
            movedWidths[i] = w;
        }
        starts = moved;
        startWidths = movedWidths;
    }
    xPoint *outPoints = tempList<xPoint>(int64_t(count) * maxBand, spanNoMemory);
    int *outWidths = tempList<int>(int64_t(count) * maxBand, spanNoMemory);
    if (outPoints && outWidths) {
        const int n = miClipSpans(clip, starts, startWidths, count, outPoints, outWidths, 1);
        if (n > 0)
            priv->FillSpan(pDraw, pGC, n, outPoints, outWidths);
    }
    Xfree(outPoints);
    Xfree(outWidths);
    Xfree(moved);
    Xfree(movedWidths);
}

// Sorts by y only, moving widths along. Spans on the same row may change places. Ranges above 8
// are partitioned, smaller ones go to the insertion sort below.
void QuickSortSpans(xPoint *points, int *widths, int n)
{
    while (n > 8) {
        // These exchanges leave the larger of the first and middle y at index 0 as the key, and a
        // y no larger than the key in the middle.
        const int m = n / 2;
        if (points[m].y > points[0].y)
            exchange(points, widths, m, 0);
        if (points[m].y > points[n - 1].y)
            exchange(points, widths, m, n - 1);
        if (points[m].y > points[0].y)
            exchange(points, widths, m, 0);
        const int key = points[0].y;
        int i = 0, j = n;
        do {
            do
                i++;
            while (i < n && points[i].y < key);
            // This scan needs no lower bound, because points[0] holds the key itself and stops it.
            do
                j--;
            while (key < points[j].y);
            if (i < j)
                exchange(points, widths, i, j);
        } while (i < j);
        // Puts the key at its final place j: nothing before it is larger and nothing after it is
        // smaller. The right part is sorted by recursion, the left by going round the loop.
        exchange(points, widths, 0, j);
        if (n - j - 1 > 1)
            QuickSortSpans(points + j + 1, widths + j + 1, n - j - 1);
        n = j;
    }
    if (n <= 1)
        return;
    for (int i = 1; i < n; i++) {
        if (points[i].y >= points[i - 1].y)
            continue;
        const xPoint p = points[i];
        const int w = widths[i];
        int k = 0;
        // The search ends before i because points[i - 1].y is known to be larger. For rows 3, 5, 4
        // the last one finds k = 1 and 5 moves up. Stepping past equal rows keeps their order
        // here.
        while (points[k].y <= p.y)
            k++;
        for (int s = i; s > k; s--) {
            points[s] = points[s - 1];
            widths[s] = widths[s - 1];
        }
        points[k] = p;
        widths[k] = w;
    }
}

// Paints the box behind a string in the background pixel with GXcopy, whatever the GC's function
// is; y is the baseline.
void pgcFillBackrect(DrawableHeader *pDraw, GCRecord *pGC, void *extents, int x, int y)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    RegionRecord *clip = priv->compositeClip;
    if (!clip || !pGC->font)
        return;
    const int w = static_cast<ExtentInfoRec *>(extents)->overallWidth;
    int x1 = x + pDraw->x, x2;
    if (w < 0) {
        // A negative width runs to the left of x: x = 100 with w = -30 covers 70 to 100.
        x1 += w;
        x2 = x1 - w;
    } else {
        x2 = x1 + w;
    }
    // With the baseline at 50, ascent 10 and descent 3, the box runs from row 40 up to but not
    // including 53.
    const int y1 = y + pDraw->y - pGC->font->info.fontAscent;
    const int y2 = y1 + pGC->font->info.fontAscent + pGC->font->info.fontDescent;
    DrawOpsRec *table = pgcDrawOps(pDraw);
    BoxRecord one;
    if (oneBoxClip(clip, &one)) {
        BoxRecord box;
        if (intersect(x1, y1, x2, y2, one, &box))
            table->DrawSolidBox(pDraw, 1, &box, GXcopy, pGC->planemask, pGC->bgPixel);
        return;
    }
    const int nClip = RegionBoxCount(clip);
    if (nClip <= 0)
        return;
    BoxRecord *boxes = tempList<BoxRecord>(nClip, backNoMemory);
    if (!boxes)
        return;
    const BoxRecord *clipBoxes = RegionBoxes(clip);
    int n = 0;
    for (int c = 0; c < nClip; c++)
        if (intersect(x1, y1, x2, y2, clipBoxes[c], &boxes[n]))
            n++;
    if (n)
        table->DrawSolidBox(pDraw, n, boxes, GXcopy, pGC->planemask, pGC->bgPixel);
    Xfree(boxes);
}

} // extern "C"
