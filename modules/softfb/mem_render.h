// The memory renderers at 8, 16 and 32 bits per pixel, written once over
// the pixel type. Each module instantiates these templates behind its own
// extern "C" entries (mem8_render.cpp, mem16_render.cpp, mem32_render.cpp).
//
// These are the reference primitives: every pixel is computed by the rule
// that defines it (target resolution, value preparation, and/xor reduction
// or the four merge masks, stipple phase, Bresenham steps), touching with
// pixel-sized accesses exactly the pixels asked for and reading one-bit
// sources only in the words that hold needed bits.
#pragma once

#include <stdint.h>

#include "vantor/ddx_info.h"
#include "vantor/module_libc.h"
#include "vantor/pgc.h"
#include "vantor/softfb.h"
#include "vantor/xcfg_records.h"

namespace softfb {

// The memory a primitive draws in.
struct Target {
    uint8_t *bits;
    // Bytes from one row to the next.
    int pitch;
    uint8_t cls; // the target's class bits: PGC_PIX_OVERLAY and PGC_PIX_IMAGE_LAYER select the value layout
};

// Takes base, pitch and class from the pixmap behind the drawable, not from the drawable itself,
// so the value layout follows the memory that is really drawn in.
inline Target resolve(DrawableHeader *pDraw)
{
    PixmapRecord *p = pgcTargetPixmap(pDraw);
    return { static_cast<uint8_t *>(p->devPrivate.ptr), p->devKind, p->drawable.drawableClass };
}

// The plane mask with the planes above the drawable's depth enabled.
inline uint32_t padPlanemask(uint32_t pm, const DrawableHeader *pDraw)
{
    // Depths above 32 use the entry for 32, which bounds the table index from above.
    return pm | pgcPadPlanes[pDraw->depth > 32 ? 32 : pDraw->depth];
}

// A value narrowed to the target's layout and replicated over a word.
template <class P> inline uint32_t prepare(uint32_t v, uint8_t cls)
{
    // The layout depends on pixel size and class. The same function treats colours and plane
    // masks, so planes outside a layer are cleared in the mask and later writes leave them alone.
    if constexpr (sizeof(P) == 1) {
        return (v & 0xFF) * 0x01010101u;
    } else if constexpr (sizeof(P) == 2) {
        // A 16-bit overlay value sits in the top four bits and an image layer value in the low
        // twelve: overlay 3 becomes 0x3000, then 0x30003000 once replicated.
        if (cls & PGC_PIX_OVERLAY)
            v = (v & 0xF) << 12;
        else if (cls & PGC_PIX_IMAGE_LAYER)
            v &= 0xFFF;
        else
            v &= 0xFFFF;
        return v | v << 16;
    } else {
        // The overlay uses bits 24-31 and the image layer bits 0-23, so 5 becomes 0x05000000 in
        // the overlay.
        if (cls & PGC_PIX_OVERLAY)
            return v << 24;
        if (cls & PGC_PIX_IMAGE_LAYER)
            return v & 0xFFFFFF;
        return v;
    }
}

// Goes through memcpy so that neither alignment nor the type of the underlying memory matters.
template <class P> inline P load(const uint8_t *a)
{
    P v;
    memcpy(&v, a, sizeof v);
    return v;
}

template <class P> inline void store(uint8_t *a, P v)
{
    memcpy(a, &v, sizeof v);
}

// No clipping happens here; x and y must lie inside the target.
template <class P> inline uint8_t *pixelAddress(const Target &t, int x, int y)
{
    return t.bits + y * t.pitch + x * int(sizeof(P));
}

// Bit x of a one-bit row: only the 32-bit word holding it is read.
inline uint32_t bitAt(const uint8_t *row, int x)
{
    // Pixel 37 is bit 5 of the word at byte offset 4.
    return (load<uint32_t>(row + (x >> 5) * 4) >> (x & 31)) & 1;
}

// The four merge masks of a source-type primitive.
struct Merge {
    uint32_t ca1, cx1, ca2, cx2;

