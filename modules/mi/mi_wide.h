// Wide lines as unions of convex pieces (segment bodies, dash pieces, caps,
// joins), scanned row by row: on each row every piece gives one run of
// pixels, the runs are merged, and each pixel is drawn once. A pixel is in
// a piece when its centre, moved an infinitely small step right and a
// smaller step down, is: that is the protocol's boundary rule, and since
// touching pieces share their dividing line with opposite sides, no pixel
// on a seam is drawn twice or lost.
#pragma once

#include "mi_spans.h"

namespace mi {

// One half-plane or disc over doubled pixel centres X = 2x + 1, Y = 2y + 1.
struct Con {
    uint8_t kind;   // CON_LIN, CON_DISC, CON_FLT
    int64_t a, b, c; // LIN: a X + b Y + c <= k sqrt(L); DISC: M, cx, cy
    uint64_t k, L;   // DISC: k holds (w M)^2
    double fa, fb, fc; // FLT: fa X + fb Y + fc <= 0 (bevel chords)
};
enum : uint8_t { CON_LIN = 0, CON_DISC = 1, CON_FLT = 2 };

constexpr int MAX_CON = 5;

struct Piece {
    int ytop, ybot; // rows the piece may touch
    int nc;
    Con con[MAX_CON];
};

struct Shape {
    Piece *pieces;
    int n, cap;
    bool failed;
    Bounds b;
};

void shapeInit(Shape *s, DrawableHeader *pDraw);
void shapeFree(Shape *s);
// A new piece whose centres lie within (x0..x1, y0..y1); null when it
// misses the drawable or memory fails.
Piece *shapeAdd(Shape *s, double x0, double y0, double x1, double y1);
// Draws the union through the sink's FillSpans, leaving out the pixels of
// exclude (null: none).
void shapeDraw(Shape *s, SpanSink *sink, Shape *exclude);

// Wide polylines: the points are absolute (drawable-relative) 32-bit
// coordinates, already free of repeats.
struct WideParams {
    int width;
    int cap;  // CapNotLast .. CapProjecting
    int join; // JoinMiter .. JoinBevel
    bool dashed;
    bool doubleDash;
};
// Adds the polyline (npt points) to even (and odd, for double dashes).
void widePath(Shape *even, Shape *odd, const WideParams &p, const int32_t *xs, const int32_t *ys, int npt,
              const Dashes &d, DashState *state);

} // namespace mi
