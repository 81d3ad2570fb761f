// Regions: sets of pixels kept as lists of non-overlapping boxes. The server
// and the modules share these records; modules import the operations by name.
//
// Every region an operation returns is in y-x banded form:
// - a band is a maximal run of boxes with the same y1 and y2;
// - bands come in increasing y and do not overlap;
// - within a band boxes come in increasing x and neither overlap nor touch;
// - two bands that meet never hold the same list of x intervals;
// - extents is exactly the bounding box of the boxes;
// - a region of one box has no box block (data is null).
// Two regions covering the same pixels therefore have the same box list.
//
// Coordinates are limited to -32767 .. 32767; translation and rectangle
// conversion clamp to these limits.
//
// Allocation failures inside the region layer are fatal ("Out of memory"):
// the layer sets Must_have_memory around each allocation of a box block or a
// region record. No operation reports a failure; Boolean results are TRUE.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/Xprotostr.h>

extern "C" {

// The pixels x1 <= x < x2, y1 <= y < y2; empty when x1 >= x2 or y1 >= y2.
struct BoxRecord {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
};

// A box block: the two counts, then `capacity` boxes in the same allocation.
struct RegionDataRecord {
    int32_t capacity; // boxes there is room for; 0 only in miEmptyData
    int32_t boxCount; // boxes in use
};

// data null: the region is exactly extents. data with boxCount 0: empty,
// with collapsed extents (x2 = x1, y2 = y1). Otherwise data is owned by
// whoever holds the record and holds two or more boxes.
struct RegionRecord {
    BoxRecord extents;
    RegionDataRecord *data;
};

static_assert(sizeof(BoxRecord) == 8);
static_assert(offsetof(BoxRecord, x1) == 0 && offsetof(BoxRecord, y1) == 2);
static_assert(offsetof(BoxRecord, x2) == 4 && offsetof(BoxRecord, y2) == 6);
static_assert(sizeof(RegionDataRecord) == 8);
static_assert(offsetof(RegionDataRecord, capacity) == 0);
static_assert(offsetof(RegionDataRecord, boxCount) == 4);
static_assert(sizeof(RegionRecord) == 12);
static_assert(offsetof(RegionRecord, extents) == 0 && offsetof(RegionRecord, data) == 8);

// The extents of a freshly created empty region: (0, 0, 0, 0).
extern const BoxRecord miEmptyBox;
// The shared block of empty regions (capacity 0, box count 0). Never
// written and never freed; non-const only so that regions can point at it.
extern RegionDataRecord miEmptyData;

// A new region owned by the caller (release with miRegionDestroy). With a
// box: exactly that box. Without: empty; a hint above 1 reserves a block for
// that many boxes when memory allows.
RegionRecord *miRegionCreate(const BoxRecord *box, int sizeHint);
// The same on a record the caller holds (release with miRegionFreeData).
void miRegionSetUp(RegionRecord *region, const BoxRecord *box, int sizeHint);
// Frees the owned block and the record.
void miRegionDestroy(RegionRecord *region);
// Frees the owned block only; the record is left as it is.
void miRegionFreeData(RegionRecord *region);

// The set operations. The result may be one of the sources.
int miRegionCopy(RegionRecord *dst, const RegionRecord *src);
int miIntersect(RegionRecord *result, const RegionRecord *r1, const RegionRecord *r2);
int miUnion(RegionRecord *result, const RegionRecord *r1, const RegionRecord *r2);
int miSubtract(RegionRecord *result, const RegionRecord *minuend, const RegionRecord *subtrahend);
// result = the box without the region.
int miRegionInvert(RegionRecord *result, const RegionRecord *region, const BoxRecord *box);

// The region becomes exactly the box.
void miRegionSetToBox(RegionRecord *region, const BoxRecord *box);
// Moves the region in place; what leaves the coordinate limits is cut off.
void miTranslateRegion(RegionRecord *region, int dx, int dy);

// 0: no pixel of the box is in the region; 1: all are; 2: some are.
int miRectIn(const RegionRecord *region, const BoxRecord *box);
// TRUE and the region's box holding (x, y) in *box, or FALSE.
int miRegionContainsPoint(const RegionRecord *region, int x, int y, BoxRecord *box);
// FALSE only for an empty region.
int miRegionHasBoxes(const RegionRecord *region);
// The region becomes empty.
void miRegionClear(RegionRecord *region);
// The address of the region's extents.
BoxRecord *miRegionBounds(RegionRecord *region);

// Adds the source's boxes to dst without re-banding; dst then goes through
// miRegionValidate before any other operation may read it.
int miRegionAppend(RegionRecord *dst, const RegionRecord *src);
// Brings a region built with miRegionAppend into banded form; *overlap
// tells whether any of its boxes shared a pixel.
int miRegionValidate(RegionRecord *region, int *overlap);

// A new region from protocol rectangles. ordering 18 (y-x banded, the GC's
// clip type for that ordering) trusts the rectangles to be banded; any other
// value sorts and merges them.
RegionRecord *miRegionFromRects(int count, const xRectangle *rects, int ordering);

// Clips count spans (start point, width) to the region, writing the pieces
// to outStarts/outWidths, which must hold count x miFindMaxBand(region)
// spans. Unless sorted is set, the input arrays are sorted by y in place.
// Returns the number of spans written.
int miClipSpans(const RegionRecord *region, xPoint *starts, int *widths, int count, xPoint *outStarts,
                int *outWidths, int sorted);
// The largest number of boxes in one band: 0 when empty, 1 for one box.
int miFindMaxBand(const RegionRecord *region);
// Makes room for n more boxes; callers re-read the box pointer afterwards.
int miRectAlloc(RegionRecord *region, int n);
// Recomputes extents from the boxes.
void miRegionComputeExtents(RegionRecord *region);

} // extern "C"

// The boxes of a region: its extents when it has no block.
inline BoxRecord *RegionBoxes(RegionRecord *region)
{
    return region->data ? reinterpret_cast<BoxRecord *>(region->data + 1) : &region->extents;
}
inline const BoxRecord *RegionBoxes(const RegionRecord *region)
{
    return region->data ? reinterpret_cast<const BoxRecord *>(region->data + 1) : &region->extents;
}
inline int RegionBoxCount(const RegionRecord *region)
{
    return region->data ? region->data->boxCount : 1;
}
