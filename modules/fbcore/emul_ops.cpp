// Device primitives built from other primitives: copies and bitmap
// transfers through memory images, patterned boxes cut into pieces of one
// pattern period, lines and points as boxes; the generic GC operations
// table and the validation that adjusts a GC's copy of it.
#include "pgc_internal.h"

#include "vantor/mi.h"

using namespace pgc;

namespace {

// Builds device primitives out of simpler ones, down to ReadImage and WriteImage, which have no
// emulation here. Bitmaps and solid boxes are rendered in a Scratch memory image and written out,
// patternBoxes cuts patterned boxes into pieces, and lines and points become boxes for
// DrawSolidBox. The drawing and copying routines first reduce the raster function through
// normaliseOne, normaliseTwo or shortCut, whose false result means that no pixels are left to
// draw. emulValidateGC installs the fill procedures and picks line and arc procedures in the GC's
// own copy of emulGCOps.
constexpr char copyNoMemory[] = "emulCopyArea: no memory for a copy buffer; the copy is not done";
constexpr char planeNoMemory[] = "emulCopyPlane: no memory for a copy buffer; the copy is not done";
constexpr char bitmapNoMemory[] = "emulWriteBitmap: no memory for a bitmap transfer; it is not drawn";
constexpr char readBitmapNoMemory[] = "emulReadBitmap: no memory for a bitmap transfer; nothing is read";
constexpr char boxNoMemory[] = "emulDrawSolidBox: no memory for a box image; it is not drawn";
constexpr char lineNoMemory[] = "emulDrawSolidLine: no memory for the boxes of a line; it is not drawn";
constexpr char dashNoMemory[] = "emulDrawDashedLine: no memory for the boxes of a line; it is not drawn";
constexpr char pointNoMemory[] = "emulDrawPoint: no memory for the boxes of the points; they are not drawn";
constexpr char opsNoMemory[] = "emulValidateGC: no memory for a GC's operations; it keeps its table";

constexpr unsigned long ALL_ONES = ~0ul;

// These functions use the source just in inverted form, so each equals another function given the
// inverted pixel: GXandInverted with p is GXand with ~p.
inline bool sourceInverting(int alu)
{
    return alu == GXandInverted || alu == GXnor || alu == GXequiv || alu == GXcopyInverted ||
           alu == GXorInverted || alu == GXnand;
}

// One-colour routines: the source is never inverted afterwards. FALSE
// when nothing is to be drawn.
bool normaliseOne(int &alu, unsigned long &pixel)
{
    switch (alu) {
    case GXnoop:
        return false;
    case GXclear:
        // Clear and set ignore the source, so they become a copy of 0 or of all ones; invert
        // becomes an exclusive or with all ones. From here on the changed function and pixel
        // belong together.
        alu = GXcopy;
        pixel = 0;
        break;
    case GXset:
        alu = GXcopy;
        pixel = ALL_ONES;
        break;
    case GXinvert:
        alu = GXxor;
        pixel = ALL_ONES;
        break;
    default:
        if (sourceInverting(alu)) {
            alu = int(pgcInverseAlu[alu]);
            pixel = ~pixel;
        }
        break;
    }
    return true;
}

// Two-colour routines. FALSE when the call is done (nothing to draw, or
// whole boxes filled).
bool normaliseTwo(DrawableHeader *pDraw, int count, BoxRecord *boxes, int &alu, unsigned long planemask,
                  unsigned long &fg, unsigned long &bg, int transparent)
{
    switch (alu) {
    case GXnoop:
        return false;
    case GXclear:
    case GXinvert:
    case GXset:
        // Opaque boxes change in full, so a function that ignores the source is a solid fill. With
        // transparency just the set bits of the bitmap may change, and a foreground is chosen that
        // has the same effect there.
        if (!transparent) {
            pgcDrawOps(pDraw)->DrawSolidBox(pDraw, count, boxes, alu, planemask, fg);
            return false;
        }
        fg = alu == GXclear ? 0 : ALL_ONES;
        alu = alu == GXinvert ? GXxor : GXcopy;
        return true;
    default:
        if (sourceInverting(alu)) {
            alu = int(pgcInverseAlu[alu]);
            fg = ~fg;
            bg = ~bg;
        }
        return true;
    }
}

// Copies, tiles: FALSE when done.
bool shortCut(DrawableHeader *pDst, int count, BoxRecord *boxes, int alu, unsigned long planemask)
{
    // Clear, invert and set need no source, which saves reading it; the pixel passed is 0 because
    // those functions ignore it.
    switch (alu) {
    case GXnoop:
        return false;
    case GXclear:
    case GXinvert:
    case GXset:
        pgcDrawOps(pDst)->DrawSolidBox(pDst, count, boxes, alu, planemask, 0);
        return false;
    default:
        return true;
    }
}

BoxRecord bounds(int count, const BoxRecord *boxes)
{
    // Starts inside out, so that an empty list gives x1 > x2 and the callers' check for an empty
    // area ends the call.
    BoxRecord b = { 32767, 32767, -32767, -32767 };
    for (int i = 0; i < count; i++) {
        if (boxes[i].x1 < b.x1)
            b.x1 = boxes[i].x1;
        if (boxes[i].y1 < b.y1)
            b.y1 = boxes[i].y1;
        if (boxes[i].x2 > b.x2)
            b.x2 = boxes[i].x2;
        if (boxes[i].y2 > b.y2)
            b.y2 = boxes[i].y2;
    }
    return b;
}

// A memory image of the drawable's depth for the bounding box, wrapped in
// a scratch pixmap whose table is the memory renderer's.
struct Scratch {
    uint8_t *bits = nullptr;
    int stride = 0;
    PixmapRecord *pixmap = nullptr;
    DrawOpsRec *table = nullptr;

