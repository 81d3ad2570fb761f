// softfb16: the memory renderer for 16 bits per pixel. Its primitives are
// the templates of mem_render.h over uint16_t; this file holds the module's
// stipple state, its drawing table and its screen set-up entry.
#include "mem_render.h"

using namespace softfb;

extern "C" {

// Stipple state: the tables of the 16 stipple group values, built for
// (mode, alu, fg, bg, plane mask) and kept until a Set call with another key.
constinit int mem16stipplemode = -1; // 2 transparent, 3 opaque, -1 nothing built
constinit int mem16stipplealu = 0;
// The raster op class found when the tables were built, kept so that a call with the same key can
// return it without calling memreduce again.
constinit int mem16stipplerrop = 0;
constinit uint32_t mem16stipplefg = 0;
constinit uint32_t mem16stipplebg = 0;
constinit uint32_t mem16stipplepm = 0;
// Indexed by the group value, then by the word of the group. A word covers two pixels, so the four
// pixels of a group fill two words. A destination word d is meant to become (d & and) ^ xor.
constinit uint32_t mem16stippleand[16][2] = {};
constinit uint32_t mem16stipplexor[16][2] = {};

// By a pair of bits: none, the low pixel, the high pixel, both.
constinit const uint32_t mem16stipplemask[4] = { 0x00000000, 0x0000FFFF, 0xFFFF0000, 0xFFFFFFFF };

} // extern "C"

namespace {

// Word w of the pixel mask M(n): all bits of pixel k set exactly when bit k of n is.
inline uint32_t pixelMask(int n, int w)
{
    // For n = 6 (binary 0110), word 0 looks up 2 and selects its high pixel, and word 1 looks up 1
    // and selects its low pixel. n must be 0 to 15, as n >> 2 is used as an index unmasked.
    return mem16stipplemask[w == 0 ? (n & 3) : (n >> 2)];
}

// All 32 bits pass through unchanged, so they take part in the key comparison and reach memreduce
// as given.
inline uint32_t narrow(uint32_t v)
{
    // Values arrive prepared.
    return v;
}

// Fills all 16 group values for both words. The high pixel of a word takes its bits from the upper
// half of the and and xor arguments, so these must be valid across all 32 bits.
void buildTables(uint32_t fgAnd, uint32_t fgXor, uint32_t bgAnd, uint32_t bgXor, bool opaque)
{
    for (int n = 0; n < 16; n++)
        for (int w = 0; w < 2; w++) {
            uint32_t m = pixelMask(n, w);
            if (opaque) {
                // Where m is 1 the foreground bits come through, and where it is 0 the background
                // bits do.
                mem16stippleand[n][w] = (fgAnd | ~m) & (bgAnd | m);
                mem16stipplexor[n][w] = (fgXor & m) | (bgXor & ~m);
            } else {
                // Where m is 0 the and bits become 1 and the xor bits 0, which leaves those
                // destination pixels as they are; the background arguments play no part.
                mem16stippleand[n][w] = fgAnd | ~m;
                mem16stipplexor[n][w] = fgXor & m;
            }
        }
}

// Hands the shared tables to the drawing templates. Both setters fill the same arrays, so entries
// must be used before another Set call with a different key replaces them.
struct Stipple {
    static int set(int alu, uint32_t fg, uint32_t pm) { return mem16SetStipple(alu, fg, pm); }
    static int setOp(int alu, uint32_t fg, uint32_t bg, uint32_t pm) { return mem16SetOpStipple(alu, fg, bg, pm); }
    // k is the pixel within the group, 0 to 3: k >> 1 picks the word and k & 1 its half. For an
    // even k the neighbouring pixel's bits remain above bit 15, so only the low 16 bits of the
    // result belong to pixel k.
    static uint32_t andPixel(int n, int k) { return mem16stippleand[n][k >> 1] >> (16 * (k & 1)); }
    static uint32_t xorPixel(int n, int k) { return mem16stipplexor[n][k >> 1] >> (16 * (k & 1)); }
};

// Gives the image templates the conversion between image bytes and 16-bit pixels.
struct Xlate {
    enum { present = 1 };
    static void write(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w, int,
                      const Merge &m)
    {
        // The merge words alone determine the result; the unnamed int argument is ignored.
        mem16XlateWrite(dst, dstPitch, src, srcPitch, h, w, m.ca1, m.cx1, m.ca2, m.cx2);
    }
    static void read(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w)
    {
        mem16XlateRead(dst, dstPitch, src, srcPitch, h, w);
    }
};

} // namespace

