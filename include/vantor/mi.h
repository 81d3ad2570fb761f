// The machine-independent layer (the module mi.ddx): the screen defaults
// that miScreenInit puts in every procedure slot and the window layer
// (clip lists recomputed from the window tree, exposures). A driver's
// screen initialisation calls miScreenInit first and then replaces the
// slots it does itself.
#pragma once

#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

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
int miModifyPixmapHeader(PixmapRecord *pPixmap, int width, int height, int depth, int bitsPerPixel, int pitch,
                         void *bits);

} // extern "C"
