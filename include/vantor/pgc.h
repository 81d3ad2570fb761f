// The base module's records that cross a module boundary: the screen
// private PgcScreenRec, the window private PgcWindowRec, the GC private
// PgcGCRec, the private indices, the raster-op tables and the reduction
// routines every driver and renderer uses. fbcore owns and exports all of
// them. Field order is an interface (i386 offsets asserted).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vantor/devprivate.h"
#include "vantor/draw_ops.h"
#include "vantor/drawable.h"
#include "vantor/gc.h"
#include "vantor/pixmap.h"
#include "vantor/region.h"
#include "vantor/screen.h"
#include "vantor/window.h"

extern "C" {

struct ClutEntry;
struct HWCmapRec;
struct CmapGroupRec;

// Pixmap class bits (the class byte of a pixmap's DrawableHeader).
enum : uint8_t {
    PGC_PIX_IN_MEMORY = 0x01,  // current image in processor memory
    PGC_PIX_IN_FB = 0x02,      // pixels in frame-buffer memory
    PGC_PIX_COPY_IN = 0x04,    // contents to copy in
    PGC_PIX_NEVER_MOVED = 0x08,
    PGC_PIX_OVERLAY = 0x20,    // overlay layer: values in the top bits of a pixel
    PGC_PIX_IMAGE_LAYER = 0x40, // image layer of an overlay screen: values in the low bits
};

// Bits of PgcScreenRec.flags.
enum : uint8_t {
    PGC_SCREEN_SOFTWARE = 0x01, // drawn by a memory renderer; no pixmaps off-screen
    PGC_SCREEN_GC_CACHE = 0x02,
    PGC_SCREEN_LOGO = 0x04,
    PGC_SCREEN_BLANKED = 0x08,
    PGC_SCREEN_SAVED = 0x10,
};

// The backing-store procedures handed to the backing-store layer.
struct PgcBSFuncsRec {
    void (*SaveAreas)(void);
    void (*RestoreAreas)(void);
    void (*reserved[3])(void);
};

struct PgcScreenRec {
    PixmapRecord screenPixmap; // the frame buffer as one pixmap
    uint32_t version;          // interface version given to the set-up
    float whitePoint[3];
    float rgbToXYZ[9];
    float xyzToRGB[9];
    int32_t gammaSize;
    uint16_t *gammaRamp[3];    // red, green, blue; owned
    DrawOpsRec *(*ValidateDrawable)(DrawableHeader *pDraw);
    int32_t clutSize;
    ClutEntry *clut;           // owned
    int32_t numHWCmaps;
    HWCmapRec *hwCmaps;        // owned
    int32_t numCmapGroups;
    CmapGroupRec *cmapGroups;  // owned
    int32_t layerCount;        // 2 on an overlay screen, else 0
    RegionRecord *layerClip[2]; // each an array of layerCount regions
    RegionRecord rootClipPair[2];
    // [0] the image (or only) layer, [1] the overlay layer or null; the
    // renderers draw windows and frame-buffer pixmaps through them.
    PixmapRecord *layerPixmap[2];
    int32_t overlay;           // 1 on an overlay screen
    uint8_t flags;             // PGC_SCREEN_*
    int32_t width;             // frame-buffer extent, pixels
    int32_t height;
    int32_t numPools;          // 0..16
    void *poolRoot[16];
    void *poolHead[16];
    int32_t numOffScreenPixmaps;
    PixmapRecord *recentPixmap;
    PgcBSFuncsRec bsFuncs;
    void *savedWindowExposures;
    void *savedPaintWindowBackground;
    void *savedPaintWindowBorder;
};

static_assert(offsetof(PgcScreenRec, screenPixmap) == 0);
static_assert(offsetof(PgcScreenRec, version) == 40);
static_assert(offsetof(PgcScreenRec, whitePoint) == 44);
static_assert(offsetof(PgcScreenRec, gammaSize) == 128);
static_assert(offsetof(PgcScreenRec, ValidateDrawable) == 144);
static_assert(offsetof(PgcScreenRec, layerCount) == 172);
static_assert(offsetof(PgcScreenRec, rootClipPair) == 184);
static_assert(offsetof(PgcScreenRec, layerPixmap) == 208);
static_assert(offsetof(PgcScreenRec, overlay) == 216);
static_assert(offsetof(PgcScreenRec, flags) == 220);
static_assert(offsetof(PgcScreenRec, width) == 224);
static_assert(offsetof(PgcScreenRec, numPools) == 232);
static_assert(offsetof(PgcScreenRec, numOffScreenPixmaps) == 364);
static_assert(offsetof(PgcScreenRec, bsFuncs) == 372);
static_assert(sizeof(PgcScreenRec) == 404);

// The window private at pgcWindowIndex.
struct PgcWindowRec {
    int8_t layer;            // index into layerPixmap: 0 image or only layer, 1 overlay
    int8_t primaryID;        // display IDs of the window's hardware colormap; -1 until installed
    int8_t alternateID;
    uint8_t mainLayer;       // 1: a drawn window of the main layer of an overlay screen
    uint8_t flags;           // bit 0: the alternate display ID is the one used
    int32_t crossLayerCount; // realized descendants whose mainLayer differs from their parent's
    RegionRecord *clipPair;  // [0] visible, [1] main-plane clip list; null unless mainLayer
    RegionRecord *borderClipPair; // the same for the border clip; in clipPair's block
};
static_assert(offsetof(PgcWindowRec, layer) == 0);
static_assert(offsetof(PgcWindowRec, mainLayer) == 3);
static_assert(offsetof(PgcWindowRec, crossLayerCount) == 8);
static_assert(offsetof(PgcWindowRec, clipPair) == 12);
static_assert(sizeof(PgcWindowRec) == 20);

// Fill styles of the reduced drawing state.
enum : uint8_t { PGC_FILL_SOLID = 0, PGC_FILL_TILED = 1, PGC_FILL_STIPPLED = 2, PGC_FILL_OPAQUE_STIPPLED = 3 };
// Bits of PgcGCRec.gcFlags.
enum : uint8_t { PGC_GC_EXPOSURES = 0x01, PGC_GC_OWN_CLIP = 0x02 };

// The GC private at pgcGCIndex, 64 bytes.
struct PgcGCRec {
    uint8_t unused0[2];
    uint8_t driverState;          // a chip driver's own; cleared on a new drawable
    uint8_t gcFlags;              // PGC_GC_*
    RegionRecord *compositeClip;  // absolute coordinates
    // The reduced drawing state (pgcReduceRop).
    uint32_t planemask;
    uint32_t fgPixel;
    uint32_t bgPixel;
    uint8_t alu;
    uint8_t fillStyle;            // PGC_FILL_*
    uint8_t unused1[2];
    uint32_t unused2;
    uint32_t *pattern;            // N prepared rows, owned; null when none
    uint8_t driverArea[24];       // never touched by the base module
    void (*FillSpan)(DrawableHeader *pDraw, GCRecord *pGC, int count, xPoint *points, int *widths);
    void (*FillBox)(DrawableHeader *pDraw, GCRecord *pGC, int count, BoxRecord *boxes);
};

static_assert(offsetof(PgcGCRec, driverState) == 2);
static_assert(offsetof(PgcGCRec, gcFlags) == 3);
static_assert(offsetof(PgcGCRec, compositeClip) == 4);
static_assert(offsetof(PgcGCRec, planemask) == 8);
static_assert(offsetof(PgcGCRec, fgPixel) == 12);
static_assert(offsetof(PgcGCRec, bgPixel) == 16);
static_assert(offsetof(PgcGCRec, alu) == 20);
static_assert(offsetof(PgcGCRec, fillStyle) == 21);
static_assert(offsetof(PgcGCRec, pattern) == 28);
static_assert(offsetof(PgcGCRec, driverArea) == 32);
static_assert(offsetof(PgcGCRec, FillSpan) == 56);
static_assert(offsetof(PgcGCRec, FillBox) == 60);
static_assert(sizeof(PgcGCRec) == 64);

// Where a screen's frame buffer starts and how far apart its rows are. The
// device record has no fields for them, so the base module keeps one per
// screen number; a chip driver may set them before the screen set-up, a
// memory renderer defaults them (pitch 0: not set).
struct PgcFbLayoutRec {
    int32_t pitch;  // bytes per scan line; 0 = not set
    int32_t offset; // bytes from the mapped address to pixel (0, 0)
    uint32_t config; // the screen's configuration word, PGC_CONFIG_*
};

// Bits of the configuration word (the settings of the screen's entry in
// the settings file, given to the base module by the screen's set-up).
enum : uint32_t {
    PGC_CONFIG_POWER_SAVING = 0x10,
    PGC_CONFIG_SOFTWARE_CURSOR = 0x20,
    PGC_CONFIG_OFFSCREEN_PIXMAPS = 0x800, // pixmaps may be kept in off-screen memory
    PGC_CONFIG_GRAY_ONLY = 0x2000,
    PGC_CONFIG_ASYNC_CURSOR = 0x4000,
    PGC_CONFIG_GAMMA = 0x8000,
};
extern PgcFbLayoutRec pgcFbLayout[MAXSCREENS];

// Private indices, -1 until the screen set-up allocates them.
extern int pgcGCIndex;
extern int pgcWindowIndex;
extern int pgcPixmapIndex;
extern int pgcWinDrawOpsIndex;
extern int pgcPixDrawOpsIndex;
extern int pexWindowIndex;
extern int pgcScreenIndex;

// Raster-op tables, by raster op unless stated.
extern const uint32_t pgcInvertSrc[16];
extern const uint32_t pgcInvertDst[16];
extern const uint32_t pgcUsesSrc[16];
extern const uint32_t pgcUsesDst[16];
extern const uint32_t pgcInverseAlu[16];
extern const uint8_t pgcFlipNormal[256];  // bit order of each byte reversed
extern const uint8_t pgcFlipInvert[256];
extern const uint8_t pgcFFSTab[256];      // leading zero bits of the byte
extern const uint32_t pgcAllPlanes[33];   // by depth: low n bits
extern const uint32_t pgcPadPlanes[33];   // by depth: bits n..31
extern const uint32_t pgcBitsPerPixel[34]; // by depth

// Four masks per raster op: d' = (d & ((s & m0) ^ m1)) ^ ((s & m2) ^ m3).
extern const uint32_t memmergebits[16][4];

// memreduce classes.
enum { MEM_ROP_GENERAL_AND = 1, MEM_ROP_COPY = 3, MEM_ROP_NOOP = 5, MEM_ROP_XOR = 6, MEM_ROP_GENERAL = 7,
       MEM_ROP_GENERAL_SET = 15 };
// and/xor words for a constant source under the plane mask; returns the
// class (1, 3, 5, 6, 7 or 15). d' = (d & *andOut) ^ *xorOut.
int memreduce(int alu, uint32_t pixel, uint32_t planemask, uint32_t *andOut, uint32_t *xorOut);

// Writes the reduced state of the GC's private; TRUE when the reduced fill
// style differs from the one it held before or from the GC's own.
int pgcReduceRop(DrawableHeader *pDraw, GCRecord *pGC);
// 1 when the stipple (rows 4 bytes apart) fits an Nw x Nh pattern, rows
// written to rows[Nh]; else 0.
int pgcCheckStipple(DrawableHeader *pDraw, PgcGCRec *state, const uint8_t *bits, int width, int height, int xOrg,
                    int yOrg, int nWidth, int nHeight, uint32_t *rows);
// 1 when the tile (ZPixmap of the drawable's depth) has at most two colours
// under pm and, with two, fits the pattern; the colours go into state.
int pgcCheckTile(DrawableHeader *pDraw, PgcGCRec *state, uint32_t pm, const uint8_t *bits, int width, int height,
                 int xOrg, int yOrg, int nWidth, int nHeight, uint32_t *rows);
// Fills the w x h area at (x, y) with copies of the cw x ch cell already
// drawn at its top-left corner, through the drawable table's CopyArea.
void pgcReplicateArea(DrawableHeader *pDraw, int x, int y, int cw, int ch, int w, int h, unsigned long planemask);

// The memory renderers' screen set-up through the base module, and the
// default screen initialisation (chip drivers without their own).
int pgcScreenInitSetup(ScreenRecord *pScreen, uint32_t version, int width, int height,
                       DrawOpsRec *(*validateDrawable)(DrawableHeader *), int flags);
int dfbScreenInit(int index, ScreenRecord *pScreen, int argc, char **argv);

// The emulated operations: a GC operations table for every drawable whose
// device leaves the GC layer to the base module, its validation, and the
// primitives built from other primitives.
extern GCOps emulGCOps;
void emulValidateGC(GCRecord *pGC, unsigned long changes, DrawableHeader *pDraw);
void emulCopyPlane(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count, xPoint *srcPoints,
                   BoxRecord *dstBoxes, int alu, unsigned long planemask, unsigned long fg, unsigned long bg,
                   unsigned long bitPlane);
void emulDrawStippledBox(DrawableHeader *pDraw, uint8_t *stipple, int stride, int width, int height, int xOrigin,
                         int yOrigin, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                         unsigned long fg, unsigned long bg, int transparent);
void emulDrawTiledBox(DrawableHeader *pDraw, uint8_t *tile, int stride, int width, int height, int xOrigin,
                      int yOrigin, int count, BoxRecord *boxes, int alu, unsigned long planemask);
void emulDrawSolidLine(DrawableHeader *pDraw, int signdx, int signdy, int axis, int x, int y, int e, int e1, int e2,
                       int len, int alu, unsigned long planemask, unsigned long fg);
void emulDrawDashedLine(DrawableHeader *pDraw, int *pDashIndex, uint8_t *pDash, int numInDashList,
                        int *pDashOffset, int isDoubleDash, int signdx, int signdy, int axis, int x, int y, int e,
                        int e1, int e2, int len, int alu, unsigned long planemask, unsigned long fg,
                        unsigned long bg);
void emulDrawPoint(DrawableHeader *pDraw, int count, xPoint *points, int alu, unsigned long planemask,
                   unsigned long pixel);

} // extern "C"