    // Wraps bits in a pixmap header so that the memory renderer can draw into them. After a
    // failure the caller just returns, and the destructor releases what was made so far.
    bool make(DrawableHeader *pDraw, int w, int h, const char *who)
    {
        const int64_t row = imageRowSize(w, pDraw->depth);
        if (row <= 0 || row > 0x7FFFFFFF || h <= 0)
            return false;
        bits = static_cast<uint8_t *>(tempAlloc(row, h, who));
        if (!bits)
            return false;
        stride = int(row);
        pixmap = GetScratchPixmapHeader(pDraw->pScreen, w, h, pDraw->depth, pDraw->bitsPerPixel, stride, bits);
        table = pixmap ? pgcDrawOps(&pixmap->drawable) : nullptr;
        if (!table) {
            pgcReportOnce(who);
            return false;
        }
        return true;
    }
    ~Scratch()
    {
        // The header goes first because it refers to bits, which this struct owns.
        if (pixmap)
            FreeScratchPixmapHeader(pixmap);
        Xfree(bits);
    }
};

// Collected pattern pieces, drawn by one primitive call per batch.
struct Batch {
    enum { SIZE = 1024 };
    xPoint points[SIZE];
    BoxRecord boxes[SIZE];
    int count = 0;
};

// The brace lists in emulDrawStippledBox and emulDrawTiledBox depend on the order of these
// members. bits is the caller's pattern and is not freed here; fg, bg and transparent are read
// just for stipples.
struct PatternFill {
    DrawableHeader *pDraw;
    DrawOpsRec *table;
    uint8_t *bits;
    int stride, pw, ph;
    int alu;
    unsigned long planemask, fg, bg;
    int transparent;
    bool stipple;
    Batch batch;

    void flush()
    {
        if (!batch.count)
            return;
        if (stipple)
            table->WriteBitmap(pDraw, bits, stride, batch.count, batch.points, batch.boxes, alu, planemask, fg, bg,
                               transparent);
        else
            table->WriteImage(pDraw, bits, stride, batch.count, batch.points, batch.boxes, alu, planemask);
        batch.count = 0;
    }
    // px and py are the place in the pattern, the other four the box on the drawable. A full batch
    // is sent before the new piece is stored, which keeps the index below SIZE. Whoever adds
    // pieces must end with flush.
    void add(int px, int py, int x1, int y1, int x2, int y2)
    {
        if (x1 >= x2 || y1 >= y2)
            return;
        if (batch.count == Batch::SIZE)
            flush();
        batch.points[batch.count] = { int16_t(px), int16_t(py) };
        batch.boxes[batch.count] = { int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2) };
        batch.count++;
    }
};

