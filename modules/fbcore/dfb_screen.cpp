// The default screen initialisation and the dumb frame-buffer layer's
// bank set-up: the banking scheme from the window attributes, the walk
// that divides the frame buffer into banks, the line and column tables,
// and the close that frees them.
#include "pgc_screen.h"

#include "vantor/hwio.h"
#include "vantor/loader.h"
#include "vantor/privates.h"
#include "vantor/xcfg_records.h"

// Sets up a screen whose frame buffer may be reachable through a window smaller than the screen.
// dfbScreenInit picks the route by memory model; dfbSwitchInit reads the window attributes, maps
// the windows and has dfbBuildBanks cut the screen into banks. The finished DfbScreenRec hangs in
// the screen's devPrivates, where dfbCloseScreen finds it, takes it out and frees it.
// dfbSelectBank must run before drawing moves to another bank, since the screen pixmap's address
// fits one bank at a time.
int dfbScreenIndex = -1;

namespace {

using pgc::ddxPriv;

int dfbGCIndex = -1;
// Server generation in which the two private indexes were taken; dfbSwitchInit asks for new ones
// when it differs from serverGeneration.
int dfbGeneration = 0;

// Room the dfb GC layer keeps per GC.
constexpr uint32_t DFB_GC_PRIVATE_SIZE = 16;

// Frees a record in whatever state the bank walk left it: bankCount limits the region loop, and a
// region that could not be made is null and skipped. The windows stay mapped, so unmapWindows has
// to run first, while the bases can still be read.
void freeRecord(DfbScreenRec *d)
{
    if (!d)
        return;
    if (d->bankRegion) {
        for (uint32_t i = 0; i < d->bankCount; i++)
            if (d->bankRegion[i])
                miRegionDestroy(d->bankRegion[i]);
        Xfree(d->bankRegion);
    }
    Xfree(d->xOffset);
    Xfree(d->lineOffset);
    Xfree(d->firstBank);
    Xfree(d->lastBank);
    Xfree(d->bankPosition);
    Xfree(d->bankReadOrigin);
    Xfree(d->bankWriteOrigin);
    Xfree(d);
}

void unmapWindows(DfbScreenRec *d)
{
    if (d->readBase)
        OSsvc(OSSVC_UNMAP, reinterpret_cast<unsigned long>(d->readBase), uint32_t(d->windowSize), 0, 0);
    // With a single window both bases are the same mapping, which must be given back once.
    if (d->writeBase && d->writeBase != d->readBase)
        OSsvc(OSSVC_UNMAP, reinterpret_cast<unsigned long>(d->writeBase), uint32_t(d->windowSize), 0, 0);
}

// The settings of the screen's entry that the base module reads as its
// configuration word, unless a driver gave one.
void fillConfig(ScreenRecord *pScreen)
{
    int n = pScreen->myNum;
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    if (n < 0 || n >= MAXSCREENS || pgcFbLayout[n].config || !ddx->screenConfig)
        return;
    const XcfgScreenRec *cfg = ddx->screenConfig;
    uint32_t config = 0;
    if (cfg->softwareCursor)
        config |= PGC_CONFIG_SOFTWARE_CURSOR;
    if (cfg->energyStar)
        config |= PGC_CONFIG_POWER_SAVING;
    if (cfg->gammaCorrection == 1)
        config |= PGC_CONFIG_GAMMA;
    if (cfg->pixmapCache)
        config |= PGC_CONFIG_OFFSCREEN_PIXMAPS;
    pgcFbLayout[n].config = config;
}

} // namespace

