// miPaintWindow: a window's background or border painted through the
// screen's GC operations, for screens whose drawing lives in their GCs.
#include "vantor/gc.h"
#include "vantor/mi.h"
#include "vantor/module_libc.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"

extern "C" {

void miPaintWindow(WindowRecord *pWin, RegionRecord *prgn, int what)
{
    if (!prgn || !miRegionHasBoxes(prgn))
        return;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    bool solid = true;
    uint32_t pixel = 0;
    PixmapRecord *tile = nullptr;
    int xorg = pWin->drawable.x;
    int yorg = pWin->drawable.y;
    if (what == PW_BACKGROUND) {
        // ParentRelative: the first ancestor's background, from its origin.
        WindowRecord *w = pWin;
        while (w->backgroundState == BackgroundStateParentRelative && w->parent)
            w = w->parent;
        if (w->backgroundState == BackgroundStatePixel) {
            pixel = static_cast<uint32_t>(w->background.pixel);
        } else if (w->backgroundState == BackgroundStatePixmap) {
            solid = false;
            tile = w->background.pixmap;
        } else {
            return;
        }
        xorg = w->drawable.x;
        yorg = w->drawable.y;
    } else if (pWin->borderIsPixel) {
        pixel = static_cast<uint32_t>(pWin->border.pixel);
    } else {
        solid = false;
        tile = pWin->border.pixmap;
    }

    // The border lies outside the window's interior, which is all a GC can
    // draw on the window itself: it is drawn on the root, with the
    // inferiors included, when the depths agree.
    DrawableHeader *pDraw = &pWin->drawable;
    if (what == PW_BORDER) {
        WindowRecord *pRoot = pWin;
        while (pRoot->parent)
            pRoot = pRoot->parent;
        if (pRoot->drawable.depth != pWin->drawable.depth)
            return;
        pDraw = &pRoot->drawable;
    }
    GCRecord *pGC = GetScratchGC(pDraw->depth, pScreen);
    if (!pGC)
        return;
    ChangeGCVal values[5];
    int n = 0;
    uint32_t mask = GCFillStyle | GCSubwindowMode;
    if (solid) {
        mask |= GCForeground;
        values[n++].val = pixel;
        values[n++].val = FillSolid;
    } else {
        mask |= GCTile | GCTileStipXOrigin | GCTileStipYOrigin;
        values[n++].val = FillTiled;
        values[n++].ptr = tile;
        values[n++].val = static_cast<uint32_t>(xorg - pDraw->x);
        values[n++].val = static_cast<uint32_t>(yorg - pDraw->y);
    }
    values[n++].val = what == PW_BORDER ? IncludeInferiors : ClipByChildren;
    dixChangeGC(nullptr, pGC, mask, nullptr, values);
    ValidateGC(pDraw, pGC);

    int count = RegionBoxCount(prgn);
    const BoxRecord *box = RegionBoxes(prgn);
    auto *rects = static_cast<xRectangle *>(Xalloc(static_cast<long>(count) * static_cast<long>(sizeof(xRectangle))));
    if (rects) {
        for (int i = 0; i < count; i++) {
            rects[i].x = static_cast<INT16>(box[i].x1 - pDraw->x);
            rects[i].y = static_cast<INT16>(box[i].y1 - pDraw->y);
            rects[i].width = static_cast<CARD16>(box[i].x2 - box[i].x1);
            rects[i].height = static_cast<CARD16>(box[i].y2 - box[i].y1);
        }
        pGC->ops->PolyFillRect(pDraw, pGC, count, rects);
        Xfree(rects);
    }
    FreeScratchGC(pGC);
}

} // extern "C"
