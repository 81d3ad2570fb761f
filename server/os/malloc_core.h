// The server's allocator: chunk layout, heap state and the operations that
// the interposed C library names call. The core sits on a small operating-
// system memory interface (program break and anonymous mappings), so the
// same core runs over sbrk/mmap in the server and over a fake break and
// mapping arena in the tests.
#pragma once

#include <malloc.h>
#include <stddef.h>
#include <stdint.h>

// Chunk flags, kept in the low three bits of the size word.
inline constexpr uint32_t kChunkInUse = 1;      // this chunk is allocated
inline constexpr uint32_t kChunkPrevInUse = 2;  // the chunk before it in memory is allocated
inline constexpr uint32_t kChunkMapped = 4;     // the chunk is a mapping of its own
inline constexpr uint32_t kChunkFlags = 7;

inline constexpr uint32_t kChunkHeader = 8;    // back link and size word
inline constexpr uint32_t kMinChunk = 16;
inline constexpr uint32_t kMarkerSize = 16;
inline constexpr uint32_t kSmallLimit = 1023;  // largest chunk size served by bins 0-63
inline constexpr uint32_t kNoMergeLimit = 128; // chunks up to this size are freed without merging
inline constexpr uint32_t kMapThreshold = 0x20000; // chunk sizes from here on get a mapping
inline constexpr uint32_t kPage = 4096;
inline constexpr uint32_t kLargeBin = 64;
inline constexpr uint32_t kBinCount = 65;
inline constexpr int32_t kTrimThreshold = 0x40000; // also the consolidation countdown
inline constexpr int32_t kTrimStep = 256;

// A chunk. `back` is the address of the previous chunk in memory and is
// valid only while that chunk is free; `fd` and `bk` exist only while this
// chunk is free (they are the first two words of the user area).
struct AllocChunk {
    AllocChunk *back;
    uint32_t size;
    AllocChunk *fd;
    AllocChunk *bk;
};
static_assert(sizeof(AllocChunk) == 16 && offsetof(AllocChunk, fd) == kChunkHeader);

// The 16-byte chunk that ends every region. Its size word holds the length
// of the whole region (first chunk to the marker's end) with IN_USE set.
struct AllocMarker {
    AllocChunk *back;
    uint32_t size;
    uint32_t pad;            // bytes skipped at the region's start to align it
    AllocMarker *previous;   // marker of the region obtained before this one
};
static_assert(sizeof(AllocMarker) == kMarkerSize);

// The whole allocator state. It is plain zero-initialised data, so the
// allocator works from its first call, before any constructor has run.
struct AllocState {
    bool initialised;
    AllocChunk bins[kBinCount];  // dummy heads of circular lists
    AllocMarker *top;            // newest region's marker, null before the first region
    char *heapStart;             // first chunk of the first region, null before it
    int32_t trimThreshold;
    int32_t countdown;
    uint32_t arena;              // bytes obtained with the program break
    uint32_t mappedBlocks;
    uint32_t mappedBytes;
};

extern AllocState allocState;
// Set to 1 once the allocator has initialised itself.
extern "C" int __libc_malloc_initialized;

// The operating-system memory interface under the core.
// Moves the program break by delta bytes (negative returns memory); gives
// the old break, or null when the break cannot be moved.
void *AllocSysBreak(intptr_t delta);
// The current program break.
void *AllocSysCurrentBreak();
// An anonymous private readable, writable and executable mapping of len
// bytes, or null.
void *AllocSysMap(size_t len);
void AllocSysUnmap(void *start, size_t len);

// The allocator's operations (the C library names forward to them).
void *AllocMalloc(size_t n);
void AllocFree(void *p);
void *AllocRealloc(void *p, size_t n);
void *AllocCalloc(size_t count, size_t size);
void *AllocMemalign(size_t alignment, size_t n);
void *AllocValloc(size_t n);
void *AllocPvalloc(size_t n);
struct mallinfo AllocMallinfo();
int AllocMallopt(int option, int value);
// Bytes the caller may use in the block at p; 0 for null.
size_t AllocUsableSize(void *p);

// Internal steps, visible for the tests.
AllocChunk *AllocGrowHeap(uint32_t chunkSize);
void AllocReleaseChunk(AllocChunk *chunk);
void AllocConsolidate();

inline uint32_t AllocChunkSize(const AllocChunk *c)
{
    return c->size & ~kChunkFlags;
}

inline AllocChunk *AllocChunkAt(const void *addr, uint32_t offset = 0)
{
    return reinterpret_cast<AllocChunk *>(const_cast<char *>(static_cast<const char *>(addr)) + offset);
}

inline AllocChunk *AllocChunkOf(const void *user)
{
    return reinterpret_cast<AllocChunk *>(const_cast<char *>(static_cast<const char *>(user)) - kChunkHeader);
}

inline void *AllocUserOf(AllocChunk *c)
{
    return reinterpret_cast<char *>(c) + kChunkHeader;
}

inline AllocChunk *AllocNextChunk(const AllocChunk *c)
{
    return AllocChunkAt(c, AllocChunkSize(c));
}

// First chunk of the region that the marker ends.
inline AllocChunk *AllocRegionFirst(const AllocMarker *m)
{
    return AllocChunkAt(m, kMarkerSize - (m->size & ~kChunkFlags));
}

// Bin of a free chunk of the given size.
inline uint32_t AllocBinOf(uint32_t size)
{
    return size <= kSmallLimit ? size / 16 : kLargeBin;
}
