// The base module's screen layer: the screen private, the set-up that a
// renderer or chip driver runs, the screen resources, the close and three
// small screen procedures.
#include "pgc_screen.h"

#include "vantor/hwio.h"
#include "vantor/loader.h"
#include "vantor/mi.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/xcfg_records.h"

// The -dpi option of the server.
extern "C" int monitorResolution;

// Brings a screen up and down for a renderer or chip driver. Control runs in a fixed order:
// pgcScreenInitSetup builds the screen private, maps the frame buffer and fills the procedure
// slots, pgcScreenInitFinish adds cursor and default colormap, and pgcCreateScreenResources builds
// the pixmap headers that drawing goes through. The private record, kept in the screen's
// devPrivates, carries the state between these steps, and ddxScreenInstance names the one board
// that holds the legacy resources. pgcCloseScreen undoes it all and also serves as the error path
// of the set-up, so it must cope with a half-built screen.
int pgcGeneration = 0;

namespace {

using pgc::ddxPriv;

// Accepts a version only if its low 16 bits are zero and its high half, divided by 100, gives a
// known generation. For example 2130 in the high half gives 21 and passes, while 4000 gives 40 and
// is refused.
bool versionServed(uint32_t version)
{
    if (version & 0xFFFF)
        return false;
    uint32_t generation = (version >> 16) / 100;
    return generation == 21 || generation == 50 || generation == 60;
}

// Private indices belong to a server generation, so they are allocated once for each and shared by
// all screens that are set up within it.
bool allocateIndices()
{
    if (pgcGeneration == serverGeneration)
        return true;
    pgcGeneration = serverGeneration;
    pgcGCIndex = AllocateGCPrivateIndex();
    pgcWindowIndex = AllocateWindowPrivateIndex();
    pgcPixmapIndex = AllocatePixmapPrivateIndex();
    pgcWinDrawOpsIndex = AllocateWindowPrivateIndex();
    pgcPixDrawOpsIndex = AllocatePixmapPrivateIndex();
    pexWindowIndex = AllocateWindowPrivateIndex();
    pgcScreenIndex = AllocateScreenPrivateIndex();
    if (pgcGCIndex < 0 || pgcWindowIndex < 0 || pgcPixmapIndex < 0 || pgcWinDrawOpsIndex < 0 ||
        pgcPixDrawOpsIndex < 0 || pexWindowIndex < 0 || pgcScreenIndex < 0) {
        pgcGeneration = 0; // try again on the next screen
        return false;
    }
    return true;
}

// Returns a pointer into the mode list of ddx, not a copy, or null when the list is absent or the
// index is outside it.
const DDXResolutionRec *currentMode(DDXScreenPrivateRec *ddx)
{
    if (!ddx->resolutions || ddx->curResolution < 0 || ddx->curResolution >= ddx->numResolutions)
        return nullptr;
    return &ddx->resolutions[ddx->curResolution];
}

void uninitRegion(RegionRecord *r)
{
    // Null data means a single rectangle and zero capacity means a shared constant such as
    // miEmptyData, so only a block with capacity is on the heap and may be freed.
    if (r->data && r->data->capacity)
        Xfree(r->data);
    // Leaves nothing to free, so a second call on the same region does no harm.
    r->data = nullptr;
}

// The board gets the shared legacy resources of the machine.
void handOverInstance(ScreenRecord *pScreen)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    // A board that is not in graphics state gets nothing, and one that already holds the instance
    // is left alone, so callers need not check first.
    if (!(ddx->state & DDX_STATE_GRAPHICS) || (ddx->state & DDX_STATE_ACTIVE_INSTANCE))
        return;
    // The old holder is switched off and loses its flag before the new one is switched on; the
    // hook is optional, but the flag is cleared either way.
    if (ddxScreenInstance) {
        if (ddxScreenInstance->SetInstance)
            ddxScreenInstance->SetInstance(nullptr, 0, ddxScreenInstance->pciInstance);
        ddxScreenInstance->state &= ~uint32_t(DDX_STATE_ACTIVE_INSTANCE);
    }
    ddxScreenInstance = ddx;
    if (ddx->SetInstance)
        ddx->SetInstance(pScreen, 1, ddx->pciInstance);
    ddx->state |= DDX_STATE_ACTIVE_INSTANCE;
}

