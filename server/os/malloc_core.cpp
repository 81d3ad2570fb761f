// The allocator core: exact-size bins below 1 KB, one unsorted large bin,
// regions grown with the program break and trimmed at the top, mappings for
// very large blocks and a deferred whole-heap consolidation.
//
// Nothing here may allocate, print or rely on a constructor: the core runs
// under the C library's own allocation calls, possibly before C++ start-up.
#include "os/malloc_core.h"

#include <string.h>

constinit AllocState allocState = {};

extern "C" {
int __libc_malloc_initialized = 0;
}

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint64_t kMaxBreakStep = 0x7FFFFFFFu; // the break moves by a signed 32-bit amount
constexpr uint64_t kMaxMapping = 0xFFFFF000u;

constexpr uint64_t roundUp(uint64_t v, uint64_t a)
{
    return (v + a - 1) / a * a;
}

// The chunk size that serves n bytes: n + 4 rounded up to 16. False when
// it does not fit in 32 bits.
bool chunkSizeFor(size_t n, uint32_t *out)
{
    uint64_t s = (static_cast<uint64_t>(n) + 19) & ~uint64_t{15};
    if (s > kMax32)
        return false;
    *out = static_cast<uint32_t>(s);
    return true;
}

// Chunk sizes above a page are whole pages, so blocks of similar sizes can
// reuse each other's chunks.
bool pageRounded(uint32_t *s)
{
    if (*s <= kPage)
        return true;
    uint64_t r = roundUp(*s, kPage);
    if (r > kMax32)
        return false;
    *s = static_cast<uint32_t>(r);
    return true;
}

void initialise()
{
    for (AllocChunk &head : allocState.bins) {
        head.back = nullptr;
        head.size = kChunkPrevInUse;
        head.fd = &head;
        head.bk = &head;
    }
    allocState.trimThreshold = kTrimThreshold;
    allocState.countdown = kTrimThreshold;
    allocState.initialised = true;
    __libc_malloc_initialized = 1;
}

AllocChunk *binHead(uint32_t size)
{
    return &allocState.bins[AllocBinOf(size)];
}

void unlinkChunk(AllocChunk *c)
{
    c->fd->bk = c->bk;
    c->bk->fd = c->fd;
}

void insertTail(AllocChunk *c)
{
    AllocChunk *head = binHead(AllocChunkSize(c));
    c->fd = head;
    c->bk = head->bk;
    head->bk->fd = c;
    head->bk = c;
}

// Chunks put back next to the top of the heap and the pieces memalign
// splits off go to the head, so they are used last.
void insertHead(AllocChunk *c)
{
    AllocChunk *head = binHead(AllocChunkSize(c));
    c->bk = head;
    c->fd = head->fd;
    head->fd->bk = c;
    head->fd = c;
}

// Tells the successor of the free chunk c that c is free.
void linkSuccessor(AllocChunk *c)
{
    AllocChunk *next = AllocNextChunk(c);
    next->back = c;
    next->size &= ~kChunkPrevInUse;
}

void markInUse(AllocChunk *c)
{
    c->size |= kChunkInUse;
    AllocNextChunk(c)->size |= kChunkPrevInUse;
}

bool isMapped(const AllocChunk *c)
{
    return (c->size & kChunkMapped) != 0;
}

// A heap block is one above the heap start; before the first region there
// are none.
bool isHeapBlock(const void *p)
{
    return allocState.heapStart && static_cast<const char *>(p) > allocState.heapStart;
}

// The mapping's start and length follow the mapped chunk's size.
uint32_t *mappingTrailer(AllocChunk *c)
{
    return reinterpret_cast<uint32_t *>(AllocNextChunk(c));
}

size_t usableSize(AllocChunk *c)
{
    // A heap chunk's last user word is the next chunk's back link; a mapped
    // chunk's user area ends where the trailer begins.
    return isMapped(c) ? AllocChunkSize(c) - kChunkHeader : AllocChunkSize(c) - 4;
}

AllocChunk *mapBlock(uint32_t size)
{
    // The smallest multiple of a page that exceeds the chunk by more than 32.
    uint64_t length = roundUp(static_cast<uint64_t>(size) + 33, kPage);
    if (length > kMaxMapping)
        return nullptr;
    void *start = AllocSysMap(static_cast<size_t>(length));
    if (!start)
        return nullptr;
    auto *c = static_cast<AllocChunk *>(start);
    c->size = static_cast<uint32_t>(length - 32) | kChunkInUse | kChunkPrevInUse | kChunkMapped;
    uint32_t *trailer = mappingTrailer(c);
    trailer[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start));
    trailer[1] = static_cast<uint32_t>(length);
    allocState.mappedBlocks++;
    allocState.mappedBytes += static_cast<uint32_t>(length);
    return c;
}

