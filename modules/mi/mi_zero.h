// Thin lines drawn as spans along the base module's Bresenham path.
#pragma once

#include "mi_spans.h"

namespace mi {

struct ThinPen {
    Bounds b;
    Dashes d;
    DashState state;
    bool dashed;
    SpanSink *even; // foreground (every pixel of a solid line)
    SpanSink *odd;  // odd dashes of a double-dashed line, or null
};

void penInit(ThinPen *pen, SpanSink *even, SpanSink *odd, DrawableHeader *pDraw, GCRecord *pGC, bool dashed);
void penFinish(ThinPen *pen);
// len pixels of the path from (x1, y1) towards (x2, y2).
void thinLine(ThinPen *pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int64_t len);
// One pixel in the colour of the current dash.
void thinPoint(ThinPen *pen, int32_t x, int32_t y);

} // namespace mi