// Searches the visual lists of the depths. A visual found in none of them gets the root depth, so
// the caller needs no error case.
int depthOfVisual(ScreenRecord *pScreen, uint32_t vid)
{
    for (int i = 0; i < pScreen->numDepths; i++)
        for (int k = 0; k < pScreen->allowedDepths[i].numVids; k++)
            if (pScreen->allowedDepths[i].vids[k] == vid)
                return pScreen->allowedDepths[i].depth;
    return pScreen->rootDepth;
}

// A pixmap header over the frame buffer for one layer of pixels.
PixmapRecord *makeLayer(ScreenRecord *pScreen, int depth, uint8_t cls)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    PixmapRecord &fbPix = priv->screenPixmap;
    // A size of 0 by 0 asks for no pixel storage; the real size, pitch and address are copied from
    // the frame buffer pixmap below, so all layers describe the same memory.
    PixmapRecord *layer = pScreen->CreatePixmap(pScreen, 0, 0, depth);
    if (!layer)
        return nullptr;
    layer->drawable.depth = uint8_t(depth);
    layer->drawable.bitsPerPixel = fbPix.drawable.bitsPerPixel;
    layer->drawable.id = 0;
    layer->drawable.width = fbPix.drawable.width;
    layer->drawable.height = fbPix.drawable.height;
    layer->devKind = fbPix.devKind;
    layer->drawable.drawableClass = cls;
    // Without a mapping the layer has no address, and clearLayer takes the null as a sign to skip
    // it.
    layer->devPrivate.ptr = (cls & PGC_PIX_IN_MEMORY) ? fbPix.devPrivate.ptr : nullptr;
    // Comes last, so the drawing operations are chosen from the finished header with its final
    // depth and class.
    layer->devPrivates[pgcPixDrawOpsIndex].ptr = priv->ValidateDrawable(&layer->drawable);
    return layer;
}

// Clearing is best effort: with no address or no scratch GC it returns quietly, and the caller is
// not told.
void clearLayer(ScreenRecord *pScreen, PixmapRecord *layer, uint32_t pixel)
{
    if (!layer->devPrivate.ptr)
        return;
    GCRecord *gc = CreateScratchGC(pScreen, layer->drawable.depth);
    if (!gc)
        return;
    ChangeGC(gc, GCForeground, &pixel);
    // The GC must be validated after the colour change and before its ops are used, because
    // validation fits the ops to this drawable.
    ValidateGC(&layer->drawable, gc);
    // Covers the visible screen only; any part of the frame buffer beyond it keeps its contents.
    xRectangle r = { 0, 0, uint16_t(pScreen->width), uint16_t(pScreen->height) };
    gc->ops->PolyFillRect(&layer->drawable, gc, 1, &r);
    FreeScratchGC(gc);
}

