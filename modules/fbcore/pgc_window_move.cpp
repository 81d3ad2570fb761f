// The window procedures that change or paint a window's pixels: painting
// backgrounds and borders, copying contents after a move, moving, and
// moving with a resize by bit and window gravity.
#include "pgc_window.h"

#include "vantor/mi.h"

using namespace pgc;

namespace {

// One DrawSolidBox call for the region's boxes through the drawable's table.
void fillRegion(DrawableHeader *pDraw, RegionRecord *region, unsigned long pixel)
{
    DrawOpsRec *ops = pgcDrawOps(pDraw);
    // A drawable without a draw table, or a table without DrawSolidBox, paints nothing, and so
    // does an empty region.
    if (ops && ops->DrawSolidBox && miRegionHasBoxes(region))
        ops->DrawSolidBox(pDraw, RegionBoxCount(region), RegionBoxes(region), GXcopy, ~0UL, pixel);
}

// This test decides whether region arguments are one RegionRecord or an array of two, so saving,
// copying and freeing must agree on it.
bool hasCrossLayer(WindowRecord *pWin)
{
    return pgcWindowPriv(pWin)->crossLayerCount != 0;
}

// The copy of one source region clipped by clip, within the drawable.
void copyPart(DrawableHeader *pDraw, RegionRecord *src, RegionRecord *clip, int dx, int dy)
{
    RegionRecord dst;
    miRegionSetUp(&dst, nullptr, 1);
    // src already lies at the destination here, so the intersection gives destination boxes; the
    // source points are worked out from it below.
    miIntersect(&dst, clip, src);
    const int n = RegionBoxCount(&dst);
    if (miRegionHasBoxes(&dst)) {
        // Each destination box needs one source point, its corner plus (dx, dy). For a window
        // moved from x = 10 to x = 30, dx is -20, so a box starting at 35 reads from 15.
        xPoint *points = tempList<xPoint>(n, "pgcCopyWindow: no memory for the source points; the copy is skipped");
        if (points) {
            const BoxRecord *b = RegionBoxes(&dst);
            for (int i = 0; i < n; i++)
                points[i] = { int16_t(b[i].x1 + dx), int16_t(b[i].y1 + dy) };
            pgcDoBitBlt(pDraw, pDraw, GXcopy, &dst, points, ~0UL, 0, 0, ~0UL);
            Xfree(points);
        }
    }
    miRegionFreeData(&dst);
}

// The old area a move must carry: one copy of the border clip, or with
// cross-layer descendants a pair (visible, main planes).
RegionRecord *saveOldArea(WindowRecord *pWin)
{
    // Index 0 holds the visible part and index 1 the main planes, the order pgcCopyWindow reads.
    // The caller owns the block and returns it through freeOldArea; null means the allocation
    // failed and there is nothing to copy.
    const bool pair = hasCrossLayer(pWin);
    auto *r = static_cast<RegionRecord *>(Xalloc(long((pair ? 2 : 1) * sizeof(RegionRecord))));
    if (!r)
        return nullptr;
    PgcWindowRec *p = pgcWindowPriv(pWin);
    if (!pair) {
        miRegionSetUp(r, nullptr, 1);
        miRegionCopy(r, &pWin->borderClip);
        return r;
    }
    miRegionSetUp(&r[0], nullptr, 1);
    miRegionSetUp(&r[1], nullptr, 1);
    // A main-layer window keeps both halves ready in borderClipPair. Otherwise the window's own
    // border clip is the first half, and the second is gathered from its main-layer descendants.
    if (p->mainLayer) {
        miRegionCopy(&r[0], &p->borderClipPair[0]);
        miRegionCopy(&r[1], &p->borderClipPair[1]);
    } else {
        miRegionCopy(&r[0], &pWin->borderClip);
        appendMainLayerBorders(pWin, &r[1]);
        int dummy;
        // The boxes were appended one window after another, so the list must be validated into a
        // proper region before set operations use it. The overlap result is not needed.
        miRegionValidate(&r[1], &dummy);
    }
    return r;
}

// pair must be the value the block was allocated with, as r[1] exists only for a pair. Null is
// accepted, which covers a failed allocation.
void freeOldArea(RegionRecord *r, bool pair)
{
    if (!r)
        return;
    miRegionFreeData(&r[0]);
    if (pair)
        miRegionFreeData(&r[1]);
    Xfree(r);
}

} // namespace