void unmapBlock(AllocChunk *c)
{
    uint32_t *trailer = mappingTrailer(c);
    void *start = reinterpret_cast<void *>(static_cast<uintptr_t>(trailer[0]));
    uint32_t length = trailer[1];
    AllocSysUnmap(start, length);
    allocState.mappedBlocks--;
    allocState.mappedBytes -= length;
}

// Large mallocs and large frees share one countdown to the whole-heap pass.
void countLargeOperation()
{
    if (allocState.countdown-- <= 0)
        AllocConsolidate();
}

// Walks the large bin from its tail: the first chunk less than 1024 bytes
// too big is taken at once, otherwise the smallest big enough one.
AllocChunk *searchLargeBin(uint32_t size)
{
    AllocChunk *head = &allocState.bins[kLargeBin];
    AllocChunk *best = nullptr;
    uint64_t closeEnough = static_cast<uint64_t>(size) + 1024;
    for (AllocChunk *c = head->bk; c != head; c = c->bk) {
        uint32_t s = AllocChunkSize(c);
        if (s < size)
            continue;
        if (s < closeEnough)
            return c;
        if (!best || s < AllocChunkSize(best))
            best = c;
    }
    return best;
}

AllocChunk *searchBins(uint32_t size)
{
    uint32_t k = size / 16;
    AllocChunk *head = &allocState.bins[k];
    if (head->bk != head)
        return head->bk;
    // A miss takes a chunk of at least twice the size, from even bins only.
    if (2 * k <= kLargeBin) {
        for (uint32_t b = 2 * k; b <= kLargeBin; b += 2) {
            head = &allocState.bins[b];
            if (head->bk != head)
                return head->bk;
        }
    }
    return searchLargeBin(size);
}

// Allocates the front `size` bytes of the listed free chunk c.
AllocChunk *carve(AllocChunk *c, uint32_t size)
{
    unlinkChunk(c);
    uint32_t whole = AllocChunkSize(c);
    if (whole - size < kMinChunk) {
        markInUse(c);
        return c;
    }
    if (size <= kNoMergeLimit && whole >= 2 * size + kMinChunk) {
        // Leave a free chunk of exactly this size in front: the next request
        // of the same size finds it.
        c->size = size | (c->size & kChunkPrevInUse);
        insertTail(c);
        AllocChunk *after = AllocChunkAt(c, size);
        after->back = c;
        after->size = whole - size;
        c = after;
        whole -= size;
    }
    c->size = size | kChunkInUse | (c->size & kChunkPrevInUse);
    AllocChunk *rest = AllocChunkAt(c, size);
    rest->size = (whole - size) | kChunkPrevInUse;
    linkSuccessor(rest);
    insertTail(rest);
    return c;
}

// Returns bytes at the top of the heap to the system; the break moves by a
// signed 32-bit amount, so larger returns are not attempted.
bool giveBack(uint32_t bytes)
{
    return bytes <= kMaxBreakStep && AllocSysBreak(-static_cast<intptr_t>(bytes));
}

void releaseSmallOrLarge(AllocChunk *c)
{
    if (AllocChunkSize(c) > kNoMergeLimit) {
        AllocReleaseChunk(c);
        return;
    }
    c->size &= ~kChunkInUse;
    linkSuccessor(c);
    insertTail(c);
}

} // namespace