inline int positiveMod(int v, int m)
{
    int r = v % m;
    return r < 0 ? r + m : r;
}

// Cuts the boxes at the pattern's edges, so that a piece reads from one pattern period. pw and ph
// must be positive, since they divide.
void patternBoxes(PatternFill &f, int xOrigin, int yOrigin, int count, BoxRecord *boxes)
{
    const int pw = f.pw, ph = f.ph;
    const uint32_t all = pgcAllPlanes[f.pDraw->depth > 32 ? 32 : f.pDraw->depth];
    const uint32_t replicateBit = f.stipple ? DRAWOPS_STIPPLE_REPLICATE : DRAWOPS_TILE_REPLICATE;
    // Replicating copies finished pixels, so these must not depend on what lay below: GXcopy, no
    // transparent stipple, and a full plane mask unless the table has DRAWOPS_PLANEMASK.
    const bool replicate = f.alu == GXcopy && (!f.stipple || !f.transparent) && (f.table->flags & replicateBit) &&
                           ((f.table->flags & DRAWOPS_PLANEMASK) || (f.planemask & all) == all);
    // xOrigin is relative to the drawable, so its position is added. With xOrigin -3, pw 8 and
    // drawable x 20 the result is 9, and a box at 20 begins in pattern column 3.
    const int ox = xOrigin % pw + f.pDraw->x - pw;
    const int oy = yOrigin % ph + f.pDraw->y - ph;
    for (int i = 0; i < count; i++) {
        const int x1 = boxes[i].x1, y1 = boxes[i].y1, x2 = boxes[i].x2, y2 = boxes[i].y2;
        const int w = x2 - x1, h = y2 - y1;
        if (w <= 0 || h <= 0)
            continue;
        const int sy = positiveMod(y1 - oy, ph), sh = ph - sy;
        const int sx = positiveMod(x1 - ox, pw), sw = pw - sx;
        if (w <= sw && h <= sh) {
            f.add(sx, sy, x1, y1, x2, y2);
        } else if (replicate && w > pw && h > ph) {
            // Lays one complete period at the box's corner. For pw 8 and sx 3, pattern columns 3
            // to 7 go first and columns 0 to 2 beside them; the rows are split likewise.
            f.add(sx, sy, x1, y1, x1 + sw, y1 + sh);
            if (sx > 0)
                f.add(0, sy, x1 + sw, y1, x1 + pw, y1 + sh);
            if (sy > 0)
                f.add(sx, 0, x1, y1 + sh, x1 + sw, y1 + ph);
            if (sx > 0 && sy > 0)
                f.add(0, 0, x1 + sw, y1 + sh, x1 + pw, y1 + ph);
            // pgcReplicateArea works from the period on the drawable, so the pieces still in the
            // batch must be drawn before it.
            f.flush();
            pgcReplicateArea(f.pDraw, x1, y1, pw, ph, w, h, f.planemask);
        } else {
            int y = y1, rowH = sh < h ? sh : h, py = sy;
            while (y < y2) {
                int x = x1, colW = sw < w ? sw : w, px = sx;
                while (x < x2) {
                    // Pieces after the first in a row start at pattern column 0: with sx 3, pw 8
                    // and w 14 the widths are 5, 8 and 1.
                    f.add(px, py, x, y, x + colW, y + rowH);
                    x += colW;
                    colW = x2 - x < pw ? x2 - x : pw;
                    px = 0;
                }
                y += rowH;
                rowH = y2 - y < ph ? y2 - y : ph;
                py = 0;
            }
        }
    }
    // Pieces of several boxes can share a batch, so what is left is sent once here.
    f.flush();
}

