// softfb8: the memory renderer for 8 bits per pixel. Its primitives are
// the templates of mem_render.h over uint8_t; this file holds the module's
// stipple state, its drawing table and its screen set-up entry.
#include "mem_render.h"

using namespace softfb;

extern "C" {

// Stipple state: the tables of the 16 stipple group values, built for
// (mode, alu, fg, bg, plane mask) and kept until a Set call with another key.
constinit int mem8stipplemode = -1; // 2 transparent, 3 opaque, -1 nothing built
constinit int mem8stipplealu = 0;
// Kept beside the key so that a cache hit can return the class without calling memreduce again.
constinit int mem8stipplerrop = 0;
// The colours and the mask are stored in replicated form, as narrow returns them, so that keys
// compare equal whatever the caller left in the upper bits.
constinit uint32_t mem8stipplefg = 0;
constinit uint32_t mem8stipplebg = 0;
constinit uint32_t mem8stipplepm = 0;
// One word holds all four pixels of a group here, pixel k in byte k, so the second dimension is 1.
constinit uint32_t mem8stippleand[16][1] = {};
constinit uint32_t mem8stipplexor[16][1] = {};

// Byte k all ones exactly when bit k of the index is set.
constinit const uint32_t mem8stipplemask[16] = {
    0x00000000, 0x000000FF, 0x0000FF00, 0x0000FFFF, 0x00FF0000, 0x00FF00FF, 0x00FFFF00, 0x00FFFFFF,
    0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFF00FFFF, 0xFFFF0000, 0xFFFF00FF, 0xFFFFFF00, 0xFFFFFFFF,
};

} // extern "C"

namespace {

// Word w of the pixel mask M(n): all bits of pixel k set exactly when bit k of n is.
inline uint32_t pixelMask(int n, int w)
{
    // Only word 0 exists at this depth. Group value 5 gives 0x00FF00FF, the bytes of pixels 0 and
    // 2.
    return w == 0 ? mem8stipplemask[n] : 0;
}

inline uint32_t narrow(uint32_t v)
{
    // The 8-bit Set functions narrow and replicate their values themselves.
    return (v & 0xFF) * 0x01010101u;
}

// Combines the reduced colours byte by byte under m. Transparent entries get and = 0xFF, xor = 0
// in the bytes of clear bits, which keeps those pixels.
void buildTables(uint32_t fgAnd, uint32_t fgXor, uint32_t bgAnd, uint32_t bgXor, bool opaque)
{
    for (int n = 0; n < 16; n++)
        for (int w = 0; w < 1; w++) {
            uint32_t m = pixelMask(n, w);
            if (opaque) {
                mem8stippleand[n][w] = (fgAnd | ~m) & (bgAnd | m);
                // For n = 1 with fgXor 0x12121212 and bgXor 0x34343434 the entry is 0x34343412:
                // only pixel 0 shows the foreground.
                mem8stipplexor[n][w] = (fgXor & m) | (bgXor & ~m);
            } else {
                mem8stippleand[n][w] = fgAnd | ~m;
                mem8stipplexor[n][w] = fgXor & m;
            }
        }
}

// Gives the shared templates access to the packed tables, which always reflect the latest set or
// setOp call.
struct Stipple {
    static int set(int alu, uint32_t fg, uint32_t pm) { return mem8SetStipple(alu, fg, pm); }
    static int setOp(int alu, uint32_t fg, uint32_t bg, uint32_t pm) { return mem8SetOpStipple(alu, fg, bg, pm); }
    // Moves pixel k's byte to the bottom. The bytes above it may still hold other pixels; applyRop
    // drops them when it narrows the result to 8 bits.
    static uint32_t andPixel(int n, int k) { return mem8stippleand[n][0] >> (8 * k); }
    static uint32_t xorPixel(int n, int k) { return mem8stipplexor[n][0] >> (8 * k); }
};


} // namespace

extern "C" {

// Builds the transparent tables unless the same key is already in place, and returns the class of
// the foreground operation. Callers may pass plain or replicated values, since both are brought to
// one form before the comparison.
int mem8SetStipple(int alu, uint32_t fg, uint32_t pm)
{
    fg = narrow(fg);
    pm = narrow(pm);
    // A hit must match the mode as well: opaque tables would paint the background into pixels that
    // a transparent stipple leaves alone.
    if (mem8stipplemode == 2 && mem8stipplealu == alu && mem8stipplefg == fg && mem8stipplepm == pm)
        return mem8stipplerrop;
    mem8stipplemode = 2;
    mem8stipplealu = alu;
    mem8stipplefg = fg;
    mem8stipplepm = pm;
    uint32_t a, x;
    mem8stipplerrop = memreduce(alu, fg, pm, &a, &x);
    // buildTables ignores the two zeros in transparent mode.
    buildTables(a, x, 0, 0, false);
    return mem8stipplerrop;
}

// Builds the opaque tables, in which a clear stipple bit draws the background instead of keeping
// the pixel. It shares its storage with the transparent form, so each rebuild replaces whatever
// either function built before.
int mem8SetOpStipple(int alu, uint32_t fg, uint32_t bg, uint32_t pm)
{
    fg = narrow(fg);
    bg = narrow(bg);
    pm = narrow(pm);
    if (mem8stipplemode == 3 && mem8stipplealu == alu && mem8stipplefg == fg && mem8stipplebg == bg &&
        mem8stipplepm == pm)
        return mem8stipplerrop;
    mem8stipplemode = 3;
    mem8stipplealu = alu;
    mem8stipplefg = fg;
    mem8stipplebg = bg;
    mem8stipplepm = pm;
    uint32_t fa, fx, ba, bx;
    int fc = memreduce(alu, fg, pm, &fa, &fx);
    int bc = memreduce(alu, bg, pm, &ba, &bx);
    // Differing classes fall back to the general one. A no-op is reported only when both colours
    // are no-ops, which is when the caller may skip drawing.
    mem8stipplerrop = fc == bc ? fc : MEM_ROP_GENERAL_SET;
    buildTables(fa, fx, ba, bx, true);
    return mem8stipplerrop;
}

void mem8CopyArea(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count, xPoint *points,
                  BoxRecord *boxes, int alu, unsigned long planemask)
{
    copyArea<uint8_t>(pSrc, pDst, xdir, ydir, count, points, boxes, alu, planemask);
}

void mem8WriteImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                    int alu, unsigned long planemask)
{
    // NoXlate, because 8-bit image bytes have the same layout as the pixels whatever the target's
    // class.
    writeImage<uint8_t, NoXlate>(pDraw, bits, stride, count, points, boxes, alu, planemask);
}