// Must run after miScreenInit, which puts mi procedures into some of the same slots and would
// overwrite these.
void fillSlots(ScreenRecord *s)
{
    s->CloseScreen = pgcCloseScreen;
    s->QueryBestSize = pgcQueryBestSize;
    s->SaveScreen = pgcBlankScreen;
    s->GetImage = pgcGetImage;
    s->GetSpans = pgcGetSpans;
    s->CreateWindow = pgcCreateWindow;
    s->DestroyWindow = pgcDestroyWindow;
    s->PositionWindow = pgcPositionWindow;
    s->ChangeWindowAttributes = pgcChangeWindowAttributes;
    s->RealizeWindow = pgcMapWindow;
    s->UnrealizeWindow = pgcUnmapWindow;
    s->ValidateTree = pgcValidateTree;
    s->PostValidateTree = pgcPostValidateTree;
    s->PaintWindowBackground = pgcPaintWindow;
    s->PaintWindowBorder = pgcPaintWindow;
    s->CopyWindow = pgcCopyWindow;
    s->MarkOverlappedWindows = pgcMarkOverlappedWindows;
    s->MoveWindow = pgcMoveWindow;
    s->ResizeWindow = pgcSlideAndSizeWindow;
    s->GetLayerWindow = pgcGetLayerWindow;
    s->MarkUnrealizedWindow = pgcMarkUnrealizedWindow;
    s->MarkWindow = pgcMarkWindow;
    s->HandleExposures = pgcHandleExposures;
    s->ChangeBorderWidth = pgcChangeBorderWidth;
    s->CreatePixmap = pgcCreatePixmap;
    s->DestroyPixmap = pgcDestroyPixmap;
    s->RealizeFont = pgcRealizeFont;
    s->UnrealizeFont = pgcUnrealizeFont;
    s->CreateGC = pgcCreateGC;
    s->CreateColormap = pgcCreateColormap;
    s->DestroyColormap = pgcDestroyColormap;
    s->InstallColormap = pgcInstallColormap;
    s->UninstallColormap = pgcUninstallColormap;
    s->ListInstalledColormaps = pgcListInstalledColormaps;
    s->StoreColors = pgcStoreColors;
    s->ResolveColor = pgcResolveColor;
    s->BitmapToRegion = pgcBitmapToRegion;
    s->CreateScreenResources = pgcCreateScreenResources;
    s->ModifyPixmapHeader = pgcModifyPixmapHeader;
}

// Frees everything the set-up hung on the record, and the record.
void freeRecord(ScreenRecord *pScreen, PgcScreenRec *priv)
{
    // A null record means the set-up never got as far as allocating one.
    if (!priv)
        return;
    for (uint16_t *&ramp : priv->gammaRamp) {
        Xfree(ramp);
        ramp = nullptr;
    }
    Xfree(priv->clut);
    Xfree(priv->hwCmaps);
    if (priv->cmapGroups) {
        for (int i = 0; i < priv->numCmapGroups; i++)
            Xfree(priv->cmapGroups[i].vids);
        Xfree(priv->cmapGroups);
    }
    if (priv->layerCount) {
        for (RegionRecord *arr : priv->layerClip) {
            if (!arr)
                continue;
            for (int i = 0; i < priv->layerCount; i++)
                uninitRegion(&arr[i]);
            Xfree(arr);
        }
    }
    uninitRegion(&priv->rootClipPair[0]);
    uninitRegion(&priv->rootClipPair[1]);
    // The depth and visual arrays hang on the screen, not on the private. numDepths bounds this
    // loop, so it may be zeroed only afterwards.
    for (int i = 0; i < pScreen->numDepths; i++)
        Xfree(pScreen->allowedDepths[i].vids);
    Xfree(pScreen->allowedDepths);
    Xfree(pScreen->visuals);
    pScreen->allowedDepths = nullptr;
    pScreen->visuals = nullptr;
    pScreen->numDepths = 0;
    pScreen->numVisuals = 0;
    for (PixmapRecord *&p : priv->layerPixmap) {
        // The frame buffer pixmap is a member of the private record and not a heap block of its
        // own, so it must never be passed to Xfree here.
        if (p && p != &priv->screenPixmap)
            Xfree(p);
        p = nullptr;
    }
    // One block holds both the slots and the private areas they point to, as
    // pgcCreateScreenResources laid it out, so a single free is enough.
    Xfree(priv->screenPixmap.devPrivates);
    Xfree(priv);
}

} // namespace