// The Bresenham path as boxes of runs that share the minor coordinate.
struct LineWalk {
    // axis 0 steps x for each pixel, another value steps y. e is the error term: at 0 or above the
    // other coordinate moves too and e2 is added, below 0 e1 is added. The state stays in the
    // struct, so a second walk goes on where the first stopped.
    int signdx, signdy, axis, x, y, e, e1, e2;

    // Walks count pixels; with boxes, writes the runs and returns their number.
    int walk(int count, BoxRecord *boxes)
    {
        int n = 0, runLen = 0, sx = x, sy = y, lx = x, ly = y;
        // With axis 0, both signs 1, start (0,0), e -1, e1 4, e2 -6 and 5 pixels, the runs are x 0
        // to 1 in row 0, x 2 to 3 in row 1 and x 4 in row 2, so three boxes.
        for (int k = 0; k < count; k++) {
            if (runLen == 0) {
                sx = x;
                sy = y;
            }
            runLen++;
            lx = x;
            ly = y;
            const bool minor = e >= 0;
            if (minor) {
                if (boxes)
                    boxes[n] = run(sx, sy, lx, ly);
                n++;
                runLen = 0;
            }
            if (axis == 0) {
                x += signdx;
                if (minor)
                    y += signdy;
            } else {
                y += signdy;
                if (minor)
                    x += signdx;
            }
            e += minor ? e2 : e1;
        }
        // The last run may have had no minor step to close it.
        if (runLen) {
            if (boxes)
                boxes[n] = run(sx, sy, lx, ly);
            n++;
        }
        return n;
    }

    static BoxRecord run(int ax, int ay, int bx, int by)
    {
        // The walk may go left or up, so the ends are ordered first. A run from x 5 to x 3 gives
        // x1 = 3 and x2 = 6, the far edge being exclusive.
        return { int16_t(ax < bx ? ax : bx), int16_t(ay < by ? ay : by), int16_t((ax > bx ? ax : bx) + 1),
                 int16_t((ay > by ? ay : by) + 1) };
    }
};

} // namespace