void mem8ReadImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes)
{
    readImage<uint8_t, NoXlate>(pDraw, bits, stride, count, points, boxes);
}

void mem8WriteBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                     int alu, unsigned long planemask, unsigned long fg, unsigned long bg, int transparent)
{
    // Stipple leads the template back to this module's Set functions and tables, so a call can
    // replace the cached key.
    writeBitmap<uint8_t, Stipple>(pDraw, bits, stride, count, points, boxes, alu, planemask, fg, bg, transparent);
}

void mem8ReadBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                    unsigned long bitPlane)
{
    // At this depth only the low 8 bits of bitPlane can select a plane, since prepare narrows it
    // to a byte.
    readBitmap<uint8_t>(pDraw, bits, stride, count, points, boxes, bitPlane);
}

void mem8DrawSolidBox(DrawableHeader *pDraw, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                      unsigned long pixel)
{
    drawSolidBox<uint8_t>(pDraw, count, boxes, alu, planemask, pixel);
}

void mem8DrawStippledBox(DrawableHeader *pDraw, uint8_t *stipple, int stride, int width, int height, int xOrigin,
                         int yOrigin, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                         unsigned long fg, unsigned long bg, int transparent)
{
    // Stipples other than 32x32 leave for emulDrawStippledBox before the tables are touched.
    drawStippledBox<uint8_t, Stipple>(pDraw, stipple, stride, width, height, xOrigin, yOrigin, count, boxes, alu,
                                      planemask, fg, bg, transparent);
}

void mem8DrawSolidLine(DrawableHeader *pDraw, int signdx, int signdy, int axis, int x, int y, int e, int e1, int e2,
                       int len, int alu, unsigned long planemask, unsigned long fg)
{
    drawSolidLine<uint8_t>(pDraw, signdx, signdy, axis, x, y, e, e1, e2, len, alu, planemask, fg);
}

void mem8DrawDashedLine(DrawableHeader *pDraw, int *pDashIndex, uint8_t *pDash, int numInDashList,
                        int *pDashOffset, int isDoubleDash, int signdx, int signdy, int axis, int x, int y, int e,
                        int e1, int e2, int len, int alu, unsigned long planemask, unsigned long fg,
                        unsigned long bg)
{
    drawDashedLine<uint8_t>(pDraw, pDashIndex, pDash, numInDashList, pDashOffset, isDoubleDash, signdx, signdy,
                            axis, x, y, e, e1, e2, len, alu, planemask, fg, bg);
}

void mem8DrawPoint(DrawableHeader *pDraw, int count, xPoint *points, int alu, unsigned long planemask,
                   unsigned long pixel)
{
    drawPoint<uint8_t>(pDraw, count, points, alu, planemask, pixel);
}

// The emul entries serve the operations without a template here. Members must stay in the
// declaration order of DrawOpsRec, as designated initialisers require.
constinit const DrawOpsRec mem8DrawOps = {
    .flags = 6,
    .gcMask = 0x130,
    .gcOps = &emulGCOps,
    .ValidateGC = emulValidateGC,
    .CopyArea = mem8CopyArea,
    .CopyPlane = emulCopyPlane,
    .WriteImage = mem8WriteImage,
    .ReadImage = mem8ReadImage,
    .WriteBitmap = mem8WriteBitmap,
    .ReadBitmap = mem8ReadBitmap,
    .DrawSolidBox = mem8DrawSolidBox,
    .DrawStippledBox = mem8DrawStippledBox,
    .DrawTiledBox = emulDrawTiledBox,
    .DrawSolidLine = mem8DrawSolidLine,
    .DrawDashedLine = mem8DrawDashedLine,
    .DrawPoint = mem8DrawPoint,
};

} // extern "C"

namespace {

// Every window of the screen draws through the one table.
DrawOpsRec *mem8ValidateDrawable(DrawableHeader *)
{
    // The cast only satisfies the callback's return type. The table is a const object, so writing
    // through this pointer would be undefined.
    return const_cast<DrawOpsRec *>(&mem8DrawOps);
}

} // namespace

extern "C" int mem8ScreenInitSetup(ScreenRecord *pScreen)
{
    // With one byte per pixel the default pitch equals the desktop width.
    return screenInitSetup(pScreen, 0x8340000u, int(sizeof(uint8_t)), mem8ValidateDrawable);
}