AllocChunk *AllocGrowHeap(uint32_t chunkSize)
{
    allocState.trimThreshold = kTrimThreshold;
    uint64_t length = roundUp(static_cast<uint64_t>(chunkSize) + 32, kPage);
    if (length <= 0x10000)
        length *= 2;
    AllocMarker *top = allocState.top;
    char *topEnd = top ? reinterpret_cast<char *>(top) + kMarkerSize : nullptr;
    // A region of its own starts on a 16-byte boundary; asking for the
    // skipped bytes too makes it end on one, right at the new break.
    uint32_t align = 0;
    char *brk = static_cast<char *>(AllocSysCurrentBreak());
    if (!top || brk != topEnd)
        align = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(brk) & 15);
    if (length + align > kMaxBreakStep)
        return nullptr;
    uint32_t grow = static_cast<uint32_t>(length);
    char *start = static_cast<char *>(AllocSysBreak(static_cast<intptr_t>(grow + align)));
    if (!start)
        return nullptr;
    allocState.arena += grow + align;

    if (top && start == topEnd) {
        // The region grows: the old marker becomes free space.
        uint32_t regionLength = (top->size & ~kChunkFlags) + grow;
        uint32_t pad = top->pad;
        AllocMarker *previous = top->previous;
        AllocChunk *free;
        if (!(top->size & kChunkPrevInUse)) {
            free = top->back;
            free->size += grow;
        } else {
            free = reinterpret_cast<AllocChunk *>(top);
            free->size = grow | kChunkPrevInUse;
            insertTail(free);
        }
        auto *marker = reinterpret_cast<AllocMarker *>(start + grow - kMarkerSize);
        marker->back = free;
        marker->size = regionLength | kChunkInUse;
        marker->pad = pad;
        marker->previous = previous;
        allocState.top = marker;
        return free;
    }

    char *first = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(start) + 15) & ~uintptr_t{15});
    uint32_t pad = static_cast<uint32_t>(first - start);
    uint32_t size = (grow + align - pad - kMarkerSize) & ~uint32_t{15};
    auto *c = reinterpret_cast<AllocChunk *>(first);
    c->back = nullptr;
    c->size = size | kChunkPrevInUse;
    auto *marker = reinterpret_cast<AllocMarker *>(first + size);
    marker->back = c;
    marker->size = (size + kMarkerSize) | kChunkInUse;
    marker->pad = pad;
    marker->previous = top;
    allocState.top = marker;
    if (!allocState.heapStart)
        allocState.heapStart = first;
    insertTail(c);
    return c;
}

void AllocReleaseChunk(AllocChunk *c)
{
    c->size &= ~kChunkInUse;
    while (!(c->size & kChunkPrevInUse)) {
        AllocChunk *prev = c->back;
        unlinkChunk(prev);
        prev->size += AllocChunkSize(c);
        c = prev;
    }
    for (AllocChunk *next = AllocNextChunk(c); !(next->size & kChunkInUse); next = AllocNextChunk(c)) {
        unlinkChunk(next);
        c->size += AllocChunkSize(next);
    }
    linkSuccessor(c);

    AllocMarker *top = allocState.top;
    uint32_t size = AllocChunkSize(c);
    char *topEnd = reinterpret_cast<char *>(top) + kMarkerSize;
    if (reinterpret_cast<AllocMarker *>(AllocNextChunk(c)) != top || size < kPage ||
        AllocSysCurrentBreak() != topEnd) {
        insertTail(c);
        return;
    }

    uint32_t regionLength = top->size & ~kChunkFlags;
    if (c == AllocRegionFirst(top) && top->previous) {
        // A whole later region is free: give it back at once.
        AllocMarker *previous = top->previous;
        uint32_t give = regionLength + top->pad;
        if (!giveBack(give)) {
            insertHead(c);
            return;
        }
        allocState.top = previous;
        allocState.arena -= give;
        allocState.trimThreshold = kTrimThreshold;
        return;
    }

    allocState.trimThreshold -= kTrimStep;
    if (static_cast<int64_t>(allocState.trimThreshold) > size) {
        insertHead(c);
        return;
    }
    uint32_t keep = size % kPage;
    uint32_t give = size - keep;
    if (keep < kMinChunk && give > kPage) {
        keep += kPage;
        give -= kPage;
    }
    if (keep > 0 && keep < kMinChunk) {
        insertHead(c);
        return;
    }
    uint32_t pad = top->pad;
    AllocMarker *previous = top->previous;
    if (!giveBack(give)) {
        insertHead(c);
        return;
    }
    AllocMarker *marker;
    if (keep == 0) {
        marker = reinterpret_cast<AllocMarker *>(c);
        marker->size = (regionLength - give) | kChunkInUse | (c->size & kChunkPrevInUse);
    } else {
        c->size = keep | (c->size & kChunkPrevInUse);
        marker = reinterpret_cast<AllocMarker *>(AllocChunkAt(c, keep));
        marker->back = c;
        marker->size = (regionLength - give) | kChunkInUse;
        insertHead(c);
    }
    marker->pad = pad;
    marker->previous = previous;
    allocState.top = marker;
    allocState.arena -= give;
    allocState.trimThreshold = kTrimThreshold;
}