extern "C" {

// Shared starting table. Its null devPrivate makes emulValidateGC create a copy before it changes
// entries; a change made here would reach the other GCs that still use it.
constinit GCOps emulGCOps = {
    .FillSpans = pgcFillSpans,
    .SetSpans = pgcSetSpans,
    .PutImage = pgcPutImage,
    .CopyArea = pgcCopyArea,
    .CopyPlane = pgcCopyPlane,
    .PolyPoint = pgcPolyPoint,
    .Polylines = miZeroLine,
    .PolySegment = miPolySegment,
    .PolyRectangle = miPolyRectangle,
    .PolyArc = miPolyArc,
    .FillPolygon = miFillPolygon,
    .PolyFillRect = pgcPolyFillRect,
    .PolyFillArc = miPolyFillArc,
    .PolyText8 = miPolyText8,
    .PolyText16 = miPolyText16,
    .ImageText8 = miImageText8,
    .ImageText16 = miImageText16,
    .ImageGlyphBlt = pgcImageGlyphBlt,
    .PolyGlyphBlt = pgcPolyGlyphBlt,
    .PushPixels = pgcPushPixels,
    .devPrivate = { nullptr },
};

// Reads each box whole into memory before writing it, so a box that overlaps its own source comes
// out right. The boxes are done in the order given; if one overlaps the source of another, the
// caller has to order them.
void emulCopyArea(DrawableHeader *pSrc, DrawableHeader *pDst, int, int, int count, xPoint *points,
                  BoxRecord *boxes, int alu, unsigned long planemask)
{
    if (!shortCut(pDst, count, boxes, alu, planemask) || count < 1)
        return;
    // The largest width and height are taken separately, so one buffer serves the whole list:
    // boxes of 100x2 and 3x50 need 100x50.
    int maxW = -32767, maxH = -32767;
    for (int i = 0; i < count; i++) {
        if (boxes[i].x2 - boxes[i].x1 > maxW)
            maxW = boxes[i].x2 - boxes[i].x1;
        if (boxes[i].y2 - boxes[i].y1 > maxH)
            maxH = boxes[i].y2 - boxes[i].y1;
    }
    const int64_t stride = imageRowSize(maxW, pSrc->depth);
    if (stride <= 0 || maxH <= 0 || stride > 0x7FFFFFFF)
        return;
    auto *buffer = static_cast<uint8_t *>(tempAlloc(stride, maxH, copyNoMemory));
    if (!buffer)
        return;
    DrawOpsRec *src = pgcDrawOps(pSrc), *dst = pgcDrawOps(pDst);
    xPoint zero = { 0, 0 };
    for (int i = 0; i < count; i++) {
        BoxRecord size = { 0, 0, int16_t(boxes[i].x2 - boxes[i].x1), int16_t(boxes[i].y2 - boxes[i].y1) };
        if (size.x2 <= 0 || size.y2 <= 0)
            continue;
        src->ReadImage(pSrc, buffer, int(stride), 1, &points[i], &size);
        dst->WriteImage(pDst, buffer, int(stride), 1, &zero, &boxes[i], alu, planemask);
    }
    Xfree(buffer);
}

// Works as emulCopyArea does, but through a buffer of one bit per pixel: ReadBitmap picks out
// bitPlane, and WriteBitmap paints ones in fg and zeros in bg, the final 0 meaning opaque.
void emulCopyPlane(DrawableHeader *pSrc, DrawableHeader *pDst, int, int, int count, xPoint *points, BoxRecord *boxes,
                   int alu, unsigned long planemask, unsigned long fg, unsigned long bg, unsigned long bitPlane)
{
    if (!shortCut(pDst, count, boxes, alu, planemask) || count < 1)
        return;
    int maxW = -32767, maxH = -32767;
    for (int i = 0; i < count; i++) {
        if (boxes[i].x2 - boxes[i].x1 > maxW)
            maxW = boxes[i].x2 - boxes[i].x1;
        if (boxes[i].y2 - boxes[i].y1 > maxH)
            maxH = boxes[i].y2 - boxes[i].y1;
    }
    const int64_t stride = bitmapRowSize(maxW);
    if (stride <= 0 || maxH <= 0)
        return;
    auto *buffer = static_cast<uint8_t *>(tempAlloc(stride, maxH, planeNoMemory));
    if (!buffer)
        return;
    DrawOpsRec *src = pgcDrawOps(pSrc), *dst = pgcDrawOps(pDst);
    xPoint zero = { 0, 0 };
    for (int i = 0; i < count; i++) {
        BoxRecord size = { 0, 0, int16_t(boxes[i].x2 - boxes[i].x1), int16_t(boxes[i].y2 - boxes[i].y1) };
        if (size.x2 <= 0 || size.y2 <= 0)
            continue;
        src->ReadBitmap(pSrc, buffer, int(stride), 1, &points[i], &size, bitPlane);
        dst->WriteBitmap(pDst, buffer, int(stride), 1, &zero, &boxes[i], alu, planemask, fg, bg, 0);
    }
    Xfree(buffer);
}

// Draws the bitmap into a memory image of the boxes' bounds and writes the image back. The raster
// function and plane mask are applied in memory, so the write is a plain copy of all planes.
void emulWriteBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                     int alu, unsigned long planemask, unsigned long fg, unsigned long bg, int transparent)
{
    if (!normaliseTwo(pDraw, count, boxes, alu, planemask, fg, bg, transparent) || count < 1)
        return;
    const BoxRecord b = bounds(count, boxes);
    if (b.x1 >= b.x2 || b.y1 >= b.y2)
        return;
    Scratch scratch;
    if (!scratch.make(pDraw, b.x2 - b.x1, b.y2 - b.y1, bitmapNoMemory))
        return;
    auto *moved = tempList<BoxRecord>(count, bitmapNoMemory);
    auto *corners = tempList<xPoint>(count, bitmapNoMemory);
    if (moved && corners) {
        for (int i = 0; i < count; i++) {
            // Boxes relative to the image: with bounds starting at (100,50), a box at (110,60)
            // moves to (10,10). corners holds the place on the drawable for the read, and is
            // refilled later with the place in the image for the write.
            moved[i] = { int16_t(boxes[i].x1 - b.x1), int16_t(boxes[i].y1 - b.y1), int16_t(boxes[i].x2 - b.x1),
                         int16_t(boxes[i].y2 - b.y1) };
            corners[i] = { boxes[i].x1, boxes[i].y1 };
        }
        DrawOpsRec *table = pgcDrawOps(pDraw);
        const uint32_t all = pgcAllPlanes[pDraw->depth > 32 ? 32 : pDraw->depth];
        // The old pixels matter when clear bits leave them, when the function uses them or when
        // the mask protects planes; otherwise the read is skipped.
        if (transparent || pgcUsesDst[alu] || (planemask & all) != all)
            table->ReadImage(pDraw, scratch.bits, scratch.stride, count, corners, moved);
        scratch.table->WriteBitmap(&scratch.pixmap->drawable, bits, stride, count, points, moved, alu, planemask, fg,
                                   bg, transparent);
        for (int i = 0; i < count; i++)
            corners[i] = { moved[i].x1, moved[i].y1 };
        table->WriteImage(pDraw, scratch.bits, scratch.stride, count, corners, boxes, GXcopy, ALL_ONES);
    }
    Xfree(moved);
    Xfree(corners);
}

