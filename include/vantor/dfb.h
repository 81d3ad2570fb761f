// The dumb frame-buffer layer's screen record: how a frame buffer reached
// through bank windows is divided into banks. Chip drivers read the first
// two fields and writeBase by position (i386 offsets asserted).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vantor/gc.h"
#include "vantor/region.h"
#include "vantor/screen.h"

extern "C" {

enum { DFB_SCHEME_ONE = 0, DFB_SCHEME_SPLIT = 1, DFB_SCHEME_TWO = 2 };
enum { DFB_MAX_BANKS = 256 };

struct DfbScreenRec {
    int32_t *xOffset;        // byte offset of each pixel column within a line
    int32_t *lineOffset;     // byte offset of each line from the start of video memory
    int32_t scheme;          // DFB_SCHEME_*
    int32_t readWindow;      // 0 window A, 1 window B
    int32_t writeWindow;
    uint8_t *readBase;
    uint8_t *writeBase;
    int32_t windowSize;      // bytes
    int32_t firstLine;
    int32_t lastLine;
    uint8_t *firstBank;      // per line
    uint8_t *lastBank;
    uint32_t *bankPosition;  // window position per bank, granules
    uint8_t **bankWriteOrigin;
    uint8_t **bankReadOrigin;
    uint32_t bankCount;
    RegionRecord **bankRegion;
    int32_t packed;
    GCRecord *scratchGC;
    void (*SetWindow)(ScreenRecord *pScreen, int position, int window);
    int (*CloseScreen)(int index, ScreenRecord *pScreen);
    void *GetImage;
    void *GetSpans;
    void *CreateGC;
    void *PaintWindowBackground;
    void *PaintWindowBorder;
    void *CopyWindow;
};
static_assert(offsetof(DfbScreenRec, writeBase) == 24);
static_assert(offsetof(DfbScreenRec, bankCount) == 60);
static_assert(offsetof(DfbScreenRec, SetWindow) == 76);
static_assert(sizeof(DfbScreenRec) == 108);

extern int dfbScreenIndex;

// The banks for frame-buffer pixmap extent width x height; TRUE on success.
int dfbSwitchInit(ScreenRecord *pScreen, int width, int height, int wrap, struct PgcBSFuncsRec *bsFuncs);
void dfbSelectBank(ScreenRecord *pScreen, DfbScreenRec *pDfb, int bank);
int dfbCloseScreen(int index, ScreenRecord *pScreen);

} // extern "C"

inline DfbScreenRec *dfbScreenPriv(ScreenRecord *pScreen)
{
    return static_cast<DfbScreenRec *>(pScreen->devPrivates[dfbScreenIndex].ptr);
}
