// Client images into drawables (PutImage in the three formats) and
// drawables back into images (GetImage), through the drawable table's
// image and bitmap primitives; and the clipped transfer that the text,
// push-pixels and image operations share.
#include "pgc_draw.h"

using namespace pgc;

namespace {

constexpr char putNoMemory[] = "pgcPutImage: no memory for the clipped boxes of an image; it is not drawn";
constexpr char getNoMemory[] = "pgcGetImage: no memory for a plane-masked image; nothing is read";

// The largest value of the signed 16-bit coordinates in xPoint.
constexpr int MAX_POSITION = 32767;

// Sends the collected pieces as one call, their source positions made
// relative to the lowest row and the pad unit of the leftmost column.
void sendGroup(const SourceImage &src, int count, const int *sxs, const int *sys, xPoint *points, BoxRecord *boxes,
               int minX, int minY, TransferProc proc, void *ctx)
{
    // Rounding down with a mask needs padPixels to be a power of two. With a minX of 45 and 32
    // pixels per unit the base is 32, the address moves on by one unit, and the point's x becomes
    // 13.
    const int baseX = minX & ~(src.padPixels - 1);
    uint8_t *bits = src.bits + int64_t(minY) * src.stride + int64_t(baseX / src.padPixels) * src.padBytes;
    for (int i = 0; i < count; i++)
        points[i] = { int16_t(sxs[i] - baseX), int16_t(sys[i] - minY) };
    proc(ctx, bits, count, points, boxes);
}

// Handed through clipTransfer as its untyped context. It lives on the stack of putImage, so the
// callback must not keep it.
struct PutImageCall {
    DrawableHeader *pDraw;
    DrawOpsRec *table;
    GCRecord *pGC;
    int format;
    int64_t stride;
};

void putImageProc(void *c, uint8_t *bits, int count, xPoint *points, BoxRecord *boxes)
{
    auto *call = static_cast<PutImageCall *>(c);
    GCRecord *pGC = call->pGC;
    switch (call->format) {
    case XYBitmap:
        // A bitmap carries no colours, so set and clear bits take the GC's foreground and
        // background; WriteImage below needs no pixels from the GC.
        call->table->WriteBitmap(call->pDraw, bits, int(call->stride), count, points, boxes, pGC->alu,
                                 pGC->planemask, pGC->fgPixel, pGC->bgPixel, 0);
        break;
    default:
        call->table->WriteImage(call->pDraw, bits, int(call->stride), count, points, boxes, pGC->alu,
                                pGC->planemask);
        break;
    }
}

// planeBytes is the size of a whole plane, stride times the full image height, not the height of
// the piece being drawn.
struct XYPixmapCall {
    DrawableHeader *pDraw;
    DrawOpsRec *table;
    GCRecord *pGC;
    int depth;
    int stride;
    int64_t planeBytes;
};

void xyPixmapProc(void *c, uint8_t *bits, int count, xPoint *points, BoxRecord *boxes)
{
    auto *call = static_cast<XYPixmapCall *>(c);
    GCRecord *pGC = call->pGC;
    // The most significant plane comes first; planes outside the plane
    // mask are skipped but still take their place in the image.
    uint8_t *plane = bits;
    // At depth 8 the first plane is bit 7 with mask 0x80. Adding planeBytes to the already shifted
    // address lands on the same pixel of the next plane.
    for (int bit = call->depth - 1; bit >= 0; bit--, plane += call->planeBytes) {
        const unsigned long mask = 1ul << bit;
        // Each plane is written as a bitmap with all ones as foreground, 0 as background and the
        // single bit as plane mask, so just that bit of the destination takes part in the raster
        // operation.
        if (pGC->planemask & mask)
            call->table->WriteBitmap(call->pDraw, plane, call->stride, count, points, boxes, pGC->alu, mask, ~0ul,
                                     0, 0);
    }
}

// The image of width w and height h at depth drawn into the absolute
// rectangle (x1, y1, x2, y2), whose top-left pixel comes from (sx, sy) of
// the image; rows are padded as the format wants (bitmap rows with
// leftPad pixels in front).
void putImage(DrawableHeader *pDraw, GCRecord *pGC, int depth, int format, uint8_t *bits, int w, int h, int leftPad,
              int x1, int y1, int x2, int y2, int sx, int sy);

} // namespace

