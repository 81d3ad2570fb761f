// The default fill procedures of a GC private: boxes in the GC's fill
// style through the drawable's solid, stippled and tiled primitives, or
// through copies when tile and drawable both lie in frame-buffer memory;
// spans as one-row boxes.
#include "pgc_internal.h"

using namespace pgc;

namespace {

// Fills boxes and spans for a GC. emulFillSpan turns spans into one-row boxes and passes them to
// the FillBox procedure of the GC's private; emulFillBox picks the primitive by fill style. A tile
// pixmap goes through DrawTiledBox when it or the drawable is a pixmap in system memory, and
// through copyTile when neither is. copyTile gathers its pieces in a CopyBatch, which sends
// neighbouring pieces with the same source in one CopyArea call.
constexpr char spanNoMemory[] = "emulFillSpan: no memory for the boxes of the spans; they are not drawn";

inline bool systemMemory(const DrawableHeader *d)
{
    return d->type == DRAWABLE_PIXMAP && !(d->drawableClass & PGC_PIX_IN_FB);
}

// The % operator keeps the sign of v: -3 with m = 8 leaves -3, and adding 8 gives the wanted 5.
inline int positiveMod(int v, int m)
{
    int r = v % m;
    return r < 0 ? r + m : r;
}

// Copies collected for one CopyArea call; a new source sends the batch.
struct CopyBatch {
    enum { SIZE = 1024 };
    DrawableHeader *pDraw;
    DrawOpsRec *table;
    int alu;
    unsigned long planemask;
    DrawableHeader *source = nullptr;
    xPoint points[SIZE];
    BoxRecord boxes[SIZE];
    int count = 0;

    void flush()
    {
        if (count)
            table->CopyArea(source, pDraw, 1, 1, count, points, boxes, alu, planemask);
        count = 0;
    }
    void add(DrawableHeader *from, int sx, int sy, int x1, int y1, int x2, int y2)
    {
        if (x1 >= x2 || y1 >= y2)
            return;
        // CopyArea takes one source per call. Sending on a change of source also keeps the tile
        // pieces ahead of the copies that read the drawable.
        if (count == SIZE || (count && from != source))
            flush();
        source = from;
        points[count] = { int16_t(sx), int16_t(sy) };
        boxes[count] = { int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2) };
        count++;
    }
};

// A tile in frame-buffer memory copied over boxes of a drawable that is
// there too.
void copyTile(DrawableHeader *pDraw, GCRecord *pGC, PixmapRecord *tile, int count, BoxRecord *boxes, int alu,
              unsigned long planemask)
{
    DrawOpsRec *table = pgcDrawOps(pDraw);
    DrawableHeader *t = &tile->drawable;
    const int tw = t->width, th = t->height;
    if (tw <= 0 || th <= 0)
        return;
    const uint32_t all = pgcAllPlanes[pDraw->depth > 32 ? 32 : pDraw->depth];
    // The fast way reads back what it has just drawn, so it needs GXcopy; with another function
    // the destination would enter the result twice. A partial plane mask is accepted just when the
    // table has DRAWOPS_PLANEMASK.
    const bool fast = alu == GXcopy && ((table->flags & DRAWOPS_PLANEMASK) || (planemask & all) == all);
    // The pattern origin with the drawable's position added, moved back one tile. patOrg 10, tile
    // width 8 and drawable x 100 give ox = 94; a box at 103 then starts in tile column 1.
    const int ox = pGC->patOrg.x % tw + pDraw->x - tw;
    const int oy = pGC->patOrg.y % th + pDraw->y - th;
    CopyBatch *batch = static_cast<CopyBatch *>(Xalloc(long(sizeof(CopyBatch))));
    if (!batch) {
        pgcReportOnce("emulFillBox: no memory for the copies of a tile; it is not drawn");
        return;
    }
    // Xalloc returns raw memory, so the member initialisers have not run and the fields are set by
    // hand.
    batch->pDraw = pDraw;
    batch->table = table;
    batch->alu = alu;
    batch->planemask = planemask;
    batch->source = nullptr;
    batch->count = 0;
    for (int i = 0; i < count; i++) {
        const int x1 = boxes[i].x1, y1 = boxes[i].y1, x2 = boxes[i].x2, y2 = boxes[i].y2;
        const int w = x2 - x1, h = y2 - y1;
        if (w <= 0 || h <= 0)
            continue;
        const int sy = positiveMod(y1 - oy, th), sh = th - sy;
        const int sx = positiveMod(x1 - ox, tw), sw = tw - sx;
        if (w <= sw && h <= sh) {
            batch->add(t, t->x + sx, t->y + sy, x1, y1, x2, y2);
        } else if (fast && w > tw && h > th) {
            // One full tile period, shifted to the box's phase, is laid in its corner in up to
            // four pieces.
            batch->add(t, t->x + sx, t->y + sy, x1, y1, x1 + sw, y1 + sh);
            if (sx > 0)
                batch->add(t, t->x, t->y + sy, x1 + sw, y1, x1 + tw, y1 + sh);
            if (sy > 0)
                batch->add(t, t->x + sx, t->y, x1, y1 + sh, x1 + sw, y1 + th);
            if (sx > 0 && sy > 0)
                batch->add(t, t->x, t->y, x1 + sw, y1 + sh, x1 + tw, y1 + th);
            // Each doubling reads what the copies before it wrote.
            int c = tw;
            // For tw = 8 and w = 50, c goes 8, 16, 32, and the last copy adds the remaining 18
            // columns. These boxes can share a batch, so CopyArea has to carry them out in order.
            for (; c <= w / 2; c *= 2)
                batch->add(pDraw, x1, y1, x1 + c, y1, x1 + 2 * c, y1 + th);
            if (c != w)
                batch->add(pDraw, x1, y1, x1 + c, y1, x1 + w, y1 + th);
            int r = th;
            for (; r <= h / 2; r *= 2)
                batch->add(pDraw, x1, y1, x1, y1 + r, x1 + w, y1 + 2 * r);
            if (r != h)
                batch->add(pDraw, x1, y1, x1, y1 + r, x1 + w, y1 + h);
        } else {
            // Pieces are cut at tile edges, and after the first row or column the phase is 0. With
            // sx = 5, tw = 8 and w = 20 the widths are 3, 8, 8 and 1.
            int y = y1, rowH = sh < h ? sh : h, py = sy;
            while (y < y2) {
                int x = x1, colW = sw < w ? sw : w, px = sx;
                while (x < x2) {
                    batch->add(t, t->x + px, t->y + py, x, y, x + colW, y + rowH);
                    x += colW;
                    colW = x2 - x < tw ? x2 - x : tw;
                    px = 0;
                }
                y += rowH;
                rowH = y2 - y < th ? y2 - y : th;
                py = 0;
            }
        }
    }
    batch->flush();
    Xfree(batch);
}

} // namespace