    // A clear plane mask bit makes ca1, ca2 and cx2 0 and cx1 1 there, so the merge returns the
    // destination bit unchanged. The alu is reduced to its low four bits to index the table.
    Merge(int alu, uint32_t pm)
    {
        const uint32_t *m = memmergebits[alu & 15];
        ca1 = m[0] & pm;
        cx1 = m[1] | ~pm;
        ca2 = m[2] & pm;
        cx2 = m[3] & pm;
    }
    // Evaluates any alu without branching. With ca1, cx1 and cx2 zero and ca2 all ones it yields
    // s, a plain copy.
    uint32_t operator()(uint32_t d, uint32_t s) const { return (d & ((s & ca1) ^ cx1)) ^ ((s & ca2) ^ cx2); }
};

// Rewrites one pixel as (d & andW) ^ xorW. Narrowing to P discards upper word bits, so replicated
// or shifted words may be passed.
template <class P> inline void applyRop(uint8_t *a, uint32_t andW, uint32_t xorW)
{
    store<P>(a, P((load<P>(a) & andW) ^ xorW));
}

template <class P>
void drawSolidBox(DrawableHeader *pDraw, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                  unsigned long pixel)
{
    if (count <= 0)
        return;
    Target t = resolve(pDraw);
    uint32_t pm = prepare<P>(padPlanemask(planemask, pDraw), t.cls);
    uint32_t andW, xorW;
    // The colour and the alu are the same for all boxes, so one reduction serves the whole call,
    // and a no-op ends it before memory is touched.
    if (memreduce(alu, prepare<P>(pixel, t.cls), pm, &andW, &xorW) == MEM_ROP_NOOP)
        return;
    for (int i = 0; i < count; i++) {
        const BoxRecord &b = boxes[i];
        // Boxes are half open: x1 = 2, x2 = 5 covers pixels 2, 3 and 4. An empty or inverted box
        // draws nothing.
        for (int y = b.y1; y < b.y2; y++)
            for (int x = b.x1; x < b.x2; x++)
                applyRop<P>(pixelAddress<P>(t, x, y), andW, xorW);
    }
}

template <class P>
void drawPoint(DrawableHeader *pDraw, int count, xPoint *points, int alu, unsigned long planemask,
               unsigned long pixel)
{
    if (count <= 0)
        return;
    Target t = resolve(pDraw);
    uint32_t pm = prepare<P>(padPlanemask(planemask, pDraw), t.cls);
    uint32_t andW, xorW;
    if (memreduce(alu, prepare<P>(pixel, t.cls), pm, &andW, &xorW) == MEM_ROP_NOOP)
        return;
    for (int i = 0; i < count; i++) {
        // Coordinates are read as unsigned 16-bit values, so the bit pattern 0x8000 means 32768
        // and not -32768.
        int x = uint16_t(points[i].x), y = uint16_t(points[i].y);
        applyRop<P>(pixelAddress<P>(t, x, y), andW, xorW);
    }
}

// One box of a copy between two pixel arrays, rows and pixels in the
// directions asked for (overlapping copies rely on them).
template <class P>
void copyBox(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int w, int h, int xdir, int ydir,
             const Merge &merge)
{
    for (int j = 0; j < h; j++) {
        // A ydir that is not positive starts at the last row. When a region moves down over
        // itself, each source row is then read before it is overwritten.
        int row = ydir > 0 ? j : h - 1 - j;
        uint8_t *d = dst + row * dstPitch;
        const uint8_t *s = src + row * srcPitch;
        for (int i = 0; i < w; i++) {
            // The same holds within a row: w = 4 with a negative xdir visits pixels 3, 2, 1, 0.
            int col = (xdir > 0 ? i : w - 1 - i) * int(sizeof(P));
            store<P>(d + col, P(merge(load<P>(d + col), load<P>(s + col))));
        }
    }
}

// Copies boxes[i] of the destination from the source corner points[i]. Pixels move in their raw
// layout, and only the destination's class and depth shape the plane mask.
template <class P>
void copyArea(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count, xPoint *points,
              BoxRecord *boxes, int alu, unsigned long planemask)
{
    if (count <= 0)
        return;
    Target ts = resolve(pSrc);
    Target td = resolve(pDst);
    Merge merge(alu, prepare<P>(padPlanemask(planemask, pDst), td.cls));
    for (int i = 0; i < count; i++) {
        const BoxRecord &b = boxes[i];
        int w = b.x2 - b.x1, h = b.y2 - b.y1;
        if (w <= 0 || h <= 0)
            continue;
        copyBox<P>(pixelAddress<P>(td, b.x1, b.y1), td.pitch, pixelAddress<P>(ts, points[i].x, points[i].y),
                   ts.pitch, w, h, xdir, ydir, merge);
    }
}

// The overlay translation routines of a module (16 and 32 bpp).
struct NoXlate {
    // Zero keeps the overlay flag false, so the empty functions are never called. They must still
    // exist, because the branches naming them are compiled for every pixel size.
    enum { present = 0 };
    static void write(uint8_t *, int, const uint8_t *, int, int, int, int, const Merge &) {}
    static void read(uint8_t *, int, const uint8_t *, int, int, int) {}
};

// Here the boxes lie in the drawable and points[i] is the matching corner in the image.
template <class P, class Xlate>
void writeImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                int alu, unsigned long planemask)
{
    if (count <= 0)
        return;
    Target t = resolve(pDraw);
    Merge merge(alu, prepare<P>(padPlanemask(planemask, pDraw), t.cls));
    // Overlay images hold one byte per pixel whatever the size of P, which is why the translated
    // branch does not scale points[i].x by the pixel size.
    const bool overlay = Xlate::present && (t.cls & PGC_PIX_OVERLAY);
    for (int i = 0; i < count; i++) {
        const BoxRecord &b = boxes[i];
        int w = b.x2 - b.x1, h = b.y2 - b.y1;
        if (w <= 0 || h <= 0)
            continue;
        if (overlay)
            Xlate::write(pixelAddress<P>(t, b.x1, b.y1), t.pitch, bits + points[i].y * stride + points[i].x,
                         stride, h, w, alu, merge);
        else
            copyBox<P>(pixelAddress<P>(t, b.x1, b.y1), t.pitch,
                       bits + points[i].y * stride + points[i].x * int(sizeof(P)), stride, w, h, 1, 1, merge);
    }
}

