// miScreenInit and the screen defaults: every procedure slot gets a
// procedure, so a driver replaces only what it does itself.
#include "vantor/mi.h"

#include "vantor/module_libc.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"

namespace {

int miCloseScreen(int, ScreenRecord *)
{
    return TRUE;
}

// Any size is as good as another here.
void miQueryBestSize(int sizeClass, uint16_t *width, uint16_t *height, ScreenRecord *)
{
    // Class 0 comes back as asked, even with a zero side. For the other classes a zero side
    // becomes 1, so 0 by 16 is answered with 1 by 16.
    if (sizeClass != 0) {
        if (*width == 0)
            *width = 1;
        if (*height == 0)
            *height = 1;
    }
}

int miSaveScreen(ScreenRecord *, int)
{
    return FALSE;
}

void miNoInterestBox(ScreenRecord *, BoxRecord *) {}

// Serves the create, destroy, realize and unrealize slots alike: no state is kept per window here,
// so each of them simply succeeds.
int miWindowTrue(WindowRecord *)
{
    return TRUE;
}

int miPositionWindow(WindowRecord *, int, int)
{
    return TRUE;
}

int miChangeWindowAttributes(WindowRecord *, unsigned long)
{
    return TRUE;
}

// Fills both the background and the border slot. No pixel is written, so the old contents stay
// until a driver puts its own procedure there.
void miPaintNothing(WindowRecord *, RegionRecord *, int) {}

void miCopyNothing(WindowRecord *, xPoint, RegionRecord *) {}

void miSaveDoomedAreas(WindowRecord *, RegionRecord *, int, int) {}

int miFontTrue(ScreenRecord *, FontRecord *)
{
    return TRUE;
}

void miConstrainCursor(ScreenRecord *, BoxRecord *) {}

// The box for the hot spot is passed on unchanged, so the cursor's size does not narrow it.
void miCursorLimits(ScreenRecord *, CursorRecord *, BoxRecord *hotBox, BoxRecord *topLeftBox)
{
    *topLeftBox = *hotBox;
}

int miCursorTrue(ScreenRecord *, CursorRecord *)
{
    return TRUE;
}

void miRecolorNothing(ScreenRecord *, CursorRecord *, int) {}

int miSetCursorPosition(ScreenRecord *, int, int, int)
{
    return TRUE;
}

int miColormapTrue(ColormapRecord *)
{
    return TRUE;
}

void miColormapNothing(ColormapRecord *) {}

int miListNoColormaps(ScreenRecord *, XID *)
{
    return 0;
}

void miStoreNoColors(ColormapRecord *, int, xColorItem *) {}

// Keeps the top bits of each 16-bit component that the visual can show,
// repeated downwards so that full intensity stays 0xFFFF.
void miResolveColor(uint16_t *red, uint16_t *green, uint16_t *blue, VisualRecord *pVisual)
{
    int bits = pVisual->bitsPerRGBValue;
    // With 0 bits the loop below would never advance, and with 16 or more there is nothing to
    // drop, so the colour is left as it is.
    if (bits <= 0 || bits >= 16)
        return;
    uint16_t *components[3] = {red, green, blue};
    for (uint16_t *c : components) {
        // With 5 bits, 0xFFFF keeps 31, and shifts of 11, 6, 1 and -4 give 0xF800, 0x07C0, 0x003E
        // and 0x0001, together 0xFFFF. With 8 bits, 0x1234 becomes 0x1212. Filling up with zeros
        // instead would turn full intensity into 0xF800 at 5 bits.
        uint32_t kept = static_cast<uint32_t>(*c) >> (16 - bits);
        uint32_t full = 0;
        for (int shift = 16 - bits; shift > -bits; shift -= bits)
            full |= shift >= 0 ? kept << shift : kept >> -shift;
        *c = static_cast<uint16_t>(full);
    }
}

void miBlockNothing(int, void *, void *, void *) {}

void miWakeupNothing(int, void *, unsigned long, void *) {}

void miGetImageNothing(DrawableHeader *, int, int, int, int, unsigned int, unsigned long, char *dst) {}

void miGetSpansNothing(DrawableHeader *, int, xPoint *, int *, int, char *) {}

RegionRecord *miRectsToRegion(int count, const xRectangle *rects, int ordering)
{
    return miRegionFromRects(count, rects, ordering);
}

} // namespace