extern "C" {

void emulFillBox(DrawableHeader *pDraw, GCRecord *pGC, int count, BoxRecord *boxes)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    DrawOpsRec *table = pgcDrawOps(pDraw);
    if (count <= 0)
        return;
    if (priv->fillStyle == PGC_FILL_SOLID) {
        table->DrawSolidBox(pDraw, count, boxes, priv->alu, priv->planemask, priv->fgPixel);
        return;
    }
    // The pattern has 4 bytes per row and a square size set by the table's flags. The negated
    // drawable position cancels the one a primitive such as emulDrawStippledBox adds, which
    // anchors the pattern at coordinate 0.
    if (priv->pattern && !(table->flags & DRAWOPS_PATTERN_FLIP)) {
        int n = 0;
        switch (table->flags & DRAWOPS_PATTERN_MASK) {
        case 2: n = 8; break;
        case 4: n = 16; break;
        case 6: n = 32; break;
        }
        if (n) {
            table->DrawStippledBox(pDraw, reinterpret_cast<uint8_t *>(priv->pattern), 4, n, n, -pDraw->x,
                                   -pDraw->y, count, boxes, priv->alu, priv->planemask, priv->fgPixel,
                                   priv->bgPixel, priv->fillStyle == PGC_FILL_STIPPLED);
            return;
        }
    }
    int style = priv->fillStyle, alu = priv->alu;
    unsigned long pm = priv->planemask, fg = priv->fgPixel, bg = priv->bgPixel;
    // The private's function, mask and pixels go with its own style; when that differs from the
    // GC's, the whole set is taken from the GC.
    if (style != int(pGC->fillStyle)) {
        style = pGC->fillStyle;
        alu = pGC->alu;
        pm = pGC->planemask;
        fg = pGC->fgPixel;
        bg = pGC->bgPixel;
    }
    switch (style) {
    case PGC_FILL_STIPPLED:
    case PGC_FILL_OPAQUE_STIPPLED: {
        PixmapRecord *stipple = pGC->stipple;
        if (!stipple || !stipple->devPrivate.ptr)
            return;
        const bool opaque = style == PGC_FILL_OPAQUE_STIPPLED;
        table->DrawStippledBox(pDraw, static_cast<uint8_t *>(stipple->devPrivate.ptr), stipple->devKind,
                               stipple->drawable.width, stipple->drawable.height, pGC->patOrg.x, pGC->patOrg.y,
                               count, boxes, alu, pm, fg, opaque ? bg : 0, opaque ? 0 : 1);
        return;
    }
    case PGC_FILL_TILED: {
        // tile holds either a pixel or a pixmap pointer, so tileIsPixel has to be tested before
        // the pointer is used.
        if (pGC->tileIsPixel) {
            table->DrawSolidBox(pDraw, count, boxes, pGC->alu, pm, pGC->tile.pixel);
            return;
        }
        PixmapRecord *tile = pGC->tile.pixmap;
        if (!tile)
            return;
        if (systemMemory(pDraw) || systemMemory(&tile->drawable)) {
            if (tile->devPrivate.ptr)
                table->DrawTiledBox(pDraw, static_cast<uint8_t *>(tile->devPrivate.ptr), tile->devKind,
                                    tile->drawable.width, tile->drawable.height, pGC->patOrg.x, pGC->patOrg.y,
                                    count, boxes, alu, pm);
            return;
        }
        copyTile(pDraw, pGC, tile, count, boxes, alu, pm);
        return;
    }
    default:
        return;
    }
}

void emulFillSpan(DrawableHeader *pDraw, GCRecord *pGC, int count, xPoint *points, int *widths)
{
    if (count <= 0)
        return;
    auto *boxes = tempList<BoxRecord>(count, spanNoMemory);
    if (!boxes)
        return;
    int n = 0;
    for (int i = 0; i < count; i++) {
        // Negative widths are not expected; they draw nothing.
        if (widths[i] <= 0)
            continue;
        // Computed as int: x 32000 plus width 1000 gives 33000, more than a 16-bit box edge holds.
        const int x2 = points[i].x + widths[i];
        boxes[n++] = { points[i].x, points[i].y, clamp16(x2), int16_t(points[i].y + 1) };
    }
    // Called through the private, so a FillBox put there in place of emulFillBox serves spans too.
    if (n)
        pgcGCPriv(pGC)->FillBox(pDraw, pGC, n, boxes);
    Xfree(boxes);
}

} // extern "C"