extern "C" {

void pgcPaintWindow(WindowRecord *pWin, RegionRecord *region, int what)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    if (!drawOwned(pScreen) || !region || !miRegionHasBoxes(region))
        return;
    if (what == PW_BACKGROUND) {
        switch (pWin->backgroundState) {
        case BackgroundStateNone: return;
        case BackgroundStateParentRelative: {
            // Climbs to the nearest ancestor with a background of its own, or to the parentless
            // top. If that one has no background, neither branch below matches and the region
            // stays unpainted.
            WindowRecord *a = pWin;
            while (a->backgroundState == BackgroundStateParentRelative && a->parent)
                a = a->parent;
            // A pixmap is tiled on this window from the ancestor's origin
            // (painting it on the ancestor would clip this window away).
            if (a->backgroundState == BackgroundStatePixmap)
                miPaintWindow(pWin, region, PW_BACKGROUND);
            else if (a->backgroundState == BackgroundStatePixel)
                pScreen->PaintWindowBackground(a, region, PW_BACKGROUND);
            return;
        }
        case BackgroundStatePixel: fillRegion(&pWin->drawable, region, pWin->background.pixel); return;
        default: miPaintWindow(pWin, region, PW_BACKGROUND); return;
        }
    }
    // Every value of what other than PW_BACKGROUND ends here and paints the border.
    if (pWin->borderIsPixel)
        fillRegion(&pWin->drawable, region, pWin->border.pixel);
    else
        miPaintWindow(pWin, region, PW_BORDER);
}

// src is one region, or an array of two when crossLayerCount is not zero. It is changed in place:
// on return it lies at the destination, and pgcSlideAndSizeWindow goes on working with it there.
// The window must already have its new position, and its clips must be the new ones, since they
// bound what is written.
void pgcCopyWindow(WindowRecord *pWin, xPoint oldOrigin, RegionRecord *src)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    if (!drawOwned(pScreen) || !src)
        return;
    PgcScreenRec *s = pgcScreenPriv(pScreen);
    PgcWindowRec *p = pgcWindowPriv(pWin);
    // Old minus new, so adding it to a destination point gives the source. Moving from x = 100 to
    // x = 130 gives dx = -30, and src is shifted by +30.
    const int dx = oldOrigin.x - pWin->drawable.x;
    const int dy = oldOrigin.y - pWin->drawable.y;
    if (!p->crossLayerCount) {
        miTranslateRegion(src, -dx, -dy);
        copyPart(&pWin->drawable, src, &pWin->borderClip, dx, dy);
        return;
    }
    miTranslateRegion(&src[0], -dx, -dy);
    miTranslateRegion(&src[1], -dx, -dy);
    // The layer pixmaps are numbered the other way round from the regions: src[0] goes with
    // layerPixmap[1] and src[1] with layerPixmap[0]. A layer without a pixmap falls back to the
    // window's own drawable.
    DrawableHeader *overlay = s->layerPixmap[1] ? &s->layerPixmap[1]->drawable : &pWin->drawable;
    DrawableHeader *main = s->layerPixmap[0] ? &s->layerPixmap[0]->drawable : &pWin->drawable;
    if (p->mainLayer) {
        copyPart(overlay, &src[0], &p->borderClipPair[0], dx, dy);
        copyPart(main, &src[1], &p->borderClipPair[1], dx, dy);
        return;
    }
    copyPart(overlay, &src[0], &pWin->borderClip, dx, dy);
    RegionRecord mainClip;
    miRegionSetUp(&mainClip, nullptr, 1);
    // Gathered at this point rather than saved earlier, so that it holds the descendants' current
    // clips.
    appendMainLayerBorders(pWin, &mainClip);
    int dummy;
    miRegionValidate(&mainClip, &dummy);
    copyPart(main, &src[1], &mainClip, dx, dy);
    miRegionFreeData(&mainClip);
}