extern "C" {

// Steps 9-11 of the set-up on a record whose windows are chosen: the bank
// walk and the tables. FALSE (with what was built left to freeRecord)
// when the walk would pass the bank arrays or cannot place a cut pixel.
int dfbBuildBanks(ScreenRecord *pScreen, DfbScreenRec *d, int width, int height, uint32_t estimate, int64_t pitch,
                  int64_t fbOffset, int64_t granularity, int pixelFactor)
{
    if (estimate == 0 || estimate > DFB_MAX_BANKS)
        estimate = DFB_MAX_BANKS;
    const int64_t window = d->windowSize;
    // Window size in granularity units, the units of bankPosition: a 64 KB window with 4 KB
    // granularity gives g = 16.
    const int64_t g = window / granularity;
    // The offset must be smaller than the window so that start is positive after the first step
    // below; otherwise the division by pitch would give negative rows and columns.
    if (width <= 0 || height <= 0 || pitch <= 0 || window <= 0 || g <= 0 || fbOffset < 0 || fbOffset >= window) {
        ErrorF("dfbSwitchInit: unusable bank geometry\n");
        return FALSE;
    }
    d->bankPosition = static_cast<uint32_t *>(Xcalloc(estimate * sizeof(uint32_t)));
    d->bankReadOrigin = static_cast<uint8_t **>(Xcalloc(estimate * sizeof(uint8_t *)));
    d->bankWriteOrigin = static_cast<uint8_t **>(Xcalloc(estimate * sizeof(uint8_t *)));
    d->bankRegion = static_cast<RegionRecord **>(Xcalloc(estimate * sizeof(RegionRecord *)));
    if (!d->bankPosition || !d->bankReadOrigin || !d->bankWriteOrigin || !d->bankRegion)
        return FALSE;

    // start is the byte, counted from the first pixel, at which the current window begins, so bank
    // 0 has -fbOffset. position is the window's place in granularity units; px and py are the
    // first pixel the bank owns.
    int64_t start = -fbOffset;
    int64_t position = 0;
    int px = 0, py = 0;
    uint32_t i = 0;
    while (py < height) {
        if (i >= estimate) {
            ErrorF("Couldn't creat banking info\n");
            return FALSE;
        }
        d->bankPosition[i] = uint32_t(position);
        // Subtracting start lets an offset counted from the first pixel be added directly. With
        // start 65536, byte 70000 lands at readBase + 4464, inside the window.
        d->bankReadOrigin[i] = d->readBase - start;
        d->bankWriteOrigin[i] = d->writeBase - start;
        start += window;
        // Finds the first pixel of the next bank. At 8 bits per pixel with pitch and width 640,
        // start 65536 gives y = 102, rem = 256 and x = 256, so two banks share row 102.
        int64_t y = start / pitch;
        int64_t rem = start % pitch;
        int64_t x = rem * 8 / pixelFactor;
        // The boundary fell into the padding right of the visible pixels, so this bank owns the
        // row to its end.
        if (x >= width) {
            x = 0;
            y = y + 1;
        }
        // Past the last row the bank ends at the bottom edge, and py = height then ends the loop.
        if (y >= height) {
            x = 0;
            y = height;
        }
        xRectangle rects[3];
        // At most three rectangles: the rest of the first row, the full rows, the start of the
        // last row. In the 640 example bank 1 gets 384 pixels of row 102, rows 103 to 203, and 512
        // pixels of row 204.
        int n = 0;
        if (px == 0) {
            rects[n++] = { 0, int16_t(py), uint16_t(pScreen->width), uint16_t(y - py) };
        } else {
            rects[n++] = { int16_t(px), int16_t(py), uint16_t(pScreen->width - px), 1 };
            if (y - py - 1 > 0)
                rects[n++] = { 0, int16_t(py + 1), uint16_t(pScreen->width), uint16_t(y - py - 1) };
        }
        if (x != 0)
            rects[n++] = { 0, int16_t(y), uint16_t(x), 1 };
        d->bankRegion[i] = pScreen->RectsToRegion(n, rects, 0);
        d->bankCount = i + 1; // the close frees what exists
        if (!d->bankRegion[i])
            return FALSE;
        position += g;
        // A pixel lies across the boundary, as at 24 bits per pixel: pitch 1920 and start 65536
        // give rem 256, and 2048 bits are 85 pixels with 8 bits over. The next window starts one
        // granularity unit earlier, so that pixel 85 is whole in it.
        if (y < height && rem * 8 / pixelFactor <= width && (rem * 8) % pixelFactor != 0) {
            // With a window of one unit, stepping back would undo the advance and the walk would
            // stand still.
            if (g == 1) {
                ErrorF("Couldn't creat banking info\n");
                return FALSE;
            }
            position -= 1;
            start -= granularity;
        }
        i++;
        px = int(x);
        py = int(y);
    }
    d->bankCount = i;

    // Rounded up to a multiple of 64 plus one entry, so the exclusive right edge has an offset
    // too: width 800 gives 833 entries.
    const int W = ((width + 63) & ~63) + 1;
    d->xOffset = static_cast<int32_t *>(Xalloc(W * sizeof(int32_t)));
    const BoxRecord &last = d->bankRegion[i - 1]->extents;
    const int L = ((last.y2 + 63) & ~63) + 1;
    d->lineOffset = static_cast<int32_t *>(Xalloc(L * sizeof(int32_t)));
    d->firstBank = static_cast<uint8_t *>(Xcalloc(L));
    d->lastBank = static_cast<uint8_t *>(Xcalloc(L));
    if (!d->xOffset || !d->lineOffset || !d->firstBank || !d->lastBank)
        return FALSE;
    for (int c = 0; c < W; c++)
        d->xOffset[c] = int32_t(int64_t(c) * pixelFactor / 8);
    for (int y = 0; y < L; y++)
        d->lineOffset[y] = int32_t(fbOffset + y * pitch);
    d->firstLine = 0;
    d->lastLine = last.y2 - 1;
    // Running down lets the lowest bank write last, and the upward loop below lets the highest.
    // Row 102 of the example ends with firstBank 0 and lastBank 1; equal values mean the row lies
    // in one bank.
    for (int b = int(i) - 1; b >= 0; b--) {
        const BoxRecord &e = d->bankRegion[b]->extents;
        for (int y = e.y1; y < e.y2 && y < L; y++)
            d->firstBank[y] = uint8_t(b);
    }
    for (uint32_t b = 0; b < i; b++) {
        const BoxRecord &e = d->bankRegion[b]->extents;
        for (int y = e.y1; y < e.y2 && y < L; y++)
            d->lastBank[y] = uint8_t(b);
    }
    return TRUE;
}

// Attaches the record to the screen as the last step, so a failure after the record is allocated
// has to release it here; no close procedure knows of it yet.
int dfbSwitchInit(ScreenRecord *pScreen, int width, int height, int wrap, PgcBSFuncsRec *)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    if (dfbGeneration != serverGeneration) {
        dfbScreenIndex = AllocateScreenPrivateIndex();
        if (dfbScreenIndex < 0)
            return FALSE;
        dfbGCIndex = AllocateGCPrivateIndex();
        if (dfbGCIndex < 0)
            return FALSE;
        dfbGeneration = serverGeneration;
    }
    const int n = pScreen->myNum >= 0 && pScreen->myNum < MAXSCREENS ? pScreen->myNum : 0;
    const int64_t pitch = pgcFbLayout[n].pitch;
    const int64_t fbOffset = pgcFbLayout[n].offset;
    const int64_t window = int64_t(ddx->fbInfo[DDX_FB_APERTURE]) * 1024;
    const int64_t granularity = int64_t(ddx->fbInfo[DDX_FB_GRANULARITY]) * 1024;
    const int64_t vram = ddx->board && ddx->board->videoMemory > 0 ? int64_t(ddx->board->videoMemory) * 1024 : 0;
    if (granularity <= 0) {
        ErrorF("dfbSwitchInit: a window granularity of 0 is refused\n");
        return FALSE;
    }
    uint32_t model = ddx->fbInfo[DDX_FB_MEMORY_MODEL];
    int64_t estimate;
    int pixelFactor;
    int packed;
    if (model == 3) {
        // Counts granularity steps in the memory, for model 3 in a quarter of it: 1 MB at 64 KB
        // granularity gives 4.
        estimate = (vram / 4) / granularity;
        pixelFactor = 1;
        packed = 0;
    } else if (model == 4 || model == 6 || model == 7) {
        estimate = (vram - fbOffset) / granularity + 1;
        pixelFactor = ddx->bitsPerPixel;
        packed = 1;
    } else {
        return FALSE;
    }
    // With no board memory known the estimate comes to 1, and the walk then refuses a screen that
    // needs a second bank.
    if (estimate < 1)
        estimate = 1;
    if (pixelFactor <= 0)
        return FALSE;
    if (!AllocateGCPrivate(pScreen, dfbGCIndex, DFB_GC_PRIVATE_SIZE))
        return FALSE;
    auto *d = static_cast<DfbScreenRec *>(Xcalloc(sizeof(DfbScreenRec)));
    if (!d)
        return FALSE;
    d->packed = packed;
    const uint32_t attrA = ddx->fbInfo[DDX_FB_WINDOW_A], attrB = ddx->fbInfo[DDX_FB_WINDOW_B];
    const uint32_t physA = ddx->fbBase, physB = ddx->fbInfo[DDX_FB_WINDOW_B_BASE];
    void *baseA = nullptr, *baseB = nullptr;
    if ((attrA & 1) && window > 0)
        OSsvc(OSSVC_MAP, reinterpret_cast<unsigned long>(&baseA), physA, uint32_t(window), 0);
    if ((attrB & 1) && window > 0)
        OSsvc(OSSVC_MAP, reinterpret_cast<unsigned long>(&baseB), physB, uint32_t(window), 0);
    d->windowSize = int32_t(window);
    d->SetWindow = reinterpret_cast<void (*)(ScreenRecord *, int, int)>(ddx->SetWindow);
    auto *a = static_cast<uint8_t *>(baseA);
    auto *b = static_cast<uint8_t *>(baseB);
    // The two-window test comes before the one-window test, since attrA is 7 in both. Value 7
    // serves reading and writing, 3 is taken for reading and 5 for writing; a split pair must
    // share one physical address.
    if (attrA == 7 && attrB == 7) {
        *d = { .scheme = DFB_SCHEME_TWO, .readWindow = 1, .writeWindow = 0, .readBase = b, .writeBase = a };
    } else if (attrA == 3 && attrB == 5 && physA == physB) {
        *d = { .scheme = DFB_SCHEME_SPLIT, .readWindow = 0, .writeWindow = 1, .readBase = a, .writeBase = b };
    } else if (attrA == 5 && attrB == 3 && physA == physB) {
        *d = { .scheme = DFB_SCHEME_SPLIT, .readWindow = 1, .writeWindow = 0, .readBase = b, .writeBase = a };
    } else if (attrA == 7) {
        *d = { .scheme = DFB_SCHEME_ONE, .readWindow = 0, .writeWindow = 0, .readBase = a, .writeBase = a };
    } else {
        ErrorF("Unsupported banking scheme\n");
        if (baseA)
            OSsvc(OSSVC_UNMAP, reinterpret_cast<unsigned long>(baseA), uint32_t(window), 0, 0);
        if (baseB)
            OSsvc(OSSVC_UNMAP, reinterpret_cast<unsigned long>(baseB), uint32_t(window), 0, 0);
        Xfree(d);
        return FALSE;
    }
    // The assignments above replace the whole record and zero the members they do not name, so
    // these three are stored after them.
    d->packed = packed;
    d->windowSize = int32_t(window);
    d->SetWindow = reinterpret_cast<void (*)(ScreenRecord *, int, int)>(ddx->SetWindow);
    if (!dfbBuildBanks(pScreen, d, width, height, uint32_t(estimate > DFB_MAX_BANKS ? DFB_MAX_BANKS : estimate), pitch,
                       fbOffset, granularity, pixelFactor)) {
        unmapWindows(d);
        freeRecord(d);
        return FALSE;
    }
    const DDXResolutionRec *mode = ddx->resolutions && ddx->curResolution >= 0 && ddx->curResolution < ddx->numResolutions
                                       ? &ddx->resolutions[ddx->curResolution]
                                       : nullptr;
    int visibleHeight = mode ? mode->vDisplay : height;
    if (visibleHeight > d->lastLine + 1)
        visibleHeight = d->lastLine + 1;
    // Just the visible rows count. At 8 bits per pixel with a 64 KB window and no padding, 320x200
    // takes 64000 bytes and stays in bank 0, while 640x480 takes 307200 and is refused.
    if (wrap && visibleHeight > 0 && d->lastBank[visibleHeight - 1] != 0) {
        // The whole-request wrappers for memory-rendered banked screens
        // are not part of this layer yet.
        ErrorF("dfbSwitchInit: the visible screen needs %u banks; banked drawing is not built yet\n", d->bankCount);
        unmapWindows(d);
        freeRecord(d);
        return FALSE;
    }
    pScreen->devPrivates[dfbScreenIndex].ptr = d;
    d->CloseScreen = pScreen->CloseScreen;
    pScreen->CloseScreen = dfbCloseScreen;
    return TRUE;
}