// Accessors: the one place where a private index is looked up and cast.
inline PgcScreenRec *pgcScreenPriv(ScreenRecord *pScreen)
{
    return static_cast<PgcScreenRec *>(pScreen->devPrivates[pgcScreenIndex].ptr);
}

inline PgcWindowRec *pgcWindowPriv(WindowRecord *pWin)
{
    return static_cast<PgcWindowRec *>(pWin->devPrivates[pgcWindowIndex].ptr);
}

inline PgcGCRec *pgcGCPriv(GCRecord *pGC)
{
    return static_cast<PgcGCRec *>(pGC->devPrivates[pgcGCIndex].ptr);
}

// The drawable's device drawing table.
inline DrawOpsRec *pgcDrawOps(DrawableHeader *pDraw)
{
    if (pDraw->type == DRAWABLE_PIXMAP)
        return static_cast<DrawOpsRec *>(
            reinterpret_cast<PixmapRecord *>(pDraw)->devPrivates[pgcPixDrawOpsIndex].ptr);
    return static_cast<DrawOpsRec *>(reinterpret_cast<WindowRecord *>(pDraw)->devPrivates[pgcWinDrawOpsIndex].ptr);
}

// The pixmap a renderer primitive draws in: a frame-buffer pixmap draws
// through the screen's layer pixmap of its layer, a window through the one
// its private selects, any other pixmap in itself.
inline PixmapRecord *pgcTargetPixmap(DrawableHeader *pDraw)
{
    if (pDraw->type == DRAWABLE_PIXMAP) {
        if (!(pDraw->drawableClass & PGC_PIX_IN_FB))
            return reinterpret_cast<PixmapRecord *>(pDraw);
        return pgcScreenPriv(pDraw->pScreen)->layerPixmap[(pDraw->drawableClass & PGC_PIX_OVERLAY) ? 1 : 0];
    }
    return pgcScreenPriv(pDraw->pScreen)->layerPixmap[pgcWindowPriv(reinterpret_cast<WindowRecord *>(pDraw))->layer];
}

