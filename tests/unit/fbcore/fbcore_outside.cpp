// The names outside the base module that its sources reference, for the
// test and bench programs that link those sources with the renderers but
// without the server (tests/unit/softfb/host_glue.cpp has the allocator and
// messages). Nothing here draws: the operations that need the server's
// pixmaps, regions, fonts or loader find none and do nothing.
#include <stdlib.h>

#include "vantor/font.h"
#include "vantor/loader.h"
#include "vantor/mi.h"
#include "vantor/pgc.h"

extern "C" {

uint32_t globalSerialNumber = 0;
PaddingInfo PixmapWidthPaddingInfo[33] = {};

void *Xcalloc(long size)
{
    return size > 0 ? calloc(1, size_t(size)) : nullptr;
}

PixmapRecord *AllocatePixmap(ScreenRecord *, int64_t)
{
    return nullptr;
}

PixmapRecord *GetScratchPixmapHeader(ScreenRecord *, int, int, int, int, int, void *)
{
    return nullptr;
}

void FreeScratchPixmapHeader(PixmapRecord *) {}

RegionRecord *NotClippedByChildren(WindowRecord *)
{
    return nullptr;
}

// For the region arithmetic linked in.
void *Xrealloc(void *p, long size)
{
    return size > 0 ? realloc(p, size_t(size)) : nullptr;
}

[[noreturn]] void FatalError(const char *, ...)
{
    abort();
}

// The window layer's protocol-core names: no windows exist here.
ScreenInfo screenInfo = {};
WindowRecord **WindowTable = nullptr;
WindowRecord *FindWindowWithOptional(WindowRecord *pWin)
{
    return pWin->parent;
}
void SetWinSize(WindowRecord *) {}
void SetBorderSize(WindowRecord *) {}
void ResizeChildrenWinSize(WindowRecord *, int, int, int, int) {}
void GravityTranslate(int x, int y, int, int, int, int, unsigned int, int *destx, int *desty)
{
    *destx = x;
    *desty = y;
}
WindowRecord *MoveWindowInStack(WindowRecord *pWin, WindowRecord *)
{
    return pWin;
}
void SendVisibilityNotify(WindowRecord *) {}
int TraverseTree(WindowRecord *, int (*)(WindowRecord *, void *), void *)
{
    return 0;
}
int UnmapWindow(WindowRecord *, int)
{
    return 0;
}
void WindowsRestructured(void) {}
void miPaintWindow(WindowRecord *, RegionRecord *, int) {}
int miShapedWindowIn(ScreenRecord *, RegionRecord *, RegionRecord *, BoxRecord *, int, int)
{
    return 0;
}

void *XdlSymbol(LoaderHandle *, const char *)
{
    return nullptr;
}

int GetGlyphs(FontPtr, unsigned long, unsigned char *, FontEncoding, unsigned long *count, CharInfoPtr *)
{
    *count = 0;
    return 0;
}

void QueryGlyphExtents(FontPtr, CharInfoPtr *, unsigned long, ExtentInfoRec *info)
{
    *info = {};
}

RegionRecord *miHandleExposures(DrawableHeader *, DrawableHeader *, GCRecord *, int, int, int, int, int, int,
                                unsigned long)
{
    return nullptr;
}

void miZeroLine(DrawableHeader *, GCRecord *, int, int, xPoint *) {}
void miZeroDashLine(DrawableHeader *, GCRecord *, int, int, xPoint *) {}
void miWideLine(DrawableHeader *, GCRecord *, int, int, xPoint *) {}
void miWideDash(DrawableHeader *, GCRecord *, int, int, xPoint *) {}
void miPolySegment(DrawableHeader *, GCRecord *, int, xSegment *) {}
void miPolyRectangle(DrawableHeader *, GCRecord *, int, xRectangle *) {}
void miPolyArc(DrawableHeader *, GCRecord *, int, xArc *) {}
void miZeroPolyArc(DrawableHeader *, GCRecord *, int, xArc *) {}
void miFillPolygon(DrawableHeader *, GCRecord *, int, int, int, xPoint *) {}
void miPolyFillArc(DrawableHeader *, GCRecord *, int, xArc *) {}
void miPolyGlyphBlt(DrawableHeader *, GCRecord *, int, int, unsigned int, CharInfoPtr *, void *) {}
void miStepDash(int, int *, unsigned char *, int, int *) {}

int miPolyText8(DrawableHeader *, GCRecord *, int x, int, int, char *)
{
    return x;
}

int miPolyText16(DrawableHeader *, GCRecord *, int x, int, int, unsigned short *)
{
    return x;
}

void miImageText8(DrawableHeader *, GCRecord *, int, int, int, char *) {}
void miImageText16(DrawableHeader *, GCRecord *, int, int, int, unsigned short *) {}

// The screen layer needs the server; without it no screen is set up.
int pgcScreenInitSetup(ScreenRecord *, uint32_t, int, int, DrawOpsRec *(*)(DrawableHeader *), int)
{
    return FALSE;
}

void pgcAddRootProperties(WindowRecord *) {}

} // extern "C"