extern "C" {

// Undoes a set-up that failed after the screen record was made.
static int failSetup(ScreenRecord *pScreen)
{
    pgcCloseScreen(pScreen->myNum, pScreen);
    return FALSE;
}

// First step of bringing up a screen. Early failures return before anything hangs on the screen;
// once the record and the mapping exist, failures go through failSetup, which frees them again.
int pgcScreenInitSetup(ScreenRecord *pScreen, uint32_t version, int width, int height,
                       DrawOpsRec *(*validateDrawable)(DrawableHeader *), int flags)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    if (!ddx || !versionServed(version))
        return FALSE;
    const DDXResolutionRec *mode = currentMode(ddx);
    // The size must fit the 16-bit width and height of the pixmap header.
    if (!mode || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return FALSE;
    if (!allocateIndices())
        return FALSE;
    if (!AllocateGCPrivate(pScreen, pgcGCIndex, sizeof(PgcGCRec)) ||
        !AllocateWindowPrivate(pScreen, pgcWindowIndex, sizeof(PgcWindowRec)) ||
        !AllocatePixmapPrivate(pScreen, pgcPixmapIndex, sizeof(PgcPixmapRec)) ||
        !AllocateWindowPrivate(pScreen, pgcWinDrawOpsIndex, 0) || !AllocatePixmapPrivate(pScreen, pgcPixDrawOpsIndex, 0) ||
        !AllocateWindowPrivate(pScreen, pexWindowIndex, 0))
        return FALSE;

    auto *priv = static_cast<PgcScreenRec *>(Xcalloc(sizeof(PgcScreenRec)));
    if (!priv)
        return FALSE;
    // Stored this early because the helpers called below, and the close on failure, are handed
    // only the screen and need to find the record.
    pScreen->devPrivates[pgcScreenIndex].ptr = priv;
    // A screen number out of range uses entry 0. pgcCloseScreen picks its entry in the same way,
    // so the offset it subtracts is the one added here.
    const int n = pScreen->myNum >= 0 && pScreen->myNum < MAXSCREENS ? pScreen->myNum : 0;
    const PgcFbLayoutRec &layout = pgcFbLayout[n];
    // Video memory is counted in KB. Zero, also used when there is no board, means that nothing is
    // mapped and the pixmap has no address.
    uint32_t fbKB = ddx->board && ddx->board->videoMemory > 0 ? uint32_t(ddx->board->videoMemory) : 0;

    PixmapRecord &fbPix = priv->screenPixmap;
    fbPix.drawable.type = DRAWABLE_PIXMAP;
    // The depth of this header is the full pixel size; the layer pixmaps made later carry the
    // depths of the visuals.
    fbPix.drawable.depth = uint8_t(ddx->bitsPerPixel);
    fbPix.drawable.bitsPerPixel = uint8_t(ddx->bitsPerPixel);
    fbPix.drawable.width = uint16_t(width);
    fbPix.drawable.height = uint16_t(height);
    fbPix.drawable.pScreen = pScreen;
    fbPix.drawable.serialNumber = NextSerialNumber();
    fbPix.refcnt = 1;
    fbPix.devKind = layout.pitch;
    fbPix.drawable.drawableClass = PGC_PIX_IN_FB | PGC_PIX_NEVER_MOVED;
    if (fbKB) {
        void *mapped = nullptr;
        // The pixmap must lie inside what is mapped.
        uint64_t need = uint64_t(layout.offset) + uint64_t(layout.pitch) * uint64_t(height);
        // The sum is done in 64 bits so that it cannot wrap. A pitch of 8192 with 1200 rows at
        // offset 0 needs 9830400 bytes, so at least 9600 KB of video memory.
        if (layout.pitch <= 0 || need > uint64_t(fbKB) * 1024 ||
            !OSsvc(OSSVC_MAP, reinterpret_cast<unsigned long>(&mapped), ddx->fbBase, fbKB * 1024, 0) || !mapped) {
            ErrorF("pgcScreenInitSetup: the frame buffer cannot be mapped\n");
            // The record is freed directly instead of through failSetup, since nothing else hangs
            // on it yet; the slot is cleared so that no dangling pointer stays behind.
            pScreen->devPrivates[pgcScreenIndex].ptr = nullptr;
            Xfree(priv);
            return FALSE;
        }
        // Set only once the mapping has succeeded. Layer creation and the unmapping at close both
        // rely on this bit.
        fbPix.drawable.drawableClass |= PGC_PIX_IN_MEMORY;
        fbPix.devPrivate.ptr = static_cast<uint8_t *>(mapped) + layout.offset;
    }
    priv->version = version;
    priv->ValidateDrawable = validateDrawable;
    priv->overlay = ddx->visual && ddx->visual->overlaySize ? 1 : 0;
    pScreen->devPrivate = priv;
    // Emptied before the first possible failSetup, because freeRecord walks and frees these
    // arrays.
    pScreen->allowedDepths = nullptr;
    pScreen->visuals = nullptr;
    pScreen->numDepths = 0;
    pScreen->numVisuals = 0;

    int rootDepth = 0, numVisuals = 0, numDepths = 0;
    VisualRecord *visuals = nullptr;
    DepthRecord *depths = nullptr;
    uint32_t rootVisual = 0;
    int defClass = ddx->screenConfig ? ddx->screenConfig->visualClass : -1;
    if (!pgcInitVisuals(pScreen, defClass, &rootDepth, &visuals, &depths, &numVisuals, &numDepths, &rootVisual))
        return failSetup(pScreen);
    priv->width = width;
    priv->height = height;
    priv->flags = uint8_t(flags & PGC_SCREEN_SOFTWARE);

    int dpi = monitorResolution ? monitorResolution : 75;
    // The screen takes the size of the mode, not of the frame buffer: a 1600 by 1200 mode in a
    // 2048 by 2048 buffer gives a 1600 by 1200 screen.
    if (!miScreenInit(pScreen, priv, mode->hDisplay, mode->vDisplay, dpi, dpi, 0, rootDepth, numDepths, depths,
                      rootVisual, numVisuals, visuals, nullptr)) {
        // The arrays are still held only by local variables here, so they are hung on the screen
        // for the close to free them.
        pScreen->allowedDepths = depths;
        pScreen->numDepths = int16_t(numDepths);
        pScreen->visuals = visuals;
        pScreen->numVisuals = int16_t(numVisuals);
        pScreen->devPrivate = priv;
        return failSetup(pScreen);
    }
    // If miScreenInit left a block of its own in this field, it is freed and the private record
    // put back.
    if (pScreen->devPrivate != priv) {
        if (pScreen->devPrivate)
            Xfree(pScreen->devPrivate);
        pScreen->devPrivate = priv;
    }
    if (priv->overlay) {
        pScreen->backingStoreSupport = 0;
        pScreen->saveUnderSupport = 0;
    }
    pScreen->minInstalledColormaps = 1;
    // A screen must offer at least one installable colormap, even if no hardware colormap was
    // registered.
    pScreen->maxInstalledColormaps = int16_t(priv->numHWCmaps > 0 ? priv->numHWCmaps : 1);
    pScreen->defaultColormap = FakeClientID(0);
    pScreen->whitePixel = 0;
    pScreen->blackPixel = 0;
    fillSlots(pScreen);

    BoxRecord screenBox = { 0, 0, int16_t(mode->hDisplay), int16_t(mode->vDisplay) };
    priv->layerCount = 0;
    if (priv->overlay) {
        for (RegionRecord *&arr : priv->layerClip) {
            arr = static_cast<RegionRecord *>(Xcalloc(2 * sizeof(RegionRecord)));
            if (!arr)
                return failSetup(pScreen);
            for (int i = 0; i < 2; i++) {
                // These regions start empty, which takes the shared empty data as well as empty
                // extents; null data would make them a rectangle.
                arr[i].extents = miEmptyBox;
                arr[i].data = &miEmptyData;
            }
        }
        priv->layerCount = 2;
    }
    // Extents with null data are a region of exactly one rectangle, here the whole visible screen.
    for (RegionRecord &r : priv->rootClipPair) {
        r.extents = screenBox;
        r.data = nullptr;
    }
    // Sizes in millimetres from the configuration replace those worked out from the resolution,
    // but an explicit -dpi option wins over them.
    if (!monitorResolution && ddx->screenConfig && ddx->screenConfig->screenWidth > 0 &&
        ddx->screenConfig->screenHeight > 0) {
        pScreen->mmWidth = int16_t(ddx->screenConfig->screenWidth);
        pScreen->mmHeight = int16_t(ddx->screenConfig->screenHeight);
    }
    // From here on pgcCloseScreen also returns the board to text, and handOverInstance accepts it,
    // since both test this bit.
    ddx->state |= DDX_STATE_GRAPHICS;
    priv->numPools = 0;
    if (!pgcOffScreenAddPool(pScreen, 0, 0, width, height, mode->hDisplay, mode->vDisplay))
        return failSetup(pScreen);
    if (ddx->SetGraphics)
        ddx->SetGraphics(pScreen, const_cast<DDXResolutionRec *>(mode));
    if (ddx->SetOrigin)
        ddx->SetOrigin(pScreen, ddx->viewport.left, ddx->viewport.top);
    pgcUpdateCLUT(pScreen);
    return TRUE;
}

// Second step, after a successful set-up. Unlike the set-up it frees nothing when it returns
// FALSE; the screen private stays in place.
int pgcScreenInitFinish(ScreenRecord *pScreen)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    // Both hooks start as null and stay so on a board without video memory, where dfbSwitchInit is
    // not called.
    priv->bsFuncs.SaveAreas = nullptr;
    priv->bsFuncs.RestoreAreas = nullptr;
    if (ddx->board && ddx->board->videoMemory > 0 &&
        !dfbSwitchInit(pScreen, priv->screenPixmap.drawable.width, priv->screenPixmap.drawable.height,
                       priv->flags & PGC_SCREEN_SOFTWARE, &priv->bsFuncs))
        return FALSE;
    // Another board already holds the legacy instance, so this is a further head. The multihead
    // entry points are looked up by name at run time, and both must be found before either is
    // called.
    if (ddxScreenInstance && ddxScreenInstance != ddx) {
        void *setup = XdlSymbol(nullptr, "mheadScreenInitSetup");
        void *finish = setup ? XdlSymbol(nullptr, "mheadScreenInitFinish") : nullptr;
        if (!setup || !finish) {
            ErrorF("No Multihead support installed\n");
            return FALSE;
        }
        reinterpret_cast<int (*)(ScreenRecord *, PgcBSFuncsRec *)>(setup)(pScreen, &priv->bsFuncs);
        // The mask test binds tighter than the or: the software cursor is used if the
        // configuration asks for it or if the driver has no cursor hook.
        if (pgc::screenConfig(pScreen) & PGC_CONFIG_SOFTWARE_CURSOR || !ddx->DCInitialize)
            pgcDCInitialize(pScreen);
        else
            reinterpret_cast<int (*)(ScreenRecord *)>(ddx->DCInitialize)(pScreen);
        reinterpret_cast<int (*)(ScreenRecord *)>(finish)(pScreen);
    } else {
        miInitializeBackingStore(pScreen, nullptr);
        if (pgc::screenConfig(pScreen) & PGC_CONFIG_SOFTWARE_CURSOR || !ddx->DCInitialize)
            pgcDCInitialize(pScreen);
        else
            reinterpret_cast<int (*)(ScreenRecord *)>(ddx->DCInitialize)(pScreen);
    }
    if (!pgcCreateDefColormap(pScreen))
        return FALSE;
    pgcInitLogo(pScreen);
    return TRUE;
}