struct _CharInfo;
struct _Font;

extern "C" {

// ---- Drawing tables and the GC layer ----

// The memory renderer's table for the bits per pixel of the drawable's
// screen, or of the pixmap itself; null when no renderer provides it.
DrawOpsRec *memValidateDrawable(DrawableHeader *pDraw);
DrawOpsRec *memValidatePixmap(PixmapRecord *pPixmap);
// The memory renderer's screen set-up for the screen's depth; FALSE when
// there is none.
int memScreenInitSetup(ScreenRecord *pScreen);

int pgcCreateGC(GCRecord *pGC);
extern const GCFuncs pgcGCFuncs;
void pgcValidateGC(GCRecord *pGC, unsigned long changes, DrawableHeader *pDraw);
void pgcChangeGC(GCRecord *pGC, unsigned long changes);
void pgcCopyGC(GCRecord *pGCSrc, unsigned long changes, GCRecord *pGCDst);
void pgcDestroyGC(GCRecord *pGC);
void pgcChangeClip(GCRecord *pGC, int kind, void *value, int count);
void pgcDestroyClip(GCRecord *pGC);
void pgcCopyClip(GCRecord *pGCDst, GCRecord *pGCSrc);

// A slab of 32 writable GCOps copies; the blocks form a circular list
// whose head is opsAlloc. A copy's owner word is its block; a free entry's
// owner word links to the next free entry.
struct OpsBlock {
    OpsBlock *next;
    OpsBlock *prev;
    int32_t freeCount; // 32 when every entry is free
    GCOps *freeList;
    GCOps ops[32];
};
static_assert(offsetof(OpsBlock, freeCount) == 8);
static_assert(offsetof(OpsBlock, ops) == 16);
extern OpsBlock *opsAlloc;

// Owner words of a GCOps table: 0 static, a block, or this for a copy
// allocated by itself.
enum : uintptr_t { PGC_OPS_SELF_ALLOCATED = 1 };
// A writable copy of the table, or null when no memory could be had.
GCOps *pgcCreateOps(GCOps *ops);
// Releases a table by its owner word.
void pgcDestroyOps(GCOps *ops);

extern const GCOps pgcNoopGCOps;
void pgcNoopFillBox(DrawableHeader *pDraw, GCRecord *pGC, int count, BoxRecord *boxes);
void pgcNoopFillSpan(DrawableHeader *pDraw, GCRecord *pGC, int count, xPoint *points, int *widths);

// ---- Rectangle and span filling ----

void pgcPolyFillRect(DrawableHeader *pDraw, GCRecord *pGC, int count, xRectangle *rects);
void pgcFillSpans(DrawableHeader *pDraw, GCRecord *pGC, int count, xPoint *points, int *widths, int sorted);
// Sorts both arrays together by y; count > 1.
void QuickSortSpans(xPoint *points, int *widths, int count);
// The background box of an image-text string whose origin is (x, y);
// extents as QueryGlyphExtents gives them (its overall width is read).
void pgcFillBackrect(DrawableHeader *pDraw, GCRecord *pGC, void *extents, int x, int y);

// ---- Off-screen memory and pixmaps ----

enum : uint8_t { OFFSCREEN_FREE = 0, OFFSCREEN_ALLOCATED = 1, OFFSCREEN_SPLIT = 2, OFFSCREEN_HEAD = 3 };

// One node of a pool's tree of rectangles.
struct OffScreenSlot {
    int16_t x1, y1, x2, y2;   // x2 and y2 exclusive
    uint8_t pool;
    uint8_t state;            // OFFSCREEN_*
    OffScreenSlot *parent;    // null at the root
    OffScreenSlot *child[3];  // [0] the piece, [1] and [2] the remainders
    OffScreenSlot *next;      // the pool's free list
    OffScreenSlot *prev;
};
static_assert(offsetof(OffScreenSlot, pool) == 8);
static_assert(offsetof(OffScreenSlot, parent) == 12);
static_assert(offsetof(OffScreenSlot, next) == 28);
static_assert(sizeof(OffScreenSlot) == 36);

// The pixmap private at pgcPixmapIndex.
struct PgcPixmapRec {
    PixmapRecord *next; // the resident list, most recently confirmed first
    PixmapRecord *prev;
    OffScreenSlot *slot; // null while the pixmap is in processor memory
};
static_assert(sizeof(PgcPixmapRec) == 12);

enum { PGC_MAX_POOLS = 16, PGC_MAX_RESIDENT = 16 };

int pgcOffScreenAddPool(ScreenRecord *pScreen, int x, int y, int width, int height, int reserveWidth,
                        int reserveHeight);
OffScreenSlot *pgcOffScreenAlloc(ScreenRecord *pScreen, int width, int height, int depth);
void pgcOffScreenFree(ScreenRecord *pScreen, OffScreenSlot *slot);
int pgcOffScreenCleanup(ScreenRecord *pScreen);
OffScreenSlot *pgcOffScreenAllocSlot(PgcScreenRec *pPriv, int pool, int width, int height, int aligned);
void pgcOffScreenFreeSlot(PgcScreenRec *pPriv, OffScreenSlot *slot);
void pgcOffScreenDestroySlot(PgcScreenRec *pPriv, OffScreenSlot *slot, int depth);

PixmapRecord *pgcCreatePixmap(ScreenRecord *pScreen, int width, int height, int depth);
int pgcDestroyPixmap(PixmapRecord *pPixmap);
// 1 when the pixmap moved into off-screen memory during this call.
int pgcConfirmPixmap(PixmapRecord *pPixmap);
void pgcCancelPixmap(PixmapRecord *pPixmap);
void pgcFlushPixmap(PixmapRecord *pPixmap);
int pgcModifyPixmapHeader(PixmapRecord *pPixmap, int width, int height, int depth, int bitsPerPixel, int pitch,
                          void *bits);

// A one-bit pixmap's set pixels as a new region; null when it cannot be made.
RegionRecord *pgcBitmapToRegion(PixmapRecord *pPixmap);

// ---- Emulated primitives and fill procedures ----

void emulCopyArea(DrawableHeader *pSrc, DrawableHeader *pDst, int xdir, int ydir, int count, xPoint *srcPoints,
                  BoxRecord *dstBoxes, int alu, unsigned long planemask);
void emulWriteBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *srcPoints,
                     BoxRecord *dstBoxes, int alu, unsigned long planemask, unsigned long fg, unsigned long bg,
                     int transparent);
