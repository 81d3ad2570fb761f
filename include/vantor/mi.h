// The machine-independent layer (the module mi.ddx): the screen defaults
// that miScreenInit puts in every procedure slot and the window layer
// (clip lists recomputed from the window tree, exposures). A driver's
// screen initialisation calls miScreenInit first and then replaces the
// slots it does itself.
#pragma once

#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "vantor/drawable.h"
#include "vantor/gc.h"
#include "vantor/region.h"
#include "vantor/xdefs.h"
#include "vantor/screen.h"
#include "vantor/window.h"

extern "C" {

// The backing-store procedures a screen may hand over; none are used yet.
struct miBSFuncRec {
    void (*SaveAreas)(PixmapRecord *pPixmap, RegionRecord *prgnSave, int xorg, int yorg, WindowRecord *pWin);
    void (*RestoreAreas)(PixmapRecord *pPixmap, RegionRecord *prgnRestore, int xorg, int yorg, WindowRecord *pWin);
    void (*SetClipmaskRgn)(GCRecord *pGC, RegionRecord *pRgn);
    PixmapRecord *(*GetImagePixmap)(void);
    PixmapRecord *(*GetSpansPixmap)(void);
};

// Fills the screen's geometry (the size in millimetres from the
// resolution), depths and visuals, and puts a default in every procedure
// slot: the window layer, exposures, clearing, graphics exposures, the
// block and wakeup hooks, the region procedures and harmless defaults for
// the cursor, colormap and font slots. bits is kept in devPrivate until
// the driver takes the word over. FALSE when an argument is unusable.
int miScreenInit(ScreenRecord *pScreen, void *bits, int xsize, int ysize, int dpix, int dpiy, int width,
                 int rootDepth, int numDepths, DepthRecord *depths, uint32_t rootVisual, int numVisuals,
                 VisualRecord *visuals, miBSFuncRec *bsfuncs);

// The window layer's slots.
int miValidateTree(WindowRecord *pParent, WindowRecord *pChild, int kind);
void miHandleValidateExposures(WindowRecord *pWin);
int miMarkOverlappedWindows(WindowRecord *pWin, WindowRecord *pFirst, WindowRecord **ppLayerWin);
void miMarkWindow(WindowRecord *pWin);
void miMarkUnrealizedWindow(WindowRecord *pChild, WindowRecord *pWin, int fromConfigure);
void miMoveWindow(WindowRecord *pWin, int x, int y, WindowRecord *pNextSib, int kind);
void miSlideAndSizeWindow(WindowRecord *pWin, int x, int y, unsigned int w, unsigned int h, WindowRecord *pSib);
void miChangeBorderWidth(WindowRecord *pWin, unsigned int width);
WindowRecord *miGetLayerWindow(WindowRecord *pWin);
int miChangeSaveUnder(WindowRecord *pWin, WindowRecord *first);
void miPostChangeSaveUnder(WindowRecord *pWin, WindowRecord *first);

// How the window's bounding shape (window-relative, its origin at (x, y) on
// the screen) within the rectangle lies in the universe: 0 out, 1 in, 2
// partly in.
int miShapedWindowIn(ScreenRecord *pScreen, RegionRecord *universe, RegionRecord *bounding, BoxRecord *rect, int x,
                     int y);

// Exposures: paints the region's background and sends Expose for its boxes
// to the clients that selected them (prgn in screen coordinates).
void miWindowExposures(WindowRecord *pWin, RegionRecord *prgn, RegionRecord *other);
// Expose events for the boxes of the region, relative to (dx, dy).
void miSendExposures(WindowRecord *pWin, RegionRecord *pRgn, int dx, int dy);
// A rectangle of the window (width or height 0: to the edge).
void miClearToBackground(WindowRecord *pWin, int x, int y, int w, int h, int generateExposures);
// GraphicsExpose for each box of the region, NoExpose for a null or empty one.
void miSendGraphicsExpose(ClientRecord *client, RegionRecord *pRgn, XID drawable, int major, int minor);

// Paints the region (screen coordinates) of the window's background
// (PW_BACKGROUND; None paints nothing, ParentRelative the first ancestor's)
// or border (PW_BORDER, drawn on the root) through a scratch GC.
void miPaintWindow(WindowRecord *pWin, RegionRecord *prgn, int what);

// A one-bit pixmap (LSBFirst or MSBFirst as the server's bitmap bit order)
// as a region of its set bits.
RegionRecord *miBitmapToRegion(PixmapRecord *pPix);

// ---- The drawing routines the base module's GC operations name ----
// GC operations with the arguments of their GCOps slot; they draw only
// through the GC's other operations, so all output passes its clipping.

// Polylines: zero-width solid and dashed, wide solid and dashed.
void miZeroLine(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points);
void miZeroDashLine(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points);
void miWideLine(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points);
void miWideDash(DrawableHeader *pDraw, GCRecord *pGC, int mode, int count, xPoint *points);
void miPolySegment(DrawableHeader *pDraw, GCRecord *pGC, int count, xSegment *segments);
// Thin outlines through the GC's Polylines, wide ones as filled
// rectangles (square corners) through its PolyFillRect.
void miPolyRectangle(DrawableHeader *pDraw, GCRecord *pGC, int count, xRectangle *rects);
void miPolyArc(DrawableHeader *pDraw, GCRecord *pGC, int count, xArc *arcs);
void miZeroPolyArc(DrawableHeader *pDraw, GCRecord *pGC, int count, xArc *arcs);
void miFillPolygon(DrawableHeader *pDraw, GCRecord *pGC, int shape, int mode, int count, xPoint *points);
void miPolyFillArc(DrawableHeader *pDraw, GCRecord *pGC, int count, xArc *arcs);
// Text through the GC's glyph blits; the poly forms return the x after
// the string.
int miPolyText8(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, char *chars);
int miPolyText16(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, unsigned short *chars);
void miImageText8(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, char *chars);
void miImageText16(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, int count, unsigned short *chars);
void miPolyGlyphBlt(DrawableHeader *pDraw, GCRecord *pGC, int x, int y, unsigned int count, struct _CharInfo **glyphs,
                    void *glyphBase);

// Moves a dash position distance pixels along the repeating dash list;
// landing on a dash's end puts the position at the start of the next one.
void miStepDash(int distance, int *pDashIndex, unsigned char *pDash, int numInDashList, int *pDashOffset);

// The part of the destination rectangle (dstx, dsty, width, height;
// drawable-relative) that the copy could not fill because its source was
// outside the source drawable or obscured, within what the destination
// shows and the GC's client clip; drawable-relative, or null when nothing
// is exposed or the GC does not ask for graphics exposures.
RegionRecord *miHandleExposures(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy,
                                int width, int height, int dstx, int dsty, unsigned long plane);

// Backing store and the software sprite are not offered by this layer.
void miInitializeBackingStore(ScreenRecord *pScreen, miBSFuncRec *funcs);
int miDCInitialize(ScreenRecord *pScreen, void *pointerScreenFuncs);
int miModifyPixmapHeader(PixmapRecord *pPixmap, int width, int height, int depth, int bitsPerPixel, int pitch,
                         void *bits);

} // extern "C"
