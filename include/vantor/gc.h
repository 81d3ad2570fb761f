// Graphics contexts: the GC record that the protocol core and every drawing
// module share, the two procedure tables through which the screen's modules
// take over a GC, and the protocol core's GC operations. The screen's
// CreateGC installs the tables; the modules may replace them at any time
// (on validation, for instance); the protocol core only calls through them.
// Field and slot order is an interface: modules are built against it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "vantor/xdefs.h"

#include "vantor/devprivate.h"
#include "vantor/drawable.h"
#include "vantor/region.h"
#include "vantor/window.h" // PixUnion

extern "C" {

struct ScreenRecord;
struct PixmapRecord;
struct ClientRecord;
struct GCRecord;
// The font library's font and glyph records (FontPtr, CharInfoPtr).
struct _Font;
struct _CharInfo;

// Every GC component's value-mask bit (GCFunction .. GCArcMode; X.h names
// the highest, GCLastBit 22).
enum : uint32_t { GCAllBits = 0x7FFFFF };

// Client clip types: the type argument of ChangeClip and the value kept in
// clientClipType (which has room for 0..3; modules keep the rectangle
// kinds as a region).
enum {
    CT_NONE = 0,
    CT_PIXMAP = 1,
    CT_REGION = 2,
    CT_UNSORTED = 6,
    CT_YSORTED = 10,
    CT_YXSORTED = 14,
    CT_YXBANDED = 18,
};

// The top bit of a GC's serial number: set on every change, so a changed GC
// matches no drawable and is validated before its next use.
enum : uint32_t { GC_CHANGE_SERIAL_BIT = 0x80000000U };

// What the screen's modules do when a GC changes. The protocol core calls
// every slot but ChangeGC unconditionally once the screen's CreateGC has
// installed the table; ChangeGC may be null.
struct GCFuncs {
    // Before drawing on pDraw when the GC's serial number differs from the
    // drawable's; changes: the value-mask bits changed since the last call.
    void (*ValidateGC)(GCRecord *pGC, unsigned long changes, DrawableHeader *pDraw);
    // After every change, with the mask as the caller gave it (errors too).
    void (*ChangeGC)(GCRecord *pGC, unsigned long mask);
    // After CopyGC; acts on the destination, the third argument.
    void (*CopyGC)(GCRecord *pGCSrc, unsigned long mask, GCRecord *pGCDst);
    // From FreeGC, after DestroyClip, before the block is freed.
    void (*DestroyGC)(GCRecord *pGC);
    // type CT_*; value a pixmap (its reference is handed over), a region or
    // a rectangle list of count entries (an Xalloc block handed over); null
    // with CT_NONE. Sets clientClip and clientClipType.
    void (*ChangeClip)(GCRecord *pGC, int type, void *value, int count);
    // Releases the client clip; FreeGC.
    void (*DestroyClip)(GCRecord *pGC);
    // The clip-mask component of CopyGC; acts on the destination, the first
    // argument.
    void (*CopyClip)(GCRecord *pGCDst, GCRecord *pGCSrc);
    DevUnion devPrivate; // the owner's word; null in a static table
};

static_assert(offsetof(GCFuncs, ValidateGC) == 0);
static_assert(offsetof(GCFuncs, ChangeGC) == 4);
static_assert(offsetof(GCFuncs, CopyGC) == 8);
static_assert(offsetof(GCFuncs, DestroyGC) == 12);
static_assert(offsetof(GCFuncs, ChangeClip) == 16);
static_assert(offsetof(GCFuncs, DestroyClip) == 20);
static_assert(offsetof(GCFuncs, CopyClip) == 24);
static_assert(offsetof(GCFuncs, devPrivate) == 28);
static_assert(sizeof(GCFuncs) == 32);

// The drawing procedures. Coordinates are drawable-relative; the
// procedures clip against the GC's composite clip themselves.
struct GCOps {
    // sorted non-zero: the spans come in non-decreasing y.
    void (*FillSpans)(DrawableHeader *pDraw, GCRecord *pGC, int count, xPoint *points, int *widths, int sorted);
    void (*SetSpans)(DrawableHeader *pDraw, GCRecord *pGC, char *src, xPoint *points, int *widths, int count,
                     int sorted);
    // format XYBitmap, XYPixmap or ZPixmap; leftPad bits before each row.
    void (*PutImage)(DrawableHeader *pDraw, GCRecord *pGC, int depth, int x, int y, int width, int height,
                     int leftPad, int format, char *bits);
    // The destination area that could not be copied from the source (to
    // expose), or null when none.
    RegionRecord *(*CopyArea)(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy,
                              int width, int height, int dstx, int dsty);
    RegionRecord *(*CopyPlane)(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy,
                               int width, int height, int dstx, int dsty, unsigned long bitPlane);
    // mode CoordModeOrigin or CoordModePrevious.
    void (*PolyPoint)(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points);
    void (*Polylines)(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points);
    void (*PolySegment)(DrawableHeader *pDraw, GCRecord *pGC, int count, xSegment *segments);
    void (*PolyRectangle)(DrawableHeader *pDraw, GCRecord *pGC, int count, xRectangle *rects);
    void (*PolyArc)(DrawableHeader *pDraw, GCRecord *pGC, int count, xArc *arcs);
    // shape Complex, Nonconvex or Convex.
    void (*FillPolygon)(DrawableHeader *pDraw, GCRecord *pGC, int shape, int mode, int count, xPoint *points);
    void (*PolyFillRect)(DrawableHeader *pDraw, GCRecord *pGC, int count, xRectangle *rects);
    void (*PolyFillArc)(DrawableHeader *pDraw, GCRecord *pGC, int count, xArc *arcs);
    // The text procedures return the x after the string.
    int (*PolyText8)(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, char *chars);
    int (*PolyText16)(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, unsigned short *chars);
    void (*ImageText8)(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, char *chars);
    void (*ImageText16)(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, unsigned short *chars);
    // (x, y): the first glyph's origin on the baseline; glyphBase is passed on.
    void (*ImageGlyphBlt)(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, unsigned int count,
                          _CharInfo **glyphs, void *glyphBase);
    void (*PolyGlyphBlt)(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, unsigned int count,
                         _CharInfo **glyphs, void *glyphBase);
    // Draws the foreground through the 1-bit pixmap as a mask.
    void (*PushPixels)(GCRecord *pGC, PixmapRecord *bitmap, DrawableHeader *pDraw, int width, int height, int x,
                       int y);
    DevUnion devPrivate; // the owner's word: 0 in a static table, non-zero in a copy
};

static_assert(offsetof(GCOps, FillSpans) == 0);
static_assert(offsetof(GCOps, SetSpans) == 4);
static_assert(offsetof(GCOps, PutImage) == 8);
static_assert(offsetof(GCOps, CopyArea) == 12);
static_assert(offsetof(GCOps, CopyPlane) == 16);
static_assert(offsetof(GCOps, PolyPoint) == 20);
static_assert(offsetof(GCOps, Polylines) == 24);
static_assert(offsetof(GCOps, PolySegment) == 28);
static_assert(offsetof(GCOps, PolyRectangle) == 32);
static_assert(offsetof(GCOps, PolyArc) == 36);
static_assert(offsetof(GCOps, FillPolygon) == 40);
static_assert(offsetof(GCOps, PolyFillRect) == 44);
static_assert(offsetof(GCOps, PolyFillArc) == 48);
static_assert(offsetof(GCOps, PolyText8) == 52);
static_assert(offsetof(GCOps, PolyText16) == 56);
static_assert(offsetof(GCOps, ImageText8) == 60);
static_assert(offsetof(GCOps, ImageText16) == 64);
static_assert(offsetof(GCOps, ImageGlyphBlt) == 68);
static_assert(offsetof(GCOps, PolyGlyphBlt) == 72);
static_assert(offsetof(GCOps, PushPixels) == 76);
static_assert(offsetof(GCOps, devPrivate) == 80);
static_assert(sizeof(GCOps) == 84);

struct GCRecord {
    ScreenRecord *pScreen;
    uint8_t depth;
    uint8_t alu;                   // raster function GXclear 0 .. GXset 15
    uint16_t lineWidth;
    uint16_t dashOffset;
    uint16_t numInDashList;        // entries in dash
    uint8_t *dash;                 // DefaultDash or a list the GC owns
    uint32_t lineStyle : 2;        // LineSolid 0, LineOnOffDash 1, LineDoubleDash 2
    uint32_t capStyle : 2;         // CapNotLast 0 .. CapProjecting 3
    uint32_t joinStyle : 2;        // JoinMiter 0 .. JoinBevel 2
    uint32_t fillStyle : 2;        // FillSolid 0 .. FillOpaqueStippled 3
    uint32_t fillRule : 1;         // EvenOddRule 0, WindingRule 1
    uint32_t arcMode : 1;          // ArcChord 0, ArcPieSlice 1
    uint32_t subWindowMode : 1;    // ClipByChildren 0, IncludeInferiors 1
    uint32_t graphicsExposures : 1;
    uint32_t clientClipType : 2;   // CT_NONE, CT_PIXMAP, CT_REGION
    uint32_t miTranslate : 1;      // the screen's: the drawing routines translate coordinates
    uint32_t tileIsPixel : 1;      // tile holds a pixel, not a pixmap
    uint32_t unused : 16;
    uint32_t planemask;
    uint32_t fgPixel;
    uint32_t bgPixel;
    PixUnion tile;                 // a pixel or a reference-counted pixmap, by tileIsPixel
    PixmapRecord *stipple;         // depth 1, reference-counted, or null
    xPoint patOrg;                 // tile-stipple origin
    _Font *font;                   // reference-counted
    xPoint clipOrg;
    xPoint lastWinOrg;             // the screen's; 0 at creation
    void *clientClip;              // kept by the screen's clip procedures
    uint32_t stateChanges;         // value-mask bits changed since the last validation
    uint32_t serialNumber;         // the drawable's serial at validation, top bit when changed
    const GCFuncs *funcs;          // installed by the screen's CreateGC; layers wrap it
    GCOps *ops;                    // the same; a writable copy is marked by its private word
    DevUnion *devPrivates;         // one word per GC private index
};

static_assert(offsetof(GCRecord, pScreen) == 0);
static_assert(offsetof(GCRecord, depth) == 4);
static_assert(offsetof(GCRecord, alu) == 5);
static_assert(offsetof(GCRecord, lineWidth) == 6);
static_assert(offsetof(GCRecord, dashOffset) == 8);
static_assert(offsetof(GCRecord, numInDashList) == 10);
static_assert(offsetof(GCRecord, dash) == 12);
static_assert(offsetof(GCRecord, planemask) == 20);
static_assert(offsetof(GCRecord, fgPixel) == 24);
static_assert(offsetof(GCRecord, bgPixel) == 28);
static_assert(offsetof(GCRecord, tile) == 32);
static_assert(offsetof(GCRecord, stipple) == 36);
static_assert(offsetof(GCRecord, patOrg) == 40);
static_assert(offsetof(GCRecord, font) == 44);
static_assert(offsetof(GCRecord, clipOrg) == 48);
static_assert(offsetof(GCRecord, lastWinOrg) == 52);
static_assert(offsetof(GCRecord, clientClip) == 56);
static_assert(offsetof(GCRecord, stateChanges) == 60);
static_assert(offsetof(GCRecord, serialNumber) == 64);
static_assert(offsetof(GCRecord, funcs) == 68);
static_assert(offsetof(GCRecord, ops) == 72);
static_assert(offsetof(GCRecord, devPrivates) == 76);
static_assert(sizeof(GCRecord) == 80);

// One entry of a DoChangeGC value list given as pointers: a value, or the
// pixmap or font for the tile, stipple, font and clip-mask components.
union ChangeGCVal {
    uint32_t val;
    void *ptr;
};
static_assert(sizeof(ChangeGCVal) == 4);

// The shared default dash list {4, 4}; never freed.
extern uint8_t DefaultDash[2];
// The font every new GC starts with; null until fonts are opened.
extern _Font *defaultFont;
// The offending value of the last BadValue, BadPixmap or BadFont status.
extern XID clientErrorValue;

// Status results are X error codes (Success 0); on BadValue, BadPixmap and
// BadFont the offending value is in clientErrorValue.

// A GC for the drawable's screen and depth with the components of mask set
// from values; null with *status set on failure.
GCRecord *CreateGC(DrawableHeader *pDraw, uint32_t mask, const uint32_t *values, int *status);
// Changes the components of mask from exactly one of the two lists: 32-bit
// values (resource IDs for tile, stipple, font, clip mask; looked up for
// client when it is not null) or value-or-pointer entries.
int dixChangeGC(ClientRecord *client, GCRecord *pGC, uint32_t mask, const uint32_t *values,
                const ChangeGCVal *pointers);
int ChangeGC(GCRecord *pGC, uint32_t mask, const uint32_t *values);
// values are ChangeGCVal entries when pointers is set.
int DoChangeGC(GCRecord *pGC, uint32_t mask, const uint32_t *values, int pointers);
int CopyGC(GCRecord *pgcSrc, GCRecord *pgcDst, uint32_t mask);
int SetDashes(GCRecord *pGC, unsigned int offset, unsigned int count, const uint8_t *dashes);
// The client clip type of ordering (Unsorted .. YXBanded) for the
// rectangles, or -1 when they break the ordering.
int VerifyRectOrder(int count, const xRectangle *rects, int ordering);
int SetClipRects(GCRecord *pGC, int xOrigin, int yOrigin, int count, const xRectangle *rects, int ordering);
// Brings the GC's modules up to date for drawing on pDraw.
void ValidateGC(DrawableHeader *pDraw, GCRecord *pGC);
void SetGCMask(GCRecord *pGC, uint32_t selectMask, uint32_t newDataMask);
// The size of a bare GC record, where a screen's GC private total starts.
uint32_t dixBareGCSize(void);
// The GC resource's delete procedure; id is unused (0 for scratch GCs).
int FreeGC(void *value, XID id);
// A GC owned by no client, with default values; null on failure.
GCRecord *CreateScratchGC(ScreenRecord *pScreen, unsigned int depth);
// A scratch GC from the screen's table (reset to defaults), or a new one.
GCRecord *GetScratchGC(unsigned int depth, ScreenRecord *pScreen);
void FreeScratchGC(GCRecord *pGC);
// The screen's table of scratch GCs (depth 1 and each allowed depth).
int CreateGCperDepth(int screenNum);
void FreeGCperDepth(int screenNum);
// The screen's default stipple (defaultStipple).
int CreateDefaultStipple(int screenNum);
void FreeDefaultStipple(int screenNum);

} // extern "C"
