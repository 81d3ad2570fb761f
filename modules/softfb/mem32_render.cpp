// softfb32: the memory renderer for 32 bits per pixel. Its primitives are
// the templates of mem_render.h over uint32_t; this file holds the module's
// stipple state, its drawing table and its screen set-up entry.
#include "mem_render.h"

using namespace softfb;

extern "C" {

// Stipple state: the tables of the 16 stipple group values, built for
// (mode, alu, fg, bg, plane mask) and kept until a Set call with another key.
constinit int mem32stipplemode = -1; // 2 transparent, 3 opaque, -1 nothing built
constinit int mem32stipplealu = 0;
// The class memreduce gave for the current tables, returned again on a cache hit so that callers
// can still skip a no-op.
constinit int mem32stipplerrop = 0;
constinit uint32_t mem32stipplefg = 0;
constinit uint32_t mem32stipplebg = 0;
constinit uint32_t mem32stipplepm = 0;
// Indexed by group value, then by pixel in the group. At this depth each pixel fills a whole word,
// hence four words per entry.
constinit uint32_t mem32stippleand[16][4] = {};
constinit uint32_t mem32stipplexor[16][4] = {};

} // extern "C"

namespace {

// Word w of the pixel mask M(n): all bits of pixel k set exactly when bit k of n is.
inline uint32_t pixelMask(int n, int w)
{
    return (n >> w) & 1 ? 0xFFFFFFFFu : 0;
}

inline uint32_t narrow(uint32_t v)
{
    // Values arrive prepared.
    return v;
}

// Fills both tables so that a pixel becomes (d & and) ^ xor. Where m is all ones the foreground
// pair is selected. Where m is 0, the opaque form selects the background pair and the transparent
// form gives and = all ones, xor = 0, which leaves the pixel as it was. For n = 5, pixels 0 and 2
// take the foreground.
void buildTables(uint32_t fgAnd, uint32_t fgXor, uint32_t bgAnd, uint32_t bgXor, bool opaque)
{
    for (int n = 0; n < 16; n++)
        for (int w = 0; w < 4; w++) {
            uint32_t m = pixelMask(n, w);
            if (opaque) {
                // Each factor is all ones where the other one decides, so the AND of the two picks
                // fgAnd under m and bgAnd elsewhere.
                mem32stippleand[n][w] = (fgAnd | ~m) & (bgAnd | m);
                mem32stipplexor[n][w] = (fgXor & m) | (bgXor & ~m);
            } else {
                mem32stippleand[n][w] = fgAnd | ~m;
                mem32stipplexor[n][w] = fgXor & m;
            }
        }
}

// Connects the shared bitmap and stipple templates to this module's tables. The tables hold one
// key at a time, so andPixel and xorPixel answer for the latest set or setOp call.
struct Stipple {
    static int set(int alu, uint32_t fg, uint32_t pm) { return mem32SetStipple(alu, fg, pm); }
    static int setOp(int alu, uint32_t fg, uint32_t bg, uint32_t pm) { return mem32SetOpStipple(alu, fg, bg, pm); }
    static uint32_t andPixel(int n, int k) { return mem32stippleand[n][k]; }
    static uint32_t xorPixel(int n, int k) { return mem32stipplexor[n][k]; }
};

// Translation between one-byte overlay images and 32-bit pixels that keep the overlay value in
// bits 24-31. The templates call it only for targets whose class has the overlay bit.
struct Xlate {
    // A nonzero value lets writeImage and readImage take the overlay path at all.
    enum { present = 1 };
    static void write(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w, int alu,
                      const Merge &m)
    {
        // For GXcopy ca2 is the prepared plane mask.
        if (alu == GXcopy && (m.ca2 & 0xFF000000u) == 0xFF000000u)
            mem32XlateWriteC(dst, dstPitch, src, srcPitch, h, w);
        else
            mem32XlateWriteG(dst, dstPitch, src, srcPitch, h, w, m.ca1, m.cx1, m.ca2, m.cx2);
    }
    static void read(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w)
    {
        mem32XlateRead(dst, dstPitch, src, srcPitch, h, w);
    }
};

} // namespace

