// A one-bit pixmap's set pixels as a region: runs of each row become boxes,
// and a row equal to the one above extends that row's boxes downwards.
#include "pgc_internal.h"

#include "vantor/softfb.h"

using namespace pgc;

namespace {

// Region coordinates stop at 32767: a run is computed in 32 bits and cut
// there, so bitmaps wider than that still give the pixels that fit.
constexpr int LIMIT = 32767;

struct Builder {
    RegionRecord *region;
    int count = 0;
    int minX = 0, maxX = 0;

    BoxRecord *boxes() { return RegionBoxes(region); }

    void add(int x1, int y, int x2)
    {
        if (x2 > LIMIT)
            x2 = LIMIT;
        if (x1 >= x2)
            return;
        // The region starts empty with the shared empty block; the first
        // growth gives it a block of its own.
        if (region->data->capacity == 0 || count >= region->data->capacity)
            miRectAlloc(region, 1);
        boxes()[count] = { int16_t(x1), int16_t(y), int16_t(x2), int16_t(y + 1) };
        count++;
        region->data->boxCount = count;
        if (x1 < minX)
            minX = x1;
        if (x2 > maxX)
            maxX = x2;
    }
};

} // namespace

extern "C" RegionRecord *pgcBitmapToRegion(PixmapRecord *pPixmap)
{
    ScreenRecord *pScreen = pPixmap->drawable.pScreen;
    RegionRecord *region = pScreen->RegionCreate(nullptr, 1);
    if (!region)
        return nullptr;
    // The builder appends to a box block; an empty region has one.
    pScreen->RegionEmpty(region);
    const int width = pPixmap->drawable.width;
    int height = pPixmap->drawable.height;
    if (height > LIMIT)
        height = LIMIT;
    const uint8_t *bits = static_cast<const uint8_t *>(pPixmap->devPrivate.ptr);
    if (!bits || width <= 0)
        height = 0;
    Builder b{ region };
    b.minX = width - 1;
    b.maxX = 0;
    int prevStart = 0, prevCount = -1;
    const int words = (width + 31) >> 5;
    for (int y = 0; y < height; y++) {
        const uint8_t *row = bits + int64_t(y) * pPixmap->devKind;
        const int rowStart = b.count;
        bool inRun = false;
        int runStart = 0;
        for (int w = 0; w < words; w++) {
            uint32_t word;
            memcpy(&word, row + 4 * w, 4);
            const int base = w * 32;
            if (inRun && word == 0xFFFFFFFFu && base + 32 <= width)
                continue;
            if (!inRun && word == 0)
                continue;
            const int end = base + 32 <= width ? 32 : width - base;
            for (int bit = 0; bit < end; bit++) {
                if (word & mem1mask[bit]) {
                    if (!inRun) {
                        inRun = true;
                        runStart = base + bit;
                    }
                } else if (inRun) {
                    b.add(runStart, y, base + bit);
                    inRun = false;
                }
            }
        }
        if (inRun)
            b.add(runStart, y, width);

        const int n = b.count - rowStart;
        bool same = n == prevCount;
        if (same) {
            BoxRecord *boxes = b.boxes();
            for (int i = 0; i < n && same; i++)
                same = boxes[prevStart + i].x1 == boxes[rowStart + i].x1 &&
                       boxes[prevStart + i].x2 == boxes[rowStart + i].x2;
        }
        if (same) {
            BoxRecord *boxes = b.boxes();
            for (int i = 0; i < n; i++)
                boxes[prevStart + i].y2 = int16_t(y + 1);
            b.count = rowStart;
            if (region->data && region->data->capacity)
                region->data->boxCount = b.count;
        } else {
            prevStart = rowStart;
            prevCount = n;
        }
    }

    if (b.count == 0) {
        pScreen->RegionEmpty(region);
        region->extents = { 0, 0, 0, 0 };
        return region;
    }
    BoxRecord *boxes = b.boxes();
    region->extents = { int16_t(b.minX), boxes[0].y1, int16_t(b.maxX), boxes[b.count - 1].y2 };
    if (b.count == 1) {
        Xfree(region->data);
        region->data = nullptr;
    }
    return region;
}
