// Span batches, pixel bounds, 128-bit products and dash walks shared by the
// polygon and line routines.
#include "mi_spans.h"

#include "vantor/pixmap.h"

namespace mi {

void sinkInit(SpanSink *s, DrawableHeader *pDraw, GCRecord *pGC, int sorted)
{
    s->pDraw = pDraw;
    s->pGC = pGC;
    s->n = 0;
    s->sorted = sorted;
    s->swap = false;
    s->swapPixel = 0;
}

void sinkFlush(SpanSink *s)
{
    if (!s->n)
        return;
    uint32_t saved = s->pGC->fgPixel;
    if (s->swap)
        setForeground(s->pDraw, s->pGC, s->swapPixel);
    // ops is read after the swap, since validating the GC may install other procedures.
    s->pGC->ops->FillSpans(s->pDraw, s->pGC, s->n, s->points, s->widths, s->sorted);
    if (s->swap)
        setForeground(s->pDraw, s->pGC, saved);
    s->n = 0;
}

// A full batch goes out before the new span is stored, but the last batch waits for the caller's
// sinkFlush. The width counts both ends: 3 to 7 gives 5.
void sinkAdd(SpanSink *s, int x0, int x1, int y)
{
    if (x1 < x0)
        return;
    if (s->n == SPAN_BATCH)
        sinkFlush(s);
    s->points[s->n] = { int16_t(x0), int16_t(y) };
    s->widths[s->n] = x1 - x0 + 1;
    s->n++;
}

bool oddNeedsSwap(GCRecord *pGC)
{
    return pGC->fillStyle == FillSolid || pGC->fillStyle == FillStippled;
}

void setForeground(DrawableHeader *pDraw, GCRecord *pGC, uint32_t pixel)
{
    uint32_t v = pixel;
    DoChangeGC(pGC, GCForeground, &v, 0);
    ValidateGC(pDraw, pGC);
}

Bounds boundsOf(DrawableHeader *pDraw)
{
    return { 0, 0, int(pDraw->width) - 1, int(pDraw->height) - 1 };
}

U128 mul64(uint64_t a, uint64_t b)
{
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Three terms below 2^32 cannot overflow 64 bits; the upper half of the sum is the carry into
    // hi.
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    U128 r;
    r.lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
    r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    return r;
}

U128 add128(U128 a, U128 b)
{
    U128 r;
    r.lo = a.lo + b.lo;
    // An unsigned sum smaller than one of its addends has wrapped, and that is the carry.
    r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
    return r;
}

int cmp128(U128 a, U128 b)
{
    if (a.hi != b.hi)
        return a.hi < b.hi ? -1 : 1;
    if (a.lo != b.lo)
        return a.lo < b.lo ? -1 : 1;
    return 0;
}

Dashes dashesOf(GCRecord *pGC)
{
    // The list still belongs to the GC. A null or all-zero list stays unusable, which keeps the
    // loop in dashLeft from running forever.
    Dashes d{ pGC->dash, pGC->numInDashList, false };
    if (!d.list)
        d.n = 0;
    for (int i = 0; i < d.n; i++)
        if (d.list[i])
            d.usable = true;
    return d;
}

// Besides measuring, this moves a used-up position on to the next dash longer than 0. An unusable
// list counts as one dash of practically endless length.
int dashLeft(const Dashes &d, DashState *s)
{
    if (!d.usable)
        return 0x7FFFFFFF;
    if (s->index < 0 || s->index >= d.n)
        s->index = 0;
    // Zero-length dashes are passed over.
    while (s->offset >= d.list[s->index]) {
        s->offset = 0;
        if (++s->index == d.n) {
            s->index = 0;
            s->flip ^= 1;
        }
    }
    return d.list[s->index] - s->offset;
}

void dashStep(const Dashes &d, DashState *s, int64_t distance)
{
    if (!d.usable || distance <= 0)
        return;
    int64_t total = 0;
    for (int i = 0; i < d.n; i++)
        total += d.list[i];
    // Two passes over the list come back to the same position and parity.
    distance %= 2 * total;
    // With the list 4, 2, 3 and a distance of 25 from the start, 25 % 18 leaves 7: the 4 and the 2
    // are used up and the walk stops at index 2, offset 1.
    while (distance > 0) {
        int left = dashLeft(d, s);
        if (distance < left) {
            s->offset += int(distance);
            return;
        }
        distance -= left;
        s->offset += left;
        dashLeft(d, s);
    }
}

DashState dashStart(const Dashes &d, GCRecord *pGC)
{
    DashState s{ 0, 0, 0 };
    dashStep(d, &s, pGC->dashOffset);
    // With a dash offset of 0 dashStep does nothing, so leading zero-length dashes are passed
    // here: the list 0, 3 starts at index 1.
    if (d.usable)
        dashLeft(d, &s);
    return s;
}

} // namespace mi