extern "C" {

// Prepares the tables for a transparent stipple and returns the class of the foreground operation.
// The background is not part of this key, since no table entry depends on it. The caller must pass
// values already in the target's layout.
int mem32SetStipple(int alu, uint32_t fg, uint32_t pm)
{
    fg = narrow(fg);
    pm = narrow(pm);
    // The mode is compared too, because opaque tables built for the same alu, foreground and mask
    // differ in their zero bits.
    if (mem32stipplemode == 2 && mem32stipplealu == alu && mem32stipplefg == fg && mem32stipplepm == pm)
        return mem32stipplerrop;
    mem32stipplemode = 2;
    mem32stipplealu = alu;
    mem32stipplefg = fg;
    mem32stipplepm = pm;
    uint32_t a, x;
    mem32stipplerrop = memreduce(alu, fg, pm, &a, &x);
    // The background pair is unused when opaque is false, so zeros will do.
    buildTables(a, x, 0, 0, false);
    return mem32stipplerrop;
}

// The opaque counterpart of mem32SetStipple: both colours are reduced under the same alu and plane
// mask, and the background joins the key.
int mem32SetOpStipple(int alu, uint32_t fg, uint32_t bg, uint32_t pm)
{
    fg = narrow(fg);
    bg = narrow(bg);
    pm = narrow(pm);
    if (mem32stipplemode == 3 && mem32stipplealu == alu && mem32stipplefg == fg && mem32stipplebg == bg &&
        mem32stipplepm == pm)
        return mem32stipplerrop;
    mem32stipplemode = 3;
    mem32stipplealu = alu;
    mem32stipplefg = fg;
    mem32stipplebg = bg;
    mem32stipplepm = pm;
    uint32_t fa, fx, ba, bx;
    int fc = memreduce(alu, fg, pm, &fa, &fx);
    int bc = memreduce(alu, bg, pm, &ba, &bx);
    // One class can describe the whole table only if both colours reduce to the same one. If just
    // one of them is a no-op the result is the general class, so the caller still draws the other
    // colour.
    mem32stipplerrop = fc == bc ? fc : MEM_ROP_GENERAL_SET;
    buildTables(fa, fx, ba, bx, true);
    return mem32stipplerrop;
}

void mem32CopyArea(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count, xPoint *points,
                  BoxRecord *boxes, int alu, unsigned long planemask)
{
    copyArea<uint32_t>(pSrc, pDst, xdir, ydir, count, points, boxes, alu, planemask);
}

void mem32WriteImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                    int alu, unsigned long planemask)
{
    // Xlate is passed for the overlay case; the other classes copy 4-byte image pixels.
    writeImage<uint32_t, Xlate>(pDraw, bits, stride, count, points, boxes, alu, planemask);
}

void mem32ReadImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes)
{
    readImage<uint32_t, Xlate>(pDraw, bits, stride, count, points, boxes);
}

void mem32WriteBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                     int alu, unsigned long planemask, unsigned long fg, unsigned long bg, int transparent)
{
    // The template calls back into the Set functions above through Stipple, so this entry may
    // rebuild the shared tables.
    writeBitmap<uint32_t, Stipple>(pDraw, bits, stride, count, points, boxes, alu, planemask, fg, bg, transparent);
}

void mem32ReadBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                    unsigned long bitPlane)
{
    readBitmap<uint32_t>(pDraw, bits, stride, count, points, boxes, bitPlane);
}

void mem32DrawSolidBox(DrawableHeader *pDraw, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                      unsigned long pixel)
{
    drawSolidBox<uint32_t>(pDraw, count, boxes, alu, planemask, pixel);
}

void mem32DrawStippledBox(DrawableHeader *pDraw, uint8_t *stipple, int stride, int width, int height, int xOrigin,
                         int yOrigin, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                         unsigned long fg, unsigned long bg, int transparent)
{
    // Only 32x32 stipples are drawn with the tables; the template hands other sizes to
    // emulDrawStippledBox.
    drawStippledBox<uint32_t, Stipple>(pDraw, stipple, stride, width, height, xOrigin, yOrigin, count, boxes, alu,
                                      planemask, fg, bg, transparent);
}

void mem32DrawSolidLine(DrawableHeader *pDraw, int signdx, int signdy, int axis, int x, int y, int e, int e1, int e2,
                       int len, int alu, unsigned long planemask, unsigned long fg)
{
    drawSolidLine<uint32_t>(pDraw, signdx, signdy, axis, x, y, e, e1, e2, len, alu, planemask, fg);
}