// Reads the pixels into a memory image and lets the memory renderer extract the plane. points are
// places on the drawable and boxes are places in bits, so the image is laid out by the boxes.
void emulReadBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                    unsigned long bitPlane)
{
    if (count < 1)
        return;
    const BoxRecord b = bounds(count, boxes);
    if (b.x1 >= b.x2 || b.y1 >= b.y2)
        return;
    Scratch scratch;
    if (!scratch.make(pDraw, b.x2 - b.x1, b.y2 - b.y1, readBitmapNoMemory))
        return;
    auto *moved = tempList<BoxRecord>(count, readBitmapNoMemory);
    auto *corners = tempList<xPoint>(count, readBitmapNoMemory);
    if (moved && corners) {
        for (int i = 0; i < count; i++) {
            moved[i] = { int16_t(boxes[i].x1 - b.x1), int16_t(boxes[i].y1 - b.y1), int16_t(boxes[i].x2 - b.x1),
                         int16_t(boxes[i].y2 - b.y1) };
            corners[i] = { moved[i].x1, moved[i].y1 };
        }
        pgcDrawOps(pDraw)->ReadImage(pDraw, scratch.bits, scratch.stride, count, points, moved);
        scratch.table->ReadBitmap(&scratch.pixmap->drawable, bits, stride, count, corners, boxes, bitPlane);
    }
    Xfree(moved);
    Xfree(corners);
}

// Fills a memory image of the bounds with the pixel. It has one colour throughout, so the boxes
// are all written from its corner (0,0); function and plane mask apply in that write. WriteImage
// must not itself be built on DrawSolidBox, or the two would call each other without end.
void emulDrawSolidBox(DrawableHeader *pDraw, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                      unsigned long pixel)
{
    if (!normaliseOne(alu, pixel) || count < 1)
        return;
    const BoxRecord b = bounds(count, boxes);
    if (b.x1 >= b.x2 || b.y1 >= b.y2)
        return;
    Scratch scratch;
    if (!scratch.make(pDraw, b.x2 - b.x1, b.y2 - b.y1, boxNoMemory))
        return;
    auto *zeros = tempList<xPoint>(count, boxNoMemory);
    if (zeros) {
        memset(zeros, 0, size_t(count) * sizeof(xPoint));
        BoxRecord whole = { 0, 0, int16_t(b.x2 - b.x1), int16_t(b.y2 - b.y1) };
        scratch.table->DrawSolidBox(&scratch.pixmap->drawable, 1, &whole, GXcopy, ALL_ONES, pixel);
        pgcDrawOps(pDraw)->WriteImage(pDraw, scratch.bits, scratch.stride, count, zeros, boxes, alu, planemask);
    }
    Xfree(zeros);
}

