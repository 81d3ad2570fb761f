// The per-screen cache of scratch GCs and the default stipple. The table has
// nine entries: entry 0 for depth 1, then one per allowed depth of the
// screen as far as the table reaches; bit i + 1 of the in-use mask is set
// while entry i is handed out. Scratch GCs are reset, not re-created, on
// each use; a new one is made only when every matching entry is in use.
#include "vantor/gc.h"
#include "vantor/pixmap.h"
#include "vantor/screen.h"

namespace {

uint32_t inUseBit(int entry)
{
    return 1u << (entry + 1);
}

void resetScratchGC(GCRecord *pGC)
{
    pGC->alu = GXcopy;
    pGC->planemask = ~0u;
    pGC->serialNumber = 0;
    pGC->fgPixel = 0;
    pGC->bgPixel = 1;
    pGC->lineWidth = 0;
    pGC->lineStyle = LineSolid;
    pGC->capStyle = CapButt;
    pGC->joinStyle = JoinMiter;
    pGC->fillStyle = FillSolid;
    pGC->fillRule = EvenOddRule;
    pGC->arcMode = ArcChord;
    pGC->patOrg.x = 0;
    pGC->patOrg.y = 0;
    pGC->subWindowMode = ClipByChildren;
    pGC->graphicsExposures = FALSE;
    pGC->clipOrg.x = 0;
    pGC->clipOrg.y = 0;
    if (pGC->clientClipType != CT_NONE)
        (*pGC->funcs->ChangeClip)(pGC, CT_NONE, nullptr, 0);
    pGC->stateChanges = GCAllBits;
}

void freeTable(ScreenRecord *pScreen)
{
    for (GCRecord *&entry : pScreen->scratchGCs) {
        if (entry)
            FreeGC(entry, 0);
        entry = nullptr;
    }
    pScreen->scratchGCFlags = ~0u;
}

} // namespace

extern "C" {

int CreateGCperDepth(int screenNum)
{
    ScreenRecord *pScreen = screenInfo.screens[screenNum];
    for (GCRecord *&entry : pScreen->scratchGCs)
        entry = nullptr;
    pScreen->scratchGCFlags = 0;
    GCRecord *pGC = CreateScratchGC(pScreen, 1);
    if (!pGC) {
        freeTable(pScreen);
        return FALSE;
    }
    pGC->graphicsExposures = FALSE;
    pScreen->scratchGCs[0] = pGC;
    // Depths beyond the table get no cached GC; GetScratchGC makes one then.
    for (int i = 0; i < pScreen->numDepths && i + 1 < MAX_SCRATCH_GCS; i++) {
        pGC = CreateScratchGC(pScreen, pScreen->allowedDepths[i].depth);
        if (!pGC) {
            freeTable(pScreen);
            return FALSE;
        }
        pGC->graphicsExposures = FALSE;
        pScreen->scratchGCs[i + 1] = pGC;
    }
    return TRUE;
}

void FreeGCperDepth(int screenNum)
{
    freeTable(screenInfo.screens[screenNum]);
}

GCRecord *GetScratchGC(unsigned int depth, ScreenRecord *pScreen)
{
    for (int i = 0; i < MAX_SCRATCH_GCS; i++) {
        GCRecord *pGC = pScreen->scratchGCs[i];
        if (!pGC || pGC->depth != depth || (pScreen->scratchGCFlags & inUseBit(i)))
            continue;
        pScreen->scratchGCFlags |= inUseBit(i);
        resetScratchGC(pGC);
        return pGC;
    }
    GCRecord *pGC = CreateScratchGC(pScreen, depth);
    if (pGC)
        pGC->graphicsExposures = FALSE;
    return pGC;
}

void FreeScratchGC(GCRecord *pGC)
{
    ScreenRecord *pScreen = pGC->pScreen;
    for (int i = 0; i < MAX_SCRATCH_GCS; i++) {
        if (pScreen->scratchGCs[i] == pGC) {
            pScreen->scratchGCFlags &= ~inUseBit(i);
            return;
        }
    }
    FreeGC(pGC, 0);
}

int CreateDefaultStipple(int screenNum)
{
    ScreenRecord *pScreen = screenInfo.screens[screenNum];
    uint16_t width = 16;
    uint16_t height = 16;
    if (pScreen->QueryBestSize)
        (*pScreen->QueryBestSize)(StippleShape, &width, &height, pScreen);
    PixmapRecord *pPixmap = (*pScreen->CreatePixmap)(pScreen, width, height, 1);
    if (!pPixmap)
        return FALSE;
    pScreen->defaultStipple = pPixmap;
    GCRecord *pGC = GetScratchGC(1, pScreen);
    if (!pGC) {
        (*pScreen->DestroyPixmap)(pPixmap);
        pScreen->defaultStipple = nullptr;
        return FALSE;
    }
    const uint32_t values[3] = {GXcopy, 1, FillSolid};
    ChangeGC(pGC, GCFunction | GCForeground | GCFillStyle, values);
    ValidateGC(&pPixmap->drawable, pGC);
    xRectangle rect = {0, 0, width, height};
    (*pGC->ops->PolyFillRect)(&pPixmap->drawable, pGC, 1, &rect);
    FreeScratchGC(pGC);
    return TRUE;
}

void FreeDefaultStipple(int screenNum)
{
    ScreenRecord *pScreen = screenInfo.screens[screenNum];
    if (pScreen->defaultStipple)
        (*pScreen->DestroyPixmap)(pScreen->defaultStipple);
    pScreen->defaultStipple = nullptr;
}

} // extern "C"