void mem32DrawDashedLine(DrawableHeader *pDraw, int *pDashIndex, uint8_t *pDash, int numInDashList,
                        int *pDashOffset, int isDoubleDash, int signdx, int signdy, int axis, int x, int y, int e,
                        int e1, int e2, int len, int alu, unsigned long planemask, unsigned long fg,
                        unsigned long bg)
{
    drawDashedLine<uint32_t>(pDraw, pDashIndex, pDash, numInDashList, pDashOffset, isDoubleDash, signdx, signdy,
                            axis, x, y, e, e1, e2, len, alu, planemask, fg, bg);
}

void mem32DrawPoint(DrawableHeader *pDraw, int count, xPoint *points, int alu, unsigned long planemask,
                   unsigned long pixel)
{
    drawPoint<uint32_t>(pDraw, count, points, alu, planemask, pixel);
}

// Plane copies, tiled boxes and GC validation go to the shared emul routines, the rest to the
// entries above. Designated initialisers must follow the order in which DrawOpsRec declares its
// members.
constinit const DrawOpsRec mem32DrawOps = {
    .flags = 6,
    .gcMask = 0x130,
    .gcOps = &emulGCOps,
    .ValidateGC = emulValidateGC,
    .CopyArea = mem32CopyArea,
    .CopyPlane = emulCopyPlane,
    .WriteImage = mem32WriteImage,
    .ReadImage = mem32ReadImage,
    .WriteBitmap = mem32WriteBitmap,
    .ReadBitmap = mem32ReadBitmap,
    .DrawSolidBox = mem32DrawSolidBox,
    .DrawStippledBox = mem32DrawStippledBox,
    .DrawTiledBox = emulDrawTiledBox,
    .DrawSolidLine = mem32DrawSolidLine,
    .DrawDashedLine = mem32DrawDashedLine,
    .DrawPoint = mem32DrawPoint,
};

} // extern "C"

namespace {

// Every window of the screen draws through the one table.
DrawOpsRec *mem32ValidateDrawable(DrawableHeader *)
{
    // The callback type returns a pointer to non-const, but the table itself is const, so nobody
    // may write through the result.
    return const_cast<DrawOpsRec *>(&mem32DrawOps);
}

} // namespace

extern "C" int mem32ScreenInitSetup(ScreenRecord *pScreen)
{
    // The pixel size sets the default row pitch: a desktop 1024 pixels wide gets 4096 bytes.
    return screenInitSetup(pScreen, 0x13880000u, int(sizeof(uint32_t)), mem32ValidateDrawable);
}

extern "C" {

// Merges each image byte into the top byte of its pixel with the formula of Merge. Source rows
// advance one byte per pixel and destination rows four. Both pitches are in bytes.
void mem32XlateWriteG(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w, uint32_t ca1,
                      uint32_t cx1, uint32_t ca2, uint32_t cx2)
{
    for (int y = 0; y < h; y++, dst += dstPitch, src += srcPitch)
        for (int x = 0; x < w; x++) {
            // The byte is moved to the overlay position first, because the masks were prepared in
            // that layout. Their bits 0-23 are neutral, so the lower pixel bits survive.
            uint32_t v = uint32_t(src[x]) << 24;
            uint32_t d = load<uint32_t>(dst + 4 * x);
            store<uint32_t>(dst + 4 * x, (d & ((v & ca1) ^ cx1)) ^ ((v & ca2) ^ cx2));
        }
}

// The top byte becomes the image byte; bits 0-23 stay.
void mem32XlateWriteC(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w)
{
    for (int y = 0; y < h; y++, dst += dstPitch, src += srcPitch)
        for (int x = 0; x < w; x++) {
            uint32_t d = load<uint32_t>(dst + 4 * x);
            store<uint32_t>(dst + 4 * x, (d & 0x00FFFFFFu) | uint32_t(src[x]) << 24);
        }
}

// The inverse of the write routines: it extracts bits 24-31 of each pixel into a one-byte image
// and drops the rest.
void mem32XlateRead(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w)
{
    for (int y = 0; y < h; y++, dst += dstPitch, src += srcPitch)
        for (int x = 0; x < w; x++)
            dst[x] = uint8_t(load<uint32_t>(src + 4 * x) >> 24);
}

} // extern "C"

