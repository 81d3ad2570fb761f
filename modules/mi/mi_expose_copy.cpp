// The graphics exposures of a copy: the destination pixels whose source
// lay outside the source drawable or was obscured.
#include "vantor/mi.h"

namespace {

int16_t clamp16(int v)
{
    return int16_t(v < -32767 ? -32767 : (v > 32767 ? 32767 : v));
}

BoxRecord boxOf(int x, int y, int w, int h)
{
    return { clamp16(x), clamp16(y), clamp16(x + w), clamp16(y + h) };
}

// What the drawable shows, absolute: a window's clip list (with its
// inferiors for IncludeInferiors), a pixmap's whole area. A new region.
RegionRecord *shown(DrawableHeader *pDraw, GCRecord *pGC)
{
    ScreenRecord *s = pDraw->pScreen;
    if (pDraw->type == DRAWABLE_WINDOW) {
        auto *pWin = reinterpret_cast<WindowRecord *>(pDraw);
        if (pGC->subWindowMode == IncludeInferiors)
            if (RegionRecord *r = NotClippedByChildren(pWin))
                return r;
        RegionRecord *r = s->RegionCreate(nullptr, 1);
        s->RegionCopy(r, &pWin->clipList);
        return r;
    }
    BoxRecord box = boxOf(pDraw->x, pDraw->y, pDraw->width, pDraw->height);
    return s->RegionCreate(&box, 1);
}

} // namespace

extern "C" RegionRecord *miHandleExposures(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx,
                                           int srcy, int width, int height, int dstx, int dsty, unsigned long)
{
    if (!pGC->graphicsExposures || width <= 0 || height <= 0)
        return nullptr;
    ScreenRecord *s = pDst->pScreen;
    const int sx = srcx + pSrc->x, sy = srcy + pSrc->y;
    const int dx = dstx + pDst->x, dy = dsty + pDst->y;
    // Worked out where the pixels land: a source rectangle reaching past
    // the 16-bit coordinate range still exposes its whole destination.
    BoxRecord wanted = boxOf(dx, dy, width, height);
    RegionRecord *exposed = s->RegionCreate(&wanted, 1);
    RegionRecord *available = shown(pSrc, pGC);
    s->TranslateRegion(available, dx - sx, dy - sy);
    s->Subtract(exposed, exposed, available);
    s->RegionDestroy(available);
    if (!s->RegionNotEmpty(exposed)) {
        s->RegionDestroy(exposed);
        return nullptr;
    }
    RegionRecord *visible = shown(pDst, pGC);
    s->Intersect(exposed, exposed, visible);
    s->RegionDestroy(visible);
    if (pGC->clientClipType == CT_REGION && pGC->clientClip) {
        auto *clip = static_cast<RegionRecord *>(pGC->clientClip);
        const int cx = pDst->x + pGC->clipOrg.x, cy = pDst->y + pGC->clipOrg.y;
        s->TranslateRegion(exposed, -cx, -cy);
        s->Intersect(exposed, exposed, clip);
        s->TranslateRegion(exposed, cx, cy);
    }
    if (!s->RegionNotEmpty(exposed)) {
        s->RegionDestroy(exposed);
        return nullptr;
    }
    s->TranslateRegion(exposed, -pDst->x, -pDst->y);
    return exposed;
}
