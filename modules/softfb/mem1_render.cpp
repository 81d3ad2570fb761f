// softfb1: the memory renderer for one bit per pixel. It draws copies,
// bitmaps, images and solid boxes itself and leaves the rest of its table
// to the emulated operations. Pixel x of a row is bit x mod 32 of 32-bit
// word x div 32; only bit 0 of a pixel value or plane mask counts.
#include "vantor/module_libc.h"
#include "vantor/pgc.h"
#include "vantor/softfb.h"

namespace {

// A view of a bitmap that owns nothing. Each access touches a whole 32-bit word even for one
// pixel, so rows must be backed by memory up to a multiple of 4 bytes.
struct Bits {
    uint8_t *base;
    int pitch;

    // Pixel 37 lies in word 1, at byte offset 4 of its row, and get() and put() then use bit 5.
    uint32_t *word(int x, int y) const { return reinterpret_cast<uint32_t *>(base + y * pitch + (x >> 5) * 4); }
    uint32_t get(int x, int y) const
    {
        uint32_t w;
        memcpy(&w, word(x, y), 4);
        return (w >> (x & 31)) & 1;
    }
    void put(int x, int y, uint32_t bit) const
    {
        uint32_t w;
        memcpy(&w, word(x, y), 4);
        // Clears the target bit before setting it, so the other 31 pixels of the word are written
        // back unchanged; bits of the argument above bit 0 are ignored.
        w = (w & ~(1u << (x & 31))) | (bit & 1) << (x & 31);
        memcpy(word(x, y), &w, 4);
    }
};

// No drawable origin is added, so the coordinates passed to the primitives must already be those
// of the pixmap.
Bits target(DrawableHeader *pDraw)
{
    PixmapRecord *p = pgcTargetPixmap(pDraw);
    return { static_cast<uint8_t *>(p->devPrivate.ptr), p->devKind };
}

// Copies box after box from src to dst with the merge masks of alu, rows
// and pixels in the directions asked for.
void copyBits(const Bits &src, const Bits &dst, int xdir, int ydir, int count, const xPoint *points,
              const BoxRecord *boxes, int alu)
{
    const uint32_t *m = memmergebits[alu & 15];
    for (int i = 0; i < count; i++) {
        const BoxRecord &b = boxes[i];
        int w = b.x2 - b.x1, h = b.y2 - b.y1;
        if (w <= 0 || h <= 0)
            continue;
        for (int j = 0; j < h; j++) {
            // Each pixel is written before the next is read, so an overlapping copy depends on the
            // direction: moving pixels one to the right needs xdir <= 0, or the first pixel would
            // be smeared along the row.
            int row = ydir > 0 ? j : h - 1 - j;
            for (int k = 0; k < w; k++) {
                int col = xdir > 0 ? k : w - 1 - k;
                uint32_t s = src.get(points[i].x + col, points[i].y + row);
                uint32_t d = dst.get(b.x1 + col, b.y1 + row);
                // The first pair of merge words turns the source bit into an and mask and the
                // second pair into an xor mask; put() keeps only bit 0 of the result.
                dst.put(b.x1 + col, b.y1 + row, (d & ((s & m[0]) ^ m[1])) ^ ((s & m[2]) ^ m[3]));
            }
        }
    }
}

} // namespace