void emulReadBitmap(DrawableHeader *pDraw, uint8_t *bits, int stride, int count, xPoint *srcPoints,
                    BoxRecord *dstBoxes, unsigned long bitPlane);
void emulDrawSolidBox(DrawableHeader *pDraw, int count, BoxRecord *boxes, int alu, unsigned long planemask,
                      unsigned long pixel);
void emulFillBox(DrawableHeader *pDraw, GCRecord *pGC, int count, BoxRecord *boxes);
void emulFillSpan(DrawableHeader *pDraw, GCRecord *pGC, int count, xPoint *points, int *widths);

// ---- GC operations of later layers named by emulGCOps ----

void pgcSetSpans(DrawableHeader *pDraw, GCRecord *pGC, char *src, xPoint *points, int *widths, int count,
                 int sorted);
void pgcPutImage(DrawableHeader *pDraw, GCRecord *pGC, int depth, int x, int y, int width, int height, int leftPad,
                 int format, char *bits);
RegionRecord *pgcCopyArea(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy, int width,
                          int height, int dstx, int dsty);
RegionRecord *pgcCopyPlane(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy,
                           int width, int height, int dstx, int dsty, unsigned long bitPlane);
void pgcPolyPoint(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points);
void pgcPushPixels(GCRecord *pGC, PixmapRecord *bitmap, DrawableHeader *pDraw, int width, int height, int x, int y);
void pgcImageGlyphBlt(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, unsigned int count, _CharInfo **glyphs,
                      void *glyphBase);