// The roles turn round compared with writeImage: boxes[i] is placed in the image buffer and
// points[i] is the source corner in the drawable.
template <class P, class Xlate>
void readImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes)
{
    if (count <= 0)
        return;
    Target t = resolve(pDraw);
    const bool overlay = Xlate::present && (t.cls & PGC_PIX_OVERLAY);
    // All planes are enabled, so image pixels are replaced whole and nothing of the buffer's old
    // content is mixed in.
    Merge copy(GXcopy, 0xFFFFFFFFu);
    for (int i = 0; i < count; i++) {
        const BoxRecord &b = boxes[i];
        int w = b.x2 - b.x1, h = b.y2 - b.y1;
        if (w <= 0 || h <= 0)
            continue;
        const uint8_t *src = pixelAddress<P>(t, points[i].x, points[i].y);
        if (overlay)
            Xlate::read(bits + b.y1 * stride + b.x1, stride, src, t.pitch, h, w);
        else
            copyBox<P>(bits + b.y1 * stride + b.x1 * int(sizeof(P)), stride, src, t.pitch, w, h, 1, 1, copy);
    }
}

// What a module gives the bitmap and stipple primitives: its Set functions
// and pixel k of the and/xor entry of group value n.
//   struct Stipple {
//       static int set(int alu, uint32_t fg, uint32_t pm);
//       static int setOp(int alu, uint32_t fg, uint32_t bg, uint32_t pm);
//       static uint32_t andPixel(int n, int k);
//       static uint32_t xorPixel(int n, int k);
//   };

