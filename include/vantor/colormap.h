// Colormaps and colour cells. A colormap is one block: the record, then per
// sub-map its cells, its 128 client pixel lists and its 128 client counts
// (three sub-maps for TrueColor and DirectColor, one otherwise). The screen's
// colormap procedures (slots 40-46 of ScreenRecord) do the hardware work;
// the base module reads the record and its cells. Field order is an
// interface: modules are built against this layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "vantor/devprivate.h"
#include "vantor/screen.h"

extern "C" {

struct WindowRecord;

// Colormap flags.
enum : int16_t {
    CM_IsDefault = 1,     // the screen's default colormap
    CM_AllAllocated = 2,  // every cell read-write for one client
    CM_BeingCreated = 4,  // inside the screen's CreateColormap call
};

// Channels of the cell routines: one per sub-map, and the single pseudo
// channel that holds all three components in one cell.
enum { REDMAP = 0, GREENMAP = 1, BLUEMAP = 2, PSEUDOMAP = 3 };

// Cell reference counts besides the number of read-only holders.
enum : int16_t { CM_CellFree = 0, CM_CellPrivate = -1, CM_CellTemporary = -2 };

// A colour component shared by the cells of a plane allocation: storing
// through one cell changes every cell that uses the record.
struct SharedColorRecord {
    uint16_t color;
    int16_t refcnt; // cells using it
};
static_assert(sizeof(SharedColorRecord) == 4);

struct ColorEntry {
    union {
        struct {
            uint16_t red, green, blue;
        } local;
        struct {
            SharedColorRecord *red, *green, *blue;
        } shco;
    } co;
    int16_t refcnt;    // CM_Cell* or the read-only holders
    uint32_t fShared;  // co holds shared records
};
static_assert(offsetof(ColorEntry, refcnt) == 12);
static_assert(offsetof(ColorEntry, fShared) == 16);
static_assert(sizeof(ColorEntry) == 20);

struct ColormapRecord {
    VisualRecord *pVisual;
    int16_t visualClass;          // the visual's class
    XID mid;                      // resource ID
    ScreenRecord *pScreen;
    int16_t flags;                // CM_*
    int32_t freeRed;              // free cells per sub-map; only red when not decomposed
    int32_t freeGreen;
    int32_t freeBlue;
    int32_t *numPixelsRed;        // 128 counts, by client index
    int32_t *numPixelsGreen;
    int32_t *numPixelsBlue;
    uint32_t **clientPixelsRed;   // 128 lists of cell indices, by client index, or null
    uint32_t **clientPixelsGreen;
    uint32_t **clientPixelsBlue;
    ColorEntry *red;              // the cells of each sub-map
    ColorEntry *green;
    ColorEntry *blue;
    void *devPriv;                // the screen's colormap procedures'
    DevUnion *devPrivates;        // one word per colormap private index, or null
};

static_assert(offsetof(ColormapRecord, pVisual) == 0);
static_assert(offsetof(ColormapRecord, visualClass) == 4);
static_assert(offsetof(ColormapRecord, mid) == 8);
static_assert(offsetof(ColormapRecord, pScreen) == 12);
static_assert(offsetof(ColormapRecord, flags) == 16);
static_assert(offsetof(ColormapRecord, freeRed) == 20);
static_assert(offsetof(ColormapRecord, numPixelsRed) == 32);
static_assert(offsetof(ColormapRecord, clientPixelsRed) == 44);
static_assert(offsetof(ColormapRecord, red) == 56);
static_assert(offsetof(ColormapRecord, devPriv) == 68);
static_assert(offsetof(ColormapRecord, devPrivates) == 72);
static_assert(sizeof(ColormapRecord) == 76);

// The owner of cells in a colormap it did not create: resource type
// RT_CMAPENTRY under a fake ID of the client.
struct ColormapClientRecord {
    XID mid;
    int32_t client;
};
static_assert(sizeof(ColormapClientRecord) == 8);

// Dynamic classes (GrayScale, PseudoColor, DirectColor) have writable cells;
// TrueColor and DirectColor maps have three sub-maps.
inline bool IsDynamicClass(int visualClass)
{
    return (visualClass & 1) != 0;
}
inline bool IsDecomposedClass(int visualClass)
{
    return (visualClass | 1) == DirectColor;
}

// The value the last BadValue from a colour operation refers to.
extern XID clientErrorValue;

// Compares a cell with a requested colour (all components, or one).
typedef int (*ColorCompareProc)(const ColorEntry *cell, const xrgb *rgb);

int CreateColormap(XID mid, ScreenRecord *pScreen, VisualRecord *pVisual, ColormapRecord **ppcmap, int alloc,
                   int client);
// The RT_COLORMAP delete procedure.
int FreeColormap(void *value, XID mid);
int CopyColormapAndFree(XID mid, ColormapRecord *pSrc, int client);
// The colour in: requested; out: the cell's. *pPix in: search start.
int AllocColor(ColormapRecord *pmap, uint16_t *pred, uint16_t *pgreen, uint16_t *pblue, uint32_t *pPix,
               int client);
// A cell for the server's own use (count -2); sets item->pixel.
void FakeAllocColor(ColormapRecord *pmap, xColorItem *item);
void FakeFreeColor(ColormapRecord *pmap, uint32_t pixel);
// Finds or makes a read-only cell; client -1 takes a temporary cell.
int FindColor(ColormapRecord *pmap, ColorEntry *pentFirst, int size, xrgb *prgb, uint32_t *pPixel, int channel,
              int client, ColorCompareProc comp);
int QueryColors(ColormapRecord *pmap, int count, const uint32_t *ppixIn, xrgb *prgbList);
int AllocColorCells(int client, ColormapRecord *pmap, int colors, int planes, int contig, uint32_t *ppix,
                    uint32_t *masks);
int AllocColorPlanes(int client, ColormapRecord *pmap, int colors, int r, int g, int b, int contig,
                     uint32_t *pixels, uint32_t *prmask, uint32_t *pgmask, uint32_t *pbmask);
// Sorts pixels in place when the map is grabbed by a proxy.
int FreeColors(ColormapRecord *pmap, int client, int count, uint32_t *pixels, uint32_t mask);
int StoreColors(ColormapRecord *pmap, int count, xColorItem *defs);
// The RT_CMAPENTRY delete procedure: the client's cells go back.
int FreeClientPixels(void *value, XID fakeid);
int IsMapInstalled(XID map, WindowRecord *pWin);
// Window-walk procedures (value points at the colormap ID): ColormapNotify
// uninstalled / installed to every window using the map; always continue.
int TellLostMap(WindowRecord *pWin, void *value);
int TellGainedMap(WindowRecord *pWin, void *value);
// Enlarges a colormap's private array to count words; FALSE when memory fails.
int dixGrowColormapPrivates(ColormapRecord *pmap, int count);

} // extern "C"
