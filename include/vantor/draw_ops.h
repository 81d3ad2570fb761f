// The device drawing table: one static table per chip driver, memory
// renderer and layer. Every window and pixmap of a base-module screen
// carries one; the base module's GC layer installs its GCOps, calls its
// ValidateGC, and ends all drawing in its twelve primitives.
//
// Primitive contract, common to all twelve: coordinates in boxes and points
// are absolute in the memory the drawable resolves to (the caller has added
// the drawable's origin and clipped); a primitive never clips, never
// allocates and reports nothing; boxes and points are handled in array
// order and a count below 1 draws nothing; alu is 0..15, plane masks and
// pixels are of the drawable's depth. Slot order is an interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/Xproto.h>

#include "vantor/drawable.h"
#include "vantor/gc.h"
#include "vantor/region.h"

extern "C" {

// Bits of DrawOpsRec.flags.
enum : uint32_t {
    DRAWOPS_PLANEMASK = 0x01,     // the device applies a plane mask itself
    DRAWOPS_PATTERN_MASK = 0x06,  // natural pattern size: 2 -> 8, 4 -> 16, 6 -> 32, 0 none
    DRAWOPS_PATTERN_FLIP = 0x08,  // prepared rows come with every byte bit-reversed
    DRAWOPS_STIPPLE_REPLICATE = 0x10, // stippled boxes may be completed by copies
    DRAWOPS_TILE_REPLICATE = 0x20,    // tiled boxes likewise
};

struct DrawOpsRec {
    uint32_t flags;  // DRAWOPS_*
    uint32_t gcMask; // GC component bits for which ValidateGC runs when the clip did not change
    GCOps *gcOps;    // the operations a GC gets when it meets a drawable of this table
    // After the base module's validation; installs the GC's operations and
    // the fill procedures of its PgcGCRec.
    void (*ValidateGC)(GCRecord *pGC, unsigned long changes, DrawableHeader *pDraw);
    // xdir > 0: rows left to right, else right to left; ydir > 0: top to
    // bottom, else bottom to top. Each box is finished before the next is
    // read. Both drawables use this table.
    void (*CopyArea)(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count,
                     xPoint *srcPoints, BoxRecord *dstBoxes, int alu, unsigned long planemask);
    // As CopyArea; the source's bitPlane bit writes fg when set, bg when clear.
    void (*CopyPlane)(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count,
                      xPoint *srcPoints, BoxRecord *dstBoxes, int alu, unsigned long planemask,
                      unsigned long fg, unsigned long bg, unsigned long bitPlane);
    // A ZPixmap image at stride bytes a row; points are in the image.
    void (*WriteImage)(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *srcPoints,
                       BoxRecord *dstBoxes, int alu, unsigned long planemask);
    // Points are in the drawable, boxes in the image; whole pixels.
    void (*ReadImage)(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *srcPoints,
                      BoxRecord *dstBoxes);
    // A 1-bit source (32-bit little-endian words, bit 0 leftmost).
    void (*WriteBitmap)(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *srcPoints,
                        BoxRecord *dstBoxes, int alu, unsigned long planemask, unsigned long fg,
                        unsigned long bg, int transparent);
    // Points in the drawable, boxes in the bitmap; bitPlane has one bit set.
    void (*ReadBitmap)(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *srcPoints,
                       BoxRecord *dstBoxes, unsigned long bitPlane);
    void (*DrawSolidBox)(DrawableHeader *pDraw, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                         unsigned long pixel);
    // Stipple pixel (0, 0) lies at the origin, relative to the drawable.
    void (*DrawStippledBox)(DrawableHeader *pDraw, uint8_t *stipple, int stride, int width, int height,
                            int xOrigin, int yOrigin, int count, BoxRecord *boxes, int alu,
                            unsigned long planemask, unsigned long fg, unsigned long bg, int transparent);
    void (*DrawTiledBox)(DrawableHeader *pDraw, uint8_t *tile, int stride, int width, int height, int xOrigin,
                         int yOrigin, int count, BoxRecord *boxes, int alu, unsigned long planemask);
    // One clipped zero-width Bresenham piece of len pixels from (x, y).
    void (*DrawSolidLine)(DrawableHeader *pDraw, int signdx, int signdy, int axis, int x, int y, int e, int e1,
                          int e2, int len, int alu, unsigned long planemask, unsigned long fg);
    // The dash state behind the two pointers is read and written back.
    void (*DrawDashedLine)(DrawableHeader *pDraw, int *pDashIndex, uint8_t *pDash, int numInDashList,
                           int *pDashOffset, int isDoubleDash, int signdx, int signdy, int axis, int x, int y,
                           int e, int e1, int e2, int len, int alu, unsigned long planemask, unsigned long fg,
                           unsigned long bg);
    // Points as 32-bit words: x in the low half, y in the high half.
    void (*DrawPoint)(DrawableHeader *pDraw, int count, xPoint *points, int alu, unsigned long planemask,
                      unsigned long pixel);
};

static_assert(offsetof(DrawOpsRec, flags) == 0);
static_assert(offsetof(DrawOpsRec, gcMask) == 4);
static_assert(offsetof(DrawOpsRec, gcOps) == 8);
static_assert(offsetof(DrawOpsRec, ValidateGC) == 12);
static_assert(offsetof(DrawOpsRec, CopyArea) == 16);
static_assert(offsetof(DrawOpsRec, CopyPlane) == 20);
static_assert(offsetof(DrawOpsRec, WriteImage) == 24);
static_assert(offsetof(DrawOpsRec, ReadImage) == 28);
static_assert(offsetof(DrawOpsRec, WriteBitmap) == 32);
static_assert(offsetof(DrawOpsRec, ReadBitmap) == 36);
static_assert(offsetof(DrawOpsRec, DrawSolidBox) == 40);
static_assert(offsetof(DrawOpsRec, DrawStippledBox) == 44);
static_assert(offsetof(DrawOpsRec, DrawTiledBox) == 48);
static_assert(offsetof(DrawOpsRec, DrawSolidLine) == 52);
static_assert(offsetof(DrawOpsRec, DrawDashedLine) == 56);
static_assert(offsetof(DrawOpsRec, DrawPoint) == 60);
static_assert(sizeof(DrawOpsRec) == 64);

} // extern "C"
