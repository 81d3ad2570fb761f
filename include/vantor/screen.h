// The screen record and the server-wide screen information. One
// ScreenRecord per screen (at most 16), allocated by AddScreen and filled by
// the screen initialisation that the device layer passes to it (a driver
// module). The protocol core calls the procedure slots at fixed places; the
// base module and the drivers wrap some of them (save the old procedure in
// their screen private, install their own, chain to the saved one). Field
// and slot order is an interface: modules are built against this layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "vantor/devprivate.h"
#include "vantor/region.h"

extern "C" {

struct ScreenRecord;
struct DrawableHeader;
struct WindowRecord;
struct PixmapRecord;
struct GCRecord;
// The font library's font record (vantor/font.h).
struct _Font;
typedef struct _Font FontRecord;
struct CursorRecord;
struct ColormapRecord;
struct ClientRecord;

enum { MAXSCREENS = 16, MAXFORMATS = 8 };
// Entry 0 for depth 1, then one per allowed depth.
enum { MAX_SCRATCH_GCS = 9 };

// One visual of a screen.
struct VisualRecord {
    uint32_t vid;
    int16_t visualClass;     // StaticGray 0 .. DirectColor 5
    int16_t bitsPerRGBValue;
    int16_t colormapEntries;
    int16_t nplanes;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    int32_t offsetRed;       // shift of the red field
    int32_t offsetGreen;
    int32_t offsetBlue;
};

// One depth a screen supports and the IDs of its visuals.
struct DepthRecord {
    uint8_t depth;
    int16_t numVids;
    uint32_t *vids;
};

// A pixmap format: depth, bits per pixel, scanline pad in bits.
struct PixmapFormatRecord {
    uint8_t depth;
    uint8_t bitsPerPixel;
    uint8_t scanlinePad;
};

// Entry per depth 0..32, derived from the pixmap formats.
struct PaddingInfo {
    int32_t padRoundUp;    // pixels per scanline-pad unit minus 1
    int32_t padPixelsLog2; // log2 of pixels per pad unit
    int32_t padBytesLog2;  // log2 of bytes per pad unit
};
extern PaddingInfo PixmapWidthPaddingInfo[33];

// A slot nothing in the server fills or calls; it keeps the layout.
typedef void (*ScreenReservedProc)(void);

struct ScreenRecord {
    union {
        int32_t index; // position in screenInfo.screens
        int32_t myNum;
    };
    uint32_t id;       // neither set nor read by the protocol core
    int16_t width;     // pixels
    int16_t height;
    int16_t mmWidth;   // millimetres
    int16_t mmHeight;
    int16_t numDepths;
    uint8_t rootDepth;
    DepthRecord *allowedDepths;
    uint32_t rootVisual;
    XID defaultColormap;
    int16_t minInstalledColormaps;
    int16_t maxInstalledColormaps;
    uint8_t backingStoreSupport; // NotUseful, WhenMapped or Always
    uint8_t saveUnderSupport;    // 0x40: the protocol core does save-unders
    uint32_t whitePixel;
    uint32_t blackPixel;
    uint32_t scratchGCFlags;     // in-use bits; all ones while no scratch GCs exist
    GCRecord *scratchGCs[MAX_SCRATCH_GCS];
    PixmapRecord *defaultStipple;
    void *devPrivate;            // owned by the screen's driver
    int16_t numVisuals;
    VisualRecord *visuals;
    int32_t windowPrivateCount;
    uint32_t *windowPrivateSizes;
    uint32_t totalWindowSize;    // bare record, one word per index, the areas
    int32_t gcPrivateCount;
    uint32_t *gcPrivateSizes;
    uint32_t totalGCSize;

    // Slot 1: frees what the screen's initialisation made; end of a generation.
    int (*CloseScreen)(int index, ScreenRecord *pScreen);
    // class 0 cursor, 1 tile, 2 stipple; turns the size into the best supported one.
    void (*QueryBestSize)(int sizeClass, uint16_t *width, uint16_t *height, ScreenRecord *pScreen);
    // on: SCREEN_SAVER_*; TRUE when the screen did it.
    int (*SaveScreen)(ScreenRecord *pScreen, int on);
    void (*GetImage)(DrawableHeader *pDraw, int x, int y, int width, int height, unsigned int format,
                     unsigned long planeMask, char *dst);
    void (*GetSpans)(DrawableHeader *pDraw, int wMax, xPoint *points, int *widths, int nspans, char *dst);
    // The pointer sprite layer installs a procedure that does nothing.
    void (*PointerNonInterestBox)(ScreenRecord *pScreen, BoxRecord *box);
    // May be null: brings a source area up to date before it is read.
    void (*SourceValidate)(DrawableHeader *pDraw, int x, int y, int width, int height);

    // Slots 8-21: the device part of the window operations.
    int (*CreateWindow)(WindowRecord *pWin);
    int (*DestroyWindow)(WindowRecord *pWin);
    int (*PositionWindow)(WindowRecord *pWin, int x, int y);
    int (*ChangeWindowAttributes)(WindowRecord *pWin, unsigned long mask);
    int (*RealizeWindow)(WindowRecord *pWin);
    int (*UnrealizeWindow)(WindowRecord *pWin);
    // kind: the validation kind (VTMove, VTStack, ...).
    int (*ValidateTree)(WindowRecord *pParent, WindowRecord *pChild, int kind);
    void (*PostValidateTree)(WindowRecord *pParent, WindowRecord *pChild, int kind);
    void (*WindowExposures)(WindowRecord *pWin, RegionRecord *exposed, RegionRecord *otherExposed);
    // what: PW_BACKGROUND or PW_BORDER.
    void (*PaintWindowBackground)(WindowRecord *pWin, RegionRecord *region, int what);
    void (*PaintWindowBorder)(WindowRecord *pWin, RegionRecord *region, int what);
    void (*CopyWindow)(WindowRecord *pWin, xPoint oldOrigin, RegionRecord *oldRegion);
    void (*ClearToBackground)(WindowRecord *pWin, int x, int y, int width, int height, int exposures);
    // May be null; callers skip it then.
    void (*ClipNotify)(WindowRecord *pWin, int dx, int dy);

    // Slots 22-23: null on failure; DestroyPixmap drops one reference.
    PixmapRecord *(*CreatePixmap)(ScreenRecord *pScreen, int width, int height, int depth);
    int (*DestroyPixmap)(PixmapRecord *pPixmap);

    // Slots 24-29: backing store.
    void (*SaveDoomedAreas)(WindowRecord *pWin, RegionRecord *obscured, int dx, int dy);
    RegionRecord *(*RestoreAreas)(WindowRecord *pWin, RegionRecord *exposed);
    void (*ExposeCopy)(WindowRecord *pSrc, DrawableHeader *pDst, GCRecord *pGC, RegionRecord *exposed,
                       int srcx, int srcy, int dstx, int dsty, unsigned long plane);
    RegionRecord *(*TranslateBackingStore)(WindowRecord *pWin, int dx, int dy, RegionRecord *oldClip, int oldx,
                                           int oldy);
    RegionRecord *(*ClearBackingStore)(WindowRecord *pWin, int x, int y, int width, int height,
                                       int generateExposures);
    void (*DrawGuarantee)(WindowRecord *pWin, GCRecord *pGC, int guarantee);

    // Slots 30-31.
    int (*RealizeFont)(ScreenRecord *pScreen, FontRecord *pFont);
    int (*UnrealizeFont)(ScreenRecord *pScreen, FontRecord *pFont);

    // Slots 32-38: the cursor.
    void (*ConstrainCursor)(ScreenRecord *pScreen, BoxRecord *box);
    void (*CursorLimits)(ScreenRecord *pScreen, CursorRecord *pCursor, BoxRecord *hotBox, BoxRecord *topLeftBox);
    int (*DisplayCursor)(ScreenRecord *pScreen, CursorRecord *pCursor);
    int (*RealizeCursor)(ScreenRecord *pScreen, CursorRecord *pCursor);
    int (*UnrealizeCursor)(ScreenRecord *pScreen, CursorRecord *pCursor);
    void (*RecolorCursor)(ScreenRecord *pScreen, CursorRecord *pCursor, int displayed);
    int (*SetCursorPosition)(ScreenRecord *pScreen, int x, int y, int generateEvent);

    // Slot 39.
    int (*CreateGC)(GCRecord *pGC);

    // Slots 40-46: colormaps.
    int (*CreateColormap)(ColormapRecord *pmap);
    void (*DestroyColormap)(ColormapRecord *pmap);
    void (*InstallColormap)(ColormapRecord *pmap);
    void (*UninstallColormap)(ColormapRecord *pmap);
    // Writes the installed colormaps' IDs; returns their number.
    int (*ListInstalledColormaps)(ScreenRecord *pScreen, XID *ids);
    void (*StoreColors)(ColormapRecord *pmap, int count, xColorItem *defs);
    void (*ResolveColor)(uint16_t *red, uint16_t *green, uint16_t *blue, VisualRecord *pVisual);

    // Slots 47-64: the region operations, filled by miScreenInit with the
    // region layer's own procedures.
    RegionRecord *(*RegionCreate)(const BoxRecord *box, int sizeHint);
    void (*RegionInit)(RegionRecord *region, const BoxRecord *box, int sizeHint);
    int (*RegionCopy)(RegionRecord *dst, const RegionRecord *src);
    void (*RegionDestroy)(RegionRecord *region);
    void (*RegionUninit)(RegionRecord *region);
    int (*Intersect)(RegionRecord *result, const RegionRecord *r1, const RegionRecord *r2);
    int (*Union)(RegionRecord *result, const RegionRecord *r1, const RegionRecord *r2);
    int (*Subtract)(RegionRecord *result, const RegionRecord *minuend, const RegionRecord *subtrahend);
    int (*Inverse)(RegionRecord *result, const RegionRecord *region, const BoxRecord *box);
    void (*RegionReset)(RegionRecord *region, const BoxRecord *box);
    void (*TranslateRegion)(RegionRecord *region, int dx, int dy);
    int (*RectIn)(const RegionRecord *region, const BoxRecord *box); // 0 out, 1 in, 2 partly
    int (*PointInRegion)(const RegionRecord *region, int x, int y, BoxRecord *box);
    int (*RegionNotEmpty)(const RegionRecord *region);
    void (*RegionEmpty)(RegionRecord *region);
    BoxRecord *(*RegionExtents)(RegionRecord *region);
    int (*RegionAppend)(RegionRecord *dst, const RegionRecord *src);
    int (*RegionValidate)(RegionRecord *region, int *overlap);

    // Slot 65: a one-bit pixmap as a region.
    RegionRecord *(*BitmapToRegion)(PixmapRecord *pPixmap);
    // Slot 66: protocol rectangles as a new region.
    RegionRecord *(*RectsToRegion)(int count, const xRectangle *rects, int ordering);
    // Slot 67: GraphicsExpose for each box of the region, or NoExpose when it is null or empty.
    void (*SendGraphicsExpose)(ClientRecord *client, RegionRecord *region, XID drawable, int major, int minor);
    // Slots 68-69: per-screen hooks around the wait. timeout is a struct
    // timeval ** the handler may shorten; readmask the descriptor set.
    void (*BlockHandler)(int index, void *blockData, void *timeout, void *readmask);
    void (*WakeupHandler)(int index, void *wakeupData, unsigned long result, void *readmask);

    void *blockData;
    void *wakeupData;
    DevUnion *devPrivates;   // screenPrivateCount words

    // Slot 70: may be null; called once all screens exist.
    int (*CreateScreenResources)(ScreenRecord *pScreen);
    // Slot 71: sets every field given; FALSE for a null pixmap.
    int (*ModifyPixmapHeader)(PixmapRecord *pPixmap, int width, int height, int depth, int bitsPerPixel, int pitch,
                              void *bits);

    PixmapRecord *scratchPixmap; // the one spare scratch header, or null
    int32_t pixmapPrivateCount;
    uint32_t *pixmapPrivateSizes;
    uint32_t totalPixmapSize;

    // Slots 72-83: the window layer.
    void (*MarkWindow)(WindowRecord *pWin);
    int (*MarkOverlappedWindows)(WindowRecord *parent, WindowRecord *firstChild, WindowRecord **pLayerWin);
    int (*ChangeSaveUnder)(WindowRecord *pWin, WindowRecord *first);
    void (*PostChangeSaveUnder)(WindowRecord *pWin, WindowRecord *first);
    void (*MoveWindow)(WindowRecord *pWin, int x, int y, WindowRecord *nextSib, int kind);
    void (*ResizeWindow)(WindowRecord *pWin, int x, int y, unsigned int width, unsigned int height,
                         WindowRecord *sib);
    WindowRecord *(*GetLayerWindow)(WindowRecord *pWin);
    void (*HandleExposures)(WindowRecord *pWin);
    // May be null; callers skip it then.
    void (*ReparentWindow)(WindowRecord *pWin, WindowRecord *priorParent);
    ScreenReservedProc reserved81;
    void (*ChangeBorderWidth)(WindowRecord *pWin, unsigned int width);
    void (*MarkUnrealizedWindow)(WindowRecord *pChild, WindowRecord *pWin, int fromConfigure);
};

// The offsets modules read.
static_assert(offsetof(ScreenRecord, index) == 0);
static_assert(offsetof(ScreenRecord, width) == 8);
static_assert(offsetof(ScreenRecord, rootDepth) == 18);
static_assert(offsetof(ScreenRecord, allowedDepths) == 20);
static_assert(offsetof(ScreenRecord, rootVisual) == 24);
static_assert(offsetof(ScreenRecord, defaultColormap) == 28);
static_assert(offsetof(ScreenRecord, whitePixel) == 40);
static_assert(offsetof(ScreenRecord, scratchGCs) == 52);
static_assert(offsetof(ScreenRecord, devPrivate) == 92);
static_assert(offsetof(ScreenRecord, visuals) == 100);
static_assert(offsetof(ScreenRecord, windowPrivateCount) == 104);
static_assert(offsetof(ScreenRecord, CloseScreen) == 128);
static_assert(offsetof(ScreenRecord, CreateWindow) == 128 + 7 * 4);
static_assert(offsetof(ScreenRecord, CreatePixmap) == 128 + 21 * 4);
static_assert(offsetof(ScreenRecord, RealizeFont) == 128 + 29 * 4);
static_assert(offsetof(ScreenRecord, CreateGC) == 128 + 38 * 4);
static_assert(offsetof(ScreenRecord, CreateColormap) == 128 + 39 * 4);
static_assert(offsetof(ScreenRecord, RegionCreate) == 128 + 46 * 4);
static_assert(offsetof(ScreenRecord, BitmapToRegion) == 128 + 64 * 4);
static_assert(offsetof(ScreenRecord, WakeupHandler) == 128 + 68 * 4);
static_assert(offsetof(ScreenRecord, blockData) == 128 + 69 * 4);
static_assert(offsetof(ScreenRecord, devPrivates) == 128 + 71 * 4);
static_assert(offsetof(ScreenRecord, CreateScreenResources) == 128 + 72 * 4);
static_assert(offsetof(ScreenRecord, scratchPixmap) == 128 + 74 * 4);
static_assert(offsetof(ScreenRecord, totalPixmapSize) == 128 + 77 * 4);
static_assert(offsetof(ScreenRecord, MarkWindow) == 128 + 78 * 4);
static_assert(offsetof(ScreenRecord, MarkUnrealizedWindow) == 128 + 89 * 4);
static_assert(sizeof(ScreenRecord) == 128 + 90 * 4);

// The server-wide image parameters and the registered screens.
struct ScreenInfo {
    int32_t imageByteOrder;
    int32_t bitmapScanlineUnit;
    int32_t bitmapScanlinePad;
    int32_t bitmapBitOrder;
    int32_t numPixmapFormats;
    PixmapFormatRecord formats[MAXFORMATS];
    int32_t arraySize;  // capacity of screens: 16
    int32_t numScreens;
    ScreenRecord *screens[MAXSCREENS];
};

static_assert(offsetof(ScreenInfo, numPixmapFormats) == 16);
static_assert(offsetof(ScreenInfo, formats) == 20);
static_assert(offsetof(ScreenInfo, arraySize) == 44);
static_assert(offsetof(ScreenInfo, numScreens) == 48);
static_assert(offsetof(ScreenInfo, screens) == 52);

extern ScreenInfo screenInfo;
// Counts server generations from 1; owners of private indices compare it
// to allocate once per generation.
extern int serverGeneration;
// The root window of each screen.
extern WindowRecord **WindowTable;

// Registers a screen and calls init(index, screen, argc, argv); the screen
// number, or -1 (16 screens already, memory, or init returned FALSE; no
// trace of the screen is left then).
int AddScreen(int (*init)(int index, ScreenRecord *pScreen, int argc, char **argv), int argc, char **argv);
// Frees the private size arrays, devPrivates and the record.
void FreeScreen(ScreenRecord *pScreen);

} // extern "C"