// Builds what drawing needs once the private sizes are final. The null checks on devPrivates and
// on the first layer keep a repeated call from allocating again.
int pgcCreateScreenResources(ScreenRecord *pScreen)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    handOverInstance(pScreen);
    PixmapRecord &fbPix = priv->screenPixmap;
    if (!fbPix.devPrivates) {
        // The test keeps the unsigned subtraction from wrapping when no private space was asked
        // for.
        uint32_t size = pScreen->totalPixmapSize > sizeof(PixmapRecord) ? pScreen->totalPixmapSize - sizeof(PixmapRecord)
                                                                        : 0;
        auto *block = static_cast<uint8_t *>(Xcalloc(size ? size : sizeof(DevUnion)));
        if (!block)
            return FALSE;
        fbPix.devPrivates = reinterpret_cast<DevUnion *>(block);
        // The slots come first and the areas follow. With three privates of sizes 0, 40 and 0 and
        // slots of 8 bytes, the areas start at byte 24 and only slot 1 points there; the others
        // stay null for their owners to fill.
        uint8_t *area = block + pScreen->pixmapPrivateCount * sizeof(DevUnion);
        for (int i = 0; i < pScreen->pixmapPrivateCount; i++) {
            uint32_t sz = pScreen->pixmapPrivateSizes[i];
            if (sz) {
                fbPix.devPrivates[i].ptr = area;
                area += sz;
            }
        }
    }
    // Needs the slots allocated above, and lies outside the check so that each call refreshes the
    // operations.
    fbPix.devPrivates[pgcPixDrawOpsIndex].ptr = priv->ValidateDrawable(&fbPix.drawable);

    // Layer depths: on an overlay screen from the first visual of the first
    // overlay and the first main-layer group; else the root depth.
    int imageDepth = pScreen->rootDepth, overlayDepth = 0;
    bool rootInImage = true;
    if (priv->overlay) {
        const CmapGroupRec *ov = nullptr, *main = nullptr;
        for (int g = 0; g < priv->numCmapGroups; g++) {
            const CmapGroupRec &grp = priv->cmapGroups[g];
            if (grp.layer == 1 && !ov && grp.numVids)
                ov = &grp;
            if (grp.layer != 1 && !main && grp.numVids)
                main = &grp;
        }
        // Zero records that no overlay visual was found, and then no overlay pixmap is made. An
        // 8-bit overlay over a 24-bit main group gives 8 here and 24 for the image.
        overlayDepth = ov ? depthOfVisual(pScreen, ov->vids[0]) : 0;
        imageDepth = main ? depthOfVisual(pScreen, main->vids[0]) : pScreen->rootDepth;
        rootInImage = main && pScreen->rootVisual == main->vids[0];
    }
    const uint8_t bitsClass = fbPix.drawable.drawableClass & PGC_PIX_IN_MEMORY;
    // Layer 0 is made last, so a filled slot 0 tells that the layers are complete.
    if (!priv->layerPixmap[0]) {
        if (priv->overlay && overlayDepth) {
            priv->layerPixmap[1] = makeLayer(pScreen, overlayDepth, uint8_t(0x2a | bitsClass));
            if (!priv->layerPixmap[1])
                return FALSE;
        }
        // Without an overlay the single layer simply takes over the class of the frame buffer
        // pixmap.
        priv->layerPixmap[0] =
            makeLayer(pScreen, imageDepth, priv->overlay ? uint8_t(0x4a | bitsClass) : fbPix.drawable.drawableClass);
        if (!priv->layerPixmap[0])
            return FALSE;
    }

    // Clear the visible screen: the overlay to its transparent pixel (or
    // black when the root lies in it), the image layer to black.
    if (priv->layerPixmap[1]) {
        uint32_t pixel = rootInImage && ddx->visual ? uint32_t(ddx->visual->transparentPixel) : pScreen->blackPixel;
        clearLayer(pScreen, priv->layerPixmap[1], pixel);
    }
    // When the root lies in the overlay, the image layer is left as it is.
    if (!priv->layerPixmap[1] || rootInImage)
        clearLayer(pScreen, priv->layerPixmap[0], pScreen->blackPixel);
    return TRUE;
}