// Applies the module's stipple entry for one pixel whose stipple bit is bit
// at group position k.
template <class P, class S> inline void applyStipple(uint8_t *a, uint32_t bit, int k)
{
    // Only bit k of the group value matters for pixel k, so the other three can be 0. A clear bit
    // selects entry 0, which holds the background or, for a transparent stipple, the identity.
    int n = int(bit << k);
    applyRop<P>(a, S::andPixel(n, k), S::xorPixel(n, k));
}

template <class P, class S>
void writeBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                 int alu, unsigned long planemask, unsigned long fg, unsigned long bg, int transparent)
{
    if (count <= 0)
        return;
    Target t = resolve(pDraw);
    uint32_t pm = prepare<P>(padPlanemask(planemask, pDraw), t.cls);
    uint32_t pfg = prepare<P>(fg, t.cls);
    uint32_t pbg = prepare<P>(bg, t.cls);
    // The Set call must come before the loops, since applyStipple reads the tables it leaves
    // behind. Its class covers both colours in the opaque case.
    int cls = transparent ? S::set(alu, pfg, pm) : S::setOp(alu, pfg, pbg, pm);
    if (cls == MEM_ROP_NOOP)
        return;
    for (int i = 0; i < count; i++) {
        const BoxRecord &b = boxes[i];
        for (int y = b.y1; y < b.y2; y++) {
            // points[i] is the bitmap position of the box's top left corner, so the row and bit
            // offsets are counted from b.y1 and b.x1.
            const uint8_t *row = bits + (points[i].y + (y - b.y1)) * stride;
            for (int x = b.x1; x < b.x2; x++)
                applyStipple<P, S>(pixelAddress<P>(t, x, y), bitAt(row, points[i].x + (x - b.x1)), x & 3);
        }
    }
}

template <class P>
void readBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                unsigned long bitPlane)
{
    if (count <= 0)
        return;
    Target t = resolve(pDraw);
    // The plane bit is moved the way pixel values are: plane 1 of a 32-bit overlay is tested as
    // 0x01000000.
    const P plane = P(prepare<P>(bitPlane, t.cls));
    for (int i = 0; i < count; i++) {
        const BoxRecord &b = boxes[i];
        for (int y = b.y1; y < b.y2; y++) {
            uint8_t *row = bits + y * stride;
            for (int x = b.x1; x < b.x2; x++) {
                P v = load<P>(pixelAddress<P>(t, points[i].x + (x - b.x1), points[i].y + (y - b.y1)));
                uint8_t *word = row + (x >> 5) * 4;
                // The word is read, changed in one bit and written back, so bitmap bits outside
                // the box keep their values.
                uint32_t w = load<uint32_t>(word);
                uint32_t m = 1u << (x & 31);
                store<uint32_t>(word, (v & plane) ? (w | m) : (w & ~m));
            }
        }
    }
}

template <class P, class S>
void drawStippledBox(DrawableHeader *pDraw, uint8_t *stipple, int stride, int width, int height, int xOrigin,
                     int yOrigin, int count, BoxRecord *boxes, int alu, unsigned long planemask, unsigned long fg,
                     unsigned long bg, int transparent)
{
    if (count <= 0)
        return;
    // The loop below relies on rows of one 32-bit word and on wrapping with & 31, so other sizes
    // are passed on.
    if (width != 32 || height != 32) {
        emulDrawStippledBox(pDraw, stipple, stride, width, height, xOrigin, yOrigin, count, boxes, alu, planemask,
                            fg, bg, transparent);
        return;
    }
    Target t = resolve(pDraw);
    uint32_t pm = prepare<P>(padPlanemask(planemask, pDraw), t.cls);
    uint32_t pfg = prepare<P>(fg, t.cls);
    uint32_t pbg = prepare<P>(bg, t.cls);
    int cls = transparent ? S::set(alu, pfg, pm) : S::setOp(alu, pfg, pbg, pm);
    if (cls == MEM_ROP_NOOP)
        return;
    // The stipple origin is relative to the drawable, while boxes are in target coordinates.
    const int dx = pDraw->x + xOrigin, dy = pDraw->y + yOrigin;
    for (int i = 0; i < count; i++) {
        const BoxRecord &b = boxes[i];
        for (int y = b.y1; y < b.y2; y++) {
            // A row of 32 pixels takes 4 bytes, so stride is not needed. Masking wraps negative
            // distances as well: -1 becomes row 31.
            uint32_t row = load<uint32_t>(stipple + 4 * ((y - dy) & 31));
            for (int x = b.x1; x < b.x2; x++)
                applyStipple<P, S>(pixelAddress<P>(t, x, y), (row >> ((x - dx) & 31)) & 1, x & 3);
        }
    }
}

