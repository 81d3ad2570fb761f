// Region arithmetic: the three region forms, the band sweep behind the set
// operations, translation, point and box tests, and building regions from
// unordered boxes.
#include <limits.h>
#include <string.h>

#include <algorithm>

#include "vantor/os.h"
#include "vantor/region.h"

extern "C" {
// Zero-area box that an empty region gets as its extents at set-up. Later operations that empty a
// region may leave another corner there, so emptiness has to be read from the data block and not
// from this value.
constinit const BoxRecord miEmptyBox = {0, 0, 0, 0};
// The one block that empty regions share. Its capacity of 0 marks it as owned by nobody: ownsBlock
// tests just that, so freeBlock passes over it and growBlock replaces it instead of reallocating
// it. It must keep both fields at 0.
constinit RegionDataRecord miEmptyData = {0, 0};
}

namespace {

// The lower limit is one above the smallest 16-bit value, so the range is symmetric about zero.
constexpr int coordMin = -32767;
constexpr int coordMax = 32767;
// The GC's clip type for y-x banded rectangle lists.
constexpr int orderingYXBanded = 18;

// ---- box blocks ----

BoxRecord *blockBoxes(RegionDataRecord *d)
{
    // The boxes lie directly behind the header in the same allocation, so a block is released with
    // one Xfree, and a reallocation moves the boxes too. Pointers taken here are stale after any
    // growBlock or shrinkBlock.
    return reinterpret_cast<BoxRecord *>(d + 1);
}

// Bytes of a block with room for capacity boxes, or -1 when that does not
// fit in an allocation size.
long blockBytes(int64_t capacity)
{
    // The sum is made in 64 bits and compared with LONG_MAX, which matters where long has 32 bits.
    // The -1 is what mustAlloc and mustRealloc treat as out of memory.
    int64_t bytes = static_cast<int64_t>(sizeof(RegionDataRecord)) + capacity * static_cast<int64_t>(sizeof(BoxRecord));
    return bytes > LONG_MAX ? -1 : static_cast<long>(bytes);
}

void *mustAlloc(long bytes)
{
    if (bytes < 0)
        FatalError("Out of memory");
    // Callers use the result without a null check, so the flag has to be up during the call. It is
    // cleared straight after, because other allocations here, such as the ones in shrinkBlock and
    // miRegionSetUp, do handle a null result.
    Must_have_memory = 1;
    void *p = Xalloc(bytes);
    Must_have_memory = 0;
    return p;
}

void *mustRealloc(void *old, long bytes)
{
    if (bytes < 0)
        FatalError("Out of memory");
    Must_have_memory = 1;
    void *p = Xrealloc(old, bytes);
    Must_have_memory = 0;
    return p;
}

// The boxes themselves are left uninitialised and boxCount starts at 0. The capacity has to be at
// least 1, since a block of capacity 0 would be taken for the shared empty one.
RegionDataRecord *newBlock(int64_t capacity)
{
    auto *d = static_cast<RegionDataRecord *>(mustAlloc(blockBytes(capacity)));
    d->capacity = static_cast<int32_t>(capacity);
    d->boxCount = 0;
    return d;
}

// Null data means that the single box in extents is the whole region, and capacity 0 means the
// shared empty block. Only a block with a real capacity belongs to the region.
bool ownsBlock(const RegionRecord *r)
{
    return r->data && r->data->capacity != 0;
}

// Leaves r->data pointing at the released block, so the caller must store a new value there before
// the region is used again.
void freeBlock(RegionRecord *r)
{
    if (ownsBlock(r))
        Xfree(r->data);
}

int boxCount(const RegionRecord *r)
{
    return RegionBoxCount(r);
}

// Null data is not empty: it stands for exactly one box. The extents are not consulted.
bool isEmpty(const RegionRecord *r)
{
    return r->data && r->data->boxCount == 0;
}

// The growth rule: room for n more boxes.
void growBlock(RegionRecord *r, int n)
{
    if (n < 1)
        n = 1;
    // One-box form: the box moves from extents into slot 0 of the new block, which is why the
    // block gets n + 1 slots. Code that wants an empty block must first point data at miEmptyData,
    // as bandOp does.
    if (!r->data) {
        RegionDataRecord *d = newBlock(static_cast<int64_t>(n) + 1);
        d->boxCount = 1;
        blockBoxes(d)[0] = r->extents;
        r->data = d;
        return;
    }
    if (r->data->capacity == 0) {
        r->data = newBlock(n);
        return;
    }
    int count = r->data->boxCount;
    // A request for one box is taken as one of many to come, so the block doubles up to 500 boxes
    // and then grows by a tenth: 8 boxes lead to room for 16, 600 boxes to room for 660.
    if (n == 1) {
        n = count > 500 ? count / 10 : count;
        if (n < 1)
            n = 1;
    }
    // The new capacity counts from the boxes in use and not from the old capacity. A direct call
    // with spare room present can therefore make the block smaller, but never below count + n.
    int64_t capacity = static_cast<int64_t>(count) + n;
    auto *d = static_cast<RegionDataRecord *>(mustRealloc(r->data, blockBytes(capacity)));
    d->capacity = static_cast<int32_t>(capacity);
    r->data = d;
}

// Room for n more boxes, growing only when the block lacks it.
void ensureRoom(RegionRecord *r, int n)
{
    // A region with null data goes through growBlock whatever n is, so afterwards data points at a
    // block and the caller may write into it.
    if (!r->data || r->data->capacity - r->data->boxCount < n)
        growBlock(r, n);
}

// A block less than half used and larger than 50 boxes is cut to its box
// count; when that fails the larger block stays.
void shrinkBlock(RegionRecord *r)
{
    // With capacity 120, 59 boxes cause a cut to 59, while 60 boxes leave the block alone.
    RegionDataRecord *d = r->data;
    if (!d || d->capacity <= 50 || d->boxCount >= (d->capacity >> 1))
        return;
    if (d->boxCount == 0) {
        // A block cut to capacity 0 would pass for the shared one.
        Xfree(d);
        r->data = &miEmptyData;
        return;
    }
    // Called without the must-succeed flag. A failed realloc leaves the old block valid, and
    // r->data still points at it.
    auto *p = static_cast<RegionDataRecord *>(Xrealloc(d, blockBytes(d->boxCount)));
    if (p) {
        p->capacity = p->boxCount;
        r->data = p;
    }
}

// Collapses the extents onto their upper left corner instead of zeroing them, so an emptied region
// keeps a position that miTranslateRegion goes on moving.
void setEmpty(RegionRecord *r)
{
    freeBlock(r);
    r->extents.x2 = r->extents.x1;
    r->extents.y2 = r->extents.y1;
    r->data = &miEmptyData;
}

// The box is taken by value on purpose: callers pass a box that lies inside the very block freed
// here.
void setOneBox(RegionRecord *r, BoxRecord box)
{
    freeBlock(r);
    r->extents = box;
    r->data = nullptr;
}

// Needs non-null data; the shared empty block is fine, since 0 >= 0 sends it through growBlock,
// which gives the region its own block. Growth may move the boxes, so callers must not keep box
// pointers into r across this call. Coordinates must already fit 16 bits.
void addBox(RegionRecord *r, int x1, int y1, int x2, int y2)
{
    if (r->data->boxCount >= r->data->capacity)
        growBlock(r, 1);
    BoxRecord *b = blockBoxes(r->data) + r->data->boxCount++;
    b->x1 = static_cast<int16_t>(x1);
    b->y1 = static_cast<int16_t>(y1);
    b->x2 = static_cast<int16_t>(x2);
    b->y2 = static_cast<int16_t>(y2);
}

// Boxes are half open: x2 and y2 lie just outside. Boxes spanning 0..10 and 10..20 share an edge
// and do not overlap, hence the strict comparisons.
bool extentsOverlap(const BoxRecord &a, const BoxRecord &b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

bool contains(const BoxRecord &a, const BoxRecord &b)
{
    return a.x1 <= b.x1 && a.y1 <= b.y1 && a.x2 >= b.x2 && a.y2 >= b.y2;
}

// ---- the band sweep ----

// Merges the band starting at curBand into the one starting at prevBand
// when both meet and hold the same x intervals. Returns the start of the
// band that is now the last one.
int coalesce(RegionRecord *r, int prevBand, int curBand)
{
    // The current band must be the last one in the block. When it is empty, or when there is no
    // earlier band, the counts rule out a merge and curBand becomes the new last band.
    RegionDataRecord *d = r->data;
    int n = curBand - prevBand;
    if (n == 0 || n != d->boxCount - curBand)
        return curBand;
    BoxRecord *prev = blockBoxes(d) + prevBand;
    BoxRecord *cur = blockBoxes(d) + curBand;
    // A row gap between the bands forbids merging even if their x intervals agree.
    if (prev->y2 != cur->y1)
        return curBand;
    for (int i = 0; i < n; i++) {
        if (prev[i].x1 != cur[i].x1 || prev[i].x2 != cur[i].x2)
            return curBand;
    }
    // Example: a band of one box 0..5 on rows 0..10, followed by 0..5 on rows 10..20, becomes one
    // box on rows 0..20. The later copy is dropped by lowering boxCount, and prevBand is returned
    // so that a third band can join as well.
    int16_t y2 = cur->y2;
    for (int i = 0; i < n; i++)
        prev[i].y2 = y2;
    d->boxCount -= n;
    return prevBand;
}

// Appends boxes [b, end) with their rows replaced by y1 .. y2.
void appendBand(RegionRecord *r, const BoxRecord *b, const BoxRecord *end, int y1, int y2)
{
    // The source boxes must not lie in r's own block, because making room may move it. bandOp sets
    // a source's block aside for this reason.
    int n = static_cast<int>(end - b);
    ensureRoom(r, n);
    BoxRecord *out = blockBoxes(r->data) + r->data->boxCount;
    for (; b != end; b++, out++) {
        out->x1 = b->x1;
        out->y1 = static_cast<int16_t>(y1);
        out->x2 = b->x2;
        out->y2 = static_cast<int16_t>(y2);
    }
    r->data->boxCount += n;
}

// A band is a run of boxes with equal y1, and the result points one past it. b must not equal end,
// as the first box is taken without a test.
const BoxRecord *bandEnd(const BoxRecord *b, const BoxRecord *end)
{
    const BoxRecord *e = b + 1;
    while (e != end && e->y1 == b->y1)
        e++;
    return e;
}

using BandProc = void (*)(RegionRecord *r, const BoxRecord *b1, const BoxRecord *e1, const BoxRecord *b2,
                          const BoxRecord *e2, int y1, int y2, int *overlap);

// Walks both bands from left to right and steps past whichever box ends first, or both when they
// end together. For 0..10 against 5..20 it adds 5..10 and then steps only the first band, since
// the second box may still meet the next one.
void intersectBands(RegionRecord *r, const BoxRecord *b1, const BoxRecord *e1, const BoxRecord *b2,
                    const BoxRecord *e2, int y1, int y2, int *)
{
    while (b1 != e1 && b2 != e2) {
        int x1 = std::max(b1->x1, b2->x1);
        int x2 = std::min(b1->x2, b2->x2);
        if (x1 < x2)
            addBox(r, x1, y1, x2, y2);
        if (b1->x2 == x2)
            b1++;
        if (b2->x2 == x2)
            b2++;
    }
}

// Takes boxes from both bands in order of x1 and holds one pending interval x1..x2, written out
// when the next box starts beyond it. At least one band must be non-empty, because the first box
// is taken unconditionally.
void unionBands(RegionRecord *r, const BoxRecord *b1, const BoxRecord *e1, const BoxRecord *b2,
                const BoxRecord *e2, int y1, int y2, int *overlap)
{
    const BoxRecord *first;
    if (b1 != e1 && (b2 == e2 || b1->x1 < b2->x1))
        first = b1++;
    else
        first = b2++;
    int x1 = first->x1;
    int x2 = first->x2;
    auto merge = [&](const BoxRecord *b) {
        // Touching boxes are joined as well, so a band never keeps two boxes that meet. 0..5 with
        // 5..9 gives 0..9 and leaves overlap alone; 0..5 with 3..9 gives the same box and sets it.
        // The flag is never cleared here, so it gathers over many calls.
        if (b->x1 <= x2) {
            if (b->x1 < x2)
                *overlap = 1;
            if (x2 < b->x2)
                x2 = b->x2;
        } else {
            addBox(r, x1, y1, x2, y2);
            x1 = b->x1;
            x2 = b->x2;
        }
    };
    while (b1 != e1 && b2 != e2) {
        if (b1->x1 < b2->x1)
            merge(b1++);
        else
            merge(b2++);
    }
    while (b1 != e1)
        merge(b1++);
    while (b2 != e2)
        merge(b2++);
    addBox(r, x1, y1, x2, y2);
}

void subtractBands(RegionRecord *r, const BoxRecord *b1, const BoxRecord *e1, const BoxRecord *b2,
                   const BoxRecord *e2, int y1, int y2, int *)
{
    // The fence is the left edge of what remains of the current minuend box. For 0..10 minus 3..5,
    // the piece 0..3 is added and the fence moves to 5; with no subtrahend left, the closing loop
    // adds 5..10.
    int fence = b1->x1;
    auto nextMinuend = [&]() {
        b1++;
        if (b1 != e1)
            fence = b1->x1;
    };
    while (b1 != e1 && b2 != e2) {
        if (b2->x2 <= fence) {
            b2++;
        } else if (b2->x1 <= fence) {
            // The subtrahend covers the left end of the remainder, so nothing is added. When it
            // reaches past the whole minuend box only the minuend advances, because the same
            // subtrahend box may also cut the next one.
            fence = b2->x2;
            if (fence >= b1->x2)
                nextMinuend();
            else
                b2++;
        } else if (b2->x1 < b1->x2) {
            addBox(r, fence, y1, b2->x1, y2);
            fence = b2->x2;
            if (fence >= b1->x2)
                nextMinuend();
            else
                b2++;
        } else {
            // The subtrahend starts at or beyond the end of this minuend box, so what remains of
            // the box survives whole. The subtrahend is kept for the next minuend box.
            if (b1->x2 > fence)
                addBox(r, fence, y1, b1->x2, y2);
            nextMinuend();
        }
    }
    while (b1 != e1) {
        if (fence < b1->x2)
            addBox(r, fence, y1, b1->x2, y2);
        nextMinuend();
    }
}

// The sweep over the bands of two non-empty sources. The result may be one
// of them; its extents are left for the caller except when one box remains.
void bandOp(RegionRecord *result, const RegionRecord *r1, const RegionRecord *r2, BandProc proc, bool keep1,
            bool keep2, int *overlap)
{
    // Counts and box pointers are read before the result is touched, because the result may be one
    // of the sources. A source with null data has its box in extents, which the sweep does not
    // write until its last step.
    int k1 = boxCount(r1);
    int k2 = boxCount(r2);
    const BoxRecord *p1 = RegionBoxes(r1);
    const BoxRecord *p2 = RegionBoxes(r2);
    const BoxRecord *end1 = p1 + k1;
    const BoxRecord *end2 = p2 + k2;

    // A source's block stays readable while the result is rebuilt.
    RegionDataRecord *setAside = nullptr;
    if ((result == r1 && k1 > 1) || (result == r2 && k2 > 1)) {
        setAside = result->data;
        result->data = &miEmptyData;
    }
    // Only a first guess that saves reallocations; addBox and appendBand still check for room.
    int size = 2 * std::max(k1, k2);
    // The null form has to become the empty block first, or growBlock would carry the old extents
    // into the result as its first box.
    if (!result->data)
        result->data = &miEmptyData;
    else if (result->data->capacity != 0)
        result->data->boxCount = 0;
    if (size > result->data->capacity)
        growBlock(result, size);

    // ybot is the bottom of the rows handled so far. Union example: r1 covers rows 0..10 and r2
    // rows 4..6. Rows 0..4 are copied from r1, proc handles 4..6, ybot becomes 6, and the tail
    // copies r1 from row 6 to 10.
    int ybot = std::min(p1->y1, p2->y1);
    int prevBand = 0;
    while (p1 != end1 && p2 != end2) {
        const BoxRecord *band1End = bandEnd(p1, end1);
        const BoxRecord *band2End = bandEnd(p2, end2);
        int r1y1 = p1->y1;
        int r2y1 = p2->y1;
        int ytop;
        if (r1y1 < r2y1) {
            if (keep1) {
                int top = std::max(r1y1, ybot);
                int bot = std::min<int>(p1->y2, r2y1);
                // Equal when the other source's next band starts exactly where the last handled
                // rows ended; an appended band would then have no height.
                if (top != bot) {
                    int curBand = result->data->boxCount;
                    appendBand(result, p1, band1End, top, bot);
                    prevBand = coalesce(result, prevBand, curBand);
                }
            }
            ytop = r2y1;
        } else if (r2y1 < r1y1) {
            if (keep2) {
                int top = std::max(r2y1, ybot);
                int bot = std::min<int>(p2->y2, r1y1);
                if (top != bot) {
                    int curBand = result->data->boxCount;
                    appendBand(result, p2, band2End, top, bot);
                    prevBand = coalesce(result, prevBand, curBand);
                }
            }
            ytop = r1y1;
        } else {
            ytop = r1y1;
        }
        ybot = std::min(p1->y2, p2->y2);
        // If the two bands share no rows, ybot is not below ytop and proc is skipped. The band
        // that ends first is stepped over below either way.
        if (ybot > ytop) {
            int curBand = result->data->boxCount;
            proc(result, p1, band1End, p2, band2End, ytop, ybot, overlap);
            prevBand = coalesce(result, prevBand, curBand);
        }
        // Both sources advance when their bands end on the same row. A band that reaches further
        // down stays current, and ybot keeps its upper rows from being written twice.
        if (p1->y2 == ybot)
            p1 = band1End;
        if (p2->y2 == ybot)
            p2 = band2End;
    }

    const BoxRecord *rest = nullptr;
    const BoxRecord *restEnd = nullptr;
    if (p1 != end1 && keep1) {
        rest = p1;
        restEnd = end1;
    } else if (p2 != end2 && keep2) {
        rest = p2;
        restEnd = end2;
    }
    // Only the first leftover band can be partly used or continue the last output band, so it
    // alone is trimmed and coalesced. Later bands are already in final form in their source and
    // are copied as they are.
    if (rest) {
        const BoxRecord *restBandEnd = bandEnd(rest, restEnd);
        int curBand = result->data->boxCount;
        appendBand(result, rest, restBandEnd, std::max<int>(rest->y1, ybot), rest->y2);
        coalesce(result, prevBand, curBand);
        int n = static_cast<int>(restEnd - restBandEnd);
        if (n > 0) {
            ensureRoom(result, n);
            memcpy(blockBoxes(result->data) + result->data->boxCount, restBandEnd, n * sizeof(BoxRecord));
            result->data->boxCount += n;
        }
    }

    // Must come after the tail copy, as the source pointers may still lead into this block.
    if (setAside && setAside->capacity != 0)
        Xfree(setAside);

    // Brings the result into the form its box count calls for: the shared block for none, extents
    // with null data for one, a block for more. Only the one-box case sets the extents; callers
    // see to the others.
    int count = result->data->boxCount;
    if (count == 0) {
        freeBlock(result);
        result->data = &miEmptyData;
    } else if (count == 1) {
        setOneBox(result, blockBoxes(result->data)[0]);
    } else {
        shrinkBlock(result);
    }
}

// ---- sorting ----

void sortSpans(xPoint *pts, int *widths, int n)
{
    // Quicksort on y down to parts of 8 or fewer, which the insertion sort below finishes. Each
    // width travels with its point. Spans on the same row may change their order.
    while (n >= 9) {
        // Median of three to the front, then partition around it.
        int m = n / 2;
        auto swap = [&](int a, int b) {
            std::swap(pts[a], pts[b]);
            std::swap(widths[a], widths[b]);
        };
        if (pts[m].y < pts[0].y)
            swap(0, m);
        if (pts[n - 1].y < pts[0].y)
            swap(0, n - 1);
        if (pts[n - 1].y < pts[m].y)
            swap(m, n - 1);
        // With the median in slot 0, the downward scan below needs no bound: it stops there at the
        // latest. The upward scan has its own test against n.
        swap(0, m);
        int pivot = pts[0].y;
        int i = 0;
        int j = n;
        for (;;) {
            do
                i++;
            while (i < n && pts[i].y < pivot);
            do
                j--;
            while (pts[j].y > pivot);
            if (i >= j)
                break;
            swap(i, j);
        }
        // Puts the pivot in its final slot j, so neither remaining part contains it and both are
        // shorter than before. Taking the smaller part by recursion keeps the stack depth
        // logarithmic in n, even for badly split input.
        swap(0, j);
        // Recurse into the smaller part, loop on the larger.
        int left = j;
        int right = n - j - 1;
        if (left < right) {
            sortSpans(pts, widths, left);
            pts += j + 1;
            widths += j + 1;
            n = right;
        } else {
            sortSpans(pts + j + 1, widths + j + 1, right);
            n = left;
        }
    }
    for (int i = 1; i < n; i++) {
        xPoint p = pts[i];
        int w = widths[i];
        int j = i;
        for (; j > 0 && pts[j - 1].y > p.y; j--) {
            pts[j] = pts[j - 1];
            widths[j] = widths[j - 1];
        }
        pts[j] = p;
        widths[j] = w;
    }
}

// ---- translation ----

int16_t clampCoord(int64_t v)
{
    // For example 40000 becomes 32767, and -32768 becomes -32767.
    return static_cast<int16_t>(std::clamp<int64_t>(v, coordMin, coordMax));
}

// A box in 64-bit coordinates, wide enough for any 16-bit coordinate plus any int offset.
struct WideBox {
    int64_t x1, y1, x2, y2;
};

WideBox moved(const BoxRecord &b, int dx, int dy)
{
    return {int64_t{b.x1} + dx, int64_t{b.y1} + dy, int64_t{b.x2} + dx, int64_t{b.y2} + dy};
}

bool withinLimits(const WideBox &b)
{
    return b.x1 >= coordMin && b.y1 >= coordMin && b.x2 <= coordMax && b.y2 <= coordMax;
}

// Nothing of the box is left once it is clamped to the limits.
bool outsideLimits(const WideBox &b)
{
    return b.x2 <= coordMin || b.y2 <= coordMin || b.x1 >= coordMax || b.y1 >= coordMax;
}

BoxRecord clamped(const WideBox &b)
{
    return {clampCoord(b.x1), clampCoord(b.y1), clampCoord(b.x2), clampCoord(b.y2)};
}

// ---- building banded regions from sorted boxes ----

struct ScatterEntry {
    // One banded region under construction in miRegionValidate. prevBand and curBand are the box
    // indexes where its last two bands start, in the form coalesce expects.
    RegionRecord reg;
    int prevBand;
    int curBand;
};

} // namespace

// ---- creation and release ----

extern "C" void miRegionSetUp(RegionRecord *region, const BoxRecord *box, int sizeHint)
{
    // Overwrites data without releasing anything, so it is meant for storage that holds no block
    // yet. The box is stored as given, with no test for zero area.
    if (box) {
        region->extents = *box;
        region->data = nullptr;
        return;
    }
    region->extents = miEmptyBox;
    region->data = &miEmptyData;
    // The hint is only an optimisation: if the block cannot be had, the region stays on the shared
    // empty block and grows later. A hint of 1 is ignored, since a single box needs no block.
    if (sizeHint > 1) {
        long bytes = blockBytes(sizeHint);
        auto *d = bytes > 0 ? static_cast<RegionDataRecord *>(Xalloc(bytes)) : nullptr;
        if (d) {
            d->capacity = sizeHint;
            d->boxCount = 0;
            region->data = d;
        }
    }
}

extern "C" RegionRecord *miRegionCreate(const BoxRecord *box, int sizeHint)
{
    auto *region = static_cast<RegionRecord *>(mustAlloc(sizeof(RegionRecord)));
    miRegionSetUp(region, box, sizeHint);
    return region;
}

// For regions whose record is not to be freed itself. The data pointer is left stale, so the
// region must be set up again before further use.
extern "C" void miRegionFreeData(RegionRecord *region)
{
    freeBlock(region);
}

extern "C" void miRegionDestroy(RegionRecord *region)
{
    freeBlock(region);
    Xfree(region);
}

// ---- simple accessors ----

extern "C" int miRegionHasBoxes(const RegionRecord *region)
{
    return !isEmpty(region);
}

// Points into the region itself, so the values change with later operations and the pointer dies
// with the region.
extern "C" BoxRecord *miRegionBounds(RegionRecord *region)
{
    return &region->extents;
}

extern "C" void miRegionClear(RegionRecord *region)
{
    setEmpty(region);
}

extern "C" void miRegionSetToBox(RegionRecord *region, const BoxRecord *box)
{
    setOneBox(region, *box);
}

// Goes to growBlock directly, so it reallocates even when there is room already. A region in
// one-box form keeps its box as the first entry of the block.
extern "C" int miRectAlloc(RegionRecord *region, int n)
{
    growBlock(region, n);
    return 1;
}

extern "C" void miRegionComputeExtents(RegionRecord *region)
{
    RegionDataRecord *d = region->data;
    if (!d)
        return;
    if (d->capacity == 0 || d->boxCount == 0) {
        region->extents.x2 = region->extents.x1;
        region->extents.y2 = region->extents.y1;
        return;
    }
    // Boxes must be in band order: the first then has the top row and the last the bottom row, so
    // only the x limits need a scan.
    const BoxRecord *b = blockBoxes(d);
    const BoxRecord *last = b + d->boxCount - 1;
    BoxRecord e = {b->x1, b->y1, b->x2, last->y2};
    for (const BoxRecord *p = b + 1; p <= last; p++) {
        e.x1 = std::min(e.x1, p->x1);
        e.x2 = std::max(e.x2, p->x2);
    }
    region->extents = e;
}

// The largest number of boxes in one band, or 0 for an empty region. It also bounds how many
// pieces miClipSpans can make from one span.
extern "C" int miFindMaxBand(const RegionRecord *region)
{
    int n = boxCount(region);
    const BoxRecord *b = RegionBoxes(region);
    int best = 0;
    for (int i = 0; i < n;) {
        int j = i + 1;
        while (j < n && b[j].y1 == b[i].y1)
            j++;
        best = std::max(best, j - i);
        i = j;
    }
    return best;
}

// ---- set operations ----

extern "C" int miRegionCopy(RegionRecord *dst, const RegionRecord *src)
{
    if (dst == src)
        return 1;
    dst->extents = src->extents;
    // The one-box form and the shared empty block own nothing, so copying the pointer is enough.
    // An owned block must be duplicated, or two regions would free it.
    if (!src->data || src->data->capacity == 0) {
        freeBlock(dst);
        dst->data = src->data;
        return 1;
    }
    if (src->data->boxCount == 0) {
        // A block of capacity 0 made for the copy would pass for the shared
        // one and never be freed.
        freeBlock(dst);
        dst->data = &miEmptyData;
        return 1;
    }
    int n = src->data->boxCount;
    // A destination block that is large enough is reused and keeps its capacity.
    if (!dst->data || dst->data->capacity < n) {
        freeBlock(dst);
        dst->data = newBlock(n);
    }
    dst->data->boxCount = n;
    memmove(blockBoxes(dst->data), blockBoxes(src->data), n * sizeof(BoxRecord));
    return 1;
}

extern "C" int miIntersect(RegionRecord *result, const RegionRecord *r1, const RegionRecord *r2)
{
    // The cases run from cheapest to dearest: extents settle the empty and the one-box cases,
    // containment turns into a copy, and only the rest needs the sweep. This also meets bandOp's
    // need for two non-empty sources.
    if (isEmpty(r1) || isEmpty(r2) || !extentsOverlap(r1->extents, r2->extents)) {
        setEmpty(result);
    } else if (!r1->data && !r2->data) {
        BoxRecord box = {std::max(r1->extents.x1, r2->extents.x1), std::max(r1->extents.y1, r2->extents.y1),
                         std::min(r1->extents.x2, r2->extents.x2), std::min(r1->extents.y2, r2->extents.y2)};
        // The intersection was worked out in a local first, because result may be r1 or r2.
        setOneBox(result, box);
    } else if (!r2->data && contains(r2->extents, r1->extents)) {
        miRegionCopy(result, r1);
    } else if (!r1->data && contains(r1->extents, r2->extents)) {
        miRegionCopy(result, r2);
    } else if (r1 == r2) {
        miRegionCopy(result, r1);
    } else {
        // Neither source's lone rows are kept. The flag exists only to satisfy the shared
        // signature. The result can be smaller than the overlap of the extents, so the extents are
        // computed afresh afterwards.
        int overlap = 0;
        bandOp(result, r1, r2, intersectBands, false, false, &overlap);
        miRegionComputeExtents(result);
    }
    return 1;
}

extern "C" int miUnion(RegionRecord *result, const RegionRecord *r1, const RegionRecord *r2)
{
    if (r1 == r2)
        return miRegionCopy(result, r1);
    if (isEmpty(r1))
        return result == r2 ? 1 : miRegionCopy(result, r2);
    if (isEmpty(r2))
        return result == r1 ? 1 : miRegionCopy(result, r1);
    if (!r1->data && contains(r1->extents, r2->extents))
        return result == r1 ? 1 : miRegionCopy(result, r1);
    if (!r2->data && contains(r2->extents, r1->extents))
        return result == r2 ? 1 : miRegionCopy(result, r2);

    // Computed before the sweep because result may be a source, and bandOp overwrites its extents
    // when one box remains. The extents of a union are exactly the bounds of both, so no scan is
    // needed.
    BoxRecord bounds = {std::min(r1->extents.x1, r2->extents.x1), std::min(r1->extents.y1, r2->extents.y1),
                        std::max(r1->extents.x2, r2->extents.x2), std::max(r1->extents.y2, r2->extents.y2)};
    int overlap = 0;
    bandOp(result, r1, r2, unionBands, true, true, &overlap);
    result->extents = bounds;
    return 1;
}

extern "C" int miSubtract(RegionRecord *result, const RegionRecord *minuend, const RegionRecord *subtrahend)
{
    if (isEmpty(minuend) || isEmpty(subtrahend) || !extentsOverlap(minuend->extents, subtrahend->extents))
        return miRegionCopy(result, minuend);
    if (minuend == subtrahend) {
        setEmpty(result);
        return 1;
    }
    int overlap = 0;
    // Rows covered only by the minuend are kept and rows covered only by the subtrahend are
    // dropped, so the order of the two sources matters here.
    bandOp(result, minuend, subtrahend, subtractBands, true, false, &overlap);
    miRegionComputeExtents(result);
    return 1;
}

extern "C" int miRegionInvert(RegionRecord *result, const RegionRecord *region, const BoxRecord *box)
{
    if (isEmpty(region) || !extentsOverlap(*box, region->extents)) {
        setOneBox(result, *box);
        return 1;
    }
    // Inversion is the box minus the region. The box becomes a temporary one-box region with null
    // data, so there is nothing to free afterwards.
    RegionRecord inv = {*box, nullptr};
    int overlap = 0;
    bandOp(result, &inv, region, subtractBands, true, false, &overlap);
    miRegionComputeExtents(result);
    return 1;
}

// ---- translation ----

extern "C" void miTranslateRegion(RegionRecord *region, int dx, int dy)
{
    // Coordinates are moved in 64 bits and tested before they are stored,
    // so that nothing wraps around the 16-bit limits.
    WideBox e = moved(region->extents, dx, dy);
    int n = boxCount(region);
    if (isEmpty(region)) {
        region->extents = clamped(e);
        region->extents.x2 = region->extents.x1;
        region->extents.y2 = region->extents.y1;
        return;
    }
    // The extents enclose every box, so if they fit after the move, all boxes do. The clamping
    // then changes no value and the band structure stays as it was.
    if (withinLimits(e)) {
        region->extents = clamped(e);
        if (region->data) {
            BoxRecord *b = blockBoxes(region->data);
            for (int i = 0; i < n; i++)
                b[i] = clamped(moved(b[i], dx, dy));
        }
        return;
    }
    // Setting the extents first matters: setEmpty collapses them onto the moved and clamped
    // corner.
    if (outsideLimits(e)) {
        region->extents = clamped(e);
        setEmpty(region);
        return;
    }
    region->extents = clamped(e);
    if (!region->data)
        return;

    // Boxes beyond the limits go; cutting the others can leave neighbouring
    // bands with the same x intervals, so bands are coalesced again.
    RegionDataRecord *d = region->data;
    // Compacts in place. out never passes the reading index, since each box yields at most one and
    // coalescing only removes some. Example: touching bands 32000..32100 and 32000..32200 moved by
    // 700 are both cut to 32700..32767 and become one band.
    BoxRecord *b = blockBoxes(d);
    int out = 0;
    int prevBand = 0;
    for (int i = 0; i < n;) {
        int j = i + 1;
        while (j < n && b[j].y1 == b[i].y1)
            j++;
        int curBand = out;
        for (int k = i; k < j; k++) {
            WideBox m = moved(b[k], dx, dy);
            if (!outsideLimits(m))
                b[out++] = clamped(m);
        }
        // coalesce takes the end of the current band from boxCount, so it must be set first; out
        // is read back in case the band was merged away.
        d->boxCount = out;
        if (out > curBand)
            prevBand = coalesce(region, prevBand, curBand);
        out = d->boxCount;
        i = j;
    }
    if (out == 0)
        setEmpty(region);
    else if (out == 1)
        setOneBox(region, b[0]);
    else
        miRegionComputeExtents(region);
}

// ---- tests on points and boxes ----

extern "C" int miRectIn(const RegionRecord *region, const BoxRecord *box)
{
    // Returns 0 when the box is outside, 1 when it is wholly covered and 2 when partly.
    int n = boxCount(region);
    if (n == 0 || !extentsOverlap(region->extents, *box))
        return 0;
    if (n == 1)
        return contains(region->extents, *box) ? 1 : 2;

    bool partIn = false;
    bool partOut = false;
    // x and y mark the first spot of the box not yet known to be covered, moving along a band and
    // then down. With boxes 0..20 on rows 0..10 and 5..20 on rows 10..20, the box 2..8 on rows
    // 5..15 passes the first band, then finds a gap at x 2, giving 2.
    int x = box->x1;
    int y = box->y1;
    const BoxRecord *p = RegionBoxes(region);
    const BoxRecord *end = p + n;
    for (; p != end; p++) {
        if (p->y2 <= y)
            continue;
        // Rows between y and this band are uncovered. If part of the box was found inside, or the
        // band starts below the box, the answer is settled.
        if (p->y1 > y) {
            partOut = true;
            if (partIn || p->y1 >= box->y2)
                break;
            y = p->y1;
        }
        if (p->x2 <= x)
            continue;
        if (p->x1 > x) {
            partOut = true;
            if (partIn)
                break;
        }
        if (p->x1 < box->x2) {
            partIn = true;
            if (partOut)
                break;
        }
        // This region box reaches the right edge, so the band is done: y drops to its bottom and x
        // starts over. Otherwise the region box ends inside the tested box, and as boxes in a band
        // do not touch, a gap follows and the answer is partly.
        if (p->x2 >= box->x2) {
            y = p->y2;
            if (y >= box->y2)
                break;
            x = box->x1;
        } else {
            break;
        }
    }
    if (!partIn)
        return 0;
    return y < box->y2 ? 2 : 1;
}

// On a hit, box receives the region box that holds the point; on a miss it is left unwritten.
// Points on the right or bottom edge count as outside.
extern "C" int miRegionContainsPoint(const RegionRecord *region, int x, int y, BoxRecord *box)
{
    int n = boxCount(region);
    const BoxRecord &e = region->extents;
    if (n == 0 || x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2)
        return 0;
    if (n == 1) {
        *box = e;
        return 1;
    }
    const BoxRecord *p = RegionBoxes(region);
    for (const BoxRecord *end = p + n; p != end; p++) {
        if (p->y2 <= y)
            continue;
        // Band order allows an early end: once a box starts below the point, or to its right
        // within the point's band, no later box can hold it.
        if (p->y1 > y || p->x1 > x)
            return 0;
        if (p->x2 <= x)
            continue;
        *box = *p;
        return 1;
    }
    return 0;
}

// ---- building regions ----

extern "C" int miRegionAppend(RegionRecord *dst, const RegionRecord *src)
{
    // Appending only gathers boxes. The result may be unsorted or overlapping, and
    // miRegionValidate has to run before it is used as a proper region.
    if (!src->data && dst->data == &miEmptyData) {
        dst->extents = src->extents;
        dst->data = nullptr;
        return 1;
    }
    int n = boxCount(src);
    if (n == 0)
        return 1;
    int dstCount = boxCount(dst);
    // The first append into an empty region takes room for at least 200 boxes, so a series of
    // small appends does not reallocate each time.
    int room = (dstCount == 0 && n < 200) ? 200 : n;
    ensureRoom(dst, room);

    // Taken after ensureRoom, which may move the block or turn a one-box region into block form.
    BoxRecord *dstBoxes = blockBoxes(dst->data);
    const BoxRecord *srcBoxes = RegionBoxes(src);
    bool prepend = false;
    if (dstCount == 0) {
        dst->extents = src->extents;
    } else if (dst->extents.x2 > dst->extents.x1) {
        const BoxRecord *first = dstBoxes;
        const BoxRecord *last = dstBoxes + dstCount - 1;
        const BoxRecord *srcFirst = srcBoxes;
        const BoxRecord *srcLast = srcBoxes + n - 1;
        // The comparisons are strict because touching boxes might have to be merged. If dst ends
        // at row 10 and src starts at row 10, the pair counts as unordered and is left to
        // miRegionValidate.
        if (srcFirst->y1 > last->y2 ||
            (srcFirst->y1 == last->y1 && srcFirst->y2 == last->y2 && srcFirst->x1 > last->x2)) {
            dst->extents.x1 = std::min(dst->extents.x1, src->extents.x1);
            dst->extents.x2 = std::max(dst->extents.x2, src->extents.x2);
            dst->extents.y2 = src->extents.y2;
        } else if (first->y1 > srcLast->y2 ||
                   (first->y1 == srcLast->y1 && first->y2 == srcLast->y2 && first->x1 > srcLast->x2)) {
            prepend = true;
            dst->extents.x1 = std::min(dst->extents.x1, src->extents.x1);
            dst->extents.x2 = std::max(dst->extents.x2, src->extents.x2);
            dst->extents.y1 = src->extents.y1;
        } else {
            // Zero width on a region that has boxes is the mark that tells miRegionValidate to
            // sort.
            dst->extents.x2 = dst->extents.x1;
        }
    }
    if (prepend) {
        // The shift overlaps itself when dst holds more boxes than src, hence memmove.
        memmove(dstBoxes + n, dstBoxes, dstCount * sizeof(BoxRecord));
        memcpy(dstBoxes, srcBoxes, n * sizeof(BoxRecord));
    } else {
        memcpy(dstBoxes + dstCount, srcBoxes, n * sizeof(BoxRecord));
    }
    dst->data->boxCount += n;
    return 1;
}

extern "C" int miRegionValidate(RegionRecord *region, int *overlap)
{
    *overlap = 0;
    if (!region->data)
        return 1;
    int n = region->data->boxCount;
    // An empty region that still owns a block gives it up and goes back to the shared one.
    if (n == 0) {
        if (ownsBlock(region))
            setEmpty(region);
        return 1;
    }
    // A positive width says that the boxes are already in band order, so only the storage is
    // brought into shape. overlap then stays 0.
    if (region->extents.x1 < region->extents.x2) {
        if (n == 1)
            setOneBox(region, blockBoxes(region->data)[0]);
        else
            shrinkBlock(region);
        return 1;
    }

    // This pointer stays valid through the scatter loop: entry 0 shares the block, but it holds
    // fewer boxes than n whenever it adds one, so the block never grows.
    BoxRecord *boxes = blockBoxes(region->data);
    std::sort(boxes, boxes + n, [](const BoxRecord &a, const BoxRecord &b) {
        return a.y1 != b.y1 ? a.y1 < b.y1 : a.x1 < b.x1;
    });

    // Scatter the sorted boxes into as few banded regions as there must be.
    // Entry 0 works in the region's own block: it never holds more boxes
    // than have been read, so it writes only behind the reading position.
    int entryRoom = 4;
    auto *entries = static_cast<ScatterEntry *>(mustAlloc(entryRoom * sizeof(ScatterEntry)));
    int entryCount = 1;
    entries[0].reg.data = region->data;
    entries[0].reg.extents = boxes[0];
    entries[0].reg.data->boxCount = 1;
    entries[0].prevBand = 0;
    entries[0].curBand = 0;
    for (int i = 1; i < n; i++) {
        BoxRecord box = boxes[i];
        bool placed = false;
        // Takes the first entry whose last box has the same rows or ends above the new one. A box
        // that shares only some rows fits neither test: after rows 0..10, a box on rows 0..20 has
        // to go to another entry.
        for (int j = 0; j < entryCount && !placed; j++) {
            ScatterEntry &e = entries[j];
            RegionDataRecord *d = e.reg.data;
            BoxRecord *last = blockBoxes(d) + d->boxCount - 1;
            if (box.y1 == last->y1 && box.y2 == last->y2) {
                // Boxes in one band arrive by rising x1, so comparing with the last box is enough.
                // A touching box extends it without setting overlap; one that starts further left
                // sets it.
                if (box.x1 <= last->x2) {
                    if (box.x1 < last->x2)
                        *overlap = 1;
                    if (box.x2 > last->x2)
                        last->x2 = box.x2;
                } else {
                    addBox(&e.reg, box.x1, box.y1, box.x2, box.y2);
                }
                placed = true;
            } else if (box.y1 >= last->y2) {
                // The current band is finished. Its last box has its right edge, so the extents
                // take x2 from there, while x1 comes from the new band's first box. Coalescing
                // must come before curBand is set, as it may shorten the list.
                if (e.reg.extents.x2 < last->x2)
                    e.reg.extents.x2 = last->x2;
                if (e.reg.extents.x1 > box.x1)
                    e.reg.extents.x1 = box.x1;
                e.prevBand = coalesce(&e.reg, e.prevBand, e.curBand);
                e.curBand = e.reg.data->boxCount;
                addBox(&e.reg, box.x1, box.y1, box.x2, box.y2);
                placed = true;
            }
        }
        if (placed)
            continue;
        if (entryCount == entryRoom) {
            entryRoom *= 2;
            entries = static_cast<ScatterEntry *>(mustRealloc(entries, entryRoom * sizeof(ScatterEntry)));
        }
        // Taken after the possible reallocation, which can move the array.
        ScatterEntry &e = entries[entryCount++];
        int unplaced = n - i;
        e.reg.extents = box;
        // Guesses an even share of the boxes left: with 1 unplaced and 2 entries it asks for (1 +
        // 2) / 2 + 1 = 2. addBox grows the block if more arrive.
        e.reg.data = newBlock((unplaced + entryCount) / entryCount + 1);
        blockBoxes(e.reg.data)[0] = box;
        e.reg.data->boxCount = 1;
        e.prevBand = 0;
        e.curBand = 0;
    }

    for (int j = 0; j < entryCount; j++) {
        ScatterEntry &e = entries[j];
        // Closes the band each entry still has open. The last box is read before coalescing, which
        // may drop it from the list.
        const BoxRecord *last = blockBoxes(e.reg.data) + e.reg.data->boxCount - 1;
        e.reg.extents.y2 = last->y2;
        if (e.reg.extents.x2 < last->x2)
            e.reg.extents.x2 = last->x2;
        coalesce(&e.reg, e.prevBand, e.curBand);
        // bandOp relies on this form: it sets a block aside only for a source with more than one
        // box, so a lone box must sit in extents.
        if (e.reg.data->boxCount == 1)
            setOneBox(&e.reg, blockBoxes(e.reg.data)[0]);
    }

    // Merges the entries in pairs, halving their number each round, so a box is copied in few
    // rounds. With 5 entries, 1 and 2 absorb 3 and 4 while 0 waits; then 1 absorbs 2, then 0
    // absorbs 1. The region's own data pointer may be stale until the final assignment.
    while (entryCount > 1) {
        int half = entryCount / 2;
        int odd = entryCount & 1;
        for (int j = odd; j < half + odd; j++) {
            RegionRecord *reg = &entries[j].reg;
            RegionRecord *other = &entries[j + half].reg;
            bandOp(reg, reg, other, unionBands, true, true, overlap);
            // bandOp does not set the extents when several boxes remain, so they are widened here
            // by those of the absorbed entry.
            reg->extents.x1 = std::min(reg->extents.x1, other->extents.x1);
            reg->extents.y1 = std::min(reg->extents.y1, other->extents.y1);
            reg->extents.x2 = std::max(reg->extents.x2, other->extents.x2);
            reg->extents.y2 = std::max(reg->extents.y2, other->extents.y2);
            freeBlock(other);
        }
        entryCount -= half;
    }
    *region = entries[0].reg;
    // Only the array goes; the block of entry 0 now belongs to the region.
    Xfree(entries);
    return 1;
}

extern "C" RegionRecord *miRegionFromRects(int count, const xRectangle *rects, int ordering)
{
    RegionRecord *region = miRegionCreate(nullptr, 0);
    if (count <= 0)
        return region;

    // x + width is computed in full width and clamped, so a rectangle
    // reaching past the limit is cut instead of wrapping.
    auto toBox = [](const xRectangle &r) {
        // For example x 30000 with width 10000 ends at 32767 and not at a wrapped negative value.
        // A rectangle that starts at 32767 ends up with no width and is dropped by the callers of
        // this lambda.
        return BoxRecord{r.x, r.y, clampCoord(int64_t{r.x} + r.width), clampCoord(int64_t{r.y} + r.height)};
    };
    if (count == 1) {
        BoxRecord b = toBox(rects[0]);
        if (b.x1 != b.x2 && b.y1 != b.y2)
            setOneBox(region, b);
        return region;
    }

    RegionDataRecord *d = newBlock(count);
    BoxRecord *out = blockBoxes(d);
    for (int i = 0; i < count; i++) {
        BoxRecord b = toBox(rects[i]);
        if (b.x1 != b.x2 && b.y1 != b.y2)
            out[d->boxCount++] = b;
    }
    // The region still points at the shared empty block, so only the unused block has to go.
    if (d->boxCount == 0) {
        Xfree(d);
        return region;
    }
    region->data = d;
    // The caller vouches for the order here: the boxes are taken as they come, without sorting or
    // merging. Any other ordering value goes through miRegionValidate.
    if (ordering == orderingYXBanded) {
        if (d->boxCount == 1)
            setOneBox(region, out[0]);
        else
            miRegionComputeExtents(region);
    } else {
        // Zero width is what makes miRegionValidate sort instead of taking the boxes as ordered.
        region->extents.x1 = 0;
        region->extents.x2 = 0;
        int overlap;
        miRegionValidate(region, &overlap);
    }
    return region;
}

// ---- spans ----

extern "C" int miClipSpans(const RegionRecord *region, xPoint *starts, int *widths, int count, xPoint *outStarts,
                           int *outWidths, int sorted)
{
    // Span ends are computed in 64 bits: a width may be any 32-bit value.
    int written = 0;
    // There is no bounds check: a span gives at most one piece per box of its band, so the output
    // arrays need room for count times miFindMaxBand(region) entries. The narrowing loses nothing,
    // as both ends have been clipped to a box.
    auto emit = [&](int y, int64_t x1, int64_t x2) {
        outStarts[written].x = static_cast<int16_t>(x1);
        outStarts[written].y = static_cast<int16_t>(y);
        outWidths[written] = static_cast<int>(x2 - x1);
        written++;
    };
    // One box needs no band walk, so the spans keep their order and the input arrays are not
    // changed.
    if (!region->data) {
        const BoxRecord &e = region->extents;
        for (int i = 0; i < count; i++) {
            int y = starts[i].y;
            if (y < e.y1 || y >= e.y2)
                continue;
            int64_t x1 = std::max<int64_t>(starts[i].x, e.x1);
            int64_t x2 = std::min<int64_t>(int64_t{starts[i].x} + widths[i], e.x2);
            if (x1 < x2)
                emit(y, x1, x2);
        }
        return written;
    }
    int n = region->data->boxCount;
    if (n == 0)
        return 0;
    // Sorts the caller's own arrays in place. With sorted set, the spans must already be in rising
    // y, because the band walk below never goes back.
    if (!sorted && count > 1)
        sortSpans(starts, widths, count);

    const BoxRecord *bandStart = blockBoxes(region->data);
    const BoxRecord *last = bandStart + n;
    const BoxRecord *bandStop = bandEnd(bandStart, last);
    for (int i = 0; i < count; i++) {
        int y = starts[i].y;
        if (y < bandStart->y1)
            continue;
        // Skips bands that end above the span. Running out of bands means that this span and all
        // later ones lie below the region, so the work is done.
        while (y >= bandStart->y2) {
            bandStart = bandStop;
            if (bandStart == last)
                return written;
            bandStop = bandEnd(bandStart, last);
        }
        // The row falls into a gap between two bands.
        if (y < bandStart->y1)
            continue;
        int64_t sx1 = starts[i].x;
        int64_t sx2 = sx1 + widths[i];
        for (const BoxRecord *b = bandStart; b != bandStop; b++) {
            // Boxes in a band run from left to right, so none further on can meet the span.
            // Example: x 2 with width 10 against boxes 0..4 and 8..20 gives a piece at 2 of width
            // 2 and one at 8 of width 4.
            if (b->x1 >= sx2)
                break;
            int64_t x1 = std::max<int64_t>(sx1, b->x1);
            int64_t x2 = std::min<int64_t>(sx2, b->x2);
            if (x1 < x2)
                emit(y, x1, x2);
        }
    }
    return written;
}