extern "C" {

// Builds the transparent tables unless the same request built the current ones. The background is
// neither compared nor stored, because the mode is part of the key: a later opaque request sees
// mode 2 and rebuilds whatever stale background is there.
int mem16SetStipple(int alu, uint32_t fg, uint32_t pm)
{
    fg = narrow(fg);
    pm = narrow(pm);
    if (mem16stipplemode == 2 && mem16stipplealu == alu && mem16stipplefg == fg && mem16stipplepm == pm)
        return mem16stipplerrop;
    mem16stipplemode = 2;
    mem16stipplealu = alu;
    mem16stipplefg = fg;
    mem16stipplepm = pm;
    uint32_t a, x;
    mem16stipplerrop = memreduce(alu, fg, pm, &a, &x);
    buildTables(a, x, 0, 0, false);
    return mem16stipplerrop;
}

// Builds the opaque tables by reducing the raster op once for each colour and merging both results
// under the pixel masks.
int mem16SetOpStipple(int alu, uint32_t fg, uint32_t bg, uint32_t pm)
{
    fg = narrow(fg);
    bg = narrow(bg);
    pm = narrow(pm);
    if (mem16stipplemode == 3 && mem16stipplealu == alu && mem16stipplefg == fg && mem16stipplebg == bg &&
        mem16stipplepm == pm)
        return mem16stipplerrop;
    mem16stipplemode = 3;
    mem16stipplealu = alu;
    mem16stipplefg = fg;
    mem16stipplebg = bg;
    mem16stipplepm = pm;
    uint32_t fa, fx, ba, bx;
    int fc = memreduce(alu, fg, pm, &fa, &fx);
    int bc = memreduce(alu, bg, pm, &ba, &bx);
    // One class can describe the whole group only when both colours reduce to the same one;
    // otherwise callers are given the general class.
    mem16stipplerrop = fc == bc ? fc : MEM_ROP_GENERAL_SET;
    buildTables(fa, fx, ba, bx, true);
    return mem16stipplerrop;
}

void mem16CopyArea(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count, xPoint *points,
                  BoxRecord *boxes, int alu, unsigned long planemask)
{
    copyArea<uint16_t>(pSrc, pDst, xdir, ydir, count, points, boxes, alu, planemask);
}

void mem16WriteImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                    int alu, unsigned long planemask)
{
    // Xlate makes this an image of one byte per pixel, converted on the way to the 16-bit screen
    // pixels.
    writeImage<uint16_t, Xlate>(pDraw, bits, stride, count, points, boxes, alu, planemask);
}

void mem16ReadImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes)
{
    readImage<uint16_t, Xlate>(pDraw, bits, stride, count, points, boxes);
}

void mem16WriteBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                     int alu, unsigned long planemask, unsigned long fg, unsigned long bg, int transparent)
{
    // Shares the stipple tables with mem16DrawStippledBox, so alternating between the two with
    // different colours or raster ops rebuilds them each time.
    writeBitmap<uint16_t, Stipple>(pDraw, bits, stride, count, points, boxes, alu, planemask, fg, bg, transparent);
}

void mem16ReadBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                    unsigned long bitPlane)
{
    readBitmap<uint16_t>(pDraw, bits, stride, count, points, boxes, bitPlane);
}

void mem16DrawSolidBox(DrawableHeader *pDraw, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                      unsigned long pixel)
{
    drawSolidBox<uint16_t>(pDraw, count, boxes, alu, planemask, pixel);
}

void mem16DrawStippledBox(DrawableHeader *pDraw, uint8_t *stipple, int stride, int width, int height, int xOrigin,
                         int yOrigin, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                         unsigned long fg, unsigned long bg, int transparent)
{
    drawStippledBox<uint16_t, Stipple>(pDraw, stipple, stride, width, height, xOrigin, yOrigin, count, boxes, alu,
                                      planemask, fg, bg, transparent);
}