namespace pgc {

bool clipTransfer(RegionRecord *clip, int x1, int y1, int x2, int y2, const SourceImage &src, int sx, int sy,
                  TransferProc proc, void *ctx, const char *who)
{
    // An empty rectangle or a missing clip counts as done. False is returned solely when the piece
    // lists cannot be allocated, and then nothing has been sent.
    if (!clip || x1 >= x2 || y1 >= y2)
        return true;
    BoxRecord one;
    const bool single = oneBoxClip(clip, &one);
    const int nClip = single ? 1 : RegionBoxCount(clip);
    if (nClip <= 0)
        return true;
    const BoxRecord *clipBoxes = single ? &one : RegionBoxes(clip);
    if (!single) {
        // Rejects a rectangle outside the clip's bounds before lists are allocated for all its
        // boxes.
        const BoxRecord &e = clip->extents;
        if (x2 <= e.x1 || x1 >= e.x2 || y2 <= e.y1 || y1 >= e.y2)
            return true;
    }
    BoxRecord oneBox;
    xPoint onePoint;
    int oneSx, oneSy;
    BoxRecord *boxes = &oneBox;
    xPoint *points = &onePoint;
    int *sxs = &oneSx, *sys = &oneSy;
    // A single box uses the variables on the stack, so the common case needs no allocation and
    // cannot fail.
    if (nClip > 1) {
        boxes = tempList<BoxRecord>(nClip, who);
        points = tempList<xPoint>(nClip, who);
        sxs = tempList<int>(nClip, who);
        sys = tempList<int>(nClip, who);
        if (!boxes || !points || !sxs || !sys) {
            Xfree(boxes);
            Xfree(points);
            Xfree(sxs);
            Xfree(sys);
            return false;
        }
    }
    // Pieces are collected in groups whose source positions fit 16 bits
    // from one base address.
    int n = 0, minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int c = 0; c < nClip; c++) {
        BoxRecord piece;
        if (!clipToBox(x1, y1, x2, y2, clipBoxes[c], &piece))
            continue;
        // The source position follows the part cut away: with x1 = 100, sx = 5 and a piece
        // starting at 110, px is 15.
        const int px = sx + (piece.x1 - x1), py = sy + (piece.y1 - y1);
        if (n) {
            const int nMinX = px < minX ? px : minX, nMaxX = px > maxX ? px : maxX;
            const int nMinY = py < minY ? py : minY, nMaxY = py > maxY ? py : maxY;
            // The new bounds are tried first. If the piece would stretch the group past 16 bits,
            // the group is sent without it and the piece opens the next one. The lists are then
            // refilled from the start, so proc must be finished with them when it returns.
            if (nMaxX - (nMinX & ~(src.padPixels - 1)) > MAX_POSITION || nMaxY - nMinY > MAX_POSITION) {
                sendGroup(src, n, sxs, sys, points, boxes, minX, minY, proc, ctx);
                n = 0;
            } else {
                minX = nMinX;
                maxX = nMaxX;
                minY = nMinY;
                maxY = nMaxY;
            }
        }
        if (!n) {
            minX = maxX = px;
            minY = maxY = py;
        }
        boxes[n] = piece;
        sxs[n] = px;
        sys[n] = py;
        n++;
    }
    // The loop sends a group only when the next piece does not fit, so the last one is still
    // waiting here.
    if (n)
        sendGroup(src, n, sxs, sys, points, boxes, minX, minY, proc, ctx);
    if (nClip > 1) {
        Xfree(boxes);
        Xfree(points);
        Xfree(sxs);
        Xfree(sys);
    }
    return true;
}

} // namespace pgc

