// Shared pieces of the machine-independent geometry: a span batch that
// reaches the drawable through the GC's FillSpans, the drawable's pixel
// bounds (every clip lies within them), 128-bit products for exact pixel
// centre tests, and the dash walk of the line routines.
#pragma once

#include <stdint.h>

#include "vantor/mi.h"

namespace mi {

// Spans handed to FillSpans at once; fixed, so no buffer grows with input.
constexpr int SPAN_BATCH = 256;

struct SpanSink {
    DrawableHeader *pDraw;
    GCRecord *pGC;
    int n;
    int sorted;           // spans come in non-decreasing y
    uint32_t swapPixel;   // drawn with this foreground when swap is set
    bool swap;
    xPoint points[SPAN_BATCH];
    int widths[SPAN_BATCH];
};

void sinkInit(SpanSink *s, DrawableHeader *pDraw, GCRecord *pGC, int sorted);
// Adds the pixels x0 <= x <= x1 of row y (already within the drawable).
void sinkAdd(SpanSink *s, int x0, int x1, int y);
void sinkFlush(SpanSink *s);

// The odd dashes of a DoubleDash line take the background: with a solid or
// stippled fill the GC's foreground is swapped around their drawing.
bool oddNeedsSwap(GCRecord *pGC);
void setForeground(DrawableHeader *pDraw, GCRecord *pGC, uint32_t pixel);

// Drawable-relative pixel bounds, inclusive.
struct Bounds {
    int x0, y0, x1, y1;
};
Bounds boundsOf(DrawableHeader *pDraw);

// Unsigned 128-bit values for squared distances.
struct U128 {
    uint64_t hi, lo;
};
U128 mul64(uint64_t a, uint64_t b);
U128 add128(U128 a, U128 b);
int cmp128(U128 a, U128 b);

inline uint64_t absu(int64_t v)
{
    return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
}

// A dash position: index into the list, pixels used of that dash, and
// whether the list has been passed an odd number of times (an odd-length
// list counts twice, the second pass with the parities swapped).
struct DashState {
    int index;
    int offset;
    int flip;
};

struct Dashes {
    const uint8_t *list;
    int n;
    bool usable; // some dash is longer than 0
};

Dashes dashesOf(GCRecord *pGC);
// The GC's starting state: the dash offset walked from the first dash.
DashState dashStart(const Dashes &d, GCRecord *pGC);
// Walks the state by distance pixels.
void dashStep(const Dashes &d, DashState *s, int64_t distance);
// Pixels left in the current dash (at least 1 for a usable list).
int dashLeft(const Dashes &d, DashState *s);
inline bool dashOdd(const Dashes &d, const DashState &s)
{
    return ((s.index & 1) ^ (d.n & 1 ? s.flip : 0)) != 0;
}

} // namespace mi