// x and y place the outer corner of the border. For a viewable window the order is fixed: save the
// old area, mark, change geometry and stacking, mark again, validate, copy, then handle exposures.
// A window that is not viewable gets the geometry and stacking changes without any pixel work.
void pgcMoveWindow(WindowRecord *pWin, int x, int y, WindowRecord *pNextSib, int kind)
{
    WindowRecord *pParent = pWin->parent;
    if (!pParent)
        return;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    const bool wasViewable = pWin->viewable;
    const bool pair = hasCrossLayer(pWin);
    const int bw = pWin->borderWidth;
    const xPoint oldpt = { pWin->drawable.x, pWin->drawable.y };
    RegionRecord *oldArea = nullptr;
    WindowRecord *pLayerWin = pWin;
    if (wasViewable) {
        // Must come before the geometry changes and ValidateTree, after which the old border clip
        // is gone.
        oldArea = saveOldArea(pWin);
        // Marks what the window overlaps at its old place; the second call below does the same for
        // the new place. Both are needed, as windows are uncovered at one and covered at the
        // other.
        pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin);
    }
    pWin->origin.x = int16_t(x + bw);
    pWin->origin.y = int16_t(y + bw);
    // The drawable's corner is the interior's, inside the border: with the parent at 100, x = 5
    // and a border of 2, it becomes 107.
    pWin->drawable.x = int16_t(pParent->drawable.x + x + bw);
    pWin->drawable.y = int16_t(pParent->drawable.y + y + bw);
    SetWinSize(pWin);
    SetBorderSize(pWin);
    pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);
    WindowRecord *windowToValidate = MoveWindowInStack(pWin, pNextSib);
    ResizeChildrenWinSize(pWin, pWin->drawable.x - oldpt.x, pWin->drawable.y - oldpt.y, 0, 0);
    if (wasViewable) {
        pScreen->MarkOverlappedWindows(pWin, pLayerWin == pWin ? windowToValidate : pLayerWin, nullptr);
        bool dosave = false;
        if (pScreen->saveUnderSupport == SAVE_UNDER_DIX && pScreen->ChangeSaveUnder)
            dosave = pScreen->ChangeSaveUnder(pLayerWin, windowToValidate);
        pScreen->ValidateTree(pLayerWin->parent, nullptr, kind);
        // The copy needs the clips ValidateTree has just computed, and must run before exposures
        // are painted, or it could carry fresh background along as old contents. Without a saved
        // area the move still completes, just without a copy.
        if (oldArea)
            pScreen->CopyWindow(pWin, oldpt, oldArea);
        freeOldArea(oldArea, pair);
        pScreen->HandleExposures(pLayerWin->parent);
        if (dosave && pScreen->PostChangeSaveUnder)
            pScreen->PostChangeSaveUnder(pLayerWin, windowToValidate);
        if (pScreen->PostValidateTree)
            pScreen->PostValidateTree(pLayerWin->parent, nullptr, kind);
    }
    if (pWin->realized)
        WindowsRestructured();
}