void emulDrawStippledBox(DrawableHeader *pDraw, uint8_t *stipple, int stride, int width, int height, int xOrigin,
                         int yOrigin, int count, BoxRecord *boxes, int alu, unsigned long planemask, unsigned long fg,
                         unsigned long bg, int transparent)
{
    // normaliseTwo comes first, as it may do the whole fill itself. The size check keeps
    // patternBoxes from dividing by zero.
    if (!normaliseTwo(pDraw, count, boxes, alu, planemask, fg, bg, transparent) || count < 1 || width <= 0 ||
        height <= 0)
        return;
    PatternFill f{ pDraw, pgcDrawOps(pDraw), stipple, stride, width, height, alu, planemask, fg, bg, transparent,
                   true, {} };
    patternBoxes(f, xOrigin, yOrigin, count, boxes);
}

void emulDrawTiledBox(DrawableHeader *pDraw, uint8_t *tile, int stride, int width, int height, int xOrigin,
                      int yOrigin, int count, BoxRecord *boxes, int alu, unsigned long planemask)
{
    if (!shortCut(pDraw, count, boxes, alu, planemask) || count < 1 || width <= 0 || height <= 0)
        return;
    PatternFill f{ pDraw, pgcDrawOps(pDraw), tile, stride, width, height, alu, planemask, 0, 0, 0, false, {} };
    patternBoxes(f, xOrigin, yOrigin, count, boxes);
}

void emulDrawSolidLine(DrawableHeader *pDraw, int signdx, int signdy, int axis, int x, int y, int e, int e1, int e2,
                       int len, int alu, unsigned long planemask, unsigned long fg)
{
    if (!normaliseOne(alu, fg) || len <= 0)
        return;
    // A run holds at least one pixel, so len boxes are enough.
    auto *boxes = tempList<BoxRecord>(len, lineNoMemory);
    if (!boxes)
        return;
    LineWalk walk{ signdx, signdy, axis, x, y, e, e1, e2 };
    const int n = walk.walk(len, boxes);
    pgcDrawOps(pDraw)->DrawSolidBox(pDraw, n, boxes, alu, planemask, fg);
    Xfree(boxes);
}

// Draws the line dash by dash with one LineWalk and hands the dash position back through
// pDashIndex and pDashOffset, so that a following line can go on with the pattern. Even entries
// are drawn in fg, odd ones in bg if isDoubleDash is set and otherwise skipped.
void emulDrawDashedLine(DrawableHeader *pDraw, int *pDashIndex, uint8_t *pDash, int numInDashList, int *pDashOffset,
                        int isDoubleDash, int signdx, int signdy, int axis, int x, int y, int e, int e1, int e2,
                        int len, int alu, unsigned long planemask, unsigned long fg, unsigned long bg)
{
    // normaliseOne changes the function it is given, so bg is treated with a copy of the original.
    // Both copies end up the same, which is why alu serves both colours below.
    int bgAlu = alu;
    // With noop nothing is drawn, but the dash position still moves on.
    const bool drawing = normaliseOne(alu, fg);
    if (len <= 0 || numInDashList <= 0)
        return;
    normaliseOne(bgAlu, bg);
    auto *boxes = tempList<BoxRecord>(len, dashNoMemory);
    if (!boxes)
        return;
    DrawOpsRec *table = pgcDrawOps(pDraw);
    LineWalk walk{ signdx, signdy, axis, x, y, e, e1, e2 };
    int index = *pDashIndex;
    if (index < 0 || index >= numInDashList)
        index = 0;
    int remaining = pDash[index] - *pDashOffset;
    if (remaining < 0)
        remaining = 0;
    int segment = len < remaining ? len : remaining;
    // A list of only zero lengths would never advance along the line.
    int emptyRun = 0;
    // Dashes 4 and 2, index 0, offset 1 and 10 pixels give segments 3, 2, 4 and 1. The line ends
    // in entry 1 with one pixel of it used, so index 1 and offset 1 are handed back.
    for (;;) {
        len -= segment;
        if (segment > 0) {
            emptyRun = 0;
            if (drawing && (!(index & 1) || isDoubleDash)) {
                const int n = walk.walk(segment, boxes);
                table->DrawSolidBox(pDraw, n, boxes, alu, planemask, (index & 1) ? bg : fg);
            } else {
                // Without boxes the walk still advances, keeping position and error term right for
                // the next dash.
                walk.walk(segment, nullptr);
            }
        } else if (++emptyRun > numInDashList) {
            break;
        }
        remaining -= segment;
        if (len <= 0)
            break;
        if (++index >= numInDashList)
            index = 0;
        segment = len < pDash[index] ? len : pDash[index];
        remaining = pDash[index];
    }
    *pDashIndex = index;
    *pDashOffset = pDash[index] - remaining;
    Xfree(boxes);
}