void AllocConsolidate()
{
    AllocMarker *marker = allocState.top;
    while (marker) {
        AllocMarker *previous = marker->previous;
        AllocChunk *first = AllocRegionFirst(marker);
        bool isTop = marker == allocState.top;
        AllocChunk *c = first;
        while (reinterpret_cast<char *>(c) < reinterpret_cast<char *>(marker)) {
            AllocChunk *next = AllocNextChunk(c);
            if ((c->size & kChunkInUse) || (next->size & kChunkInUse)) {
                c = next;
                continue;
            }
            unlinkChunk(c);
            AllocReleaseChunk(c);
            if (isTop && allocState.top != marker) {
                // Given back (the top is now below this region) or shortened.
                if (reinterpret_cast<char *>(allocState.top) < reinterpret_cast<char *>(first))
                    break;
                marker = allocState.top;
            }
        }
        marker = previous;
    }
    allocState.trimThreshold = kTrimThreshold;
    allocState.countdown = kTrimThreshold;
}

void *AllocMalloc(size_t n)
{
    if (!allocState.initialised)
        initialise();
    // malloc(0) gives a block of the smallest chunk: the C library's own
    // callers (regcomp among them) take a null result as out of memory.
    uint32_t size;
    if (!chunkSizeFor(n, &size))
        return nullptr;
    AllocChunk *c;
    if (size <= kSmallLimit) {
        c = searchBins(size);
    } else {
        if (size >= kMapThreshold) {
            if (AllocChunk *m = mapBlock(size))
                return AllocUserOf(m);
        }
        countLargeOperation();
        if (!pageRounded(&size))
            return nullptr;
        c = searchLargeBin(size);
    }
    if (!c) {
        c = AllocGrowHeap(size);
        if (!c)
            return nullptr;
    }
    return AllocUserOf(carve(c, size));
}

void AllocFree(void *p)
{
    if (!p || !allocState.initialised)
        return;
    AllocChunk *c = AllocChunkOf(p);
    // Mappings can lie anywhere, below the program break too: their own
    // mark identifies them.
    if (isMapped(c)) {
        unmapBlock(c);
        return;
    }
    if (!isHeapBlock(p))
        return;
    if (AllocChunkSize(c) <= kNoMergeLimit) {
        c->size &= ~kChunkInUse;
        linkSuccessor(c);
        insertTail(c);
        return;
    }
    AllocReleaseChunk(c);
    countLargeOperation();
}

void *AllocRealloc(void *p, size_t n)
{
    if (!p)
        return AllocMalloc(n);
    AllocChunk *c = AllocChunkOf(p);
    bool mapped = allocState.initialised && isMapped(c);
    if (!mapped && !isHeapBlock(p))
        return AllocMalloc(n);
    if (n == 0) {
        AllocFree(p);
        return nullptr;
    }
    uint32_t want;
    if (!chunkSizeFor(n, &want) || !pageRounded(&want))
        return nullptr;

    if (mapped) {
        // Mapped blocks never shrink.
        if (n <= usableSize(c))
            return p;
        void *q = AllocMalloc(n);
        if (!q)
            return nullptr;
        size_t keep = usableSize(c);
        size_t room = AllocUsableSize(q);
        memcpy(q, p, keep < room ? keep : room);
        unmapBlock(c);
        return q;
    }

    size_t oldUsable = usableSize(c);
    uint32_t size = AllocChunkSize(c);
    while (size < want) {
        AllocChunk *next = AllocChunkAt(c, size);
        if (next->size & kChunkInUse)
            break;
        unlinkChunk(next);
        size += AllocChunkSize(next);
    }
    c->size = size | kChunkInUse | (c->size & kChunkPrevInUse);

    // Merge backwards only when that makes the block fit: a block whose
    // header moved must not be left behind when the new allocation fails.
    AllocChunk *start = c;
    if (size < want && !(c->size & kChunkPrevInUse)) {
        uint64_t total = size;
        AllocChunk *b = c;
        while (total < want && !(b->size & kChunkPrevInUse)) {
            b = b->back;
            total += AllocChunkSize(b);
        }
        if (total >= want) {
            for (AllocChunk *q = c; q != b;) {
                q = q->back;
                unlinkChunk(q);
            }
            size = static_cast<uint32_t>(total);
            b->size = size | kChunkInUse | (b->size & kChunkPrevInUse);
            start = b;
        }
    }
    AllocChunkAt(start, size)->size |= kChunkPrevInUse;

    if (size >= want) {
        void *user = AllocUserOf(start);
        if (start != c)
            memmove(user, p, oldUsable);
        uint32_t rest = size - want;
        if (rest >= kMinChunk) {
            start->size = want | kChunkInUse | (start->size & kChunkPrevInUse);
            AllocChunk *r = AllocChunkAt(start, want);
            r->size = rest | kChunkPrevInUse;
            if (rest > kNoMergeLimit) {
                AllocReleaseChunk(r);
            } else {
                linkSuccessor(r);
                insertTail(r);
            }
        }
        return user;
    }

    void *q = AllocMalloc(n);
    if (!q)
        return nullptr;
    size_t room = AllocUsableSize(q);
    memcpy(q, p, oldUsable < room ? oldUsable : room);
    releaseSmallOrLarge(c);
    return q;
}

