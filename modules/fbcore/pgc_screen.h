// What the screen layer's files share: the set-up's helpers for visuals,
// colormaps, saving and banking.
#pragma once

#include "pgc_internal.h"
#include "vantor/colormap.h"
#include "vantor/dfb.h"

extern "C" {

extern int pgcGeneration;

// One colormap group per layer of pixels.
struct CmapGroupRec {
    HWCmapRec *ringHead; // the hardware colormap an install takes next
    int32_t layer;       // 1 overlay
    int32_t hwEntries;   // CLUT entries of its hardware colormap; 0 no loadable table
    int32_t colorModel;  // 0 GRAY, 1 INDEXED, 2 DIRECT
    int32_t numVids;
    uint32_t *vids;
};

struct HWCmapRec {
    HWCmapRec *next;
    HWCmapRec *prev;
    ColormapRecord *installed;
    int32_t group;
    int32_t base;
    int8_t displayID[2];
};

struct ClutEntry {
    uint16_t red, blue, green;
    uint8_t flags; // bit 0 dirty
};

int pgcScreenInitFinish(ScreenRecord *pScreen);
int pgcCloseScreen(int index, ScreenRecord *pScreen);
int pgcCreateScreenResources(ScreenRecord *pScreen);
void pgcQueryBestSize(int sizeClass, uint16_t *width, uint16_t *height, ScreenRecord *pScreen);
int pgcRealizeFont(ScreenRecord *pScreen, FontRecord *pFont);
int pgcUnrealizeFont(ScreenRecord *pScreen, FontRecord *pFont);

int pgcInitVisuals(ScreenRecord *pScreen, int defaultClass, int *rootDepth, VisualRecord **visuals,
                   DepthRecord **depths, int *numVisuals, int *numDepths, uint32_t *rootVisual);
CmapGroupRec *pgcAddCmapGroup(ScreenRecord *pScreen, int layer, int hwEntries, int colorModel, int count,
                              VisualRecord *visuals);
int pgcAddHWCmap(ScreenRecord *pScreen, CmapGroupRec *group, int base, int displayID);
CmapGroupRec *pgcFindCmapGroup(ScreenRecord *pScreen, uint32_t vid);

int pgcCreateColormap(ColormapRecord *pmap);
void pgcDestroyColormap(ColormapRecord *pmap);
void pgcInstallColormap(ColormapRecord *pmap);
void pgcUninstallColormap(ColormapRecord *pmap);
int pgcListInstalledColormaps(ScreenRecord *pScreen, XID *ids);
void pgcStoreColors(ColormapRecord *pmap, int count, xColorItem *defs);
void pgcResolveColor(uint16_t *red, uint16_t *green, uint16_t *blue, VisualRecord *pVisual);
int pgcCreateDefColormap(ScreenRecord *pScreen);
void pgcUpdateCLUT(ScreenRecord *pScreen);
int pgcBlankCLUT(ScreenRecord *pScreen);

int pgcBlankScreen(ScreenRecord *pScreen, int on);
int pgcScreenSave(ScreenRecord *pScreen);
void pgcScreenRestore(ScreenRecord *pScreen);
// Cancels the pending power steps of the screen.
void pgcSaverClose(ScreenRecord *pScreen);


int pgcDCInitialize(ScreenRecord *pScreen);
void pgcInitLogo(ScreenRecord *pScreen);
void pgcRootWindowProperties(WindowRecord *pRoot);

} // extern "C"
