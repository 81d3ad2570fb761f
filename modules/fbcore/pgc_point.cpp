// PolyPoint: the request's points clipped box by box, all visible points
// drawn with one DrawPoint call.
#include "pgc_draw.h"

using namespace pgc;

namespace {

constexpr char pointNoMemory[] = "pgcPolyPoint: no memory for the clipped points of a request; they are not drawn";

} // namespace

extern "C" {

void pgcPolyPoint(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    RegionRecord *clip = priv->compositeClip;
    if (!clip || count <= 0)
        return;
    BoxRecord one;
    const bool single = oneBoxClip(clip, &one);
    const int nClip = single ? 1 : RegionBoxCount(clip);
    if (nClip <= 0)
        return;
    const BoxRecord *clipBoxes = single ? &one : RegionBoxes(clip);
    auto *out = tempList<xPoint>(count, pointNoMemory);
    if (!out)
        return;
    // Each box holds the points of its own area, so a visible point is
    // taken once; Previous-mode positions are summed in 32 bits, so a far
    // offset never wraps back into view.
    const int dx = pDraw->x, dy = pDraw->y;
    int n = 0;
    for (int c = 0; c < nClip; c++) {
        const BoxRecord &b = clipBoxes[c];
        int x = 0, y = 0;
        for (int i = 0; i < count; i++) {
            if (mode == CoordModePrevious && i > 0) {
                x += points[i].x;
                y += points[i].y;
            } else {
                x = points[i].x;
                y = points[i].y;
            }
            const int ax = x + dx, ay = y + dy;
            if (ax >= b.x1 && ax < b.x2 && ay >= b.y1 && ay < b.y2)
                out[n++] = { int16_t(ax), int16_t(ay) };
        }
    }
    if (n)
        pgcDrawOps(pDraw)->DrawPoint(pDraw, n, out, pGC->alu, pGC->planemask, pGC->fgPixel);
    Xfree(out);
}

} // extern "C"