// Called through the screen's slot and by failSetup. Each part checks for what it undoes, so a
// missing driver record or screen private is accepted.
int pgcCloseScreen(int, ScreenRecord *pScreen)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    // Pending power steps are cancelled first, so that none of them fires on a screen that is
    // going away.
    pgcSaverClose(pScreen);
    if (ddx && (ddx->state & DDX_STATE_GRAPHICS)) {
        // Takes the legacy resources back if another board holds them, so that SetText runs while
        // this board owns them.
        handOverInstance(pScreen);
        if (ddx->SetText)
            ddx->SetText(pScreen);
        if (ddx->SetInstance) {
            ddx->SetInstance(nullptr, 0, ddx->pciInstance);
            ddx->SetInstance(nullptr, -1, 0);
        }
        ddx->state &= ~uint32_t(DDX_STATE_GRAPHICS);
        // Clearing the pointer keeps a later handOverInstance from calling into a board that has
        // been closed.
        if (ddxScreenInstance == ddx) {
            ddx->state &= ~uint32_t(DDX_STATE_ACTIVE_INSTANCE);
            ddxScreenInstance = nullptr;
        }
    }
    if (!priv)
        return TRUE;
    // Repeats the conditions under which the set-up mapped memory. The layout offset was added to
    // the mapped address there, so it is subtracted here to get the base back.
    if (ddx && (priv->screenPixmap.drawable.drawableClass & PGC_PIX_IN_MEMORY) && priv->screenPixmap.devPrivate.ptr &&
        ddx->board && ddx->board->videoMemory > 0) {
        const int n = pScreen->myNum >= 0 && pScreen->myNum < MAXSCREENS ? pScreen->myNum : 0;
        OSsvc(OSSVC_UNMAP,
              reinterpret_cast<unsigned long>(static_cast<uint8_t *>(priv->screenPixmap.devPrivate.ptr) -
                                              pgcFbLayout[n].offset),
              uint32_t(ddx->board->videoMemory) * 1024, 0, 0);
    }
    // Cleanup is handed only the screen and still needs the record, so it must come before
    // freeRecord; the unmapping above reads the record too.
    pgcOffScreenCleanup(pScreen);
    freeRecord(pScreen, priv);
    pScreen->devPrivates[pgcScreenIndex].ptr = nullptr;
    pScreen->devPrivate = nullptr;
    return TRUE;
}

