// CopyArea and CopyPlane: the destination region from what the source
// shows and the GC's composite clip, the source point of every box, the
// device primitive (or a transfer through memory) that moves the pixels,
// and the exposures; the backing-store save and restore procedures.
#include "pgc_internal.h"

#include "vantor/mi.h"

using namespace pgc;

namespace {

bool systemMemory(DrawableHeader *pDraw)
{
    return pDraw->type == DRAWABLE_PIXMAP && !(pDraw->drawableClass & PGC_PIX_IN_FB);
}

// Valid only when the header belongs to a pixmap; every call below is reached only after
// systemMemory has returned true for that drawable.
PixmapRecord *asPixmap(DrawableHeader *pDraw)
{
    return reinterpret_cast<PixmapRecord *>(pDraw);
}

// Saturates instead of wrapping: 40000 becomes 32767, where a bare cast to int16_t would give
// -25536 and put the edge on the wrong side.
int16_t clampCoord(int64_t v)
{
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// A box given in 64 bits as a 16-bit one; false when nothing is left.
bool toBox(int64_t x1, int64_t y1, int64_t x2, int64_t y2, BoxRecord *box)
{
    *box = { clampCoord(x1), clampCoord(y1), clampCoord(x2), clampCoord(y2) };
    // The test runs after clamping, so a box wholly off the 16-bit plane collapses and is refused:
    // x from 40000 to 40100 becomes 32767 to 32767.
    return box->x1 < box->x2 && box->y1 < box->y2;
}

constexpr char noCopyMemory[] = "pgcDoBitBlt: no memory for the copy order or a transfer buffer; the copy is skipped";

// Boxes and points for an overlapping device copy: bands in reverse
// order (bottom to top), or boxes reversed within each band.
void reorder(BoxRecord *boxes, xPoint *points, int n, bool reverseBands, BoxRecord *outBoxes, xPoint *outPoints)
{
    // Boxes with the same y1 must be adjacent, as they are in a region's list. With A and B in the
    // top band and C below, reversing bands gives C A B, and the other mode gives B A C. Each
    // point moves with its box.
    int out = 0;
    if (reverseBands) {
        int end = n;
        while (end > 0) {
            int start = end - 1;
            while (start > 0 && boxes[start - 1].y1 == boxes[end - 1].y1)
                start--;
            for (int i = start; i < end; i++) {
                outBoxes[out] = boxes[i];
                outPoints[out++] = points[i];
            }
            end = start;
        }
        return;
    }
    int start = 0;
    while (start < n) {
        int end = start + 1;
        while (end < n && boxes[end].y1 == boxes[start].y1)
            end++;
        for (int i = end - 1; i >= start; i--) {
            outBoxes[out] = boxes[i];
            outPoints[out++] = points[i];
        }
        start = end;
    }
}

// Picks the copy direction so that source pixels are read before the copy overwrites them,
// reorders the boxes to match, and issues one device operation. If a temporary list can't be
// allocated, nothing is copied.
void deviceCopy(DrawableHeader *pSrc, DrawableHeader *pDst, DrawOpsRec *ops, int alu, int n, BoxRecord *boxes,
                xPoint *points, unsigned long pm, unsigned long bitPlane, unsigned long fg, unsigned long bg)
{
    // Two different windows count as overlapping too, since they can share the same screen pixels.
    const bool mayOverlap = pSrc == pDst || (pSrc->type == DRAWABLE_WINDOW && pDst->type == DRAWABLE_WINDOW);
    BoxRecord *tmpBoxes[2] = {};
    xPoint *tmpPoints[2] = {};
    int ydir = 1, xdir = 1;
    // Every box has the same offset to its source point, so the first pair decides for all. A
    // source at y 10 going to y 15 moves down, and its lower rows must be copied first.
    if (mayOverlap && points[0].y < boxes[0].y1) {
        ydir = -1;
        // A single box has no order to change; the direction alone is enough.
        if (n > 1) {
            tmpBoxes[0] = tempList<BoxRecord>(n, noCopyMemory);
            tmpPoints[0] = tempList<xPoint>(n, noCopyMemory);
            if (!tmpBoxes[0] || !tmpPoints[0])
                goto done;
            reorder(boxes, points, n, true, tmpBoxes[0], tmpPoints[0]);
            boxes = tmpBoxes[0];
            points = tmpPoints[0];
        }
    }
    // This pass works on the output of the previous one when both apply, so C A B becomes C B A.
    // Reordering keeps boxes and points paired, so testing the first pair still holds.
    if (mayOverlap && points[0].x < boxes[0].x1) {
        xdir = -1;
        if (n > 1) {
            tmpBoxes[1] = tempList<BoxRecord>(n, noCopyMemory);
            tmpPoints[1] = tempList<xPoint>(n, noCopyMemory);
            if (!tmpBoxes[1] || !tmpPoints[1])
                goto done;
            reorder(boxes, points, n, false, tmpBoxes[1], tmpPoints[1]);
            boxes = tmpBoxes[1];
            points = tmpPoints[1];
        }
    }
    if (bitPlane)
        ops->CopyPlane(pSrc, pDst, xdir, ydir, n, points, boxes, alu, pm, fg, bg, bitPlane);
    else
        ops->CopyArea(pSrc, pDst, xdir, ydir, n, points, boxes, alu, pm);
// Reached on success and on a failed allocation alike. The lists must live until the device call
// above has returned, because boxes and points may refer to them.
done:
    for (int i = 0; i < 2; i++) {
        Xfree(tmpBoxes[i]);
        Xfree(tmpPoints[i]);
    }
}

// Boxes relative to the extents' corner and their corners as points.
bool relativeLists(const BoxRecord *boxes, int n, const BoxRecord &ext, BoxRecord **rel, xPoint **relPoints)
{
    *rel = tempList<BoxRecord>(n, noCopyMemory);
    *relPoints = tempList<xPoint>(n, noCopyMemory);
    // Either allocation may have failed alone, so both are released and both outputs set to null;
    // callers free them unconditionally afterwards.
    if (!*rel || !*relPoints) {
        Xfree(*rel);
        Xfree(*relPoints);
        *rel = nullptr;
        *relPoints = nullptr;
        return false;
    }
    // With ext.x1 at 100, a box from 120 to 150 becomes 20 to 50, and its point has x 20: the
    // place of that box in a buffer that covers only the extents.
    for (int i = 0; i < n; i++) {
        (*rel)[i] = { int16_t(boxes[i].x1 - ext.x1), int16_t(boxes[i].y1 - ext.y1), int16_t(boxes[i].x2 - ext.x1),
                      int16_t(boxes[i].y2 - ext.y1) };
        (*relPoints)[i] = { (*rel)[i].x1, (*rel)[i].y1 };
    }
    return true;
}

// Through a temporary bitmap of the extents: the source's plane read,
// then written as a bitmap into the destination.
void throughBitmap(DrawableHeader *pSrc, DrawableHeader *pDst, int alu, int n, BoxRecord *boxes, xPoint *points,
                   const BoxRecord &ext, unsigned long pm, unsigned long bitPlane, unsigned long fg,
                   unsigned long bg)
{
    DrawOpsRec *src = pgcDrawOps(pSrc);
    DrawOpsRec *dst = pgcDrawOps(pDst);
    const int64_t stride = bitmapRowSize(ext.x2 - ext.x1);
    auto *bits = static_cast<uint8_t *>(tempAlloc(stride, ext.y2 - ext.y1, noCopyMemory));
    BoxRecord *rel = nullptr;
    xPoint *relPoints = nullptr;
    // All the resources are checked together, so a failure of any one skips the copy and falls
    // through to the common release.
    if (bits && src && dst && relativeLists(boxes, n, ext, &rel, &relPoints)) {
        // The boxes may leave gaps within the extents; clearing makes the bits there start at 0.
        memset(bits, 0, size_t(stride * (ext.y2 - ext.y1)));
        // The read takes the real source points into the relative boxes, and the write takes the
        // relative points into the real boxes. The plane is chosen in the read, while fg, bg, alu
        // and the plane mask apply only in the write.
        src->ReadBitmap(pSrc, bits, int(stride), n, points, rel, bitPlane);
        dst->WriteBitmap(pDst, bits, int(stride), n, relPoints, boxes, alu, pm, fg, bg, 0);
    }
    Xfree(bits);
    Xfree(rel);
    Xfree(relPoints);
}

} // namespace

extern "C" {

// Moves the pixels of an already clipped region. The points hold one source position per box, in
// the region's box order, and bitPlane 0 means a plain area copy. The route depends on the bits
// per pixel of both ends and on which of them lie in system memory.
void pgcDoBitBlt(DrawableHeader *pSrc, DrawableHeader *pDst, int alu, RegionRecord *region, xPoint *points,
                 unsigned long pm, unsigned long bitPlane, unsigned long fg, unsigned long bg)
{
    // Nothing can change when the mask selects none of the destination's planes. The depth is
    // capped at 32 to index the table.
    if (!(pm & pgcAllPlanes[pDst->depth > 32 ? 32 : pDst->depth]) || !miRegionHasBoxes(region))
        return;
    DrawOpsRec *dstOps = pgcDrawOps(pDst);
    DrawOpsRec *srcOps = pgcDrawOps(pSrc);
    if (!dstOps || !srcOps)
        return;
    const int n = RegionBoxCount(region);
    BoxRecord *boxes = RegionBoxes(region);
    const BoxRecord ext = region->extents;
    const bool srcMem = systemMemory(pSrc), dstMem = systemMemory(pDst);
    const uint32_t allPlanes = pgcAllPlanes[pDst->depth > 32 ? 32 : pDst->depth];

    if (pSrc->bitsPerPixel == pDst->bitsPerPixel) {
        // Two pixmaps that both carry PGC_PIX_IN_MEMORY take the device route even when
        // systemMemory is true for them.
        const bool bothDirect = pSrc->type == DRAWABLE_PIXMAP && pDst->type == DRAWABLE_PIXMAP &&
                                (pSrc->drawableClass & PGC_PIX_IN_MEMORY) && (pDst->drawableClass & PGC_PIX_IN_MEMORY);
        if ((!srcMem && !dstMem) || bothDirect) {
            deviceCopy(pSrc, pDst, dstOps, alu, n, boxes, points, pm, bitPlane, fg, bg);
        } else if (bitPlane) {
            throughBitmap(pSrc, pDst, alu, n, boxes, points, ext, pm, bitPlane, fg, bg);
        } else if (srcMem) {
            // The source pixels are already addressable, so no buffer is needed; WriteImage
            // applies alu and the plane mask itself.
            PixmapRecord *p = asPixmap(pSrc);
            dstOps->WriteImage(pDst, static_cast<uint8_t *>(p->devPrivate.ptr), p->devKind, n, points, boxes, alu, pm);
        } else if (alu == GXcopy && (pm & allPlanes) == allPlanes) {
            // ReadImage takes neither alu nor plane mask, so reading straight into the destination
            // is right only for GXcopy with all planes set. The earlier branches have ruled out
            // every case but a system memory destination here.
            PixmapRecord *p = asPixmap(pDst);
            srcOps->ReadImage(pSrc, static_cast<uint8_t *>(p->devPrivate.ptr), p->devKind, n, points, boxes);
        } else {
            // Any other raster operation or a partial mask, GXxor for instance, must combine with
            // the old destination pixels. The source is read into a buffer first and WriteImage
            // does the combining.
            const int64_t stride = imageRowSize(ext.x2 - ext.x1, pSrc->depth);
            auto *image = static_cast<uint8_t *>(tempAlloc(stride, ext.y2 - ext.y1, noCopyMemory));
            BoxRecord *rel = nullptr;
            xPoint *relPoints = nullptr;
            if (image && relativeLists(boxes, n, ext, &rel, &relPoints)) {
                srcOps->ReadImage(pSrc, image, int(stride), n, points, rel);
                dstOps->WriteImage(pDst, image, int(stride), n, relPoints, boxes, alu, pm);
            }
            Xfree(image);
            Xfree(rel);
            Xfree(relPoints);
        }
        return;
    }
    if (!srcMem && !dstMem) {
        // The bits per pixel differ, so source and destination can't be the same drawable; the
        // directions stay at 1, 1 and the boxes keep their order.
        dstOps->CopyPlane(pSrc, pDst, 1, 1, n, points, boxes, alu, pm, fg, bg, bitPlane);
    } else if (pSrc->bitsPerPixel == 1 && !dstMem) {
        // A source of one bit per pixel in system memory is already a bitmap, so it is written
        // directly. The device-to-device case was taken above, which leaves srcMem true here.
        PixmapRecord *p = asPixmap(pSrc);
        dstOps->WriteBitmap(pDst, static_cast<uint8_t *>(p->devPrivate.ptr), p->devKind, n, points, boxes, alu, pm,
                            fg, bg, 0);
    } else if (dstMem && pDst->bitsPerPixel == 1 && alu == GXcopy && (fg & 1) && !(bg & 1)) {
        // The bits read are stored unchanged, which is right only if a set bit yields 1 and a
        // clear bit 0. With fg 1 and bg 0 that holds; fg 0 and bg 1 would need inversion and goes
        // through the temporary bitmap.
        PixmapRecord *p = asPixmap(pDst);
        srcOps->ReadBitmap(pSrc, static_cast<uint8_t *>(p->devPrivate.ptr), p->devKind, n, points, boxes, bitPlane);
    } else {
        throughBitmap(pSrc, pDst, alu, n, boxes, points, ext, pm, bitPlane, fg, bg);
    }
}

// Clips the source rectangle to what the source shows, shifts it to the destination, clips it
// again with the composite clip, and hands the boxes with their source points to pgcDoBitBlt.
// Returns the exposed region, or null when none was computed.
RegionRecord *pgcBitBlt(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy, int width,
                        int height, int dstx, int dsty, unsigned long bitPlane)
{
    ScreenRecord *pScreen = pDst->pScreen;
    PgcGCRec *priv = pgcGCPriv(pGC);
    const int origSrcx = srcx, origSrcy = srcy, origDstx = dstx, origDsty = dsty;
    if (pSrc != pDst && pScreen->SourceValidate)
        pScreen->SourceValidate(pSrc, srcx, srcy, width, height);

    // Coordinates are kept in 64 bits until they are boxes, so a legal
    // request far to the right or bottom neither wraps nor loses pixels.
    const int64_t sx = int64_t(srcx) + pSrc->x, sy = int64_t(srcy) + pSrc->y;
    // fastClip means plain rectangle arithmetic can replace region operations; fastExpose means
    // the whole source rectangle was available, so no exposures need computing.
    bool fastClip = false, fastExpose = false;
    RegionRecord *srcClip = nullptr;
    bool freeSrcClip = false;
    if (pSrc->type == DRAWABLE_PIXMAP) {
        fastClip = true;
    } else {
        auto *w = reinterpret_cast<WindowRecord *>(pSrc);
        if (pGC->subWindowMode == IncludeInferiors) {
            // A window without a parent, with inferiors included, is limited only by its own
            // rectangle, like a pixmap.
            if (!w->parent) {
                fastClip = true;
            } else if (pSrc == pDst && pGC->clientClipType == CT_NONE) {
                // This clip is borrowed from the GC, as is the window's clipList below, so
                // freeSrcClip stays false and neither is destroyed here.
                srcClip = priv->compositeClip;
            } else {
                srcClip = NotClippedByChildren(w);
                // NotClippedByChildren returns a new region that belongs to this function, so both
                // exits below must destroy it.
                freeSrcClip = srcClip != nullptr;
            }
        } else {
            srcClip = &w->clipList;
        }
    }
    int64_t x1 = sx, y1 = sy, x2 = sx + width, y2 = sy + height;
    RegionRecord rgnDst;
    miRegionSetUp(&rgnDst, nullptr, 1);
    if (fastClip) {
        fastExpose = true;
        const int64_t ex1 = pSrc->x, ey1 = pSrc->y, ex2 = ex1 + pSrc->width, ey2 = ey1 + pSrc->height;
        // Each edge that has to be trimmed means some requested source pixels don't exist. A
        // pixmap copy starting at x -10 loses its first ten columns, and clearing fastExpose lets
        // them be reported.
        if (x1 < ex1) { x1 = ex1; fastExpose = false; }
        if (y1 < ey1) { y1 = ey1; fastExpose = false; }
        if (x2 > ex2) { x2 = ex2; fastExpose = false; }
        if (y2 > ey2) { y2 = ey2; fastExpose = false; }
    } else {
        BoxRecord box;
        // If the box is empty after clamping, rgnDst keeps its initial empty state and no copy
        // follows.
        if (toBox(x1, y1, x2, y2, &box)) {
            miRegionSetToBox(&rgnDst, &box);
            if (srcClip)
                miIntersect(&rgnDst, &rgnDst, srcClip);
        }
    }

    const int64_t ddx = int64_t(dstx) + pDst->x, ddy = int64_t(dsty) + pDst->y;
    // An unrealized window has nothing on screen to draw to. This early return must release the
    // same regions as the normal exit.
    if (pDst->type == DRAWABLE_WINDOW && !reinterpret_cast<WindowRecord *>(pDst)->realized) {
        miRegionFreeData(&rgnDst);
        if (freeSrcClip)
            miRegionDestroy(srcClip);
        return nullptr;
    }
    // Subtracting this offset leads from source to destination, and adding it leads back. With sx
    // 100 and ddx 30, dx is 70: the box moves to 30, and its source point is again 30 + 70 = 100.
    const int64_t dx = sx - ddx, dy = sy - ddy;
    RegionRecord *clip = priv->compositeClip;
    if (fastClip) {
        x1 -= dx; x2 -= dx; y1 -= dy; y2 -= dy;
        BoxRecord cbox;
        // A clip of one box needs only four comparisons, still in 64 bits, before the result
        // becomes a region.
        if (clip && oneBoxClip(clip, &cbox)) {
            if (x1 < cbox.x1) x1 = cbox.x1;
            if (y1 < cbox.y1) y1 = cbox.y1;
            if (x2 > cbox.x2) x2 = cbox.x2;
            if (y2 > cbox.y2) y2 = cbox.y2;
            BoxRecord box;
            if (toBox(x1, y1, x2, y2, &box))
                miRegionSetToBox(&rgnDst, &box);
        } else {
            // From here on, a false fastClip means the composite clip has yet to be applied; the
            // intersection below relies on it.
            fastClip = false;
            BoxRecord box;
            if (toBox(x1, y1, x2, y2, &box))
                miRegionSetToBox(&rgnDst, &box);
        }
    } else {
        // The 64-bit move cuts what leaves the 16-bit plane.
        miTranslateRegion(&rgnDst, int(-dx), int(-dy));
    }
    if (!fastClip && clip)
        miIntersect(&rgnDst, &rgnDst, clip);

    if (miRegionHasBoxes(&rgnDst) && width && height) {
        const int n = RegionBoxCount(&rgnDst);
        // A failed allocation skips only the copy; the exposures below are still worked out.
        xPoint *points = tempList<xPoint>(n, "pgcBitBlt: no memory for the source points; the copy is skipped");
        if (points) {
            const BoxRecord *b = RegionBoxes(&rgnDst);
            for (int i = 0; i < n; i++)
                points[i] = { int16_t(b[i].x1 + dx), int16_t(b[i].y1 + dy) };
            pgcDoBitBlt(pSrc, pDst, pGC->alu, &rgnDst, points, pGC->planemask, bitPlane, pGC->fgPixel,
                        pGC->bgPixel);
            Xfree(points);
        }
    }
    RegionRecord *exposed = nullptr;
    // Exposures take the drawable-relative coordinates of the request, not the translated or
    // clipped ones used for the copy.
    if ((priv->gcFlags & PGC_GC_EXPOSURES) && !fastExpose)
        exposed = miHandleExposures(pSrc, pDst, pGC, origSrcx, origSrcy, width, height, origDstx, origDsty,
                                    bitPlane);
    miRegionFreeData(&rgnDst);
    if (freeSrcClip)
        miRegionDestroy(srcClip);
    return exposed;
}

RegionRecord *pgcCopyArea(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy, int width,
                          int height, int dstx, int dsty)
{
    return pgcBitBlt(pSrc, pDst, pGC, srcx, srcy, width, height, dstx, dsty, 0);
}

RegionRecord *pgcCopyPlane(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy,
                           int width, int height, int dstx, int dsty, unsigned long bitPlane)
{
    // With no plane selected nothing is copied, and passing 0 on would turn the request into an
    // area copy. The exposures are still handled.
    if (!bitPlane)
        return miHandleExposures(pSrc, pDst, pGC, srcx, srcy, width, height, dstx, dsty, 0);
    return pgcBitBlt(pSrc, pDst, pGC, srcx, srcy, width, height, dstx, dsty, bitPlane);
}

// Copies window pixels into the backing pixmap. The region is relative to the pixmap, and xorg and
// yorg shift it to the window's position.
void pgcSaveAreas(PixmapRecord *pPixmap, RegionRecord *region, int xorg, int yorg, WindowRecord *pWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    DrawOpsRec *ops = pgcDrawOps(&pWin->drawable);
    if (!ops || !miRegionHasBoxes(region))
        return;
    // Keep this ahead of the reads of the pixmap's origin, class and pointer below, so that they
    // see any change the call makes.
    if (screenActive(pScreen))
        pgcConfirmPixmap(pPixmap);
    const int n = RegionBoxCount(region);
    xPoint *points = tempList<xPoint>(n, "pgcSaveAreas: no memory for the box list; nothing is saved");
    BoxRecord *boxes = tempList<BoxRecord>(n, "pgcSaveAreas: no memory for the box list; nothing is saved");
    if (points && boxes) {
        const BoxRecord *b = RegionBoxes(region);
        const int px = pPixmap->drawable.x, py = pPixmap->drawable.y;
        for (int i = 0; i < n; i++) {
            // With xorg 300, a region box starting at x 10 is read from x 310 and stored at x 10
            // plus the pixmap's own origin.
            points[i] = { int16_t(b[i].x1 + xorg), int16_t(b[i].y1 + yorg) };
            boxes[i] = { int16_t(b[i].x1 + px), int16_t(b[i].y1 + py), int16_t(b[i].x2 + px), int16_t(b[i].y2 + py) };
        }
        if (systemMemory(&pPixmap->drawable))
            ops->ReadImage(&pWin->drawable, static_cast<uint8_t *>(pPixmap->devPrivate.ptr), pPixmap->devKind, n,
                           points, boxes);
        else
            ops->CopyArea(&pWin->drawable, &pPixmap->drawable, 1, 1, n, points, boxes, GXcopy, ~0UL);
    }
    Xfree(points);
    Xfree(boxes);
}

// The reverse of pgcSaveAreas, but here the region is in the window's coordinates, so its boxes
// serve as the destination unchanged and only source points are built.
void pgcRestoreAreas(PixmapRecord *pPixmap, RegionRecord *region, int xorg, int yorg, WindowRecord *pWin)
{
    DrawOpsRec *ops = pgcDrawOps(&pWin->drawable);
    if (!ops || !miRegionHasBoxes(region))
        return;
    const int n = RegionBoxCount(region);
    xPoint *points = tempList<xPoint>(n, "pgcRestoreAreas: no memory for the point list; nothing is restored");
    if (!points)
        return;
    BoxRecord *b = RegionBoxes(region);
    // The origin is subtracted this time: a box at x 310 with xorg 300 and a pixmap origin of 0 is
    // fetched from x 10.
    for (int i = 0; i < n; i++)
        points[i] = { int16_t(b[i].x1 - (xorg - pPixmap->drawable.x)), int16_t(b[i].y1 - (yorg - pPixmap->drawable.y)) };
    // Both routes use GXcopy with all planes, so the saved pixels replace the window's contents
    // whatever any GC holds.
    if (systemMemory(&pPixmap->drawable))
        ops->WriteImage(&pWin->drawable, static_cast<uint8_t *>(pPixmap->devPrivate.ptr), pPixmap->devKind, n, points,
                        b, GXcopy, ~0UL);
    else
        ops->CopyArea(&pPixmap->drawable, &pWin->drawable, 1, 1, n, points, b, GXcopy, ~0UL);
    Xfree(points);
}

} // extern "C"