namespace {

void putImage(DrawableHeader *pDraw, GCRecord *pGC, int depth, int format, uint8_t *bits, int w, int h, int leftPad,
              int x1, int y1, int x2, int y2, int sx, int sy)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    // The composite clip comes from pgcValidateGC; without it there is nothing to clip against and
    // nothing is drawn.
    if (!priv->compositeClip)
        return;
    DrawOpsRec *table = pgcDrawOps(pDraw);
    switch (format) {
    case XYBitmap: {
        // The stride comes from the full image width including the pad, not from the rectangle
        // drawn, so a part of an image still steps over whole rows.
        const int64_t stride = bitmapRowSize(w + leftPad);
        PutImageCall call{ pDraw, table, pGC, XYBitmap, stride };
        clipTransfer(priv->compositeClip, x1, y1, x2, y2, bitmapSource(bits, stride), sx, sy, putImageProc, &call,
                     putNoMemory);
        break;
    }
    case XYPixmap: {
        // The upper bound also keeps the plane mask shift in xyPixmapProc at 31 or less.
        if (depth <= 0 || depth > 32)
            return;
        const int64_t stride = bitmapRowSize(w + leftPad);
        XYPixmapCall call{ pDraw, table, pGC, depth, int(stride), stride * h };
        clipTransfer(priv->compositeClip, x1, y1, x2, y2, bitmapSource(bits, stride), sx, sy, xyPixmapProc, &call,
                     putNoMemory);
        break;
    }
    case ZPixmap: {
        if (depth <= 0 || depth > 32)
            return;
        const int64_t stride = imageRowSize(w, depth);
        PutImageCall call{ pDraw, table, pGC, ZPixmap, stride };
        clipTransfer(priv->compositeClip, x1, y1, x2, y2, zpixmapSource(bits, stride, depth), sx, sy, putImageProc,
                     &call, putNoMemory);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" {

void pgcPutImage(DrawableHeader *pDraw, GCRecord *pGC, int depth, int x, int y, int w, int h, int leftPad,
                 int format, char *image)
{
    if (w <= 0 || h <= 0 || leftPad < 0 || !image)
        return;
    const int x1 = x + pDraw->x, y1 = y + pDraw->y;
    // leftPad becomes the source x, because the first real pixel of each row lies behind the pad.
    putImage(pDraw, pGC, depth, format, reinterpret_cast<uint8_t *>(image), w, h, leftPad, x1, y1, x1 + w, y1 + h,
             leftPad, 0);
}

void pgcShmPutImage(DrawableHeader *pDraw, GCRecord *pGC, int depth, unsigned int format, int w, int h, int sx,
                    int sy, int sw, int sh, int dx, int dy, char *data)
{
    const bool memoryPixmap = pDraw->type == DRAWABLE_PIXMAP && !(pDraw->drawableClass & PGC_PIX_IN_FB);
    // This is reached through pgcShmFuncs and not through the GC's operations, so the no-op table
    // cannot hold it back; the inactive screen must be tested here.
    if (!memoryPixmap && !screenActive(pDraw->pScreen))
        return;
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || sx < 0 || sy < 0 || !data)
        return;
    const int x1 = dx + pDraw->x, y1 = dy + pDraw->y;
    // w and h describe the whole image in shared memory and set its strides, while sw and sh are
    // the part drawn. The caller must keep that part inside the image.
    putImage(pDraw, pGC, depth, int(format), reinterpret_cast<uint8_t *>(data), w, h, 0, x1, y1, x1 + sw, y1 + sh,
             sx, sy);
}

PixmapRecord *pgcShmCreatePixmap(ScreenRecord *pScreen, int width, int height, int depth, char *addr)
{
    // Created empty, then pointed at the caller's memory by ModifyPixmapHeader, so addr must
    // outlive the pixmap.
    PixmapRecord *pPixmap = pScreen->CreatePixmap(pScreen, 0, 0, pScreen->rootDepth);
    if (!pPixmap)
        return nullptr;
    const int64_t stride = imageRowSize(width, depth);
    // The depth is tested before it indexes pgcBitsPerPixel, an order the short circuit depends
    // on.
    if (stride > 0x7FFFFFFF || depth <= 0 || depth > 32 ||
        !pScreen->ModifyPixmapHeader(pPixmap, width, height, depth, int(pgcBitsPerPixel[depth]), int(stride),
                                     addr)) {
        // The empty pixmap is not handed out, so it is freed here.
        pScreen->DestroyPixmap(pPixmap);
        return nullptr;
    }
    // The pixels must stay at the address shared with the client, hence never moved.
    pPixmap->drawable.drawableClass = PGC_PIX_IN_MEMORY | PGC_PIX_NEVER_MOVED;
    return pPixmap;
}

constinit const PgcShmFuncsRec pgcShmFuncs = {
    .CreatePixmap = pgcShmCreatePixmap,
    .PutImage = pgcShmPutImage,
};

void pgcGetImage(DrawableHeader *pDraw, int sx, int sy, int w, int h, unsigned int format, unsigned long planeMask,
                 char *dst)
{
    // The box below holds 16-bit coordinates, which limits the width and height.
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767 || !dst)
        return;
    DrawOpsRec *table = pgcDrawOps(pDraw);
    // For a read the point is the absolute position in the drawable and the box is the place in
    // the image, which starts at 0, 0.
    xPoint point = { int16_t(sx + pDraw->x), int16_t(sy + pDraw->y) };
    BoxRecord box = { 0, 0, int16_t(w), int16_t(h) };
    auto *out = reinterpret_cast<uint8_t *>(dst);
    const int depth = pDraw->depth > 32 ? 32 : pDraw->depth;
    if (format == XYBitmap || format == XYPixmap) {
        table->ReadBitmap(pDraw, out, int(bitmapRowSize(w)), 1, &point, &box, planeMask);
        return;
    }
    if (format != ZPixmap)
        return;
    const int64_t stride = imageRowSize(w, depth);
    if (stride <= 0 || stride > 0x7FFFFFFF)
        return;
    // Mask bits above the depth do not matter. With all planes wanted the pixels go straight to
    // dst without a second buffer.
    if ((planeMask & pgcAllPlanes[depth]) == pgcAllPlanes[depth]) {
        table->ReadImage(pDraw, out, int(stride), 1, &point, &box);
        return;
    }
    auto *temp = static_cast<uint8_t *>(tempAlloc(stride, h, getNoMemory));
    if (!temp)
        return;
    // Wraps dst in a pixmap header so that the drawable table's own WriteImage can apply the plane
    // mask.
    PixmapRecord *scratch =
        GetScratchPixmapHeader(pDraw->pScreen, w, h, depth, pDraw->bitsPerPixel, int(stride), out);
    DrawOpsRec *scratchTable = scratch ? pgcDrawOps(&scratch->drawable) : nullptr;
    if (scratchTable) {
        table->ReadImage(pDraw, temp, int(stride), 1, &point, &box);
        // WriteImage leaves planes outside the mask as they were, so the output is cleared first:
        // pixel 0xA7 with mask 0x0F is returned as 0x07. If no scratch table is available, dst is
        // not written at all.
        memset(out, 0, size_t(stride * h));
        xPoint zero = { 0, 0 };
        scratchTable->WriteImage(&scratch->drawable, temp, int(stride), 1, &zero, &box, GXcopy, planeMask);
    } else {
        pgcReportOnce(getNoMemory);
    }
    if (scratch)
        FreeScratchPixmapHeader(scratch);
    Xfree(temp);
}

} // extern "C"