void pgcPolyGlyphBlt(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, unsigned int count, _CharInfo **glyphs,
                     void *glyphBase);
void pgcLine(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points);
void pgcLineDash(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points);
void pgcSegment(DrawableHeader *pDraw, GCRecord *pGC, int count, xSegment *segments);
void pgcSegmentDash(DrawableHeader *pDraw, GCRecord *pGC, int count, xSegment *segments);

// ---- Images, spans, points, push pixels and lines ----

// The GetImage and GetSpans screen procedures.
void pgcGetImage(DrawableHeader *pDraw, int sx, int sy, int width, int height, unsigned int format,
                 unsigned long planeMask, char *dst);
void pgcGetSpans(DrawableHeader *pDraw, int wMax, xPoint *points, int *widths, int count, char *dst);
// The screen's MIT-SHM procedures, registered with ShmRegisterFuncs.
struct PgcShmFuncsRec {
    PixmapRecord *(*CreatePixmap)(ScreenRecord *pScreen, int width, int height, int depth, char *addr);
    void (*PutImage)(DrawableHeader *pDraw, GCRecord *pGC, int depth, unsigned int format, int w, int h, int sx,
                     int sy, int sw, int sh, int dx, int dy, char *data);
};
extern const PgcShmFuncsRec pgcShmFuncs;
PixmapRecord *pgcShmCreatePixmap(ScreenRecord *pScreen, int width, int height, int depth, char *addr);
// The sw x sh part at (sx, sy) of a shared w x h image, to (dx, dy).
void pgcShmPutImage(DrawableHeader *pDraw, GCRecord *pGC, int depth, unsigned int format, int w, int h, int sx,
                    int sy, int sw, int sh, int dx, int dy, char *data);
