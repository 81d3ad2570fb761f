// The connection block: everything of the set-up reply after its 8-byte
// prefix that is the same for every client. Each connection fills in its
// own resource-ID base and mask and the roots' current input masks.
#include "dix/connblock.h"

#include <string.h>

#include <X11/Xproto.h>

#include "dix/clients.h"
#include "dix/stubs.h"
#include "vantor/os.h"
#include "vantor/screen.h"
#include "vantor/window.h"

namespace {

// Builds the shared block once from screenInfo and keeps it in ConnectionInfo, with its length in
// connSetupPrefix. CreateConnectionBlock first adds up the size, then moves one write pointer
// through the fixed header, vendor string, pixmap formats and screens. UpdateRootInputMasks later
// walks the screen entries again to set their event masks. Both passes rely on screenEntryBytes
// agreeing with what writeScreen writes, and on the screens, depths and visuals staying the same
// in between.
constexpr char kVendor[] = "Orvane, Inc.";
constexpr uint32_t kRelease = 6000;
// Counted in 4-byte units, and the largest value the 16-bit field can hold.
constexpr uint16_t kMaxRequestLength = 65535;

// Rounds up to a multiple of 4 by adding 3 and clearing the low two bits: 5 becomes 8, and 8 stays
// 8.
constexpr size_t pad4(size_t n)
{
    return (n + 3) & ~size_t(3);
}

const VisualRecord *findVisual(const ScreenRecord *pScreen, uint32_t vid)
{
    for (int i = 0; i < pScreen->numVisuals; i++)
        if (pScreen->visuals[i].vid == vid)
            return &pScreen->visuals[i];
    return nullptr;
}

// Bytes of one screen entry with its depths and visuals.
size_t screenEntryBytes(const ScreenRecord *pScreen)
{
    // Depths may have different numbers of visuals, so entries differ in size. One depth with 2
    // visuals takes 40 + 8 + 2 * 24 = 96 bytes.
    size_t bytes = sizeof(xWindowRoot);
    for (int d = 0; d < pScreen->numDepths; d++)
        bytes += sizeof(xDepth) + size_t(pScreen->allowedDepths[d].numVids) * sizeof(xVisualType);
    return bytes;
}

// Writes one screen at p and moves p past it, so the next call continues there. The distance must
// equal screenEntryBytes, or the block overruns and later walks land in the wrong place.
void writeScreen(char *&p, const ScreenRecord *pScreen)
{
    auto *root = reinterpret_cast<xWindowRoot *>(p);
    memset(root, 0, sizeof(*root));
    // The root window may not exist yet; its ID is then sent as 0.
    const WindowRecord *rootWin = WindowTable ? WindowTable[pScreen->index] : nullptr;
    root->windowId = rootWin ? rootWin->drawable.id : 0;
    root->defaultColormap = pScreen->defaultColormap;
    root->whitePixel = pScreen->whitePixel;
    root->blackPixel = pScreen->blackPixel;
    root->currentInputMask = 0;
    root->pixWidth = static_cast<CARD16>(pScreen->width);
    root->pixHeight = static_cast<CARD16>(pScreen->height);
    root->mmWidth = static_cast<CARD16>(pScreen->mmWidth);
    root->mmHeight = static_cast<CARD16>(pScreen->mmHeight);
    root->minInstalledMaps = static_cast<CARD16>(pScreen->minInstalledColormaps);
    root->maxInstalledMaps = static_cast<CARD16>(pScreen->maxInstalledColormaps);
    root->rootVisualID = pScreen->rootVisual;
    root->backingStore = pScreen->backingStoreSupport;
    root->saveUnders = pScreen->saveUnderSupport != 0;
    root->rootDepth = pScreen->rootDepth;
    root->nDepths = static_cast<CARD8>(pScreen->numDepths);
    p += sizeof(xWindowRoot);
    for (int d = 0; d < pScreen->numDepths; d++) {
        const DepthRecord &depth = pScreen->allowedDepths[d];
        auto *entry = reinterpret_cast<xDepth *>(p);
        memset(entry, 0, sizeof(*entry));
        entry->depth = depth.depth;
        entry->nVisuals = static_cast<CARD16>(depth.numVids);
        p += sizeof(xDepth);
        for (int v = 0; v < depth.numVids; v++) {
            auto *visual = reinterpret_cast<xVisualType *>(p);
            memset(visual, 0, sizeof(*visual));
            visual->visualID = depth.vids[v];
            // A listed visual with no record keeps its ID and zeros elsewhere. It still takes its
            // full place, since the size and nVisuals have counted it.
            if (const VisualRecord *rec = findVisual(pScreen, depth.vids[v])) {
                visual->c_class = static_cast<CARD8>(rec->visualClass);
                visual->bitsPerRGB = static_cast<CARD8>(rec->bitsPerRGBValue);
                visual->colormapEntries = static_cast<CARD16>(rec->colormapEntries);
                visual->redMask = rec->redMask;
                visual->greenMask = rec->greenMask;
                visual->blueMask = rec->blueMask;
            }
            p += sizeof(xVisualType);
        }
    }
}

} // namespace