// bank is not checked and must be below bankCount. In the split scheme both windows move together;
// otherwise the write window alone is moved, so in the two-window scheme the read window has to be
// placed separately.
void dfbSelectBank(ScreenRecord *pScreen, DfbScreenRec *d, int bank)
{
    if (d->SetWindow) {
        d->SetWindow(pScreen, int(d->bankPosition[bank]), d->writeWindow);
        if (d->scheme == DFB_SCHEME_SPLIT)
            d->SetWindow(pScreen, int(d->bankPosition[bank]), d->readWindow);
    }
    // The address is biased by the bank's start, so it is valid just for pixels of this bank.
    pgcScreenPriv(pScreen)->screenPixmap.devPrivate.ptr = d->bankWriteOrigin[bank];
}

// The saved procedure goes back into the screen before the record is freed, because the last line
// calls it through pScreen. Without a record the base close runs directly.
int dfbCloseScreen(int index, ScreenRecord *pScreen)
{
    DfbScreenRec *d = dfbScreenPriv(pScreen);
    if (!d)
        return pgcCloseScreen(index, pScreen);
    pScreen->CloseScreen = d->CloseScreen ? d->CloseScreen : pgcCloseScreen;
    if (d->scratchGC)
        FreeGC(d->scratchGC, 0);
    pScreen->devPrivates[dfbScreenIndex].ptr = nullptr;
    unmapWindows(d);
    freeRecord(d);
    return pScreen->CloseScreen(index, pScreen);
}

int dfbScreenInit(int index, ScreenRecord *pScreen, int argc, char **argv)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    if (!ddx)
        return FALSE;
    switch (ddx->fbInfo[DDX_FB_MEMORY_MODEL]) {
    case 3: {
        auto init = reinterpret_cast<int (*)(int, ScreenRecord *, int, char **)>(XdlSymbol(ddx->module, "vga16ScreenInit"));
        return init ? init(index, pScreen, argc, argv) : FALSE;
    }
    case 4:
    case 6:
    case 7:
        // dfbSwitchInit divides by the granularity; refusing 0 here stops before the set-up
        // begins.
        if (ddx->fbInfo[DDX_FB_GRANULARITY] == 0) {
            ErrorF("dfbScreenInit: a window granularity of 0 is refused\n");
            return FALSE;
        }
        fillConfig(pScreen);
        if (!memScreenInitSetup(pScreen))
            return FALSE;
        if (!pgcScreenInitFinish(pScreen)) {
            // The device layer frees only the bare screen after a failure.
            if (pScreen->CloseScreen)
                pScreen->CloseScreen(index, pScreen);
            return FALSE;
        }
        return TRUE;
    default: return FALSE;
    }
}

} // extern "C"