void *AllocCalloc(size_t count, size_t size)
{
    uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > kMax32)
        return nullptr;
    void *p = AllocMalloc(static_cast<size_t>(total));
    if (p)
        memset(p, 0, static_cast<size_t>(total));
    return p;
}

void *AllocMemalign(size_t alignment, size_t n)
{
    uint64_t a = alignment < kPage ? kPage : alignment;
    // Chunk sizes stay multiples of 8 only when the alignment is one.
    if (a % 8 != 0)
        return nullptr;
    uint64_t aligned = roundUp(n, a) + 16;
    uint64_t request = a + aligned + 32;
    if (request > kMax32)
        return nullptr;
    char *p = static_cast<char *>(AllocMalloc(static_cast<size_t>(request)));
    if (!p)
        return nullptr;
    uint32_t align = static_cast<uint32_t>(a);
    uint32_t n16 = static_cast<uint32_t>(aligned);
    uint32_t shift = (align - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) % align)) % align;
    AllocChunk *c = AllocChunkOf(p);

    if (isMapped(c)) {
        if (shift == 0)
            return p;
        AllocChunk *moved = AllocChunkAt(c, shift);
        moved->size = (AllocChunkSize(c) - shift) | kChunkInUse | kChunkPrevInUse | kChunkMapped;
        return AllocUserOf(moved);
    }

    uint32_t whole = AllocChunkSize(c);
    AllocChunk *block;
    if (shift != 0) {
        AllocChunk *gap;
        if (!(c->size & kChunkPrevInUse)) {
            gap = c->back;
            unlinkChunk(gap);
            gap->size += shift;
        } else {
            if (shift < kMinChunk)
                shift += align;
            gap = c;
            gap->size = shift | kChunkPrevInUse;
        }
        insertHead(gap);
        block = AllocChunkAt(c, shift);
        block->back = gap;
        block->size = n16 | kChunkInUse;
    } else {
        block = c;
        block->size = n16 | kChunkInUse | (c->size & kChunkPrevInUse);
    }

    uint32_t rest = whole - shift - n16;
    if (rest == 0) {
        AllocChunkAt(block, n16)->size |= kChunkPrevInUse;
        return AllocUserOf(block);
    }
    AllocChunk *r = AllocChunkAt(block, n16);
    r->size = rest | kChunkPrevInUse;
    AllocChunk *next = AllocNextChunk(r);
    if (!(next->size & kChunkInUse)) {
        unlinkChunk(next);
        r->size += AllocChunkSize(next);
    }
    linkSuccessor(r);
    insertHead(r);
    return AllocUserOf(block);
}

void *AllocValloc(size_t n)
{
    return AllocMemalign(kPage, n);
}

void *AllocPvalloc(size_t n)
{
    uint64_t rounded = roundUp(n, kPage);
    if (rounded > kMax32)
        return nullptr;
    return AllocMemalign(kPage, static_cast<size_t>(rounded));
}

struct mallinfo AllocMallinfo()
{
    struct mallinfo info = {};
    info.arena = static_cast<int>(allocState.arena);
    info.hblks = static_cast<int>(allocState.mappedBlocks);
    info.hblkhd = static_cast<int>(allocState.mappedBytes);
    for (AllocMarker *m = allocState.top; m; m = m->previous) {
        auto *end = reinterpret_cast<AllocChunk *>(m);
        for (AllocChunk *c = AllocRegionFirst(m); c < end; c = AllocNextChunk(c)) {
            int size = static_cast<int>(AllocChunkSize(c));
            bool used = (c->size & kChunkInUse) != 0;
            if (AllocChunkSize(c) <= kNoMergeLimit) {
                info.smblks++;
                (used ? info.usmblks : info.fsmblks) += size;
            } else {
                info.ordblks++;
                (used ? info.uordblks : info.fordblks) += size;
            }
        }
    }
    info.keepcost = 0;
    return info;
}

int AllocMallopt(int option, int value)
{
    switch (option) {
    case 1:
    case 2:
    case 3:
        return 1;
    case 200:
        if (!allocState.initialised)
            initialise();
        AllocConsolidate();
        return 0;
    default:
        return 0;
    }
}

size_t AllocUsableSize(void *p)
{
    if (!p || !allocState.initialised)
        return 0;
    AllocChunk *c = AllocChunkOf(p);
    if (isMapped(c) || isHeapBlock(p))
        return usableSize(c);
    return 0;
}