// One Bresenham step sequence: len pixels from a, the first at a.
template <class P, class Apply>
inline void bresenham(uint8_t *&a, int &e, int e1, int e3, int majorStep, int minorStep, int len, Apply apply)
{
    // a and e are references and keep their advanced values, so a later call continues the same
    // line. The error is stepped before the test, so callers must pass it reduced by e1.
    for (int i = 0; i < len; i++) {
        apply(a);
        a += majorStep;
        e += e1;
        if (e >= 0) {
            a += minorStep;
            e += e3;
        }
    }
}

template <class P>
void drawSolidLine(DrawableHeader *pDraw, int signdx, int signdy, int axis, int x, int y, int e, int e1, int e2,
                   int len, int alu, unsigned long planemask, unsigned long fg)
{
    if (len <= 0)
        return;
    Target t = resolve(pDraw);
    uint32_t pm = prepare<P>(padPlanemask(planemask, pDraw), t.cls);
    uint32_t andW, xorW;
    if (memreduce(alu, prepare<P>(fg, t.cls), pm, &andW, &xorW) == MEM_ROP_NOOP)
        return;
    auto apply = [=](uint8_t *a) { applyRop<P>(a, andW, xorW); };
    if (e1 == 0) {
        // A straight run: the same pixels drawn from their low end.
        if (axis == 0) {
            // A run of 4 leftwards from x = 10 starts at 7 and covers 7 to 10. Each pixel is drawn
            // once, so the direction does not affect the result.
            int x0 = signdx < 0 ? x - len + 1 : x;
            for (int i = 0; i < len; i++)
                apply(pixelAddress<P>(t, x0 + i, y));
        } else {
            int y0 = signdy < 0 ? y - len + 1 : y;
            for (int i = 0; i < len; i++)
                apply(pixelAddress<P>(t, x, y0 + i));
        }
        return;
    }
    int xStep = (signdx < 0 ? -1 : 1) * int(sizeof(P));
    int yStep = signdy < 0 ? -t.pitch : t.pitch;
    uint8_t *a = pixelAddress<P>(t, x, y);
    // With e = 0, e1 = 4, e2 = -4 this starts at -4. The first step brings it to 0, moves along
    // the minor axis and adds e2 - e1 = -8; the next leaves it at -4 with no minor move.
    int err = e - e1;
    if (axis == 0)
        bresenham<P>(a, err, e1, e2 - e1, xStep, yStep, len, apply);
    else
        bresenham<P>(a, err, e1, e2 - e1, yStep, xStep, len, apply);
}