// A point becomes a box of one pixel, and a single DrawSolidBox call takes the whole list.
void emulDrawPoint(DrawableHeader *pDraw, int count, xPoint *points, int alu, unsigned long planemask,
                   unsigned long pixel)
{
    if (!normaliseOne(alu, pixel) || count < 1)
        return;
    auto *boxes = tempList<BoxRecord>(count, pointNoMemory);
    if (!boxes)
        return;
    for (int i = 0; i < count; i++)
        boxes[i] = { points[i].x, points[i].y, int16_t(points[i].x + 1), int16_t(points[i].y + 1) };
    pgcDrawOps(pDraw)->DrawSolidBox(pDraw, count, boxes, alu, planemask, pixel);
    Xfree(boxes);
}

// Prepares pGC for drawing on pDraw. The fill procedures are set at each call; the line and arc
// procedures are chosen again just after a relevant change.
void emulValidateGC(GCRecord *pGC, unsigned long changes, DrawableHeader *pDraw)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    pGC->lastWinOrg.x = pDraw->x;
    pGC->lastWinOrg.y = pDraw->y;
    priv->FillBox = emulFillBox;
    priv->FillSpan = emulFillSpan;
    // GC_CHANGE_SERIAL_BIT is masked off, so that a pending change alone does not look like
    // another drawable.
    const bool newDrawable = pDraw->serialNumber != (pGC->serialNumber & ~GC_CHANGE_SERIAL_BIT);
    // A new drawable counts as a change of everything; on the same one, just the three fields that
    // steer the choice below matter.
    const unsigned long effective = newDrawable ? (unsigned long)GCAllBits : (changes & (GCLineWidth | GCLineStyle | GCFillStyle));
    if (!effective)
        return;
    // A null devPrivate marks a table the GC shares with others, which must be copied before its
    // entries are changed.
    if (!pGC->ops->devPrivate.ptr) {
        GCOps *copy = pgcCreateOps(&emulGCOps);
        if (!copy) {
            pgcReportOnce(opsNoMemory);
            return;
        }
        pGC->ops = copy;
    }
    GCOps *ops = pGC->ops;
    const bool solidLine = pGC->lineStyle == LineSolid;
    // The pgc line procedures serve zero-width lines in solid fill; another fill style or a real
    // width takes the mi procedures.
    if (pGC->lineWidth == 0 && pGC->fillStyle == FillSolid) {
        ops->PolyRectangle = miPolyRectangle;
        ops->PolyArc = miZeroPolyArc;
        ops->Polylines = solidLine ? pgcLine : pgcLineDash;
        ops->PolySegment = solidLine ? pgcSegment : pgcSegmentDash;
    } else {
        ops->PolySegment = miPolySegment;
        ops->PolyRectangle = miPolyRectangle;
        if (pGC->lineWidth == 0) {
            ops->PolyArc = miZeroPolyArc;
            ops->Polylines = solidLine ? miZeroLine : miZeroDashLine;
        } else {
            ops->PolyArc = miPolyArc;
            ops->Polylines = solidLine ? miWideLine : miWideDash;
        }
    }
}

} // extern "C"
