// Registration of screens.
#include "vantor/screen.h"

#include "dix/stubs.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"
#include "vantor/window.h"

namespace {

// log2 of pixels per pad unit, by bits per pixel (rows 1, 4, 8, 16, 24, 32)
// and scanline pad (columns 8, 16, 32, 64); -1 cannot occur. 24 bits per
// pixel is padded like 32.
constexpr int answer[6][4] = {
    {3, 4, 5, 6},
    {1, 2, 3, 4},
    {0, 1, 2, 3},
    {-1, 0, 1, 2},
    {-1, -1, 0, 1},
    {-1, -1, 0, 1},
};

int BitsPerPixelRow(int bpp)
{
    switch (bpp) {
    case 1: return 0;
    case 4: return 1;
    case 8: return 2;
    case 16: return 3;
    case 24: return 4;
    case 32: return 5;
    default: return -1;
    }
}

int PadColumn(int pad)
{
    switch (pad) {
    case 8: return 0;
    case 16: return 1;
    case 32: return 2;
    case 64: return 3;
    default: return -1;
    }
}

} // namespace

extern "C" {

int AddScreen(int (*init)(int index, ScreenRecord *pScreen, int argc, char **argv), int argc, char **argv)
{
    if (screenInfo.numScreens >= MAXSCREENS)
        return -1;
    auto *pScreen = static_cast<ScreenRecord *>(Xcalloc(sizeof(ScreenRecord)));
    if (!pScreen)
        return -1;
    if (screenPrivateCount) {
        pScreen->devPrivates = static_cast<DevUnion *>(Xcalloc(screenPrivateCount * static_cast<long>(sizeof(DevUnion))));
        if (!pScreen->devPrivates) {
            Xfree(pScreen);
            return -1;
        }
    }
    const int i = screenInfo.numScreens;
    pScreen->index = i;
    pScreen->totalWindowSize = sizeof(WindowRecord);
    pScreen->totalGCSize = dixBareGCSize();
    pScreen->totalPixmapSize = sizeof(PixmapRecord);
    pScreen->ClipNotify = nullptr;
    pScreen->CreateScreenResources = nullptr;
    // The wait loop calls these for every screen; a driver that has no
    // use for them need not fill them.
    pScreen->BlockHandler = [](int, void *, void *, void *) {};
    pScreen->WakeupHandler = [](int, void *, unsigned long, void *) {};

    // Formats whose bits per pixel or pad the table does not know are left out.
    for (int f = 0; f < screenInfo.numPixmapFormats && f < MAXFORMATS; f++) {
        const PixmapFormatRecord &fmt = screenInfo.formats[f];
        const int row = BitsPerPixelRow(fmt.bitsPerPixel);
        const int col = PadColumn(fmt.scanlinePad);
        if (row < 0 || col < 0 || fmt.depth > 32)
            continue;
        PaddingInfo &info = PixmapWidthPaddingInfo[fmt.depth];
        info.padRoundUp = fmt.scanlinePad / fmt.bitsPerPixel - 1;
        info.padPixelsLog2 = answer[row][col];
        info.padBytesLog2 = answer[2][col];
    }

    pScreen->scratchGCFlags = ~0U;
    if (WindowTable)
        WindowTable[i] = nullptr;
    screenInfo.screens[i] = pScreen;
    screenInfo.numScreens++;
    if (!init(i, pScreen, argc, argv)) {
        FreeScreen(pScreen);
        screenInfo.screens[i] = nullptr;
        screenInfo.numScreens--;
        return -1;
    }
    return i;
}

void FreeScreen(ScreenRecord *pScreen)
{
    Xfree(pScreen->windowPrivateSizes);
    Xfree(pScreen->gcPrivateSizes);
    Xfree(pScreen->pixmapPrivateSizes);
    Xfree(pScreen->devPrivates);
    Xfree(pScreen);
}

} // extern "C"
