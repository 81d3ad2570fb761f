// Pixmap blocks and the screens' spare scratch pixmap headers.
#include "vantor/pixmap.h"
#include "vantor/privates.h"

#include <stdint.h>

#include "vantor/os.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

extern "C" {

PixmapRecord *AllocatePixmap(ScreenRecord *pScreen, int64_t dataSize)
{
    if (dataSize < 0)
        return nullptr;
    // The allocator takes a signed 32-bit size: a larger block would come
    // back short and be written past.
    const uint64_t total = static_cast<uint64_t>(pScreen->totalPixmapSize) + static_cast<uint64_t>(dataSize);
    if (total > INT32_MAX)
        return nullptr;
    auto *pPixmap = static_cast<PixmapRecord *>(Xalloc(static_cast<long>(total)));
    if (!pPixmap)
        return nullptr;
    pPixmap->devPrivates = dixLayoutPrivates(pPixmap, sizeof(PixmapRecord), pScreen->pixmapPrivateCount,
                                             pScreen->pixmapPrivateSizes);
    return pPixmap;
}

int dixDestroyPixmap(void *value, XID)
{
    auto *pPixmap = static_cast<PixmapRecord *>(value);
    pPixmap->drawable.pScreen->DestroyPixmap(pPixmap);
    return Success;
}

int CreateScratchPixmapsForScreen(int scrnum)
{
    screenInfo.screens[scrnum]->scratchPixmap = nullptr;
    return TRUE;
}

void FreeScratchPixmapsForScreen(int scrnum)
{
    ScreenRecord *pScreen = screenInfo.screens[scrnum];
    // The spare is the screen's own, so FreeScratchPixmapHeader destroys it.
    FreeScratchPixmapHeader(pScreen->scratchPixmap);
    pScreen->scratchPixmap = nullptr;
}

PixmapRecord *GetScratchPixmapHeader(ScreenRecord *pScreen, int width, int height, int depth, int bitsPerPixel,
                                     int pitch, void *data)
{
    PixmapRecord *pPixmap = pScreen->scratchPixmap;
    if (pPixmap)
        pScreen->scratchPixmap = nullptr;
    else
        pPixmap = pScreen->CreatePixmap(pScreen, 0, 0, depth);
    if (!pPixmap)
        return nullptr;
    if (!pScreen->ModifyPixmapHeader(pPixmap, width, height, depth, bitsPerPixel, pitch, data)) {
        // The header goes back rather than being lost.
        FreeScratchPixmapHeader(pPixmap);
        return nullptr;
    }
    return pPixmap;
}

void FreeScratchPixmapHeader(PixmapRecord *pPixmap)
{
    if (!pPixmap)
        return;
    ScreenRecord *pScreen = pPixmap->drawable.pScreen;
    pPixmap->devPrivate.ptr = nullptr; // the memory is the caller's
    if (!pScreen->scratchPixmap)
        pScreen->scratchPixmap = pPixmap;
    else
        pScreen->DestroyPixmap(pPixmap);
}

} // extern "C"