extern "C" {

// Returns FALSE if the block is too long or memory runs out, and the previous block and prefix
// then stay in force.
int CreateConnectionBlock(void)
{
    // sizeof counts the terminating zero, which is not sent.
    const size_t vendorLength = sizeof(kVendor) - 1;
    const int formats = screenInfo.numPixmapFormats < MAXFORMATS ? screenInfo.numPixmapFormats : MAXFORMATS;
    size_t total = sizeof(xConnSetup) + pad4(vendorLength) + size_t(formats) * sizeof(xPixmapFormat);
    for (int i = 0; i < screenInfo.numScreens; i++)
        total += screenEntryBytes(screenInfo.screens[i]);
    // The prefix carries the block's length in 4-byte units in 16 bits.
    if (total / 4 > 0xFFFF)
        return FALSE;
    auto *block = static_cast<char *>(Xcalloc(static_cast<long>(total)));
    if (!block)
        return FALSE;

    auto *setup = reinterpret_cast<xConnSetup *>(block);
    setup->release = kRelease;
    setup->ridBase = 0;
    setup->ridMask = 0;
    setup->motionBufferSize = NumMotionEvents();
    setup->nbytesVendor = static_cast<CARD16>(vendorLength);
    setup->maxRequestSize = kMaxRequestLength;
    setup->numRoots = static_cast<CARD8>(screenInfo.numScreens);
    setup->numFormats = static_cast<CARD8>(formats);
    setup->imageByteOrder = static_cast<CARD8>(screenInfo.imageByteOrder);
    setup->bitmapBitOrder = static_cast<CARD8>(screenInfo.bitmapBitOrder);
    setup->bitmapScanlineUnit = static_cast<CARD8>(screenInfo.bitmapScanlineUnit);
    setup->bitmapScanlinePad = static_cast<CARD8>(screenInfo.bitmapScanlinePad);
    int minKey = 0, maxKey = 0;
    QueryMinMaxKeyCodes(&minKey, &maxKey);
    setup->minKeyCode = static_cast<CARD8>(minKey);
    setup->maxKeyCode = static_cast<CARD8>(maxKey);

    char *p = block + sizeof(xConnSetup);
    memcpy(p, kVendor, vendorLength); // the pad bytes stay zero
    p += pad4(vendorLength);
    for (int f = 0; f < formats; f++) {
        auto *format = reinterpret_cast<xPixmapFormat *>(p);
        format->depth = screenInfo.formats[f].depth;
        format->bitsPerPixel = screenInfo.formats[f].bitsPerPixel;
        format->scanLinePad = screenInfo.formats[f].scanlinePad;
        p += sizeof(xPixmapFormat);
    }
    // Stored as an offset, so it also holds for a copy of the block at another address.
    connBlockScreenStart = static_cast<int>(p - block);
    for (int i = 0; i < screenInfo.numScreens; i++)
        writeScreen(p, screenInfo.screens[i]);

    // The old block is released only once the new one is complete; pointers into it are invalid
    // from here on.
    Xfree(ConnectionInfo);
    ConnectionInfo = block;
    connSetupPrefix = {};
    connSetupPrefix.success = xTrue;
    connSetupPrefix.majorVersion = X_PROTOCOL;
    connSetupPrefix.minorVersion = X_PROTOCOL_REVISION;
    // The parts are all multiples of 4 bytes, so the division loses nothing.
    connSetupPrefix.length = static_cast<CARD16>(total / 4);
    return TRUE;
}

// firstScreen must point at the first screen entry, connBlockScreenStart bytes into a block built
// for the current screens. Only the mask field is written.
void UpdateRootInputMasks(char *firstScreen)
{
    char *p = firstScreen;
    for (int i = 0; i < screenInfo.numScreens; i++) {
        const ScreenRecord *pScreen = screenInfo.screens[i];
        auto *root = reinterpret_cast<xWindowRoot *>(p);
        WindowRecord *rootWin = WindowTable ? WindowTable[i] : nullptr;
        uint32_t mask = 0;
        // Combines the window's own mask with those of other clients, which exist only if the
        // optional record does: 0x1 and 0x4 give 0x5. A missing root gives 0.
        if (rootWin)
            mask = rootWin->eventMask | (rootWin->optional ? rootWin->optional->otherEventMasks : 0);
        root->currentInputMask = mask;
        p += screenEntryBytes(pScreen);
    }
}

} // extern "C"