// PushPixels for any fill style: the set bits as spans for the GC's FillSpans.
void pgcOddPushPixels(GCRecord *pGC, PixmapRecord *bitmap, DrawableHeader *pDraw, int width, int height, int x,
                      int y);
// Cuts the line from *start to *end (the unclipped line starting at
// *trueStart) against box (x2, y2 exclusive; the inclusive box is taken
// from it). 1: *start and *end are the first and last pixel in the box and
// the flags hold the outcodes clipped away from each end; -1: a miss.
int pgcClipLine(BoxRecord *box, BoxRecord inclusive, xPoint *trueStart, xPoint *start, xPoint *end, int adx,
                int ady, int signdx, int signdy, int axis, int *startFlags, int *endFlags);

// ---- Window tree, clipping, exposures, moves and painting ----

int pgcCreateWindow(WindowRecord *pWin);
int pgcDestroyWindow(WindowRecord *pWin);
int pgcPositionWindow(WindowRecord *pWin, int x, int y);
int pgcChangeWindowAttributes(WindowRecord *pWin, unsigned long mask);
int pgcMapWindow(WindowRecord *pWin);
int pgcUnmapWindow(WindowRecord *pWin);
int pgcValidateTree(WindowRecord *pParent, WindowRecord *pChild, int kind);
void pgcPostValidateTree(WindowRecord *pParent, WindowRecord *pChild, int kind);
int pgcMarkOverlappedWindows(WindowRecord *pWin, WindowRecord *pFirst, WindowRecord **ppLayerWin);
WindowRecord *pgcGetLayerWindow(WindowRecord *pWin);
void pgcMarkUnrealizedWindow(WindowRecord *pChild, WindowRecord *pWin, int fromConfigure);
// The validation record these procedures keep in a window's valdata:
// MarkWindow, HandleExposures and ChangeBorderWidth of a base-module screen.
void pgcMarkWindow(WindowRecord *pWin);
void pgcHandleExposures(WindowRecord *pWin);
void pgcChangeBorderWidth(WindowRecord *pWin, unsigned int width);
void pgcUpdateDisplayID(ScreenRecord *pScreen);
int pgcRecomputeExposures(WindowRecord *pWin, void *valid);
int pgcRecomputeLayerExposures(WindowRecord *pWin, void *validPair);
void pgcPaintWindow(WindowRecord *pWin, RegionRecord *region, int what);
void pgcCopyWindow(WindowRecord *pWin, xPoint oldOrigin, RegionRecord *oldRegion);
void pgcMoveWindow(WindowRecord *pWin, int x, int y, WindowRecord *pNextSib, int kind);
void pgcSlideAndSizeWindow(WindowRecord *pWin, int x, int y, unsigned int width, unsigned int height,
                           WindowRecord *pSib);
