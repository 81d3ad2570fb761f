/*
 * Stands in for the kernel beneath the allocator core: the AllocSys functions move a pretend
 * program break and hand out pretend mappings from one reservation. FakeMemoryReset must run
 * first, since it sets the area pointers the others work with. Break moves change only
 * fakeMemory.brk, while mappings are tracked page by page in pageState. Counters in fakeMemory
 * record what the allocator obtained, for a heap check to compare with the allocator's own
 * figures.
 */
#include "malloc_fake_memory.h"

#include <string.h>
#include <sys/mman.h>

#include "os/malloc_core.h"

FakeMemory fakeMemory;

namespace {

constexpr size_t kMapArea = 16u << 20;
constexpr size_t kBreakArea = 32u << 20;
constexpr size_t kPages = kMapArea / 4096;

// One reservation holds both areas, so their order is known.
char *reservation;
// Per page: 0 free, otherwise the number of pages of the mapping that
// starts there (only on its first page) or 0xFFFFFFFF inside it.
uint32_t pageState[kPages];

char *reserve()
{
    if (!reservation) {
        void *p = mmap(nullptr, kMapArea + kBreakArea, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        reservation = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
    }
    return reservation;
}

} // namespace

void FakeMemoryReset(const FakeMemoryOptions &options)
{
    char *base = reserve();
    // The fill makes memory that was not handed out recognisable and stops code from relying on
    // zeros left by an earlier run.
    memset(base, 0xDD, kMapArea + kBreakArea);
    memset(pageState, 0, sizeof pageState);
    fakeMemory = {};
    if (options.mapsBelowBreak) {
        fakeMemory.mapStart = base;
        fakeMemory.breakStart = base + kMapArea;
    } else {
        fakeMemory.breakStart = base;
        fakeMemory.mapStart = base + kBreakArea;
    }
    fakeMemory.breakLimit = fakeMemory.breakStart + kBreakArea;
    fakeMemory.brk = fakeMemory.breakStart + options.initialBreakOffset;
    // The old state may point into the memory just overwritten, so it is dropped in the same call.
    allocState = AllocState{};
    __libc_malloc_initialized = 0;
}

void *FakeOtherBreak(intptr_t delta)
{
    // Not added to allocatorBreakBytes, which counts the allocator's own moves. No limit is
    // applied here, so the caller must stay inside the break area.
    char *old = fakeMemory.brk;
    fakeMemory.brk += delta;
    return old;
}

bool FakeIsMapped(const void *p, size_t len)
{
    auto *c = static_cast<const char *>(p);
    if (c < fakeMemory.mapStart || c + len > fakeMemory.mapStart + kMapArea)
        return false;
    size_t first = (c - fakeMemory.mapStart) / 4096;
    // Uses the last byte, not the end: offset 4000 with length 200 ends at byte 4199 and so needs
    // pages 0 and 1.
    size_t last = (c + len - 1 - fakeMemory.mapStart) / 4096;
    for (size_t i = first; i <= last; i++) {
        if (pageState[i] == 0)
            return false;
    }
    return true;
}

void *AllocSysBreak(intptr_t delta)
{
    if (fakeMemory.failBreak)
        return nullptr;
    char *old = fakeMemory.brk;
    // Compares distances, so no pointer outside the area is formed. With 4096 bytes left, a delta
    // of 4096 succeeds and 4097 fails.
    if (delta > fakeMemory.breakLimit - old || delta < fakeMemory.breakStart - old)
        return nullptr;
    fakeMemory.brk = old + delta;
    if (delta < 0)
        memset(fakeMemory.brk, 0xDD, static_cast<size_t>(-delta));
    fakeMemory.allocatorBreakBytes += delta;
    return old;
}

void *AllocSysCurrentBreak()
{
    return fakeMemory.brk;
}

void *AllocSysMap(size_t len)
{
    // Counted before the checks, so refused requests show up too.
    fakeMemory.mapCalls++;
    fakeMemory.lastMapLength = len;
    if (fakeMemory.failMap || len == 0 || len % 4096 != 0)
        return nullptr;
    size_t pages = len / 4096;
    for (size_t i = 0; i + pages <= kPages; i++) {
        size_t j = 0;
        while (j < pages && pageState[i + j] == 0)
            j++;
        if (j < pages) {
            // Jumps to the occupied page, and the loop's i++ then passes it. With page 2 taken and
            // 4 pages wanted from 0, the search resumes at 3.
            i += j;
            continue;
        }
        pageState[i] = static_cast<uint32_t>(pages);
        for (j = 1; j < pages; j++)
            pageState[i + j] = 0xFFFFFFFF;
        char *p = fakeMemory.mapStart + i * 4096;
        // Anonymous mappings from the kernel read as zero, so the 0xDD fill must go.
        memset(p, 0, len);
        fakeMemory.liveMappings++;
        fakeMemory.liveMappingBytes += len;
        return p;
    }
    return nullptr;
}

void AllocSysUnmap(void *start, size_t len)
{
    auto *c = static_cast<char *>(start);
    size_t offset = static_cast<size_t>(c - fakeMemory.mapStart);
    // Only a whole mapping, given by its first page and exact length, is accepted. The 64-bit
    // product keeps the inside mark 0xFFFFFFFF from wrapping to a length that could match.
    if (c < fakeMemory.mapStart || offset % 4096 != 0 || offset / 4096 >= kPages ||
        pageState[offset / 4096] * 4096ull != len) {
        fakeMemory.badUnmaps++;
        return;
    }
    size_t first = offset / 4096;
    for (size_t j = 0; j < len / 4096; j++)
        pageState[first + j] = 0;
    memset(c, 0xDD, len);
    fakeMemory.liveMappings--;
    fakeMemory.liveMappingBytes -= len;
}
