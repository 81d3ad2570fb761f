// Private index counters and the registries of private area sizes.
#include "vantor/privates.h"

#include <stdint.h>

#include "dix/stubs.h"
#include "vantor/colormap.h"
#include "vantor/client.h"
#include "vantor/os.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

extern "C" {
// Number of slots in each screen's own devPrivates array. AllocateScreenPrivateIndex grows those
// arrays as it raises this count, whereas the window, GC and pixmap counters below only hand out
// numbers and leave storage to a later size registration.
int screenPrivateCount = 0;
int clientPrivateLen = 0;
uint32_t *clientPrivateSizes = nullptr;
// Bytes for one client block: the record, then one DevUnion per registered index, then the private
// areas. RegisterPrivateSize keeps it in step with clientPrivateLen and clientPrivateSizes.
uint32_t totalClientSize = sizeof(ClientRecord);
}

namespace {

int windowPrivateCount = 0;
int gcPrivateCount = 0;
int pixmapPrivateCount = 0;
int colormapPrivateCount = 0;
int clientPrivateCount = 0;

constexpr uint64_t MaxRecordSize = INT32_MAX;

// Records that a private index needs amount bytes and updates the size table, its count and the
// block total together. Every failure returns before count or total changes. With count 1, index
// 3, amount 16 and an 8-byte DevUnion, total grows by 3 * 8 for the new slots plus 16, so 40.
bool RegisterPrivateSize(int32_t &count, uint32_t *&sizes, uint32_t &total, int index, unsigned int amount)
{
    if (index < 0)
        return false;
    uint64_t newTotal = total;
    if (index >= count)
        newTotal += static_cast<uint64_t>(index + 1 - count) * sizeof(DevUnion);
    // A repeated registration adds just the increase: going from 16 to 24 bytes adds 8, and a
    // smaller amount changes nothing.
    const uint32_t old = index < count ? sizes[index] : 0;
    if (amount > old)
        newTotal += amount - old;
    if (newTotal > MaxRecordSize)
        return false;
    if (index >= count) {
        auto *grown = static_cast<uint32_t *>(Xrealloc(sizes, (index + 1) * static_cast<long>(sizeof(uint32_t))));
        if (!grown)
            return false;
        // Indices skipped over get size zero, which dixLayoutPrivates turns into null pointers.
        for (int i = count; i <= index; i++)
            grown[i] = 0;
        sizes = grown;
        count = index + 1;
    }
    if (amount > sizes[index])
        sizes[index] = amount;
    total = static_cast<uint32_t>(newTotal);
    return true;
}

} // namespace

extern "C" {

void ResetScreenPrivates(void)
{
    screenPrivateCount = 0;
}

void ResetWindowPrivates(void)
{
    windowPrivateCount = 0;
}

void ResetGCPrivates(void)
{
    gcPrivateCount = 0;
}

void ResetPixmapPrivates(void)
{
    pixmapPrivateCount = 0;
}

void ResetColormapPrivates(void)
{
    colormapPrivateCount = 0;
}

// Unlike the other resets, this one also drops the size table, because the client table is global
// rather than held by a screen.
void ResetClientPrivates(void)
{
    clientPrivateCount = 0;
    clientPrivateLen = 0;
    Xfree(clientPrivateSizes);
    clientPrivateSizes = nullptr;
    totalClientSize = sizeof(ClientRecord);
}

int AllocateScreenPrivateIndex(void)
{
    const int idx = screenPrivateCount++;
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ScreenRecord *pScreen = screenInfo.screens[i];
        auto *privs = static_cast<DevUnion *>(
            Xrealloc(pScreen->devPrivates, screenPrivateCount * static_cast<long>(sizeof(DevUnion))));
        if (!privs) {
            screenPrivateCount--;
            return -1;
        }
        // The slot added by the reallocation holds no defined value until it is cleared here.
        privs[idx].ptr = nullptr;
        pScreen->devPrivates = privs;
    }
    return idx;
}

int AllocateWindowPrivateIndex(void)
{
    return windowPrivateCount++;
}

int AllocateGCPrivateIndex(void)
{
    return gcPrivateCount++;
}

int AllocatePixmapPrivateIndex(void)
{
    return pixmapPrivateCount++;
}

int AllocateClientPrivateIndex(void)
{
    return clientPrivateCount++;
}

int dixColormapPrivateCount(void)
{
    return colormapPrivateCount;
}

// Default colormaps may already exist, so each is grown and initialized on the spot. The count is
// raised first because dixGrowColormapPrivates is given the new total. A zero result from
// initPrivFunc counts as failure and gives the index back.
int AllocateColormapPrivateIndex(int (*initPrivFunc)(ColormapRecord *pmap))
{
    const int index = colormapPrivateCount++;
    for (int i = 0; i < screenInfo.numScreens; i++) {
        auto *pmap = static_cast<ColormapRecord *>(
            LookupIDByType(screenInfo.screens[i]->defaultColormap, RT_COLORMAP));
        // A screen without its default colormap yet has nothing to grow;
        // colormaps made later get the full count.
        if (!pmap)
            continue;
        if (!dixGrowColormapPrivates(pmap, colormapPrivateCount) || !initPrivFunc(pmap)) {
            colormapPrivateCount--;
            return -1;
        }
    }
    return index;
}

int AllocateWindowPrivate(ScreenRecord *pScreen, int index, unsigned int amount)
{
    return RegisterPrivateSize(pScreen->windowPrivateCount, pScreen->windowPrivateSizes, pScreen->totalWindowSize,
                               index, amount);
}

int AllocateGCPrivate(ScreenRecord *pScreen, int index, unsigned int amount)
{
    return RegisterPrivateSize(pScreen->gcPrivateCount, pScreen->gcPrivateSizes, pScreen->totalGCSize, index, amount);
}

int AllocatePixmapPrivate(ScreenRecord *pScreen, int index, unsigned int amount)
{
    return RegisterPrivateSize(pScreen->pixmapPrivateCount, pScreen->pixmapPrivateSizes, pScreen->totalPixmapSize,
                               index, amount);
}

int AllocateClientPrivate(int index, unsigned int amount)
{
    int32_t len = clientPrivateLen;
    const bool ok = RegisterPrivateSize(len, clientPrivateSizes, totalClientSize, index, amount);
    clientPrivateLen = len;
    return ok;
}

// Points each slot into the space behind the record. The caller's block must hold recordSize,
// count DevUnions and the sum of sizes. With 8-byte slots and sizes {0, 24}, slot 0 is null and
// slot 1 points to recordSize + 16.
DevUnion *dixLayoutPrivates(void *record, uint32_t recordSize, int count, const uint32_t *sizes)
{
    auto *base = static_cast<char *>(record);
    auto *privs = reinterpret_cast<DevUnion *>(base + recordSize);
    char *area = reinterpret_cast<char *>(privs + count);
    for (int i = 0; i < count; i++) {
        if (sizes[i]) {
            privs[i].ptr = area;
            area += sizes[i];
        } else {
            privs[i].ptr = nullptr;
        }
    }
    return privs;
}

} // extern "C"