void pgcQueryBestSize(int sizeClass, uint16_t *width, uint16_t *height, ScreenRecord *pScreen)
{
    // Cursors are only clamped, each side by itself: 100 by 20 becomes 64 by 20.
    if (sizeClass == CursorShape) {
        if (*width > 64)
            *width = 64;
        if (*height > 64)
            *height = 64;
        return;
    }
    if (sizeClass != TileShape && sizeClass != StippleShape)
        return;
    // Before the screen resources exist there are no operations to ask, and the general rule at
    // the end applies.
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    DrawOpsRec *ops = priv && priv->screenPixmap.devPrivates
                          ? static_cast<DrawOpsRec *>(priv->screenPixmap.devPrivates[pgcPixDrawOpsIndex].ptr)
                          : nullptr;
    uint32_t natural = ops ? ops->flags & DRAWOPS_PATTERN_MASK : 0;
    if (natural) {
        // The pattern bits give the tile size the operations prefer: 2 means 8 by 8, 4 means 16 by
        // 16, and any other nonzero value 32 by 32. The requested size is then ignored.
        uint16_t size = uint16_t(natural == 2 ? 8 : natural == 4 ? 16 : 32);
        *width = size;
        *height = size;
        return;
    }
    // Small requests become 32 by 32. Otherwise only the width is rounded up to a multiple of 32
    // and the height is kept, so 33 by 10 becomes 64 by 10 and 20 by 40 becomes 32 by 40.
    if (*width <= 32 && *height <= 32) {
        *width = 32;
        *height = 32;
        return;
    }
    *width = uint16_t((uint32_t(*width) + 31) & ~31u);
}

// Nothing is kept per font and screen, so there is nothing to prepare; TRUE reports success to the
// caller.
int pgcRealizeFont(ScreenRecord *, FontRecord *)
{
    return TRUE;
}

int pgcUnrealizeFont(ScreenRecord *, FontRecord *)
{
    return TRUE;
}

} // extern "C"