// Draws a line in dashes and carries the pattern on between calls through pDashIndex and
// pDashOffset. Dashes 4, 2 at index 0, offset 1 split 7 pixels into 3, 2 and 2, and leave index 0,
// offset 2.
template <class P>
void drawDashedLine(DrawableHeader *pDraw, int *pDashIndex, uint8_t *pDash, int numInDashList, int *pDashOffset,
                    int isDoubleDash, int signdx, int signdy, int axis, int x, int y, int e, int e1, int e2, int len,
                    int alu, unsigned long planemask, unsigned long fg, unsigned long bg)
{
    if (len <= 0 || numInDashList <= 0)
        return;
    Target t = resolve(pDraw);
    uint32_t pm = prepare<P>(padPlanemask(planemask, pDraw), t.cls);
    uint32_t fgAnd, fgXor, bgAnd, bgXor;
    // The returned classes are not used for an early exit: the dash position has to advance even
    // if no pixel changes.
    memreduce(alu, prepare<P>(fg, t.cls), pm, &fgAnd, &fgXor);
    memreduce(alu, prepare<P>(bg, t.cls), pm, &bgAnd, &bgXor);

    // The signs are multiplied in directly, so they must be -1 or 1 for the line to move.
    int majorStep = signdx * int(sizeof(P));
    int minorStep = signdy * t.pitch;
    if (axis == 1) {
        int s = majorStep;
        majorStep = minorStep;
        minorStep = s;
    }
    uint8_t *a = pixelAddress<P>(t, x, y);
    int err = e - e1;
    const int e3 = e2 - e1;

    int index = *pDashIndex;
    if (index < 0 || index >= numInDashList)
        index = 0;
    const int offsetIn = *pDashOffset;
    const int lenIn = len;
    // The part of the current dash still to draw. An offset at or past its end gives 0, and the
    // loop moves on to the next dash.
    int chunk = pDash[index] - offsetIn;
    if (chunk < 0)
        chunk = 0;
    // Remembered for the end: if the line stops within the first dash, the new offset is the old
    // one plus the length, otherwise just the pixels used of the last dash.
    const bool fitsFirst = chunk >= len;
    if (fitsFirst)
        chunk = len;
    for (;;) {
        len -= chunk;
        // Odd entries are gaps. They take the background in double dash mode; otherwise an empty
        // action still walks the address and error, so the next dash starts in the right place.
        if (index & 1) {
            if (isDoubleDash)
                bresenham<P>(a, err, e1, e3, majorStep, minorStep, chunk,
                             [=](uint8_t *p) { applyRop<P>(p, bgAnd, bgXor); });
            else
                bresenham<P>(a, err, e1, e3, majorStep, minorStep, chunk, [](uint8_t *) {});
        } else {
            bresenham<P>(a, err, e1, e3, majorStep, minorStep, chunk,
                         [=](uint8_t *p) { applyRop<P>(p, fgAnd, fgXor); });
        }
        if (len == 0)
            break;
        // The index moves only while pixels remain, so the loop ends on the dash last used.
        if (++index == numInDashList)
            index = 0;
        chunk = pDash[index] < len ? pDash[index] : len;
    }
    *pDashIndex = index;
    *pDashOffset = fitsFirst ? offsetIn + lenIn : chunk;
}

// The screen set-up entry shared by the three renderers.
inline int screenInitSetup(ScreenRecord *pScreen, uint32_t version, int bytesPerPixel,
                           DrawOpsRec *(*validate)(DrawableHeader *))
{
    // Without a DDX record or a screen configuration, the width and height stay 0.
    auto *ddx = static_cast<DDXScreenPrivateRec *>(pScreen->devPrivates[ddxScreenIndex].ptr);
    int width = 0, height = 0;
    if (ddx && ddx->screenConfig) {
        width = ddx->screenConfig->desktopWidth;
        height = ddx->screenConfig->desktopHeight;
    }
    if (pScreen->myNum >= 0 && pScreen->myNum < MAXSCREENS) {
        PgcFbLayoutRec &layout = pgcFbLayout[pScreen->myNum];
        // A pitch that is already set wins, and its offset is kept; only an unset layout gets
        // tightly packed rows from offset 0.
        if (layout.pitch == 0) {
            layout.offset = 0;
            layout.pitch = width * bytesPerPixel;
        }
    }
    return pgcScreenInitSetup(pScreen, version, width, height, validate, 1);
}

} // namespace softfb