// Old pixels are sorted by the gravity that moves them: each child's border clip goes under its
// window gravity, the window's own clip under its bit gravity. After validation the groups are
// copied one gravity at a time, and what a copy has filled is taken out of the exposures.
void pgcSlideAndSizeWindow(WindowRecord *pWin, int x, int y, unsigned int w, unsigned int h, WindowRecord *pSib)
{
    WindowRecord *pParent = pWin->parent;
    if (!pParent)
        return;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    const bool wasViewable = pWin->viewable;
    const bool pair = hasCrossLayer(pWin);
    const int npair = pair ? 2 : 1;
    const int oldWidth = pWin->drawable.width, oldHeight = pWin->drawable.height;
    const int oldx = pWin->drawable.x, oldy = pWin->drawable.y;
    const int bw = pWin->borderWidth;
    const int newx = pParent->drawable.x + x + bw;
    const int newy = pParent->drawable.y + y + bw;
    constexpr int NG = StaticGravity + 1;
    // Indexed by gravity, then by half. An entry is set up only when used[g] becomes true, so each
    // read or free of it must test used[g] first. Regions are in old coordinates until their
    // gravity is copied.
    RegionRecord gravitate[NG][2];
    bool used[NG] = {};
    RegionRecord oldRegion[2];
    RegionRecord oldWinClip;
    bool keepClip = false;
    RegionRecord *borderVisible = nullptr;
    bool anyMarked = false;
    WindowRecord *pLayerWin = pWin;
    for (int i = 0; i < 2; i++)
        miRegionSetUp(&oldRegion[i], nullptr, 1);
    miRegionSetUp(&oldWinClip, nullptr, 1);

    if (wasViewable) {
        // The old interior is the stock of pixels still fit to be a copy source; the copy loop
        // takes away what it overwrites.
        for (int i = 0; i < npair; i++)
            miRegionCopy(&oldRegion[i], &pWin->winSize);
        for (WindowRecord *c = pWin->firstChild; c; c = c->nextSib) {
            const int g = c->winGravity;
            if (g == UnmapGravity) {
                // Such a child leaves the screen, so its pixels are not gathered. The unmapping
                // counts as a mark, so that the tree is validated even if MarkOverlappedWindows
                // reports nothing.
                UnmapWindow(c, TRUE);
                anyMarked = true;
                continue;
            }
            if (!used[g]) {
                used[g] = true;
                miRegionSetUp(&gravitate[g][0], nullptr, 1);
                miRegionSetUp(&gravitate[g][1], nullptr, 1);
            }
            PgcWindowRec *cp = pgcWindowPriv(c);
            if (!pair) {
                miUnion(&gravitate[g][0], &gravitate[g][0], &c->borderClip);
            } else if (cp->mainLayer) {
                miUnion(&gravitate[g][0], &gravitate[g][0], &cp->borderClipPair[0]);
                miUnion(&gravitate[g][1], &gravitate[g][1], &cp->borderClipPair[1]);
            } else {
                miUnion(&gravitate[g][0], &gravitate[g][0], &c->borderClip);
                RegionRecord inner;
                miRegionSetUp(&inner, nullptr, 1);
                appendMainLayerBorders(c, &inner);
                int dummy;
                miRegionValidate(&inner, &dummy);
                miUnion(&gravitate[g][1], &gravitate[g][1], &inner);
                miRegionFreeData(&inner);
            }
        }
        anyMarked |= pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin) != 0;
        // The clip list leaves out the children, so this saves the window's own visible pixels
        // before validation replaces it. With cross-layer descendants the window's own contents
        // are not kept, only those of the children.
        if (pWin->bitGravity != ForgetGravity && !pair) {
            keepClip = true;
            miRegionCopy(&oldWinClip, &pWin->clipList);
        }
        const bool shrunk = oldHeight > int(h) || oldWidth > int(w);
        const bool moved = newx != oldx || newy != oldy;
        if ((oldHeight != int(h) || oldWidth != int(w)) && hasBorder(pWin)) {
            borderVisible = miRegionCreate(nullptr, 1);
            // A moved pixmap border is drawn again whole.
            if (borderVisible && (pWin->borderIsPixel || !moved)) {
                // When the window shrinks or moves, the old interior is cut out, leaving the bare
                // border. When it grows in place, the whole border clip is taken. For a moved
                // pixmap border the region stays empty.
                if (shrunk || moved)
                    miSubtract(borderVisible, &pWin->borderClip, &pWin->winSize);
                else
                    miRegionCopy(borderVisible, &pWin->borderClip);
            }
        }
    }

    pWin->origin.x = int16_t(x + bw);
    pWin->origin.y = int16_t(y + bw);
    pWin->drawable.width = uint16_t(w);
    pWin->drawable.height = uint16_t(h);
    pWin->drawable.x = int16_t(newx);
    pWin->drawable.y = int16_t(newy);
    // Read back after the narrowing to 16 bits, so the gravity sums below use the position the
    // window really has.
    const int nxw = pWin->drawable.x, nyw = pWin->drawable.y;
    SetWinSize(pWin);
    SetBorderSize(pWin);
    const int dw = int(w) - oldWidth, dh = int(h) - oldHeight;
    ResizeChildrenWinSize(pWin, nxw - oldx, nyw - oldy, dw, dh);
    pScreen->PositionWindow(pWin, nxw, nyw);
    WindowRecord *pFirstChange = MoveWindowInStack(pWin, pSib);

    RegionRecord pRegion;
    miRegionSetUp(&pRegion, nullptr, 1);
    bool dosave = false;
    if (wasViewable) {
        // ValidateTree has not run yet, so this is still the old clip list, which
        // TranslateBackingStore is given as the kept area.
        if (pWin->backStorage)
            miRegionCopy(&pRegion, &pWin->clipList);
        anyMarked |= pScreen->MarkOverlappedWindows(pWin, pLayerWin == pWin ? pFirstChange : pLayerWin,
                                                    nullptr) != 0;
        // The record takes ownership of borderVisible, and clearing the local pointer keeps the
        // destroy below from freeing it twice. An unmarked window has no record, and then the
        // region is freed here.
        if (ValidateRec *v = valOf(pWin)) {
            v->resized = TRUE;
            v->borderVisible = borderVisible;
            borderVisible = nullptr;
        }
        if (pScreen->saveUnderSupport == SAVE_UNDER_DIX && pScreen->ChangeSaveUnder)
            dosave = pScreen->ChangeSaveUnder(pLayerWin, pFirstChange);
        if (anyMarked)
            pScreen->ValidateTree(pLayerWin->parent, pFirstChange, VTOther);
        // Starts with the whole new clip list as exposed; the copy loop subtracts what it manages
        // to keep.
        if (ValidateRec *v = valOf(pWin))
            miRegionCopy(&v->exposed, &pWin->clipList);
    }
    if (borderVisible)
        miRegionDestroy(borderVisible);

    int nx, ny;
    // nx, ny is where the old interior corner lands under the bit gravity. Widening from 200 to
    // 300 at x = 100 with EastGravity gives nx = 200, so old pixels shift right by 100.
    GravityTranslate(nxw, nyw, oldx, oldy, dw, dh, pWin->bitGravity, &nx, &ny);
    RegionRecord *bsExposed = nullptr;
    if (pWin->backStorage && pScreen->TranslateBackingStore && (pWin->backingStore == Always || wasViewable)) {
        RegionRecord *kept = wasViewable ? &pRegion : &pWin->clipList;
        // Without kept contents a null region is passed with no shift, matching the case in which
        // the window's own pixels are not copied.
        if (pWin->bitGravity == ForgetGravity || pair)
            bsExposed = pScreen->TranslateBackingStore(pWin, 0, 0, nullptr, oldx, oldy);
        else
            bsExposed = pScreen->TranslateBackingStore(pWin, nx - nxw, ny - nyw, kept, oldx, oldy);
    }

    if (wasViewable) {
        if (hasBorder(pWin)) {
            // Each gravity's region is cut to the interior as that gravity
            // places it (old coordinates).
            for (int g = 0; g < NG; g++) {
                if (!used[g])
                    continue;
                int gx, gy;
                GravityTranslate(nxw, nyw, oldx, oldy, dw, dh, unsigned(g), &gx, &gy);
                RegionRecord aligned;
                miRegionSetUp(&aligned, nullptr, 1);
                miRegionCopy(&aligned, &pWin->winSize);
                // The new interior is shifted back to where its pixels come from. Shrinking from
                // 200 to 150 at x = 100 with EastGravity gives gx = 50, so [100, 250) becomes
                // [150, 300) and the left 50 columns drop out. CopyWindow clips to the border
                // clip, so without this cut child pixels could land on the border.
                miTranslateRegion(&aligned, oldx - gx, oldy - gy);
                for (int i = 0; i < npair; i++)
                    miIntersect(&gravitate[g][i], &gravitate[g][i], &aligned);
                miRegionFreeData(&aligned);
            }
        }
        if (keepClip) {
            // The kept pixels, where they land, within the new clip list.
            miRegionCopy(&pRegion, &oldWinClip);
            miTranslateRegion(&pRegion, nx - oldx, ny - oldy);
            miIntersect(&oldWinClip, &pRegion, &pWin->clipList);
            // Gravities are copied in ascending order, so higher ones still have to read their
            // sources. The window's own pixels must not land there first.
            for (int g = int(pWin->bitGravity) + 1; g < NG; g++)
                if (used[g])
                    miSubtract(&oldWinClip, &oldWinClip, &gravitate[g][0]);
            // Back to old coordinates, which the gravitate entries use until they are copied.
            miTranslateRegion(&oldWinClip, oldx - nx, oldy - ny);
            const int g = pWin->bitGravity;
            // No child may have this gravity, so the entry may still need setting up.
            if (!used[g]) {
                used[g] = true;
                miRegionSetUp(&gravitate[g][0], nullptr, 1);
                miRegionSetUp(&gravitate[g][1], nullptr, 1);
            }
            miUnion(&gravitate[g][0], &gravitate[g][0], &oldWinClip);
        }

        RegionRecord destClip[2];
        miRegionSetUp(&destClip[0], nullptr, 1);
        miRegionSetUp(&destClip[1], nullptr, 1);
        for (int g = 0; g < NG; g++) {
            if (!used[g])
                continue;
            int gx, gy;
            GravityTranslate(nxw, nyw, oldx, oldy, dw, dh, unsigned(g), &gx, &gy);
            // The origin CopyWindow has to be told so that its shift equals this gravity's. With
            // oldx = nxw = 100 and gx = 200 it is 0, and pixels move right by 100.
            const xPoint oldpt = { int16_t(oldx + (nxw - gx)), int16_t(oldy + (nyw - gy)) };
            for (int i = 0; i < npair; i++) {
                // First keeps only source pixels that no earlier copy has overwritten. Then
                // destClip, the area already written, is shifted to source coordinates to drop
                // pixels that would land on it, and shifted back.
                miIntersect(&gravitate[g][i], &gravitate[g][i], &oldRegion[i]);
                miTranslateRegion(&destClip[i], oldpt.x - nxw, oldpt.y - nyw);
                miSubtract(&gravitate[g][i], &gravitate[g][i], &destClip[i]);
                miTranslateRegion(&destClip[i], nxw - oldpt.x, nyw - oldpt.y);
            }
            if (oldpt.x != nxw || oldpt.y != nyw) {
                // CopyWindow leaves its source moved to the destination.
                pScreen->CopyWindow(pWin, oldpt, gravitate[g]);
            }
            // The region now lies at its destination, also when no copy was needed because the
            // shift is zero. Whatever it covers no longer holds old pixels, so later gravities
            // must not read it.
            for (int i = 0; i < npair; i++)
                miSubtract(&oldRegion[i], &oldRegion[i], &gravitate[g][i]);
            for (WindowRecord *c = pWin->firstChild; c; c = c->nextSib) {
                if (int(c->winGravity) != g)
                    continue;
                PgcWindowRec *cp = pgcWindowPriv(c);
                if (!pair) {
                    // pRegion is free for scratch use by now. It carries the part of this child's
                    // new clip that the copy filled into the walk over its subtree.
                    miIntersect(&pRegion, &c->borderClip, &gravitate[g][0]);
                    TraverseTree(c, pgcRecomputeExposures, &pRegion);
                    continue;
                }
                RegionRecord halves[2];
                miRegionSetUp(&halves[0], nullptr, 1);
                miRegionSetUp(&halves[1], nullptr, 1);
                // The same step for two layers, with each half intersected with the clip of its
                // own layer.
                if (cp->mainLayer) {
                    miIntersect(&halves[0], &cp->borderClipPair[0], &gravitate[g][0]);
                    miIntersect(&halves[1], &cp->borderClipPair[1], &gravitate[g][1]);
                } else {
                    miIntersect(&halves[0], &c->borderClip, &gravitate[g][0]);
                    appendMainLayerBorders(c, &halves[1]);
                    int dummy;
                    miRegionValidate(&halves[1], &dummy);
                    miIntersect(&halves[1], &halves[1], &gravitate[g][1]);
                }
                TraverseTree(c, pgcRecomputeLayerExposures, halves);
                miRegionFreeData(&halves[0]);
                miRegionFreeData(&halves[1]);
            }
            if (g == int(pWin->bitGravity))
                if (ValidateRec *v = valOf(pWin))
                    miSubtract(&v->exposed, &v->exposed,
                               &gravitate[g][pgcWindowPriv(pWin)->mainLayer && pair ? 1 : 0]);
            for (int i = 0; i < npair; i++)
                miUnion(&destClip[i], &destClip[i], &gravitate[g][i]);
        }
        miRegionFreeData(&destClip[0]);
        miRegionFreeData(&destClip[1]);

        if (bsExposed) {
            ValidateRec *v = valOf(pWin);
            // Reports the window's own exposures together with those of the backing store, then
            // clears them so that HandleExposures does not deal with them a second time.
            pScreen->WindowExposures(pWin, v ? &v->exposed : nullptr, bsExposed);
            if (v)
                miRegionClear(&v->exposed);
        }
        if (anyMarked)
            pScreen->HandleExposures(pLayerWin->parent);
        if (dosave && pScreen->PostChangeSaveUnder)
            pScreen->PostChangeSaveUnder(pLayerWin, pFirstChange);
        if (anyMarked && pScreen->PostValidateTree)
            pScreen->PostValidateTree(pLayerWin->parent, pFirstChange, VTOther);
    } else if (bsExposed) {
        // A window that is not viewable has no screen exposures, but its backing store may still
        // have lost contents.
        pScreen->WindowExposures(pWin, nullptr, bsExposed);
    }
    if (bsExposed)
        miRegionDestroy(bsExposed);
    for (int g = 0; g < NG; g++)
        if (used[g]) {
            miRegionFreeData(&gravitate[g][0]);
            miRegionFreeData(&gravitate[g][1]);
        }
    miRegionFreeData(&oldRegion[0]);
    miRegionFreeData(&oldRegion[1]);
    miRegionFreeData(&oldWinClip);
    miRegionFreeData(&pRegion);
    if (pWin->realized)
        WindowsRestructured();
}

} // extern "C"