extern "C" {

// Changes only what is given: a number of 0 or less, or null bits, keeps the present value, so no
// dimension can be set to 0 here. The pixels are neither copied nor freed; only the pointer to
// them changes.
int miModifyPixmapHeader(PixmapRecord *pPixmap, int width, int height, int depth, int bitsPerPixel, int pitch,
                         void *bits)
{
    if (!pPixmap)
        return FALSE;
    if (width > 0)
        pPixmap->drawable.width = static_cast<uint16_t>(width);
    if (height > 0)
        pPixmap->drawable.height = static_cast<uint16_t>(height);
    if (depth > 0)
        pPixmap->drawable.depth = static_cast<uint8_t>(depth);
    if (bitsPerPixel > 0)
        pPixmap->drawable.bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
    if (pitch > 0)
        pPixmap->devKind = pitch;
    if (bits)
        pPixmap->devPrivate.ptr = bits;
    // Even a call that keeps every field takes a new serial number, so that a GC validated against
    // the old header is seen as stale and validated again.
    pPixmap->drawable.serialNumber = NextSerialNumber();
    return TRUE;
}

// Turns each horizontal run of set bits into a box one row high and joins it to the result, which
// the caller then owns.
RegionRecord *miBitmapToRegion(PixmapRecord *pPix)
{
    // Created before the checks, so a null pixmap, a depth other than 1 or missing bits give back
    // this region with nothing added.
    RegionRecord *region = miRegionCreate(nullptr, 1);
    if (!pPix || pPix->drawable.depth != 1 || !pPix->devPrivate.ptr)
        return region;
    const auto *bits = static_cast<const uint8_t *>(pPix->devPrivate.ptr);
    int width = pPix->drawable.width;
    int height = pPix->drawable.height;
    bool lsbFirst = screenInfo.bitmapBitOrder == LSBFirst;
    RegionRecord row;
    // This one region is reused for every run; its record is on the stack, and miRegionFreeData at
    // the end gives back any storage it came to hold.
    miRegionSetUp(&row, nullptr, 1);
    for (int y = 0; y < height; y++) {
        // devKind is the distance in bytes from one row to the next, padding included, so it
        // cannot be worked out from the width.
        const uint8_t *line = bits + static_cast<long>(y) * pPix->devKind;
        int x = 0;
        while (x < width) {
            auto set = [&](int at) {
                // The server's bit order decides which end of a byte is leftmost: byte 0x0E covers
                // x 1 to 3 when LSBFirst, and x 4 to 6 otherwise.
                int bit = lsbFirst ? (at & 7) : 7 - (at & 7);
                return (line[at >> 3] >> bit) & 1;
            };
            if (!set(x)) {
                x++;
                continue;
            }
            int start = x;
            while (x < width && set(x))
                x++;
            // x has stopped one past the run, at a clear bit or at the width, which suits the
            // exclusive right edge of a box: pixels 1 to 3 of row 0 give (1, 0, 4, 1).
            BoxRecord box = {static_cast<int16_t>(start), static_cast<int16_t>(y), static_cast<int16_t>(x),
                             static_cast<int16_t>(y + 1)};
            miRegionSetToBox(&row, &box);
            miUnion(region, region, &row);
        }
    }
    miRegionFreeData(&row);
    return region;
}

// Sends one GraphicsExpose for each box of the region, or a single NoExpose when the region is
// null or empty.
void miSendGraphicsExpose(ClientRecord *client, RegionRecord *pRgn, XID drawable, int major, int minor)
{
    if (pRgn && miRegionHasBoxes(pRgn)) {
        int count = RegionBoxCount(pRgn);
        const BoxRecord *box = RegionBoxes(pRgn);
        auto *events = static_cast<xEvent *>(Xalloc(static_cast<long>(count) * static_cast<long>(sizeof(xEvent))));
        if (!events)
            return;
        // Clears the bytes that no assignment below sets, so old heap contents do not go out to
        // the client.
        memset(events, 0, static_cast<size_t>(count) * sizeof(xEvent));
        for (int i = 0; i < count; i++) {
            xEvent &e = events[i];
            e.u.u.type = GraphicsExpose;
            e.u.graphicsExposure.drawable = drawable;
            e.u.graphicsExposure.x = static_cast<CARD16>(box[i].x1);
            e.u.graphicsExposure.y = static_cast<CARD16>(box[i].y1);
            e.u.graphicsExposure.width = static_cast<CARD16>(box[i].x2 - box[i].x1);
            e.u.graphicsExposure.height = static_cast<CARD16>(box[i].y2 - box[i].y1);
            // Tells the client how many events of this group still follow: three boxes carry 2, 1
            // and 0, and 0 marks the last.
            e.u.graphicsExposure.count = static_cast<CARD16>(count - 1 - i);
            e.u.graphicsExposure.majorEvent = static_cast<CARD8>(major);
            e.u.graphicsExposure.minorEvent = static_cast<CARD16>(minor);
        }
        TryClientEvents(client, events, count, 0, 0, nullptr);
        Xfree(events);
        return;
    }
    xEvent event;
    memset(&event, 0, sizeof(event));
    event.u.u.type = NoExpose;
    event.u.noExposure.drawable = drawable;
    event.u.noExposure.majorEvent = static_cast<CARD8>(major);
    event.u.noExposure.minorEvent = static_cast<CARD16>(minor);
    TryClientEvents(client, &event, 1, 0, 0, nullptr);
}

// The depth and visual arrays are kept by address, so they must outlive their use through the
// screen. Call this before a driver or miDCInitialize installs its own procedures, because the
// slots set here are overwritten. The unnamed int and the miBSFuncRec are ignored.
int miScreenInit(ScreenRecord *pScreen, void *bits, int xsize, int ysize, int dpix, int dpiy, int,
                 int rootDepth, int numDepths, DepthRecord *depths, uint32_t rootVisual, int numVisuals,
                 VisualRecord *visuals, miBSFuncRec *)
{
    // The checks come before the first store, so a refused call leaves the screen as it was. The
    // limit of 32767 is the most the int16_t width and height can hold. Whether rootDepth and
    // rootVisual occur in the lists is not checked.
    if (!pScreen || xsize <= 0 || ysize <= 0 || xsize > 32767 || ysize > 32767 || dpix <= 0 || dpiy <= 0 ||
        numDepths <= 0 || !depths || numVisuals <= 0 || !visuals)
        return FALSE;
    pScreen->width = static_cast<int16_t>(xsize);
    pScreen->height = static_cast<int16_t>(ysize);
    // Millimetres rounded to the nearest: 25.4 mm an inch.
    pScreen->mmWidth = static_cast<int16_t>((xsize * 254 + dpix * 5) / (dpix * 10));
    // The added dpi * 5 is half the divisor, which does the rounding: 1024 pixels at 96 dpi give
    // (260096 + 480) / 960 = 271.
    pScreen->mmHeight = static_cast<int16_t>((ysize * 254 + dpiy * 5) / (dpiy * 10));
    pScreen->numDepths = static_cast<int16_t>(numDepths);
    pScreen->rootDepth = static_cast<uint8_t>(rootDepth);
    pScreen->allowedDepths = depths;
    pScreen->rootVisual = rootVisual;
    pScreen->numVisuals = static_cast<int16_t>(numVisuals);
    pScreen->visuals = visuals;
    pScreen->minInstalledColormaps = 1;
    pScreen->maxInstalledColormaps = 1;
    pScreen->backingStoreSupport = NotUseful;
    pScreen->saveUnderSupport = NotUseful;
    pScreen->devPrivate = bits;

    pScreen->CloseScreen = miCloseScreen;
    pScreen->QueryBestSize = miQueryBestSize;
    pScreen->SaveScreen = miSaveScreen;
    pScreen->GetImage = miGetImageNothing;
    pScreen->GetSpans = miGetSpansNothing;
    pScreen->PointerNonInterestBox = miNoInterestBox;
    // This slot, like PostValidateTree, ClipNotify and ReparentWindow below, is null rather than a
    // procedure that does nothing, so code going through it has to test it first.
    pScreen->SourceValidate = nullptr;

    pScreen->CreateWindow = miWindowTrue;
    pScreen->DestroyWindow = miWindowTrue;
    pScreen->PositionWindow = miPositionWindow;
    pScreen->ChangeWindowAttributes = miChangeWindowAttributes;
    pScreen->RealizeWindow = miWindowTrue;
    pScreen->UnrealizeWindow = miWindowTrue;
    pScreen->ValidateTree = miValidateTree;
    pScreen->PostValidateTree = nullptr;
    pScreen->WindowExposures = miWindowExposures;
    pScreen->PaintWindowBackground = miPaintNothing;
    pScreen->PaintWindowBorder = miPaintNothing;
    pScreen->CopyWindow = miCopyNothing;
    pScreen->ClearToBackground = miClearToBackground;
    pScreen->ClipNotify = nullptr;
    pScreen->SaveDoomedAreas = miSaveDoomedAreas;

    pScreen->RealizeFont = miFontTrue;
    pScreen->UnrealizeFont = miFontTrue;
    pScreen->ConstrainCursor = miConstrainCursor;
    pScreen->CursorLimits = miCursorLimits;
    // This slot and the next two are the ones miDCInitialize replaces with the sprite's
    // procedures.
    pScreen->DisplayCursor = miCursorTrue;
    pScreen->RealizeCursor = miCursorTrue;
    pScreen->UnrealizeCursor = miCursorTrue;
    pScreen->RecolorCursor = miRecolorNothing;
    pScreen->SetCursorPosition = miSetCursorPosition;

    pScreen->CreateColormap = miColormapTrue;
    pScreen->DestroyColormap = miColormapNothing;
    pScreen->InstallColormap = miColormapNothing;
    pScreen->UninstallColormap = miColormapNothing;
    pScreen->ListInstalledColormaps = miListNoColormaps;
    pScreen->StoreColors = miStoreNoColors;
    pScreen->ResolveColor = miResolveColor;

    // The region slots point at working region code, not at placeholders, so they are usable
    // without a driver.
    pScreen->RegionCreate = miRegionCreate;
    pScreen->RegionInit = miRegionSetUp;
    pScreen->RegionCopy = miRegionCopy;
    pScreen->RegionDestroy = miRegionDestroy;
    pScreen->RegionUninit = miRegionFreeData;
    pScreen->Intersect = miIntersect;
    pScreen->Union = miUnion;
    pScreen->Subtract = miSubtract;
    pScreen->Inverse = miRegionInvert;
    pScreen->RegionReset = miRegionSetToBox;
    pScreen->TranslateRegion = miTranslateRegion;
    pScreen->RectIn = miRectIn;
    pScreen->PointInRegion = miRegionContainsPoint;
    pScreen->RegionNotEmpty = miRegionHasBoxes;
    pScreen->RegionEmpty = miRegionClear;
    pScreen->RegionExtents = miRegionBounds;
    pScreen->RegionAppend = miRegionAppend;
    pScreen->RegionValidate = miRegionValidate;
    pScreen->BitmapToRegion = miBitmapToRegion;
    pScreen->RectsToRegion = miRectsToRegion;
    pScreen->SendGraphicsExpose = miSendGraphicsExpose;
    pScreen->BlockHandler = miBlockNothing;
    pScreen->WakeupHandler = miWakeupNothing;
    pScreen->blockData = nullptr;
    pScreen->wakeupData = nullptr;

    pScreen->ModifyPixmapHeader = miModifyPixmapHeader;
    pScreen->MarkWindow = miMarkWindow;
    pScreen->MarkOverlappedWindows = miMarkOverlappedWindows;
    pScreen->ChangeSaveUnder = miChangeSaveUnder;
    pScreen->PostChangeSaveUnder = miPostChangeSaveUnder;
    pScreen->MoveWindow = miMoveWindow;
    pScreen->ResizeWindow = miSlideAndSizeWindow;
    pScreen->GetLayerWindow = miGetLayerWindow;
    pScreen->HandleExposures = miHandleValidateExposures;
    pScreen->ReparentWindow = nullptr;
    pScreen->ChangeBorderWidth = miChangeBorderWidth;
    pScreen->MarkUnrealizedWindow = miMarkUnrealizedWindow;
    return TRUE;
}

} // extern "C"