void mem16DrawSolidLine(DrawableHeader *pDraw, int signdx, int signdy, int axis, int x, int y, int e, int e1, int e2,
                       int len, int alu, unsigned long planemask, unsigned long fg)
{
    drawSolidLine<uint16_t>(pDraw, signdx, signdy, axis, x, y, e, e1, e2, len, alu, planemask, fg);
}

void mem16DrawDashedLine(DrawableHeader *pDraw, int *pDashIndex, uint8_t *pDash, int numInDashList,
                        int *pDashOffset, int isDoubleDash, int signdx, int signdy, int axis, int x, int y, int e,
                        int e1, int e2, int len, int alu, unsigned long planemask, unsigned long fg,
                        unsigned long bg)
{
    drawDashedLine<uint16_t>(pDraw, pDashIndex, pDash, numInDashList, pDashOffset, isDoubleDash, signdx, signdy,
                            axis, x, y, e, e1, e2, len, alu, planemask, fg, bg);
}

void mem16DrawPoint(DrawableHeader *pDraw, int count, xPoint *points, int alu, unsigned long planemask,
                   unsigned long pixel)
{
    drawPoint<uint16_t>(pDraw, count, points, alu, planemask, pixel);
}

// Plane copies and tiled boxes go to the emulated operations; the other drawing entries are the
// functions above. Designated initialisers must keep the order in which the structure declares its
// members.
constinit const DrawOpsRec mem16DrawOps = {
    .flags = 6,
    .gcMask = 0x130,
    .gcOps = &emulGCOps,
    .ValidateGC = emulValidateGC,
    .CopyArea = mem16CopyArea,
    .CopyPlane = emulCopyPlane,
    .WriteImage = mem16WriteImage,
    .ReadImage = mem16ReadImage,
    .WriteBitmap = mem16WriteBitmap,
    .ReadBitmap = mem16ReadBitmap,
    .DrawSolidBox = mem16DrawSolidBox,
    .DrawStippledBox = mem16DrawStippledBox,
    .DrawTiledBox = emulDrawTiledBox,
    .DrawSolidLine = mem16DrawSolidLine,
    .DrawDashedLine = mem16DrawDashedLine,
    .DrawPoint = mem16DrawPoint,
};

} // extern "C"

namespace {

// Every window of the screen draws through the one table.
DrawOpsRec *mem16ValidateDrawable(DrawableHeader *)
{
    // The cast only satisfies the return type. The table is a const object, so nothing may write
    // through the returned pointer.
    return const_cast<DrawOpsRec *>(&mem16DrawOps);
}

} // namespace

extern "C" int mem16ScreenInitSetup(ScreenRecord *pScreen)
{
    return screenInitSetup(pScreen, 0x13880000u, int(sizeof(uint16_t)), mem16ValidateDrawable);
}

extern "C" {

// The image byte's low four bits go to bits 12-15 of the pixel under the
// merge masks; bits 0-11 follow the masks (which keep them for the overlay).
void mem16XlateWrite(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w, uint32_t ca1,
                     uint32_t cx1, uint32_t ca2, uint32_t cx2)
{
    for (int y = 0; y < h; y++, dst += dstPitch, src += srcPitch)
        for (int x = 0; x < w; x++) {
            // The shift pushes the upper four bits of the image byte past bit 15 and the mask
            // drops them: 0xA5 gives 0x5000.
            uint32_t v = uint32_t(src[x] << 12) & 0xFFFF;
            uint32_t d = load<uint16_t>(dst + 2 * x);
            // With ca1 = 0, cx1 = 0x0FFF, ca2 = 0xF000 and cx2 = 0, a pixel 0x1234 and v = 0x5000
            // give 0x0234 ^ 0x5000 = 0x5234. As v has no bits below 12, only cx1 and cx2 affect
            // the low part.
            store<uint16_t>(dst + 2 * x, uint16_t((d & ((v & ca1) ^ cx1)) ^ ((v & ca2) ^ cx2)));
        }
}

// Inverse of the write for the top four bits: 0x5234 reads back as 5, and the low 12 bits are
// dropped. Pitches are in bytes, and the source advances two bytes per pixel.
void mem16XlateRead(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w)
{
    for (int y = 0; y < h; y++, dst += dstPitch, src += srcPitch)
        for (int x = 0; x < w; x++)
            dst[x] = uint8_t(load<uint16_t>(src + 2 * x) >> 12);
}

} // extern "C"