// Debug printers through ErrorF.
int pgcPrintRegion(RegionRecord *region);
void PrintRegion(RegionRecord *region, int indent);
void PrintChildStat(WindowRecord *pWin, int indent);
void PrintTreeStat(void);

// ---- Copies ----

RegionRecord *pgcBitBlt(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy, int width,
                        int height, int dstx, int dsty, unsigned long bitPlane);
void pgcDoBitBlt(DrawableHeader *pSrc, DrawableHeader *pDst, int alu, RegionRecord *region, xPoint *srcPoints,
                 unsigned long planemask, unsigned long bitPlane, unsigned long fg, unsigned long bg);
void pgcSaveAreas(PixmapRecord *pPixmap, RegionRecord *region, int xorg, int yorg, WindowRecord *pWin);
void pgcRestoreAreas(PixmapRecord *pPixmap, RegionRecord *region, int xorg, int yorg, WindowRecord *pWin);

// Writes "NAME" once to the log (the first call with that name pointer),
// for operations that cannot report a failure to their caller.
void pgcReportOnce(const char *message);

} // extern "C"

// The base module's pixmap private.
inline PgcPixmapRec *pgcPixmapPriv(PixmapRecord *pPixmap)
{
    return static_cast<PgcPixmapRec *>(pPixmap->devPrivates[pgcPixmapIndex].ptr);
}