extern "C" {

void mem1DrawSolidBox(DrawableHeader *pDraw, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                      unsigned long fg)
{
    if (count <= 0)
        return;
    Bits t = target(pDraw);
    uint32_t andW, xorW;
    // The single colour and plane bits are spread over whole words for memreduce, which also
    // decides whether there is anything to draw.
    if (memreduce(alu, (fg & 1) ? 0xFFFFFFFFu : 0, (planemask & 1) ? 0xFFFFFFFFu : 0, &andW, &xorW) ==
        MEM_ROP_NOOP)
        return;
    for (int i = 0; i < count; i++) {
        const BoxRecord &b = boxes[i];
        for (int y = b.y1; y < b.y2; y++)
            for (int x = b.x1; x < b.x2; x++)
                t.put(x, y, (t.get(x, y) & andW) ^ xorW);
    }
}

void mem1CopyArea(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count, xPoint *points,
                  BoxRecord *boxes, int alu, unsigned long planemask)
{
    if (!(planemask & 1) || count <= 0)
        return;
    copyBits(target(pSrc), target(pDst), xdir, ydir, count, points, boxes, alu);
}

void mem1CopyPlane(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count, xPoint *points,
                   BoxRecord *boxes, int alu, unsigned long planemask, unsigned long fg, unsigned long bg,
                   unsigned long bitPlane)
{
    if (!(bitPlane & 1))
        return;
    // With equal colours the source bits make no difference, so the copy becomes a fill and the
    // source is not read.
    if ((fg & 1) == (bg & 1)) {
        mem1DrawSolidBox(pDst, count, boxes, alu, planemask, fg);
        return;
    }
    // Foreground 0 and background 1 ask for the inverted source, which is obtained by changing the
    // raster op instead of the bits.
    if (!(fg & 1))
        alu = int(pgcInverseAlu[alu & 15]);
    if (alu == GXnoop)
        return;
    mem1CopyArea(pSrc, pDst, xdir, ydir, count, points, boxes, alu, planemask);
}

void mem1WriteBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                     int alu, unsigned long planemask, unsigned long fg, unsigned long bg, int transparent)
{
    if (!(planemask & 1) || count <= 0)
        return;
    // Must come before the shift below: with alu in 0 to 15, alu >> 2 stays within the two bits it
    // has to fill.
    alu &= 15;
    if (transparent) {
        // Where the bitmap is 0 the new raster op keeps the destination.
        alu = (fg & 1) ? 4 | (alu & 3) : 4 | (alu >> 2);
    } else {
        if ((fg & 1) == (bg & 1)) {
            mem1DrawSolidBox(pDraw, count, boxes, alu, planemask, fg);
            return;
        }
        if (!(fg & 1))
            alu = int(pgcInverseAlu[alu]);
    }
    if (alu == GXnoop)
        return;
    copyBits({ bits, stride }, target(pDraw), 1, 1, count, points, boxes, alu);
}

void mem1WriteImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                    int alu, unsigned long planemask)
{
    // At this depth an image is a bitmap, and foreground 1 with background 0 passes its bits and
    // the raster op through unchanged.
    mem1WriteBitmap(pDraw, bits, stride, count, points, boxes, alu, planemask, 1, 0, 0);
}

void mem1ReadBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes,
                    unsigned long bitPlane)
{
    if (!(bitPlane & 1) || count <= 0)
        return;
    // The roles are swapped here: points locate the source in the drawable, and boxes give the
    // destination inside the caller's bitmap.
    copyBits(target(pDraw), { bits, stride }, 1, 1, count, points, boxes, GXcopy);
}

void mem1ReadImage(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *points, BoxRecord *boxes)
{
    mem1ReadBitmap(pDraw, bits, stride, count, points, boxes, 1);
}

// Stipples, tiles, lines and points go to the emulated operations; CopyPlane is handled here,
// unlike in the 16-bit table.
constinit const DrawOpsRec mem1DrawOps = {
    .flags = 6,
    .gcMask = 0x130,
    .gcOps = &emulGCOps,
    .ValidateGC = emulValidateGC,
    .CopyArea = mem1CopyArea,
    .CopyPlane = mem1CopyPlane,
    .WriteImage = mem1WriteImage,
    .ReadImage = mem1ReadImage,
    .WriteBitmap = mem1WriteBitmap,
    .ReadBitmap = mem1ReadBitmap,
    .DrawSolidBox = mem1DrawSolidBox,
    .DrawStippledBox = emulDrawStippledBox,
    .DrawTiledBox = emulDrawTiledBox,
    .DrawSolidLine = emulDrawSolidLine,
    .DrawDashedLine = emulDrawDashedLine,
    .DrawPoint = emulDrawPoint,
};

} // extern "C"
